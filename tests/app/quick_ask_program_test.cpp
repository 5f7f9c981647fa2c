// The quick-ask commands through the real program with the headless shell: pasting an answer
// with the fake input layers, toggling and resizing the panel, and the headless monitors and
// pointer taken from the environment.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::testing {
namespace {

using nlohmann::json;

bool answered(const HeadlessRun& r, int id) { return !r.answer(id).is_null(); }

// The lines from the first hide of the panel on, without events and other windows' records.
std::vector<json> paste_lines(const HeadlessRun& run, int answer_id) {
  std::vector<json> out;
  bool started = false;
  for (const auto& l : run.lines) {
    const bool panel_hide =
        l.value("shell", "") == "window" && l["label"] == "quick_ask_panel" && l["op"] == "hide";
    if (panel_hide) started = true;
    if (!started) continue;
    const std::string shell = l.value("shell", "");
    if (panel_hide || shell == "keys" || shell == "clipboard" ||
        (l.contains("id") && l["id"] == answer_id))
      out.push_back(l);
    if (l.contains("id") && l["id"] == answer_id) break;
  }
  return out;
}

TEST(QuickAskProgramTest, PastesAnAnswerThroughTheClipboardAfterHidingThePanel) {
  HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.converse({
      {R"({"clipboard":"old"})", {}},
      {R"({"id":1,"cmd":"toggle_quick_ask"})", [](const HeadlessRun& r) { return answered(r, 1); }},
      {R"({"id":2,"cmd":"quick_ask_paste_answer","args":{"text":"   "}})",
       [](const HeadlessRun& r) { return answered(r, 2); }},
      {R"({"id":3,"cmd":"quick_ask_paste_answer","args":{"text":"hi"}})",
       [](const HeadlessRun& r) { return answered(r, 3); }},
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"err", "nothing_to_paste"}}));

  // The blank answer left the panel shown: its only hide is the real paste's.
  int hides = 0;
  for (const auto& l : run.lines)
    if (l.value("shell", "") == "window" && l["label"] == "quick_ask_panel" && l["op"] == "hide")
      ++hides;
  EXPECT_EQ(hides, 1);

  const std::vector<json> expected = {
      {{"shell", "window"}, {"label", "quick_ask_panel"}, {"op", "hide"}},
      {{"shell", "clipboard"}, {"op", "write"}, {"text", "hi"}},
      {{"shell", "keys"}, {"op", "press"}, {"key", "Control"}},
      {{"shell", "keys"}, {"op", "click"}, {"key", "V"}},
      {{"shell", "keys"}, {"op", "release"}, {"key", "Control"}},
      {{"shell", "clipboard"}, {"op", "write"}, {"text", "old"}},
      {{"id", 3}, {"ok", nullptr}},
  };
  EXPECT_EQ(paste_lines(run, 3), expected);
}

TEST(QuickAskProgramTest, OwnWindowInFrontTypesTheAnswer) {
  HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.converse({
      {R"({"foreground":"self"})", {}},
      {R"({"id":1,"cmd":"quick_ask_paste_answer","args":{"text":"hi there"}})",
       [](const HeadlessRun& r) { return answered(r, 1); }},
  });
  EXPECT_EQ(run.status, 0) << run.err;
  const std::vector<json> expected = {
      {{"shell", "window"}, {"label", "quick_ask_panel"}, {"op", "hide"}},
      {{"shell", "keys"}, {"op", "type"}, {"key", "hi there"}},
      {{"id", 1}, {"ok", nullptr}},
  };
  EXPECT_EQ(paste_lines(run, 1), expected);
}

// A paste waits (the clipboard is put back a while after the key press) on a thread of its
// own: a settings read sent during it is answered before the paste ends.
TEST(QuickAskProgramTest, CommandsAreAnsweredWhileAPasteWaits) {
  HeadlessProgram program(VELLUMIO_BIN);
  ASSERT_EQ(program
                .run(R"({"id":1,"cmd":"get_app_settings"})"
                     "\n")
                .status,
            0);
  // A long paste delay: the clipboard goes back 8 s after the key press.
  const auto store = program.data_home() / "com.vellumio.desktop" / "settings_store.json";
  json file = json::parse(read_file(store));
  file["settings"]["paste_delay_ms"] = 2000;
  write_file(store, file.dump());

  auto run = program.converse({
      {R"({"clipboard":"old"})", {}},
      {R"({"id":1,"cmd":"quick_ask_paste_answer","args":{"text":"hi"}})",
       [](const HeadlessRun& r) {
         for (const auto& l : r.lines)
           if (l.value("shell", "") == "keys") return true;
         return false;
       }},
      {R"({"id":2,"cmd":"get_app_settings"})",
       [](const HeadlessRun& r) { return answered(r, 1) && answered(r, 2); }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  auto index_of = [&](const json& wanted) {
    for (size_t i = 0; i < run.lines.size(); ++i)
      if (run.lines[i] == wanted) return i;
    return run.lines.size();
  };
  const size_t settings_read = index_of(run.answer(2));
  const size_t restored = index_of(json{{"shell", "clipboard"}, {"op", "write"}, {"text", "old"}});
  ASSERT_LT(restored, run.lines.size());
  EXPECT_TRUE(run.answer(2)["ok"].is_object());
  EXPECT_LT(settings_read, restored);
  EXPECT_LT(settings_read, index_of(run.answer(1)));
  EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
}

TEST(QuickAskProgramTest, TogglesAndResizesOnTheMonitorUnderThePointer) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_HEADLESS_MONITORS", "1920x1080+0+0@1;2880x1620+1920+0@1.5");
  program.set_env("VELLUMIO_HEADLESS_CURSOR", "2000,100");
  auto run = program.converse({
      // A first paste creates the input simulator, through which the pointer is read.
      {R"({"id":1,"cmd":"quick_ask_paste_answer","args":{"text":"x"}})",
       [](const HeadlessRun& r) { return answered(r, 1); }},
      {R"({"id":2,"cmd":"toggle_quick_ask"})", [](const HeadlessRun& r) { return answered(r, 2); }},
      {R"({"id":3,"cmd":"resize_quick_ask","args":{"height":200}})",
       [](const HeadlessRun& r) { return answered(r, 3); }},
      {R"({"id":4,"cmd":"toggle_quick_ask"})", [](const HeadlessRun& r) { return answered(r, 4); }},
      // Key lines name modifiers by side too.
      {R"({"id":5,"key":{"modifiers":["ctrl_left","shift_right","alt"],"key":"K","down":true}})",
       {}},
      {R"({"id":6,"key":{"modifiers":["ctrl_middle"],"key":"K","down":true}})",
       [](const HeadlessRun& r) { return answered(r, 6); }},
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.answer(5).is_null());
  EXPECT_EQ(run.answer(6)["err"], "bad request: unknown modifier \"ctrl_middle\"");
  std::vector<json> panel;
  for (const auto& l : run.lines)
    if (l.value("shell", "") == "window" && l["label"] == "quick_ask_panel" && l["op"] != "create")
      panel.push_back(l);
  // Created on the primary at start-up (no simulator yet), then placed under the pointer.
  const json kMovePrimary = {
      {"shell", "window"}, {"label", "quick_ask_panel"}, {"op", "move"}, {"x", 650}, {"y", 120}};
  const json kMoveRight = {
      {"shell", "window"}, {"label", "quick_ask_panel"}, {"op", "move"}, {"x", 1930}, {"y", 120}};
  const std::vector<json> expected = {
      kMovePrimary,
      {{"shell", "window"}, {"label", "quick_ask_panel"}, {"op", "hide"}},
      kMoveRight,
      {{"shell", "window"}, {"label", "quick_ask_panel"}, {"op", "show"}},
      {{"shell", "window"}, {"label", "quick_ask_panel"}, {"op", "focus"}},
      {{"shell", "window"},
       {"label", "quick_ask_panel"},
       {"op", "size"},
       {"width", 620},
       {"height", 200}},
      kMoveRight,
      {{"shell", "window"}, {"label", "quick_ask_panel"}, {"op", "hide"}},
  };
  EXPECT_EQ(panel, expected);
  std::vector<json> shown;
  for (const auto& e : run.events("quickask://shown")) shown.push_back(e);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["to"], "quick_ask_panel");
  EXPECT_EQ(shown[0]["payload"], false);
}

// The panel's own commands and the overlay's place, one session of the built program.
TEST(QuickAskProgramTest, PanelCommandsAndTheOverlayPlaceAnswerThroughTheProgram) {
  HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.converse({
      {R"({"id":1,"cmd":"change_overlay_position_setting","args":{"position":"top"}})",
       [](const HeadlessRun& r) { return answered(r, 1); }},
      {R"({"id":2,"cmd":"toggle_quick_ask"})", [](const HeadlessRun& r) { return answered(r, 2); }},
      {R"({"id":3,"cmd":"resize_quick_ask","args":{"height":10}})",
       [](const HeadlessRun& r) { return answered(r, 3); }},
      {R"({"id":4,"cmd":"hide_quick_ask"})", [](const HeadlessRun& r) { return answered(r, 4); }},
      {R"({"id":5,"cmd":"quick_ask_log","args":{"message":"hi"}})",
       [](const HeadlessRun& r) { return answered(r, 5); }},
      {R"({"id":6,"cmd":"quick_ask_keep_as_note","args":{"question":"\n\n  What was decided about pricing??\nmore","answer":"  Prices stay as they are.\n"}})",
       [](const HeadlessRun& r) { return answered(r, 6); }},
      {R"({"id":7,"cmd":"quick_ask_open","args":{"kind":"note","id":"n1"}})",
       [](const HeadlessRun& r) { return answered(r, 7); }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id : {1, 2, 3, 4, 5, 7}) EXPECT_EQ(run.answer(id), (json{{"id", id}, {"ok", nullptr}}));

  // The overlay moved to the top edge of the 1920 × 1080 monitor.
  const json top_move = {
      {"shell", "window"}, {"label", "recording_overlay"}, {"op", "move"}, {"x", 868}, {"y", 4}};
  EXPECT_NE(std::ranges::find(run.lines, top_move), run.lines.end());

  // The panel shown, sized to the least height and hidden; hidden again by the open.
  std::vector<std::string> panel;
  for (const auto& l : run.lines)
    if (l.value("shell", "") == "window" && l["label"] == "quick_ask_panel" &&
        l["op"] != "create" && l["op"] != "move")
      panel.push_back(l["op"].get<std::string>() +
                      (l["op"] == "size" ? " " + std::to_string(l["height"].get<int>()) : ""));
  EXPECT_EQ(panel, (std::vector<std::string>{"show", "focus", "size 64", "hide", "hide"}));

  const std::string log =
      read_file(program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log");
  EXPECT_NE(log.find("[quick-ask] resize requested=10 clamped=64"), std::string::npos);
  EXPECT_NE(log.find("[vellumio_app_lib::commands::quick_ask][INFO] [quick-ask][ui] hi"),
            std::string::npos)
      << log;

  // The kept note lies in the vault's Inbox folder with its heading and the trimmed answer.
  ASSERT_TRUE(run.answer(6)["ok"].is_string()) << run.answer(6);
  const std::string id = run.answer(6)["ok"];
  const auto note = program.scope() / "vault" / "folders" / "Inbox" / (id + ".md");
  ASSERT_TRUE(std::filesystem::exists(note)) << note;
  EXPECT_NE(read_file(note).find("# What was decided about pricing\n\nPrices stay as they are.\n"),
            std::string::npos)
      << read_file(note);

  // The main window brought back before the event goes to every window.
  std::vector<std::string> opened;
  bool after_answer_6 = false;
  for (const auto& l : run.lines) {
    if (l == run.answer(6)) after_answer_6 = true;
    if (!after_answer_6) continue;
    if (l.value("shell", "") == "window")
      opened.push_back(l["label"].get<std::string>() + " " + l["op"].get<std::string>());
    if (l.value("event", "") == "quickask://open") {
      EXPECT_TRUE(l["to"].is_null());
      EXPECT_EQ(l["payload"], (json{{"kind", "note"}, {"id", "n1"}}));
      opened.push_back("event");
    }
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"quick_ask_panel hide", "main show",
                                              "main unminimize", "main focus", "event"}));
}

TEST(QuickAskProgramTest, AnUnreadableMonitorListStopsStartUp) {
  for (const auto& [var, value] : std::vector<std::pair<std::string, std::string>>{
           {"VELLUMIO_HEADLESS_MONITORS", "big"}, {"VELLUMIO_HEADLESS_CURSOR", "1;2"}}) {
    HeadlessProgram program(VELLUMIO_BIN);
    program.set_env(var, value);
    auto run = program.run("");
    EXPECT_EQ(run.status, 1) << var;
    EXPECT_NE(run.err.find(var), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace vellumio::testing
