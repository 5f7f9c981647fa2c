// Interface zoom, app language and dictation routing through the real program.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;

// Sends seven JSON requests, one to a line, through a single run of the real binary, then checks
// the answers by request id, the shell lines among the output and the files left on disk. Request
// 3 is refused and request 4 stores a routing in array form, so answer 5 must show only what
// request 4 carried. The files are read through the program object's home and data paths once the
// run has ended with status 0.
TEST(SideEffectSettingsProgram, ZoomLanguageAndRouting) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.run(
      R"({"id":1,"cmd":"change_ui_zoom_setting","args":{"zoom":3}})"
      "\n"
      R"({"id":2,"cmd":"change_app_language_setting","args":{"language":"de"}})"
      "\n"
      R"({"id":3,"cmd":"update_dictation_routing","args":{"payload":{"enabled":true,"surface_routes":{"Chat":"x"},"app_surface_overrides":{},"domain_surface_overrides":{},"surface_themes":{},"app_themes":{}}}})"
      "\n"
      R"({"id":4,"cmd":"update_dictation_routing","args":{"payload":[false,{"code":"tpl"},{"xterm":"code"},{},{},{"xterm":"dark"}]}})"
      "\n"
      R"({"id":5,"cmd":"get_dictation_routing"})"
      "\n"
      R"({"id":6,"cmd":"get_running_apps"})"
      "\n"
      R"({"id":7,"cmd":"change_autostart_setting","args":{"enabled":true}})"
      "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id : {1, 2, 4, 7}) EXPECT_EQ(run.answer(id), json({{"id", id}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(3)["err"], "invalid surface key: Chat");
  // The array sent in request 4 has no keys, so this pins its order: element 1 became
  // surface_routes, element 2 app_surface_overrides and element 5 app_themes.
  EXPECT_EQ(run.answer(5)["ok"], json({{"enabled", false},
                                       {"surface_routes", {{"code", "tpl"}}},
                                       {"app_surface_overrides", {{"xterm", "code"}}},
                                       {"domain_surface_overrides", json::object()},
                                       {"surface_themes", json::object()},
                                       {"app_themes", {{"xterm", "dark"}}}}));
  EXPECT_EQ(run.answer(6)["ok"], json::array());

  // The zoom reached the main window after the request: clamped to 2.0, the minimum capped at
  // the 1920 × 1080 screen.
  bool zoomed = false, grown = false, autostart = false;
  // Lines lacking a key fall back to the default given to value(), so ordinary answers pass
  // through unmatched.
  for (const auto& l : run.lines) {
    if (l.value("shell", "") == "window" && l.value("label", "") == "main") {
      if (l["op"] == "zoom" && l["value"] == 2.0) zoomed = true;
      if (l["op"] == "min_size" && l["width"] == 1920.0 && l["height"] == 1080.0) grown = true;
    }
    if (l.value("shell", "") == "autostart" && l.value("enabled", false)) autostart = true;
  }
  EXPECT_TRUE(zoomed);
  EXPECT_TRUE(grown);
  EXPECT_TRUE(autostart);
  EXPECT_TRUE(std::filesystem::exists(program.home() / "config" / "autostart" /
                                      "com.vellumio.desktop.desktop"));

  // The store holds the clamped 2.0, not the requested 3, and the default notice has followed the
  // language to German.
  auto stored = json::parse(
      testing::read_file(program.data_home() / "com.vellumio.desktop" / "settings_store.json"));
  EXPECT_EQ(stored["settings"]["ui_zoom"], 2.0);
  EXPECT_EQ(stored["settings"]["app_language"], "de");
  EXPECT_EQ(stored["settings"]["consent_notice_message"],
            "Ich nutze Vellumio, um Notizen zu diesem Gespräch zu machen. Sagt mir Bescheid, wenn "
            "ihr lieber möchtet, dass ich damit aufhöre.");
}

}  // namespace
}  // namespace vellumio::commands
