// The tray, its onboarding gate and the hidden windows through the real program on a fresh
// portable folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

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
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "mini_bar", "meeting_recorder",
                                              "recording_overlay", "companion_panel",
                                              "quick_ask_panel"}));
  // The tray's quit entry ended the program.
  EXPECT_EQ(run.lines.back(), json({{"shell", "exit"}, {"code", 0}}));
}

}  // namespace
