// The windowed shell as the program sees it. GTK, WebKit and Ayatana cost every process that
// links them a large part of its start (their loading and relocation before main), and most
// runs never open a window (the headless shell, the test harness, a second launch handing
// itself over). So the shell is a module, "libvellumio-shell-gtk.so", that the program loads
// only when it opens windows; this header is all the two sides share.
//
// The module resolves the program's own symbols (logging, the application handle, the asset
// server) from the running program, which exports them, so that there is one instance of each;
// it carries no copy of the program's libraries. Both sides are built together from this header
// by the same compiler, so standard types cross the boundary as they are; no exception crosses
// the entry point. The module stays loaded for the life of the process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app_handle/shell.h"
#include "util/error.h"

namespace vellumio::shell_gtk {

// What the program wires into the shell. Each is called on the main thread; any may be empty.
struct GtkShellHooks {
  // A page of the program tried to go to `address` (a link, a script, a new window).
  std::function<void(std::string_view address)> open_foreign;
  // The user asked to close the window `label`: true keeps it open.
  std::function<bool(std::string_view label)> close_requested;
  // The desktop's theme changed.
  std::function<void(app::Theme theme)> theme_changed;
};

// The shell's operations beyond app::Shell that the program's start-up uses.
class WindowedShell : public app::Shell {
 public:
  // Before run(); replaces the hooks.
  virtual void set_hooks(GtkShellHooks hooks) = 0;
  // Before set-up: the application whose asset server answers the pages, whose first requests
  // may come while set-up still runs (run() attaches it too).
  virtual void attach(app::App& app) = 0;
  // True once restart() asked for a fresh start of the program after the loop ended.
  virtual bool restart_requested() const = 0;
  // Replaces this process with a fresh start of the same program with the same arguments;
  // returns only when that cannot be done (the error).
  virtual Error relaunch() = 0;
};

// Bumped whenever this header or anything the two sides pass changes, so that a module of
// another build is refused instead of being called through a different layout.
inline constexpr int kModuleInterfaceVersion = 2;

// The module's file name and its one entry point.
inline constexpr std::string_view kModuleFileName = "libvellumio-shell-gtk.so";
inline constexpr const char* kOpenSymbol = "vellumio_shell_gtk_open";

// What the entry point answers.
enum class OpenOutcome : int {
  opened = 0,       // `*shell` holds the shell, the calling thread is its main thread
  no_display = 1,   // no X display could be opened; `*error` says why
  other_build = 2,  // the caller speaks another interface version
  failed = 3,       // anything else; `*error` says what
};

// extern "C" OpenOutcome vellumio_shell_gtk_open(int interface_version,
//                                                std::shared_ptr<WindowedShell>* shell,
//                                                std::string* error);
// Connects to the X display on the calling thread, which becomes the shell's main thread.
using OpenFunction = OpenOutcome (*)(int interface_version, std::shared_ptr<WindowedShell>* shell,
                                     std::string* error);

}  // namespace vellumio::shell_gtk
