// The shortcut commands over the fake global-shortcut plugin and the fake key hook: binding
// changes, the keyboard backend switch, key capture and cancellation.
#include <gtest/gtest.h>

#include <thread>

#include "commands/settings_commands_fixture.h"
#include "platform/global_shortcuts/global_shortcuts_fake.h"
#include "platform/key_hook/key_hook_fake.h"
#include "shortcut/cancel.h"
#include "shortcut/key_listener.h"
#include "support/eventually.h"
#include "support/hotkey_ops.h"
#include "support/temp_dir.h"
#include "transcription_coordinator/coordinator.h"
#include "util/channel.h"
#include "util/log.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;
using platform::KeyEvent;
using settings::AppSettings;
using settings::KeyboardImplementation;
using testing::Reply;
using namespace std::chrono_literals;

// Runs the commands against two fake backends that write to one operation log, and collects the
// key events the app sends out. The tests keep shared pointers to the same fakes the app manages,
// so they can feed keys or force failures while commands run. Captured events sit behind a mutex
// because the key capture tests poll for them while they may still be arriving.
class ShortcutFixture : public testing::SettingsCommandsFixture {
 public:
  ShortcutFixture() {
    hotkey_ops.watch(*plugin, *keyboard);
    app().manage<platform::GlobalShortcuts>(plugin);
    app().manage<platform::KeyHook>(keyboard);
    app().listen("key-listener-event", [this](std::string_view payload) {
      std::lock_guard lock(m);
      key_events.push_back(json::parse(payload));
      key_texts.emplace_back(payload);
    });
  }
  // The listener set up in the constructor writes to members of this class, and those are
  // destroyed before the base class. Shutting the key listener down here, while they still exist,
  // keeps a late event from reaching a dead vector. Many tests never start the key hook, hence the
  // null check.
  ~ShortcutFixture() {
    if (auto s = app().try_get<shortcut::KeyListenerState>()) s->shutdown();
  }

  // Hands over the operations logged since the last call and starts a new list, so a check sees
  // just the operations of its own step. A test that skips a take finds the older lines in its
  // next comparison.
  std::vector<std::string> take_ops() { return hotkey_ops.take(); }
  // Returns a copy made under the lock, so a test can poll the size or compare the contents while
  // the listener goes on appending.
  std::vector<json> captured() {
    std::lock_guard lock(m);
    return key_events;
  }
  std::vector<std::string> captured_texts() {
    std::lock_guard lock(m);
    return key_texts;
  }
  // Changes only the stored setting. Nothing is registered, unregistered or started, which lets a
  // test put the key listener in the settings while its state does not exist yet.
  void use(KeyboardImplementation k) {
    seed([&](AppSettings& s) { s.keyboard_implementation = k; });
  }
  // Reads the text as stored, not as registered; the two can differ, for example in surrounding
  // spaces. An id missing from the map makes at() throw.
  std::string stored_binding(const std::string& id) {
    return store().get_settings().bindings.at(id).current_binding;
  }
  // Saves first, so that a change still held in memory shows up in the bytes. Comparing two
  // results therefore proves that nothing was altered in between, not merely that nothing was
  // written yet.
  std::string file_bytes() {
    EXPECT_TRUE(kv().save());
    return vellumio::testing::read_file(kv().file());
  }

  std::shared_ptr<platform::FakeGlobalShortcuts> plugin =
      std::make_shared<platform::FakeGlobalShortcuts>();
  std::shared_ptr<platform::FakeKeyboard> keyboard = std::make_shared<platform::FakeKeyboard>();

 private:
  // One log serves both backends, so a switch can be checked for order across them: the unregister
  // lines of one before the register lines of the other.
  vellumio::testing::HotkeyOps hotkey_ops;
  std::mutex m;
  // Parsed form, for comparing content. Objects of this json type compare equal whatever order
  // their members were written in, so the raw texts are kept beside it for the checks on order.
  std::vector<json> key_events;
  std::vector<std::string> key_texts;
};

// The default bindings that start-up registers (all bound ones except "cancel"), in map order.
const std::vector<std::string> kDefaultRegistered = {
    "ctrl+alt+h", "ctrl+alt+n", "ctrl+alt+space", "ctrl+alt+shift+a",
    "ctrl+alt+m", "ctrl+alt+k", "ctrl+space",     "ctrl+shift+space"};

// Builds expected log lines; the prefix brings its own trailing space. "deskshell register " and
// "ctrl+alt+h" give "deskshell register ctrl+alt+h".
std::vector<std::string> with_prefix(const std::string& prefix,
                                     const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts) out.push_back(prefix + t);
  return out;
}

// Runs a table of commands on a single fixture, so what one case changes is the starting point of
// the next. After the table come a binding missing from the store, suspend and resume, and a
// repeated initialisation.
TEST(ShortcutCommands, BindingChanges) {
  ShortcutFixture f;
  log::CaptureSink logs;
  ASSERT_TRUE(f.call("initialize_shortcuts").ok);
  // Taking the start-up registrations here also empties the log; otherwise the first case, which
  // expects no operations, would see them.
  EXPECT_EQ(f.take_ops(), with_prefix("deskshell register ", kDefaultRegistered));

  // A refusal comes in two shapes. With ok false the answer is the bare error text; with ok true
  // it can still be an object whose success is false, as for the unknown id. The ops are those the
  // case alone causes, and an empty list means no backend was touched.
  struct Case {
    std::string name;
    std::string cmd;
    json args;
    bool ok;
    json answer;
    std::vector<std::string> ops;
  };
  // The order of the cases matters. "new combination" moves transcribe from ctrl+space to
  // ctrl+alt+t, so the later "fn refused by the plugin" must let go of ctrl+alt+t. The taken
  // combinations are those other bindings hold by default: ctrl+alt+m for start_meeting, and
  // ctrl+alt+n for create_note, which "Alt + CTRL+n" matches once order, case and spaces are set
  // aside.
  const Case cases[] = {
      {"blank text",
       "change_binding",
       {{"id", "transcribe"}, {"binding", "   "}},
       false,
       "Binding cannot be empty",
       {}},
      {"unknown id",
       "change_binding",
       {{"id", "nope"}, {"binding", "ctrl+j"}},
       true,
       {{"success", false},
        {"binding", nullptr},
        {"error", "Binding with id 'nope' not found in defaults"}},
       {}},
      {"cancel is stored only",
       "change_binding",
       {{"id", "cancel"}, {"binding", "fn+??"}},
       true,
       {{"success", true},
        {"binding",
         {{"id", "cancel"},
          {"name", "Cancel"},
          {"description", "Cancels the current recording."},
          {"default_binding", "escape"},
          {"current_binding", "fn+??"}}},
        {"error", nullptr}},
       {}},
      {"new combination",
       "change_binding",
       {{"id", "transcribe"}, {"binding", " ctrl+alt+t "}},
       true,
       {{"success", true},
        {"binding",
         {{"id", "transcribe"},
          {"name", "Transcribe"},
          {"description", "Converts your speech into text."},
          {"default_binding", "ctrl+space"},
          {"current_binding", " ctrl+alt+t "}}},
        {"error", nullptr}},
       {"deskshell unregister ctrl+space", "deskshell register ctrl+alt+t"}},
      // A combination another binding holds is refused before the old one is let go.
      {"taken combination",
       "change_binding",
       {{"id", "transcribe"}, {"binding", "ctrl+alt+m"}},
       false,
       "ctrl+alt+m is already the shortcut of Start Meeting; choose another one or change that "
       "one first",
       {}},
      {"taken in another order and case",
       "change_binding",
       {{"id", "transcribe"}, {"binding", "Alt + CTRL+n"}},
       false,
       "Alt + CTRL+n is already the shortcut of New Note; choose another one or change that one "
       "first",
       {}},
      // A text the backend cannot take is found only after the old combination is let go; the
      // settings page suspends the binding while the user edits it and resumes it afterwards.
      {"fn refused by the plugin",
       "change_binding",
       {{"id", "transcribe"}, {"binding", "fn+f5"}},
       false,
       "The 'fn' key is not supported by Deskshell global shortcuts",
       {"deskshell unregister ctrl+alt+t"}},
      {"reset registers again",
       "reset_binding",
       {{"id", "create_note"}},
       true,
       {{"success", true},
        {"binding",
         {{"id", "create_note"},
          {"name", "New Note"},
          {"description", "Creates a blank note in your Inbox."},
          {"default_binding", "ctrl+alt+n"},
          {"current_binding", "ctrl+alt+n"}}},
        {"error", nullptr}},
       {"deskshell unregister ctrl+alt+n", "deskshell register ctrl+alt+n"}},
      {"reset of an unstored id",
       "reset_binding",
       {{"id", "nope"}},
       false,
       "Binding 'nope' not found in settings",
       {}},
      {"suspend of an unknown id", "suspend_binding", {{"id", "nope"}}, true, nullptr, {}},
      {"missing argument",
       "change_binding",
       {{"id", "transcribe"}},
       false,
       "invalid args `binding` for command `change_binding`: command change_binding missing "
       "required key binding",
       {}},
  };
  for (const auto& c : cases) {
    Reply r = f.call(c.cmd, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.name << ": " << r.value;
    EXPECT_EQ(r.value, c.answer) << c.name;
    // Taken for refused cases too: this shows whether the old combination was let go before the
    // refusal, and keeps leftovers out of the next case.
    EXPECT_EQ(f.take_ops(), c.ops) << c.name;
  }
  // The plugin refuses fn in the transcribe case, yet this text is stored for cancel, because that
  // binding is saved without going to a backend.
  EXPECT_EQ(f.stored_binding("cancel"), "fn+??");
  // The spaces stay in the stored text although the plugin was given "ctrl+alt+t" without them.
  // The later refusals, fn+f5 among them, have not replaced it.
  EXPECT_EQ(f.stored_binding("transcribe"), " ctrl+alt+t ");
  // The colon after the quote matters. Errors for a single id read "... error for id 'nope': ...",
  // while the expected warning about defaults has "'nope' not found" and so does not match this
  // search.
  EXPECT_FALSE(logs.contains("nope': "));  // suspend of an unknown id logs nothing
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "change_binding error: Binding with id 'nope' not found in defaults"));
  EXPECT_TRUE(logs.contains(
      log::Level::warn,
      "change_binding validation error: The 'fn' key is not supported by Deskshell global "
      "shortcuts"));

  // A binding the stored settings lack is built from the defaults, registered and stored.
  f.seed([](AppSettings& s) { s.bindings.erase("new_recording"); });
  Reply added = f.call("change_binding", {{"id", "new_recording"}, {"binding", "ctrl+alt+r"}});
  EXPECT_EQ(added.value["success"], true);
  // A lone register line: with the stored entry erased there is no old combination to take off
  // first.
  EXPECT_EQ(f.take_ops(), (std::vector<std::string>{"deskshell register ctrl+alt+r"}));
  EXPECT_EQ(f.stored_binding("new_recording"), "ctrl+alt+r");
  EXPECT_TRUE(logs.contains(
      log::Level::warn, "Binding 'new_recording' not found in settings, creating from defaults"));

  // Suspend and resume take the binding off and back on, and leave the file as it was.
  const std::string before = f.file_bytes();
  EXPECT_EQ(f.call("suspend_binding", {{"id", "start_meeting"}}).value, nullptr);
  EXPECT_EQ(f.call("resume_binding", {{"id", "start_meeting"}}).value, nullptr);
  EXPECT_EQ(f.take_ops(), (std::vector<std::string>{"deskshell unregister ctrl+alt+m",
                                                    "deskshell register ctrl+alt+m"}));
  // Both readings save before they read, so equal bytes mean that suspend and resume left no
  // unsaved change in memory either.
  EXPECT_EQ(f.file_bytes(), before);

  // A second initialisation only logs.
  EXPECT_EQ(f.call("initialize_shortcuts").value, nullptr);
  EXPECT_TRUE(f.take_ops().empty());
  EXPECT_TRUE(logs.contains(log::Level::debug, "Shortcuts already initialized"));
}

// The stored choice is the key listener, but its start fails. Initialisation must still end with
// working shortcuts, by registering them with the plugin and changing the stored choice to match.
TEST(ShortcutCommands, KeyHookThatCannotStartFallsBackToThePlugin) {
  ShortcutFixture f;
  log::CaptureSink logs;
  f.use(KeyboardImplementation::kKeyListener);
  // Before the key hook runs, single bindings cannot reach it.
  EXPECT_EQ(f.call("suspend_binding", {{"id", "transcribe"}}).value,
            "KeyListenerState not initialized");
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "suspend_binding error for id 'transcribe': KeyListenerState not "
                            "initialized"));
  // The text given here comes back at the end of the logged error, behind the prefixes added on
  // the way up.
  f.keyboard->fail_hotkey_managers("no X11 display: DISPLAY is not set");
  Reply r = f.call("initialize_shortcuts");
  // The command answers ok with null because the fallback worked; the failure shows only in the
  // log and in the changed setting.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(f.store().get_settings().keyboard_implementation, KeyboardImplementation::kDeskshell);
  EXPECT_EQ(f.take_ops(), with_prefix("deskshell register ", kDefaultRegistered));
  // A failed start leaves no state behind in the app, so later lookups do not find a half-started
  // key hook.
  EXPECT_EQ(f.app().try_get<shortcut::KeyListenerState>(), nullptr);
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "Failed to initialize key-listener shortcuts: Failed to create "
                            "HotkeyManager: no X11 display: DISPLAY is not set"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "Falling back to Deskshell"));
}

// Follows one set of bindings from the plugin to the key hook, back to the plugin, and to the key
// hook again. The first start of the hook and its reuse differ: the first registers the bindings
// without a reset list or event, the later switches check the texts and report what they reset.
TEST(ShortcutCommands, BackendSwitch) {
  ShortcutFixture f;
  log::CaptureSink logs;
  // An fn binding (only the key hook takes it) and an unbound default binding stored.
  f.seed([](AppSettings& s) {
    // Neither text ends up registered with the plugin, and initialisation still succeeds. That is
    // why ctrl+alt+m and ctrl+alt+space are left out of the unregister lines expected at the first
    // switch.
    s.bindings.at("start_meeting").current_binding = "fn+f5";
    s.bindings.at("quick_ask").current_binding = "";
  });
  ASSERT_TRUE(f.call("initialize_shortcuts").ok);
  f.take_ops();
  const std::string file = f.file_bytes();

  // The stored backend again, or texts that only look like key_listener: nothing happens.
  for (const char* same : {"deskshell", "Key_listener", " key_listener"}) {
    Reply r = f.call("change_keyboard_implementation_setting", {{"implementation", same}});
    // The name must match exactly. "Key_listener" falls back to deskshell, which is already
    // active, so the answer is a success with an empty list, as for "deskshell" itself.
    EXPECT_EQ(r.value, json({{"success", true}, {"reset_bindings", json::array()}})) << same;
  }
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "Invalid keyboard implementation 'Key_listener', defaulting to "
                            "deskshell"));
  EXPECT_TRUE(logs.contains("Invalid keyboard implementation ' key_listener'"));
  EXPECT_EQ(f.file_bytes(), file);
  EXPECT_TRUE(f.take_ops().empty());
  EXPECT_TRUE(f.events.empty());

  // First switch to the key hook: it registers the bindings itself; no list, no event.
  Reply r = f.call("change_keyboard_implementation_setting", {{"implementation", "key_listener"}});
  EXPECT_EQ(r.value, json({{"success", true}, {"reset_bindings", json::array()}}));
  EXPECT_TRUE(f.events.empty());
  EXPECT_EQ(f.call("get_keyboard_implementation").value, "key_listener");
  // The whole sequence is compared: six unregister lines, being the eight defaults less the two
  // replaced by the seed, then seven register lines. fn+f5 stands where ctrl+alt+m would, since
  // start_meeting keeps its place in map order, and the empty quick_ask gives no line.
  std::vector<std::string> expected;
  for (const auto& t : kDefaultRegistered)
    if (t != "ctrl+alt+m" && t != "ctrl+alt+space") expected.push_back("deskshell unregister " + t);
  expected.push_back("key_listener register ctrl+alt+h");
  expected.push_back("key_listener register ctrl+alt+n");
  expected.push_back("key_listener register ctrl+alt+shift+a");
  expected.push_back("key_listener register fn+f5");
  expected.push_back("key_listener register ctrl+alt+k");
  expected.push_back("key_listener register ctrl+space");
  expected.push_back("key_listener register ctrl+shift+space");
  EXPECT_EQ(f.take_ops(), expected);
  // The plugin cannot even parse fn+f5 to take it off. That is only a warning, and the switch
  // carries on with the other bindings.
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "Failed to unregister shortcut 'start_meeting' during switch: Failed "
                            "to parse shortcut 'fn+f5' for unregistration: unknown key 'fn'"));

  // The key hook's parser judges a change: a second key is refused and the old combination
  // stays off until resumed; modifiers alone are a combination there.
  Reply refused = f.call("change_binding", {{"id", "transcribe"}, {"binding", "ctrl+a+b"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            "Invalid shortcut for KeyListener: Multiple keys specified: already have a key, found "
            "'b'");
  EXPECT_EQ(f.take_ops(), (std::vector<std::string>{"key_listener unregister ctrl+space"}));
  // The refusal leaves the stored text alone, and resume works from that text, so ctrl+space can
  // come back although it was unregistered.
  EXPECT_EQ(f.stored_binding("transcribe"), "ctrl+space");
  EXPECT_EQ(f.call("resume_binding", {{"id", "transcribe"}}).value, nullptr);
  EXPECT_EQ(f.take_ops(), (std::vector<std::string>{"key_listener register ctrl+space"}));
  Reply alone =
      f.call("change_binding", {{"id", "new_recording"}, {"binding", "ctrl_right+shift"}});
  EXPECT_EQ(alone.value["success"], true) << alone.value;
  EXPECT_EQ(f.take_ops(), (std::vector<std::string>{"key_listener register ctrl_right+shift"}));
  // Empties the stored combination directly, so the later switch finds new_recording unbound.
  // Suspending it must still succeed, and whatever that logs is dropped to keep it out of the
  // checks on the switch.
  f.seed([](AppSettings& s) { s.bindings.at("new_recording").current_binding = ""; });
  ASSERT_TRUE(f.call("suspend_binding", {{"id", "new_recording"}}).ok);
  f.take_ops();

  // Back to the plugin with a text it does not know: the fn binding is reset to its default,
  // listed, stored, and the event carries the argument as sent.
  r = f.call("change_keyboard_implementation_setting", {{"implementation", "Deskshell"}});
  EXPECT_EQ(r.value, json({{"success", true}, {"reset_bindings", {"start_meeting"}}}));
  // An assertion rather than an expectation, since the next line indexes the list.
  ASSERT_EQ(f.events.size(), 1u);
  // The event repeats "Deskshell" as it was sent, while get_keyboard_implementation answers with
  // the normal name "deskshell".
  EXPECT_EQ(f.events[0], json({{"setting", "keyboard_implementation"},
                               {"value", "Deskshell"},
                               {"reset_bindings", {"start_meeting"}}}));
  EXPECT_EQ(f.stored_binding("start_meeting"), "ctrl+alt+m");
  EXPECT_EQ(f.stored_binding("quick_ask"), "");
  auto ops = f.take_ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "key_listener unregister fn+f5"), 1);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "deskshell register ctrl+alt+m"), 1);
  // An unbound binding stays unbound: quick_ask is not given its default ctrl+alt+space by the
  // switch, in contrast to start_meeting, whose text was invalid rather than empty.
  for (const auto& op : ops) EXPECT_EQ(op.find("ctrl+alt+space"), std::string::npos) << op;
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Shortcut 'start_meeting' (fn+f5) is invalid for Deskshell: The 'fn' "
                            "key is not supported by Deskshell global shortcuts. Resetting to "
                            "default."));
  EXPECT_TRUE(logs.contains(log::Level::info, "Keyboard implementation switched to Deskshell"));
  EXPECT_EQ(f.call("get_keyboard_implementation").value, "deskshell");

  // Back again: the running key hook is reused, so the bindings are checked and registered
  // (modifiers alone pass there, two keys do not).
  f.seed([](AppSettings& s) {
    // Seeded into the store because change_binding would refuse two keys. The check at the switch
    // is thus what meets the bad text: ctrl+a+b goes back to ctrl+alt+n, while ctrl+shift is kept.
    s.bindings.at("create_note").current_binding = "ctrl+a+b";
    s.bindings.at("toggle_companion").current_binding = "ctrl+shift";
  });
  r = f.call("change_keyboard_implementation_setting", {{"implementation", "key_listener"}});
  EXPECT_EQ(r.value, json({{"success", true}, {"reset_bindings", {"create_note"}}}));
  EXPECT_EQ(f.stored_binding("create_note"), "ctrl+alt+n");
  EXPECT_EQ(f.stored_binding("toggle_companion"), "ctrl+shift");
  // One event from the switch to the plugin and one from this switch; the first switch to the key
  // hook sent none.
  EXPECT_EQ(f.events.size(), 2u);
}

// Here the user asks for the key hook and it fails, so the command reports an error, unlike
// initialisation, which falls back and answers ok. The setting stays on the plugin and no change
// event is sent.
TEST(ShortcutCommands, SwitchToAKeyHookThatCannotStartIsReverted) {
  ShortcutFixture f;
  f.keyboard->fail_hotkey_managers("no hook");
  Reply r = f.call("change_keyboard_implementation_setting", {{"implementation", "key_listener"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(
      r.value,
      "Failed to initialize KeyListener: Failed to create HotkeyManager: no hook. Reverted to "
      "Deskshell.");
  EXPECT_EQ(f.store().get_settings().keyboard_implementation, KeyboardImplementation::kDeskshell);
  // Shortcuts were not initialised in this test, so these registrations come from the revert
  // itself, and no unregister lines stand before them.
  EXPECT_EQ(f.take_ops(), with_prefix("deskshell register ", kDefaultRegistered));
  EXPECT_TRUE(f.events.empty());
}

// Builds one key event. A missing key means that only modifiers are involved, and down tells a
// press from a release.
KeyEvent key(platform::ModifierFlags mods, std::optional<std::string> k, bool down) {
  return {mods, k, down};
}

// Checks the guards on capture first, then the payload made from each kind of key event, then that
// stopping really ends the flow and a new capture can follow.
TEST(ShortcutCommands, KeyCapture) {
  ShortcutFixture f;
  for (const char* cmd : {"start_key_listener_recording", "stop_key_listener_recording"})
    EXPECT_EQ(f.call(cmd, {{"bindingId", "transcribe"}}).value,
              "key-listener is not the active keyboard implementation")
        << cmd;
  // Gets past the first guard, the active implementation, and so reaches the second: the stored
  // choice is right but nothing has started the key hook.
  f.use(KeyboardImplementation::kKeyListener);
  for (const char* cmd : {"start_key_listener_recording", "stop_key_listener_recording"})
    EXPECT_EQ(f.call(cmd, {{"bindingId", "transcribe"}}).value, "KeyListenerState not initialized")
        << cmd;
  ASSERT_TRUE(f.call("initialize_shortcuts").ok);

  f.keyboard->fail_listeners("no keyboard");
  EXPECT_EQ(f.call("start_key_listener_recording", {{"bindingId", "transcribe"}}).value,
            "Failed to create keyboard listener: no keyboard");
  // Clears the failure. The next start succeeds, which shows that the failed one did not leave the
  // capture marked as recording.
  f.keyboard->fail_listeners(std::nullopt);

  ASSERT_EQ(f.call("start_key_listener_recording", {{"bindingId", "transcribe"}}).value, nullptr);
  EXPECT_EQ(f.call("start_key_listener_recording", {{"bindingId", "cancel"}}).value,
            "Already recording");
  // The refused second start must not have opened a listener of its own.
  EXPECT_EQ(f.keyboard->live_listeners(), 1);
  using namespace platform;
  f.keyboard->feed(key(kCtrl, std::nullopt, true));
  f.keyboard->feed(key(kCtrl | kShift, std::nullopt, true));
  // The flags are given in another order on purpose; the payload lists them as ctrl, alt, shift,
  // super, fn.
  f.keyboard->feed(key(kFn | kSuper | kShift | kAlt | kCtrl, "a", true));
  f.keyboard->feed(key(kCtrl | kShift, "a", false));
  f.keyboard->feed(key(kShift, std::nullopt, false));
  // One control key, then both: a modifier is named only with both its keys held.
  f.keyboard->feed(key(kCtrlLeft, "a", true));
  f.keyboard->feed(key(kCtrl, "a", true));
  // Both alt keys but only the right shift: "alt" is in the modifiers, while the shift appears
  // only in the text, as "alt+shift_right".
  f.keyboard->feed(key(kShiftRight | kAltLeft | kAltRight, std::nullopt, true));
  // Events may arrive after feed returns, so the test waits for all eight. It stops here on
  // failure because later lines index into the list.
  ASSERT_TRUE(vellumio::testing::eventually([&] { return f.captured().size() == 8; }));
  const std::vector<json> expected = {
      {{"modifiers", {"ctrl"}}, {"key", nullptr}, {"is_key_down", true}, {"hotkey_string", "ctrl"}},
      {{"modifiers", {"ctrl", "shift"}},
       {"key", nullptr},
       {"is_key_down", true},
       {"hotkey_string", "ctrl+shift"}},
      {{"modifiers", {"ctrl", "alt", "shift", "super", "fn"}},
       {"key", "a"},
       {"is_key_down", true},
       {"hotkey_string", "ctrl+alt+shift+super+fn+a"}},
      {{"modifiers", {"ctrl", "shift"}},
       {"key", "a"},
       {"is_key_down", false},
       {"hotkey_string", "ctrl+shift+a"}},
      {{"modifiers", {"shift"}},
       {"key", nullptr},
       {"is_key_down", false},
       {"hotkey_string", "shift"}},
      {{"modifiers", json::array()},
       {"key", "a"},
       {"is_key_down", true},
       {"hotkey_string", "ctrl_left+a"}},
      {{"modifiers", {"ctrl"}}, {"key", "a"}, {"is_key_down", true}, {"hotkey_string", "ctrl+a"}},
      {{"modifiers", {"alt"}},
       {"key", nullptr},
       {"is_key_down", true},
       {"hotkey_string", "alt+shift_right"}},
  };
  EXPECT_EQ(f.captured(), expected);
  // As sent: the keys in this order, a missing key as null.
  EXPECT_EQ(f.captured_texts()[0],
            R"({"modifiers":["ctrl"],"key":null,"is_key_down":true,"hotkey_string":"ctrl"})");
  EXPECT_EQ(f.captured_texts()[2],
            R"({"modifiers":["ctrl","alt","shift","super","fn"],"key":"a","is_key_down":true,)"
            R"("hotkey_string":"ctrl+alt+shift+super+fn+a"})");

  // Created only now, so the "Recording loop ended" line it waits for belongs to the stop below.
  log::CaptureSink logs;
  EXPECT_EQ(f.call("stop_key_listener_recording").value, nullptr);
  EXPECT_EQ(f.keyboard->live_listeners(), 0);
  ASSERT_TRUE(vellumio::testing::eventually([&] { return logs.contains("Recording loop ended"); }));
  f.keyboard->feed(key(0, "b", true));
  // That something does not arrive cannot be polled for, so a stray event gets a short time to
  // show up before the count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(f.captured().size(), 8u);
  // Stopping while idle answers null; a new capture starts afresh.
  EXPECT_EQ(f.call("stop_key_listener_recording").value, nullptr);
  EXPECT_EQ(f.call("start_key_listener_recording", {{"bindingId", "transcribe"}}).value, nullptr);
  f.keyboard->feed(key(0, "c", true));
  ASSERT_TRUE(vellumio::testing::eventually([&] { return f.captured().size() == 9; }));
  EXPECT_EQ(f.captured().back()["hotkey_string"], "c");
}

// Fired shortcuts of both backends reach the dispatch: an action binding its action, a dictation
// binding the coordinator.
TEST(ShortcutCommands, FiredShortcutsReachTheirActionsAndTheCoordinator) {
  ShortcutFixture f;
  std::mutex m;
  std::vector<std::string> fired;
  auto actions = std::make_shared<shortcut::BindingActions>();
  // Only start_meeting counts as an action here, so transcribe takes the other path, to the
  // coordinator.
  actions->contains = [](std::string_view id) { return id == "start_meeting"; };
  actions->run = [&](app::App&, std::string_view id, std::string_view text, bool start) {
    std::lock_guard lock(m);
    fired.push_back(std::string(id) + " " + std::string(text) + (start ? " start" : " stop"));
  };
  f.app().manage(actions);
  auto [tx, rx] = unbounded_channel<transcription_coordinator::CoordinatorEvent>();
  // The coordinator gets just the sending end of the channel. The test holds the receiving end and
  // reads the raw events itself.
  f.app().manage(transcription_coordinator::TranscriptionCoordinator::over(
      std::move(tx), std::make_shared<transcription_coordinator::CoordinatorFlags>()));
  ASSERT_TRUE(f.call("initialize_shortcuts").ok);
  using namespace platform;
  f.plugin->deliver(key(kCtrl | kAlt, "m", true));
  f.plugin->deliver(key(kCtrl | kAlt, "m", false));
  f.use(KeyboardImplementation::kDeskshell);
  ASSERT_TRUE(
      f.call("change_keyboard_implementation_setting", {{"implementation", "key_listener"}}).ok);
  std::this_thread::sleep_for(60ms);  // presses closer than 50 ms count as key repeat
  // Only the right control key is held, and this still fires the binding ctrl+space: a plain
  // modifier in a binding accepts one side.
  f.keyboard->feed(key(kCtrlRight, "space", true));
  f.keyboard->feed(key(kCtrlRight, "space", false));
  std::vector<transcription_coordinator::Input> inputs;
  ASSERT_TRUE(vellumio::testing::eventually([&] {
    // Empties the channel on each poll and adds to the same list, so a press and a release seen in
    // different polls still make two. Other kinds of event are skipped.
    while (auto event = rx.try_recv())
      if (auto* in = std::get_if<transcription_coordinator::Input>(&*event)) inputs.push_back(*in);
    return inputs.size() == 2;
  }));
  // The plugin's path passes the text as "control+alt+m", while the key hook's inputs below carry
  // "ctrl+space".
  EXPECT_EQ(fired, (std::vector<std::string>{"start_meeting control+alt+m start",
                                             "start_meeting control+alt+m stop"}));
  EXPECT_EQ(inputs, (std::vector<transcription_coordinator::Input>{
                        {"transcribe", "ctrl+space", true, true},
                        {"transcribe", "ctrl+space", false, true}}));
}

TEST(ShortcutCommands, CancelOperationReachesTheCoordinator) {
  ShortcutFixture f;
  log::CaptureSink logs;
  auto [tx, rx] = unbounded_channel<transcription_coordinator::CoordinatorEvent>();
  f.app().manage(transcription_coordinator::TranscriptionCoordinator::over(
      std::move(tx), std::make_shared<transcription_coordinator::CoordinatorFlags>()));
  EXPECT_EQ(f.call("cancel_operation").value, nullptr);
  // Read without waiting, so the command must have sent its event by the time it answers.
  auto event = rx.try_recv();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(*event, transcription_coordinator::CoordinatorEvent(
                        transcription_coordinator::Cancel{.recording_was_active = false}));
  EXPECT_TRUE(logs.contains(log::Level::info, "Initiating operation cancellation..."));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Operation cancellation completed - returned to idle state."));
}

}  // namespace
}  // namespace vellumio::commands
