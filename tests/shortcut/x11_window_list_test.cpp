// The X11 window list against a virtual X server of the test's own, with windows that carry the
// window manager's properties as the test sets them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/x11/window_list_x11.h"
#include "shortcut/x11_display.h"
#include "support/temp_dir.h"

// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
// clang-format on

namespace vellumio::platform {
namespace {

// A client window with the window manager's properties a test gives it: its title (none:
// untitled), the owning process and whether it is mapped.
Window make_client(Display* d, const char* title, long pid, bool map) {
  // Passing False creates the atom when the server does not know the name yet, which is the case
  // on a fresh server where no window manager has run.
  auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
  // A null title leaves the property unset, which is a different case from an empty title.
  if (title != nullptr)
    XChangeProperty(d, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), int(strlen(title)));
  // Xlib takes data of format 32 as an array of C long, even where long has 64 bits. That is why
  // pid is a long: the address of an int would make Xlib read past it.
  XChangeProperty(d, w, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  if (map) XMapWindow(d, w);
  return w;
}

// Seven ids go into the client list, six windows come back and two of them count as running apps.
TEST(X11WindowList, ClientListWindowsAsTheyCount) {
  testing::VirtualDisplay display;
  if (!display.up()) GTEST_SKIP() << display.why_not;
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
  const long pid = ::getpid();
  auto make = [&](const char* title, bool map) { return make_client(d, title, pid, map); };
  Window first = make("First", true);
  Window second = make("Second of the same process", true);
  Window dialog = make("Dialog", true);
  // This sets WM_TRANSIENT_FOR, which marks the dialog as belonging to the first window.
  XSetTransientForHint(d, dialog, first);
  Window palette = make("Palette", true);
  // An atom sent as format 32 data must also sit in a long, as the process id does in make_client.
  const long utility = static_cast<long>(atom("_NET_WM_WINDOW_TYPE_UTILITY"));
  XChangeProperty(d, palette, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&utility), 1);
  Window untitled = make(nullptr, true);
  Window unmapped = make("Unmapped", false);
  // The order matters: the checks by index at the end rely on the result keeping it. No window
  // manager runs here, so the test writes the root window's list itself.
  const long clients[] = {long(first),    long(second),   long(dialog), long(palette),
                          long(untitled), long(unmapped), 0x7fffff};  // the last one does not exist
  XChangeProperty(d, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(clients), 7);
  // Requests wait in this connection's buffer until flushed. The window list is not handed d, so
  // the server must have handled them all before it looks.
  XSync(d, False);

  // Read the windows before closing d: the server destroys a client's windows when its connection
  // closes.
  auto windows = make_x11_window_list()->top_level_windows();
  XCloseDisplay(d);
  // The id that names no window is dropped without failing the rest of the list.
  ASSERT_EQ(windows.size(), 6u);
  std::vector<std::string> counted;
  // Dialog, palette, untitled and unmapped windows give no app here. Two windows of one process
  // both count, so nothing at this level merges them.
  for (const auto& w : windows)
    if (auto app = running_app_from_window(w)) counted.push_back(w.title + " " + app->bundle_id);
  // The windows carry the test's own process id, so the expected bundle_id is the file name of the
  // test program.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_EQ(counted,
            (std::vector<std::string>{"First " + self, "Second of the same process " + self}));
  EXPECT_TRUE(windows[2].transient);
  EXPECT_TRUE(windows[3].tool_window);
  EXPECT_FALSE(windows[5].viewable);
}

// A program running under a file name of the test's choice: a copy of sleep(1), so that
// /proc/<pid>/exe names that file.
class NamedProcess {
 public:
  // The name must be new in the folder, because copy_file throws when the target exists. The
  // argument 120 ends the child after two minutes even if the destructor never runs.
  NamedProcess(const std::filesystem::path& folder, const std::string& name) {
    const auto exe = folder / name;
    std::filesystem::copy_file("/bin/sleep", exe);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execl(exe.c_str(), exe.c_str(), "120", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Between fork and execl the child's exe link still names the test program, so wait until it
    // names the copy. A failed read gives an empty path, which does not match and is tried again.
    ready_ = testing::wait_until([&] {
      std::error_code ec;
      return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/exe", ec) == exe;
    });
  }
  ~NamedProcess() {
    // After a failed fork pid_ is -1, and kill(-1) would signal every process the user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Waiting after the kill reaps the child, so no zombie stays for the rest of the test run.
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  // A copy would kill and wait for the same process id a second time.
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;
  long pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(X11WindowList, RunningAppsAreNamedAfterTheirExecutables) {
  testing::VirtualDisplay display;
  if (!display.up()) GTEST_SKIP() << display.why_not;
  // Declared before the processes so that it is destroyed after them: the programs are killed
  // before their folder object goes.
  vellumio::testing::TempDir programs;
  NamedProcess notepad(programs.path(), "notepad.exe");
  NamedProcess beta(programs.path(), "my-tool.beta.exe");
  NamedProcess sharp_s(programs.path(), "\xC3\x9Ftool");  // ßtool
  NamedProcess hidden(programs.path(), "hidden.exe");
  ASSERT_TRUE(notepad.ready() && beta.ready() && sharp_s.ready() && hidden.ready());

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  auto atom = [&](const char* n) { return XInternAtom(d, n, False); };
  auto make = [&](const char* title, long pid, bool map) {
    return make_client(d, title, pid, map);
  };
  // The expected apps at the end stand in this order.
  std::vector<long> clients = {
      long(make("Untitled - Notepad", notepad.pid(), true)),
      long(make("Beta", beta.pid(), true)),
      long(make("Tool", sharp_s.pid(), true)),
  };
  // Windows of one more program that never count.
  Window owner = make("Owner", hidden.pid(), false);  // unmapped
  // Mapped and titled, so being transient is what keeps it out; the palette and the untitled
  // window likewise each have one reason.
  Window dialog = make("Dialog", hidden.pid(), true);
  XSetTransientForHint(d, dialog, owner);
  Window palette = make("Palette", hidden.pid(), true);
  const long utility = static_cast<long>(atom("_NET_WM_WINDOW_TYPE_UTILITY"));
  XChangeProperty(d, palette, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&utility), 1);
  Window untitled = make(nullptr, hidden.pid(), true);
  for (Window w : {owner, dialog, palette, untitled}) clients.push_back(long(w));
  XChangeProperty(d, root, atom("_NET_CLIENT_LIST"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(clients.data()), int(clients.size()));
  XSync(d, False);

  auto windows = make_x11_window_list()->top_level_windows();
  XCloseDisplay(d);
  std::vector<RunningApp> apps;
  for (const auto& w : windows)
    if (auto app = running_app_from_window(w)) apps.push_back(*app);
  // A trailing .exe is dropped and the first letter is put in upper case: my-tool.beta.exe keeps
  // its inner dot and becomes My-tool.beta. The sharp s becomes two letters, SS. hidden.exe is
  // absent because none of its four windows counts.
  EXPECT_EQ(apps, (std::vector<RunningApp>{{"notepad.exe", "Notepad"},
                                           {"my-tool.beta.exe", "My-tool.beta"},
                                           {"\xC3\x9Ftool", "SStool"}}));
}

TEST(X11WindowList, NoDisplayGivesNoWindows) {
  const char* old = std::getenv("DISPLAY");
  // Copy the value, since the pointer from getenv may not survive the unsetenv below.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv("DISPLAY");
  // A missing display gives an empty list here, not an error.
  auto windows = make_x11_window_list()->top_level_windows();
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
  EXPECT_TRUE(windows.empty());
}

}  // namespace
}  // namespace vellumio::platform
