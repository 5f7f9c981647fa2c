// The X11 window list against a virtual X server of the test's own, with windows that carry the
// window manager's properties as the test sets them.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/x11/window_list_x11.h"
#include "shortcut/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace vellumio::platform {
namespace {

TEST(X11WindowList, ClientListWindowsAsTheyCount) {
  testing::VirtualDisplay display;
  if (!display.up()) GTEST_SKIP() << display.why_not;
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
  const long pid = ::getpid();
  auto make = [&](const char* title, bool map) {
    Window w = XCreateSimpleWindow(d, root, 0, 0, 50, 50, 0, 0, 0);
    if (title != nullptr)
      XChangeProperty(d, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(title), int(strlen(title)));
    XChangeProperty(d, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    if (map) XMapWindow(d, w);
    return w;
  };
  Window first = make("First", true);
  Window second = make("Second of the same process", true);
  Window dialog = make("Dialog", true);
  XSetTransientForHint(d, dialog, first);
  Window palette = make("Palette", true);
  const long utility = static_cast<long>(atom("_NET_WM_WINDOW_TYPE_UTILITY"));
  XChangeProperty(d, palette, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&utility), 1);
  Window untitled = make(nullptr, true);
  Window unmapped = make("Unmapped", false);
  const long clients[] = {long(first), long(second), long(dialog), long(palette), long(untitled),
                          long(unmapped), 0x7fffff};  // the last one does not exist
  XChangeProperty(d, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(clients), 7);
  XSync(d, False);

  auto windows = make_x11_window_list()->top_level_windows();
  XCloseDisplay(d);
  ASSERT_EQ(windows.size(), 6u);
  std::vector<std::string> counted;
  for (const auto& w : windows)
    if (auto app = running_app_from_window(w)) counted.push_back(w.title + " " + app->bundle_id);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(counted, (std::vector<std::string>{"First " + self,
                                               "Second of the same process " + self}));
  EXPECT_TRUE(windows[2].transient);
  EXPECT_TRUE(windows[3].tool_window);
  EXPECT_FALSE(windows[5].viewable);
}

TEST(X11WindowList, NoDisplayGivesNoWindows) {
  const char* old = std::getenv("DISPLAY");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv("DISPLAY");
  auto windows = make_x11_window_list()->top_level_windows();
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
  EXPECT_TRUE(windows.empty());
}

}  // namespace
}  // namespace vellumio::platform
