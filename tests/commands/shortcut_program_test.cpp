// The shortcut commands through the real program: its headless shell shows the fake backends'
// registrations as lines and takes key events as input lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;
using Step = testing::HeadlessProgram::Step;

// Reduces the shell's output to texts such as "deskshell register ctrl+space", in the order they
// were printed. Lines without a "shell" member count as an empty string and are skipped, so
// answers and events do not disturb the comparison.
std::vector<std::string> shortcut_lines(const testing::HeadlessRun& run) {
  std::vector<std::string> out;
  for (const auto& l : run.lines)
    if (l.value("shell", "") == "shortcut")
      out.push_back(l["backend"].get<std::string>() + " " + l["op"].get<std::string>() + " " +
                    l["shortcut"].get<std::string>());
  return out;
}

// Holds one whole conversation with the program, then checks its answers, events, registrations
// and settings file. The ids only pair answers with requests; 8 is sent between 2 and 3.
TEST(ShortcutProgram, ChangeSwitchAndCaptureThroughTheHeadlessShell) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  // Waits for a running total, not for new events, so successive capture steps ask for 1, 2, 3 and
  // 4.
  auto events = [](size_t n) {
    return
        [n](const testing::HeadlessRun& r) { return r.events("key-listener-event").size() >= n; };
  };
  // A null result means that no answer has come yet. A command that returns null still counts as
  // answered, since its answer is an object with a null "ok" member.
  auto answered = [](int id) {
    return [id](const testing::HeadlessRun& r) { return !r.answer(id).is_null(); };
  };
  // Most steps carry a condition on the output so far, which keeps a key from being sent before
  // the command it depends on has been answered. The steps with nullptr have none.
  auto run = program.converse({
      {R"({"id":1,"cmd":"initialize_shortcuts"})", answered(1)},
      {R"({"id":2,"cmd":"change_binding","args":{"id":"transcribe","binding":"ctrl+alt+t"}})",
       answered(2)},
      {R"({"key":{"modifiers":["hyper"],"key":"a","down":true}})", nullptr},
      // A fired shortcut runs its binding's action: start_meeting's event.
      {R"({"key":{"modifiers":["ctrl_right","alt"],"key":"m","down":true}})",
       [](const testing::HeadlessRun& r) { return !r.events("shortcut:start-meeting").empty(); }},
      {R"({"key":{"modifiers":["ctrl_right","alt"],"key":"m","down":false}})", nullptr},
      // The shell's plugin wants a main key; the old combination stays unregistered.
      {R"({"id":8,"cmd":"change_binding","args":{"id":"transcribe","binding":"ctrl+shift"}})",
       answered(8)},
      {R"({"id":3,"cmd":"change_keyboard_implementation_setting","args":{"implementation":"key_listener"}})",
       answered(3)},
      {R"({"id":4,"cmd":"start_key_listener_recording","args":{"bindingId":"transcribe"}})",
       answered(4)},
      {R"({"key":{"modifiers":["ctrl"],"key":null,"down":true}})", events(1)},
      {R"({"key":{"modifiers":["ctrl","shift"],"key":"K","down":true}})", events(2)},
      {R"({"key":{"modifiers":["ctrl","shift"],"key":"k","down":false}})", events(3)},
      // One control key: no plain "ctrl" in the modifiers, its side in the text.
      {R"({"key":{"modifiers":["ctrl_left"],"key":"a","down":true}})", events(4)},
      {R"({"id":5,"cmd":"stop_key_listener_recording"})", answered(5)},
      {R"({"id":6,"cmd":"change_binding","args":{"id":"transcribe","binding":"ctrl+shift+k"}})",
       answered(6)},
      {R"({"id":7,"cmd":"get_keyboard_implementation"})", answered(7)},
  });
  ASSERT_EQ(run.status, 0);

  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  EXPECT_EQ(run.answer(2)["ok"]["binding"]["current_binding"], "ctrl+alt+t");
  EXPECT_EQ(run.answer(3)["ok"], json({{"success", true}, {"reset_bindings", json::array()}}));
  EXPECT_EQ(run.answer(4)["ok"], nullptr);
  EXPECT_EQ(run.answer(5)["ok"], nullptr);
  EXPECT_EQ(run.answer(6)["ok"]["success"], true);
  EXPECT_EQ(run.answer(7)["ok"], "key_listener");
  // Key lines carry no id, so the error for the unknown modifier is found under a null id. The
  // program goes on to handle the steps after it.
  EXPECT_EQ(run.answer(nullptr)["err"], "bad request: unknown modifier \"hyper\"");
  EXPECT_EQ(run.answer(8)["err"],
            "Deskshell shortcuts must include a main key (letter, number, F-key, etc.) in addition "
            "to modifiers");

  // One event for a press and a release: letting go of the keys does not run the action again.
  EXPECT_EQ(run.events("shortcut:start-meeting").size(), 1u);

  auto captured = run.events("key-listener-event");
  // Four, although more keys were sent: the presses before the capture started are not reported as
  // captured keys.
  ASSERT_EQ(captured.size(), 4u);
  EXPECT_EQ(captured[0]["payload"], json({{"modifiers", {"ctrl"}},
                                          {"key", nullptr},
                                          {"is_key_down", true},
                                          {"hotkey_string", "ctrl"}}));
  // The key was sent as a capital "K" and is reported in lower case.
  EXPECT_EQ(captured[1]["payload"]["hotkey_string"], "ctrl+shift+k");
  EXPECT_EQ(captured[2]["payload"]["is_key_down"], false);
  EXPECT_EQ(captured[3]["payload"], json({{"modifiers", json::array()},
                                          {"key", "a"},
                                          {"is_key_down", true},
                                          {"hotkey_string", "ctrl_left+a"}}));
  // The payload's members in their order, as written.
  const std::string in_order =
      R"({"modifiers":[],"key":"a","is_key_down":true,"hotkey_string":"ctrl_left+a"})";
  // Searches the raw output because parsed objects compare equal in any member order. Exactly one
  // line may hold this text, the press with the left control key.
  EXPECT_EQ(std::count_if(run.raw_lines.begin(), run.raw_lines.end(),
                          [&](const std::string& l) { return l.find(in_order) != l.npos; }),
            1);

  // The six defaults that stay the same throughout. The two others are written out below because
  // transcribe, in front of ctrl+shift+space, changes on the way.
  const std::vector<std::string> defaults = {"ctrl+alt+h",       "ctrl+alt+n", "ctrl+alt+space",
                                             "ctrl+alt+shift+a", "ctrl+alt+m", "ctrl+alt+k"};
  std::vector<std::string> expected;
  for (const auto& t : defaults) expected.push_back("deskshell register " + t);
  expected.push_back("deskshell register ctrl+space");
  expected.push_back("deskshell register ctrl+shift+space");
  expected.push_back("deskshell unregister ctrl+space");
  expected.push_back("deskshell register ctrl+alt+t");
  // This comes from the refused ctrl+shift. Transcribe is then already off, so the switch has no
  // plugin line for it between the six defaults and ctrl+shift+space.
  expected.push_back("deskshell unregister ctrl+alt+t");
  for (const auto& t : defaults) expected.push_back("deskshell unregister " + t);
  expected.push_back("deskshell unregister ctrl+shift+space");
  for (const auto& t : defaults) expected.push_back("key_listener register " + t);
  // The refused text was not stored, so the key hook registers transcribe with its last accepted
  // combination, ctrl+alt+t, and the later change replaces that with ctrl+shift+k.
  expected.push_back("key_listener register ctrl+alt+t");
  expected.push_back("key_listener register ctrl+shift+space");
  expected.push_back("key_listener unregister ctrl+alt+t");
  expected.push_back("key_listener register ctrl+shift+k");
  EXPECT_EQ(shortcut_lines(run), expected);

  // Read after the conversation is over, to show that the switch and the last change reached the
  // disk and not only the answers.
  auto stored = json::parse(
      testing::read_file(program.data_home() / "com.vellumio.desktop" / "settings_store.json"));
  EXPECT_EQ(stored["settings"]["keyboard_implementation"], "key_listener");
  EXPECT_EQ(stored["settings"]["bindings"]["transcribe"]["current_binding"], "ctrl+shift+k");
}

}  // namespace
}  // namespace vellumio::commands
