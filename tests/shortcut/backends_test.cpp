// Both shortcut backends over their fakes: the shell plugin's validation, the key-listener
// manager thread's answers and maps, the sender-side failures, a second KeyListenerState, and
// the cancel shortcut registered only while a dictation records.
#include <gtest/gtest.h>

#include <thread>

#include "platform/global_shortcuts/global_shortcuts_fake.h"
#include "platform/key_hook/key_hook_fake.h"
#include "shortcut/deskshell.h"
#include "shortcut/key_listener.h"
#include "shortcut/shortcut_app.h"
#include "support/eventually.h"
#include "support/hotkey_ops.h"
#include "util/log.h"

namespace vellumio::shortcut {
namespace {

using namespace std::chrono_literals;
using platform::KeyEvent;
using vellumio::testing::eventually;

const std::string kMainKey =
    "Deskshell shortcuts must include a main key (letter, number, F-key, etc.) in addition to "
    "modifiers";
const std::string kNoFn = "The 'fn' key is not supported by Deskshell global shortcuts";

std::string outcome(const Status& s) { return s ? "ok" : s.error().message(); }

TEST(ShortcutValidation, BothBackends) {
  struct Case {
    std::string text;
    std::string deskshell;
    std::string key_listener;
  };
  const Case cases[] = {
      {"   ", "Shortcut cannot be empty", "Shortcut cannot be empty"},
      {"ctrl+shift", kMainKey, "ok"},
      {"Windows+Option+Command+Meta+Win+Cmd+Alt+Control+Ctrl+Super+Shift", kMainKey, "ok"},
      // The empty part counts as the key here; the plugin's parser judges it later.
      {"ctrl+", "ok", "ok"},
      {"Fn+F5", kNoFn, "ok"},
      {"ctrl+FUNCTION+a", kNoFn, "ok"},
      {" ctrl_left + a ", "ok", "ok"},
      {"ctrl+a+b", "ok",
       "Invalid shortcut for KeyListener: Multiple keys specified: already have a key, found 'b'"},
      {"ctrl+hyper", "ok", "Invalid shortcut for KeyListener: unknown key 'hyper'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(validate_shortcut_for_backend(c.text, false)), c.deskshell) << c.text;
    EXPECT_EQ(outcome(validate_shortcut_for_backend(c.text, true)), c.key_listener) << c.text;
  }
}

class Backends : public ::testing::Test {
 protected:
  Backends() {
    hotkey_ops.watch(*plugin, *keyboard);
    f.app().manage<platform::GlobalShortcuts>(plugin);
    f.app().manage<platform::KeyHook>(keyboard);
  }
  std::vector<std::string> take_ops() { return hotkey_ops.take(); }
  static ShortcutBinding binding(std::string id, std::string text) {
    return ShortcutBinding{std::move(id), "", "", "", std::move(text)};
  }

  testing::ShortcutApp f;
  std::shared_ptr<platform::FakeGlobalShortcuts> plugin =
      std::make_shared<platform::FakeGlobalShortcuts>();
  std::shared_ptr<platform::FakeKeyboard> keyboard = std::make_shared<platform::FakeKeyboard>();
  vellumio::testing::HotkeyOps hotkey_ops;
};

TEST_F(Backends, ShellPluginRegistrations) {
  log::CaptureSink logs;
  ASSERT_TRUE(register_deskshell_shortcut(f.app(), binding("start_meeting", "ctrl+alt+m")));
  struct Case {
    ShortcutBinding binding;
    std::string answer;
    std::string logged;
  };
  const Case cases[] = {
      {binding("create_note", "Alt+Control+M"), "Shortcut 'Alt+Control+M' is already in use",
       "register_deskshell_shortcut duplicate error: Shortcut 'Alt+Control+M' is already in use"},
      {binding("create_note", "ctrl+"), "Failed to parse shortcut 'ctrl+': no main key",
       "register_deskshell_shortcut parse error: Failed to parse shortcut 'ctrl+': no main key"},
      {binding("create_note", "ctrl+shift"), kMainKey,
       "register_deskshell_shortcut validation error for binding 'ctrl+shift': " + kMainKey},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(register_deskshell_shortcut(f.app(), c.binding)), c.answer);
    EXPECT_TRUE(logs.contains(c.logged)) << c.logged;
  }
  // The first binding keeps working; its handler reports the plugin's text form.
  plugin->deliver({platform::kCtrlRight | platform::kAltLeft, "m", true});
  plugin->deliver({platform::kCtrlRight | platform::kAltLeft, "m", false});
  EXPECT_EQ(f.take(), (std::vector<std::string>{"start start_meeting control+alt+m",
                                                "stop start_meeting control+alt+m"}));
  plugin->fail_unregistrations("grab lost");
  EXPECT_EQ(outcome(unregister_deskshell_shortcut(f.app(), binding("start_meeting", "ctrl+alt+m"))),
            "Failed to unregister shortcut 'ctrl+alt+m': grab lost");
  EXPECT_EQ(outcome(unregister_deskshell_shortcut(f.app(), binding("x", "fn+a"))),
            "Failed to parse shortcut 'fn+a' for unregistration: unknown key 'fn'");
}

// The cancel binding is registered only while a dictation records, with each backend.
TEST_F(Backends, CancelShortcutWhileDictating) {
  log::CaptureSink logs;
  deskshell::register_cancel_shortcut(f.app());
  deskshell::unregister_cancel_shortcut(f.app());
  EXPECT_EQ(take_ops(),
            (std::vector<std::string>{"deskshell register escape", "deskshell unregister escape"}));
  // A cancel text taken by an ordinary binding: logged, nothing registered.
  ASSERT_TRUE(register_deskshell_shortcut(f.app(), binding("start_meeting", "ctrl+alt+m")));
  f.seed([](settings::AppSettings& s) { s.bindings.at("cancel").current_binding = "ctrl+alt+m"; });
  take_ops();
  deskshell::register_cancel_shortcut(f.app());
  EXPECT_TRUE(take_ops().empty());
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "Failed to register cancel shortcut: Shortcut 'ctrl+alt+m' is already "
                            "in use"));

  // The key-listener variants do nothing before the backend runs, then use it.
  f.seed([](settings::AppSettings& s) { s.bindings.at("cancel").current_binding = "escape"; });
  key_listener::register_cancel_shortcut(f.app());
  EXPECT_TRUE(take_ops().empty());
  ASSERT_TRUE(register_key_listener_shortcuts(f.app()));
  take_ops();
  key_listener::register_cancel_shortcut(f.app());
  key_listener::unregister_cancel_shortcut(f.app());
  key_listener::unregister_cancel_shortcut(f.app());  // not registered: a success, nothing done
  EXPECT_EQ(take_ops(), (std::vector<std::string>{"key_listener register escape",
                                                  "key_listener unregister escape"}));
  // Without a cancel binding neither variant does anything.
  f.seed([](settings::AppSettings& s) { s.bindings.erase("cancel"); });
  deskshell::register_cancel_shortcut(f.app());
  key_listener::register_cancel_shortcut(f.app());
  EXPECT_TRUE(take_ops().empty());
}

TEST_F(Backends, KeyListenerManagerAnswersAndMaps) {
  log::CaptureSink logs;
  f.seed([](settings::AppSettings& s) {
    s.keyboard_implementation = settings::KeyboardImplementation::kKeyListener;
  });
  ASSERT_TRUE(register_key_listener_shortcuts(f.app()));
  auto state = f.app().try_get<KeyListenerState>();
  ASSERT_TRUE(state);
  take_ops();

  struct Case {
    std::string op;  // "register <id> <text>" or "unregister <id>"
    std::string answer;
  };
  const Case cases[] = {
      {"register quick_ask ctrl+alt+m",
       "Failed to register hotkey: hotkey 'ctrl+alt+m' is already registered"},
      {"register start_meeting ctrl+a+b",
       "Failed to parse hotkey 'ctrl+a+b': Multiple keys specified: already have a key, found "
       "'b'"},
      // A second hotkey for one binding: both stay registered and fire it.
      {"register start_meeting ctrl_right+f5", "ok"},
      {"unregister never_registered", "ok"},
  };
  for (const auto& c : cases) {
    std::istringstream words(c.op);
    std::string verb, id, text;
    words >> verb >> id >> text;
    Status r = verb == "register" ? register_key_listener_shortcut(*state, binding(id, text))
                                  : unregister_key_listener_shortcut(*state, id);
    EXPECT_EQ(outcome(r), c.answer) << c.op;
  }
  EXPECT_EQ(take_ops(), (std::vector<std::string>{"key_listener register ctrl_right+f5"}));

  auto press = [&](platform::ModifierFlags mods, const char* key) {
    keyboard->feed({mods, key, true});
    keyboard->feed({mods, key, false});
    std::this_thread::sleep_for(60ms);  // the next press is no key repeat
  };
  press(platform::kCtrl | platform::kAlt, "m");
  press(platform::kCtrlLeft, "f5");  // the left control key: nothing
  press(platform::kCtrlRight, "f5");
  ASSERT_TRUE(eventually([&] { return f.count("start_meeting") == 4; }));
  EXPECT_EQ(f.take(),
            (std::vector<std::string>{
                "start start_meeting ctrl+alt+m", "stop start_meeting ctrl+alt+m",
                "start start_meeting ctrl_right+f5", "stop start_meeting ctrl_right+f5"}));
  EXPECT_TRUE(logs.contains(
      log::Level::debug,
      "key-listener event: binding=start_meeting, hotkey=ctrl_right+f5, state=Pressed"));

  // Unregister removes the later hotkey only; the first still fires.
  ASSERT_TRUE(unregister_key_listener_shortcut(*state, "start_meeting"));
  EXPECT_EQ(take_ops(), (std::vector<std::string>{"key_listener unregister ctrl_right+f5"}));
  ASSERT_TRUE(unregister_key_listener_shortcut(*state, "start_meeting"));  // no entry left
  EXPECT_TRUE(take_ops().empty());
  press(platform::kCtrlRight, "f5");
  press(platform::kCtrlLeft | platform::kAltRight, "m");
  ASSERT_TRUE(eventually([&] { return f.count("start_meeting") == 2; }));
  EXPECT_EQ(f.take(), (std::vector<std::string>{"start start_meeting ctrl+alt+m",
                                                "stop start_meeting ctrl+alt+m"}));

  // A second state is shut down and the first one stays.
  ASSERT_TRUE(register_key_listener_shortcuts(f.app()));
  EXPECT_EQ(f.app().try_get<KeyListenerState>(), state);
  EXPECT_TRUE(logs.contains(log::Level::info, "key-listener manager thread shutting down"));
  EXPECT_TRUE(register_key_listener_shortcut(*state, binding("new_recording", "ctrl+f7")));
}

TEST_F(Backends, KeyListenerSenderSideFailuresAndAClosedChannel) {
  // No manager thread behind the channel.
  {
    auto [tx, rx] = unbounded_channel<KeyListenerCommand>();
    { auto gone = std::move(rx); }
    KeyListenerState state(std::move(tx), std::thread(), keyboard);
    EXPECT_EQ(outcome(register_key_listener_shortcut(state, binding("a", "ctrl+a"))),
              "Failed to send register command");
    EXPECT_EQ(outcome(unregister_key_listener_shortcut(state, "a")),
              "Failed to send unregister command");
  }
  // A manager thread that drops the requests unanswered.
  {
    auto [tx, rx] = unbounded_channel<KeyListenerCommand>();
    std::thread dropper([rx = std::move(rx)]() mutable {
      while (auto c = rx.recv_for(5s)) {
        if (c->kind == KeyListenerCommand::Kind::Shutdown) break;
      }
    });
    KeyListenerState state(std::move(tx), std::move(dropper), keyboard);
    EXPECT_EQ(outcome(register_key_listener_shortcut(state, binding("a", "ctrl+a"))),
              "Failed to receive register response");
    EXPECT_EQ(outcome(unregister_key_listener_shortcut(state, "a")),
              "Failed to receive unregister response");
  }
  // Every sender gone: the manager thread ends by itself.
  log::CaptureSink logs;
  auto [tx, rx] = unbounded_channel<KeyListenerCommand>();
  auto manager = keyboard->create_hotkey_manager();
  ASSERT_TRUE(manager);
  std::thread t([&, rx = std::move(rx), m = std::move(*manager)]() mutable {
    key_listener_manager_thread(f.app(), std::move(rx), std::move(m));
  });
  { auto gone = std::move(tx); }
  t.join();
  EXPECT_TRUE(logs.contains(log::Level::info, "Command channel disconnected, shutting down"));
  EXPECT_TRUE(logs.contains(log::Level::info, "key-listener manager thread stopped"));
}

}  // namespace
}  // namespace vellumio::shortcut
