// The X11 forms of the shortcut layers against a virtual X server of the test's own: a grabbed
// combination pressed with XTest fires its handler, and the RECORD listener sees the same keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/x11/keyboard_x11.h"
#include "shortcut/x11_display.h"
#include "shortcut/x11_keys.h"

// Xlib's headers define Status, None and Bool as macros: they come after every other header.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace vellumio::platform {
namespace {

using namespace std::chrono_literals;

using testing::press_and_release;
using testing::VirtualDisplay;
using testing::wait_until;

TEST(X11Keyboard, GrabbedCombinationFiresAndTheRecordListenerSeesIt) {
  VirtualDisplay display;
  if (!display.up()) GTEST_SKIP() << display.why_not;

  auto shortcuts = make_x11_global_shortcuts();
  std::mutex m;
  std::vector<std::pair<std::string, bool>> fired;
  const Hotkey combo = *GlobalShortcuts::parse("ctrl+shift+k");
  ASSERT_TRUE(shortcuts->register_shortcut(combo, [&](const Hotkey& h, bool pressed) {
    std::lock_guard lock(m);
    fired.emplace_back(format_hotkey(h), pressed);
  }));
  EXPECT_TRUE(shortcuts->is_registered(combo));
  EXPECT_FALSE(shortcuts->register_shortcut(combo, {}));

  auto hook = make_x11_key_hook();
  auto listener = hook->create_listener();
  if (!listener) GTEST_SKIP() << "no key recording on this server: " << listener.error().message();
  std::this_thread::sleep_for(200ms);  // the recording context is enabled on its own thread

  press_and_release({XK_Control_L, XK_Shift_L, XK_k});
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(m);
    return fired.size() == 2;
  }));
  EXPECT_EQ(fired, (std::vector<std::pair<std::string, bool>>{{"ctrl+shift+k", true},
                                                              {"ctrl+shift+k", false}}));

  std::vector<KeyEvent> seen;
  wait_until([&] {
    while (auto e = (*listener)->try_next()) seen.push_back(*e);
    return seen.size() >= 6;
  });
  const std::vector<KeyEvent> expected = {
      {kCtrlLeft, std::nullopt, true},     {kCtrlLeft | kShiftLeft, std::nullopt, true},
      {kCtrlLeft | kShiftLeft, "k", true}, {kCtrlLeft | kShiftLeft, "k", false},
      {kCtrlLeft, std::nullopt, false},    {0, std::nullopt, false},
  };
  EXPECT_EQ(seen, expected);
  (*listener)->stop();

  // With Caps Lock on the combination still fires (the grab covers the lock variants).
  press_and_release({XK_Caps_Lock});
  press_and_release({XK_Control_L, XK_Shift_L, XK_k});
  press_and_release({XK_Caps_Lock});
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(m);
    return fired.size() == 4;
  }));

  // Released: the same keys no longer reach the handler.
  ASSERT_TRUE(shortcuts->unregister_shortcut(combo));
  press_and_release({XK_Control_L, XK_Shift_L, XK_k});
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(m);
  EXPECT_EQ(fired.size(), 4u);
}

TEST(X11Keyboard, WithoutADisplayRegistrationFailsClearly) {
  const char* old = std::getenv("DISPLAY");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv("DISPLAY");
  auto shortcuts = make_x11_global_shortcuts();
  auto r = shortcuts->register_shortcut(*GlobalShortcuts::parse("ctrl+a"), {});
  auto listener = make_x11_key_hook()->create_listener();
  if (saved) ::setenv("DISPLAY", saved->c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no X11 display: DISPLAY is not set");
  ASSERT_FALSE(listener);
  EXPECT_EQ(listener.error().message(), "no X11 display: DISPLAY is not set");
}

}  // namespace
}  // namespace vellumio::platform
