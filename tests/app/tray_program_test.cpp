// The tray, its onboarding gate, its menu, the menu's actions, the click on the icon and the
// hidden windows through the real program on a fresh portable folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "util/version.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;

// A copy of the program with its resources and the portable marker in a folder of its own.
void make_portable(const fs::path& dir) {
  fs::copy_file(VELLUMIO_BIN, dir / "vellumio");
  fs::permissions(dir / "vellumio", fs::perms::owner_all);
  fs::create_directory_symlink(fs::path(VELLUMIO_BIN).parent_path() / "resources",
                               dir / "resources");
  vellumio::testing::write_file(dir / "portable", "");
}

// The window records of `label` as "op" or "move x,y", up to line `end` (all by default).
std::vector<std::string> window_ops(const HeadlessRun& run, std::string_view label,
                                    size_t end = SIZE_MAX) {
  std::vector<std::string> out;
  for (size_t i = 0; i < run.lines.size() && i < end; ++i) {
    const json& l = run.lines[i];
    if (l.value("shell", "") != "window" || l.value("label", "") != label) continue;
    std::string op = l["op"];
    if (op == "move") op += fmt::format(" {},{}", l["x"].get<double>(), l["y"].get<double>());
    out.push_back(op);
  }
  return out;
}

size_t index_of_answer(const HeadlessRun& run, int id) {
  for (size_t i = 0; i < run.lines.size(); ++i)
    if (run.lines[i].contains("id") && run.lines[i]["id"] == id) return i;
  return run.lines.size();
}

TEST(TrayProgram, FreshPortableStartHidesTheTrayUntilOnboardingCompletes) {
  vellumio::testing::TempDir dir;
  fs::copy_file(VELLUMIO_BIN, dir / "vellumio");
  fs::permissions(dir / "vellumio", fs::perms::owner_all);
  fs::create_directory_symlink(fs::path(VELLUMIO_BIN).parent_path() / "resources",
                               dir / "resources");
  vellumio::testing::write_file(dir / "portable", "");
  vellumio::testing::HeadlessProgram program(dir / "vellumio");
  auto run = program.run(
      "{\"event\":\"onboarding-completed\",\"payload\":null}\n"
      "{\"tray\":{\"menu\":\"quit\"}}\n");
  ASSERT_EQ(run.status, 0) << run.err;

  std::vector<json> tray;
  std::vector<json> windows;
  for (const auto& l : run.lines) {
    if (l.value("shell", "") == "tray") tray.push_back(l);
    if (l.value("shell", "") == "window" && l.value("op", "") == "create") windows.push_back(l);
  }
  // The headless monitor is light: the dark artwork, decoded.
  ASSERT_FALSE(tray.empty());
  EXPECT_EQ(tray[0]["op"], "create");
  EXPECT_EQ(fs::path(tray[0]["icon"].get<std::string>()).filename(), "tray_idle_dark.png");
  EXPECT_EQ(tray[0]["tooltip"], "Vellumio");
  EXPECT_GT(tray[0]["width"].get<int>(), 0);
  std::vector<bool> visible;
  for (const auto& l : tray)
    if (l["op"] == "visible") visible.push_back(l["value"]);
  EXPECT_EQ(visible, (std::vector<bool>{false, true}));

  std::vector<std::string> labels;
  for (const auto& w : windows) {
    labels.push_back(w["label"]);
    EXPECT_EQ(w["visible"], false) << w;
    // Every web view keeps its data in the portable folder.
    EXPECT_EQ(w["data_dir"], (dir / "Data" / "webview").string()) << w;
  }
  EXPECT_EQ(labels,
            (std::vector<std::string>{"main", "mini_bar", "meeting_recorder", "meeting_banner",
                                      "recording_overlay", "companion_panel", "quick_ask_panel"}));
  // The tray's quit entry ended the program.
  EXPECT_EQ(run.lines.back(), json({{"shell", "exit"}, {"code", 0}}));
}

TEST(TrayProgram, MenuClickCopyAndQuit) {
  vellumio::testing::TempDir dir;
  make_portable(dir.path());
  HeadlessProgram program(dir / "vellumio");
  // The pointer on the second screen, whose scale is 2: its logical right edge is 2400.
  program.set_env("VELLUMIO_HEADLESS_MONITORS", "1920x1080+0+0@1;2880x1800+1920+0@2");
  program.set_env("VELLUMIO_HEADLESS_CURSOR", "2000,100");
  const fs::path history = dir / "Data" / "users" / "anon" / "history.db";
  auto bar_shown = [](const HeadlessRun& r) {
    auto ops = window_ops(r, "mini_bar");
    return !ops.empty() && ops.back() == "show";
  };
  auto copied = [](const HeadlessRun& r) {
    for (const auto& l : r.lines)
      if (l.value("shell", "") == "clipboard") return true;
    return false;
  };
  const std::string click = R"({"tray":"click","button":"left","state":"up"})";
  auto run = program.converse({
      // Before onboarding the click does nothing; the next answer shows it was handled.
      {click, [](const HeadlessRun&) { return true; }},
      {vellumio::testing::request(1, "mark_onboarding_completed"), vellumio::testing::answered(1)},
      {vellumio::testing::request(2, "initialize_inputsim"), vellumio::testing::answered(2)},
      {click, bar_shown},
      {"", copied,
       [&](const HeadlessRun&) {
         // The history the program opened at start gets two dictations, the newer one
         // post-processed.
         auto conn = vellumio::db::Connection::open(history);
         EXPECT_TRUE(conn) << history;
         EXPECT_TRUE(
             conn->execute_batch("INSERT INTO transcription_history (file_name, timestamp, title, "
                                 "transcription_text, post_processed_text) VALUES "
                                 "('a.wav', 100, 'a', 'older words', NULL), "
                                 "('b.wav', 200, 'b', 'raw words', 'Polished words.');"));
         return std::string(R"({"tray":"menu","id":"copy_last_transcript"})");
       }},
      {R"({"tray":"menu","id":"quit"})", [](const HeadlessRun&) { return true; }},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  // The start-up menu: idle, the version first and never enabled.
  const json* menu = nullptr;
  for (const auto& l : run.lines)
    if (!menu && l.value("shell", "") == "tray" && l.value("op", "") == "menu") menu = &l;
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> ids;
  for (const auto& i : (*menu)["items"])
    ids.push_back(i.value("separator", false) ? "-" : i["id"].get<std::string>());
  EXPECT_EQ(ids,
            (std::vector<std::string>{"version", "-", "copy_last_transcript", "unload_model", "-",
                                      "open_companion_panel", "-", "settings", "-", "quit"}));
  EXPECT_EQ((*menu)["items"][0],
            json({{"id", "version"},
                  {"text", "Vellumio v" + std::string(vellumio::kProgramVersion)},
                  {"enabled", false},
                  {"accelerator", nullptr}}));
  EXPECT_EQ((*menu)["items"][3]["enabled"], false);  // no model loaded
  EXPECT_EQ((*menu)["items"][7]["accelerator"], "Ctrl+,");
  EXPECT_EQ((*menu)["items"][9]["accelerator"], "Ctrl+Q");

  // Created hidden at start on the primary screen; nothing on the first click; after
  // onboarding, moved to the top right of the screen under the pointer and shown.
  const auto before = window_ops(run, "mini_bar", index_of_answer(run, 1));
  EXPECT_EQ(before, (std::vector<std::string>{"create", "move 1526,30"}));
  auto after = window_ops(run, "mini_bar");
  after.erase(after.begin(), after.begin() + long(before.size()));
  EXPECT_EQ(after, (std::vector<std::string>{"move 2006,30", "show"}));

  size_t clipboard = 0;
  for (const auto& l : run.lines)
    if (l.value("shell", "") == "clipboard") {
      ++clipboard;
      EXPECT_EQ(l, json({{"shell", "clipboard"}, {"op", "write"}, {"text", "Polished words."}}));
    }
  EXPECT_EQ(clipboard, 1u);
  EXPECT_EQ(run.lines.back(), json({{"shell", "exit"}, {"code", 0}}));
}

}  // namespace
