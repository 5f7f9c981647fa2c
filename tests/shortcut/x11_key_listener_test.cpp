// The key-listener backend over the X11 key hook on a virtual X server of the test's own: keys
// pressed with XTest reach recording mode's events with their sides, and a one-side hotkey
// fires only with its own key.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/x11/keyboard_x11.h"
#include "shortcut/key_listener.h"
#include "shortcut/shortcut_app.h"
#include "shortcut/x11_display.h"
#include "shortcut/x11_keys.h"

// Xlib's headers define Status, None and Bool as macros: they come after every other header.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace vellumio::shortcut {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::testing::press_and_release;
using platform::testing::VirtualDisplay;
using platform::testing::wait_until;

TEST(X11KeyListener, RecordingModeAndOneSideHotkeys) {
  VirtualDisplay display;
  if (!display.up()) GTEST_SKIP() << display.why_not;
  testing::ShortcutApp f;
  f.seed([](settings::AppSettings& s) {
    s.keyboard_implementation = settings::KeyboardImplementation::kKeyListener;
  });
  f.app().manage<platform::KeyHook>(platform::make_x11_key_hook());
  std::mutex m;
  std::vector<json> events;
  f.app().listen("key-listener-event", [&](std::string_view payload) {
    std::lock_guard lock(m);
    events.push_back(json::parse(payload));
  });
  auto started = register_key_listener_shortcuts(f.app());
  if (!started) GTEST_SKIP() << "no key recording on this server: " << started.error().message();
  auto state = f.app().try_get<KeyListenerState>();
  ASSERT_TRUE(state);

  // Recording mode: one control key, then both.
  ASSERT_TRUE(start_key_listener_recording(f.app(), "transcribe"));
  std::this_thread::sleep_for(200ms);  // the recording context is enabled on its own thread
  press_and_release({XK_Control_L, XK_a});
  press_and_release({XK_Control_L, XK_Control_R, XK_a});
  auto key_a_down = [&] {
    std::vector<json> out;
    std::lock_guard lock(m);
    for (const auto& e : events)
      if (e["key"] == "a" && e["is_key_down"] == true) out.push_back(e);
    return out;
  };
  ASSERT_TRUE(wait_until([&] { return key_a_down().size() == 2; }));
  EXPECT_EQ(key_a_down(), (std::vector<json>{{{"modifiers", json::array()},
                                              {"key", "a"},
                                              {"is_key_down", true},
                                              {"hotkey_string", "ctrl_left+a"}},
                                             {{"modifiers", {"ctrl"}},
                                              {"key", "a"},
                                              {"is_key_down", true},
                                              {"hotkey_string", "ctrl+a"}}}));
  {
    std::lock_guard lock(m);
    ASSERT_FALSE(events.empty());
    // The first event is the left control key alone going down.
    EXPECT_EQ(events.front(), json({{"modifiers", json::array()},
                                    {"key", nullptr},
                                    {"is_key_down", true},
                                    {"hotkey_string", "ctrl_left"}}));
  }
  ASSERT_TRUE(stop_key_listener_recording(f.app()));

  // A one-side hotkey: the left control key does not fire it, the right one does.
  ShortcutBinding binding{"start_meeting", "Start Meeting", "", "ctrl+alt+m", "ctrl_right+f5"};
  ASSERT_TRUE(register_key_listener_shortcut(*state, binding));
  press_and_release({XK_Control_L, XK_F5});
  press_and_release({XK_Control_R, XK_F5});
  ASSERT_TRUE(wait_until([&] { return f.count("start_meeting") >= 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.take(), (std::vector<std::string>{"start start_meeting ctrl_right+f5",
                                                "stop start_meeting ctrl_right+f5"}));
}

}  // namespace
}  // namespace vellumio::shortcut
