// The top-level windows of the desktop, for the list of running applications. On Linux the X11
// form (platform/x11/window_list_x11.cpp) reads the window manager's client list (EWMH);
// without a display there are none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/wire_record.h"

namespace vellumio::platform {

// One top-level window as the window system describes it.
struct TopLevelWindow {
  bool viewable = true;
  bool transient = false;    // has a window it belongs to (WM_TRANSIENT_FOR)
  bool tool_window = false;  // utility, toolbar, dock, menu, splash or notification
  std::string title;
  std::int64_t pid = 0;
  // The process's executable ("/proc/<pid>/exe"); none when it cannot be read.
  std::optional<std::filesystem::path> executable;
};

class WindowList {
 public:
  virtual ~WindowList() = default;
  // In the window system's enumeration order.
  virtual std::vector<TopLevelWindow> top_level_windows() = 0;
};

class FakeWindowList final : public WindowList {
 public:
  std::vector<TopLevelWindow> top_level_windows() override { return windows; }
  std::vector<TopLevelWindow> windows;
};

// One application with a window open: `bundle_id` the executable's file name as it is, `name`
// its stem with the first character upper-cased (full Unicode mapping), or the title when the
// stem is empty.
struct RunningApp {
  std::string bundle_id;
  std::string name;
  bool operator==(const RunningApp&) const = default;
};
VELLUMIO_WIRE_RECORD(RunningApp, bundle_id, name)

// The application of a window when the window counts: viewable, not transient, not a tool
// window, a non-empty title, a process id above 0 and an executable path with a file name.
std::optional<RunningApp> running_app_from_window(const TopLevelWindow& window);

}  // namespace vellumio::platform
