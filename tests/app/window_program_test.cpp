// The window commands through the built program: satellite windows placed at start-up on two
// virtual monitors, the mini bar's size, the companion panel's toggle and the main window's
// layouts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/headless_program.h"

namespace vellumio::startup {
namespace {

using nlohmann::json;
using testing::answered;
using testing::HeadlessProgram;
using testing::HeadlessRun;

// Runs the built program once with two virtual monitors, sends it six window commands in turn, and
// checks the whole run's output afterwards. Each request is paired with a condition to wait for
// before the conversation goes on: its answer or, for the two layouts, a number of centre records.
// window_record builds the expected lines, and the records lambda picks one window's operations
// out of the mixed output so that they can be compared in order.
json window_record(std::string_view label, std::string_view op, json extra = json::object()) {
  json r{{"shell", "window"}, {"label", label}, {"op", op}};
  r.update(extra);
  return r;
}

TEST(WindowProgramTest, PlacesTogglesAndResizesThroughTheProgram) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_HEADLESS_MONITORS", "1920x1080+0+0@1;2880x1800+1920+0@2");
  // The pointer is on the second monitor, where the mini bar would open at x = 2006; the 1526
  // expected below shows that it was not used.
  program.set_env("VELLUMIO_HEADLESS_CURSOR", "2000,100");
  const json centre = window_record("main", "centre");
  // Centring comes 80 ms after the resize, so waiting for the answer alone could let the next
  // layout, or the end of the run, overtake it. count is captured by value because the returned
  // predicate outlives this call.
  auto centred = [&](size_t count) {
    return [&, count](const HeadlessRun& r) {
      return size_t(std::count(r.lines.begin(), r.lines.end(), centre)) >= count;
    };
  };
  auto run = program.converse({
      {testing::request(1, "resize_mini_bar_window", {{"width", 300}, {"height", 48}}),
       answered(1)},
      {testing::request(2, "toggle_companion_panel"), answered(2)},
      {testing::request(3, "toggle_companion_panel"), answered(3)},
      {testing::request(4, "open_companion_privacy_settings", {{"pane", "Automation"}}),
       answered(4)},
      {testing::request(5, "resize_main_window_for_auth"), centred(1)},
      {testing::request(6, "resize_main_window_for_app"), centred(2)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id = 1; id <= 6; ++id) EXPECT_EQ(run.answer(id), (json{{"id", id}, {"ok", nullptr}}));

  // Every record of a window after its creation, in order.
  auto records = [&](std::string_view label) {
    std::vector<json> out;
    for (const auto& l : run.lines)
      if (l.value("shell", "") == "window" && l.value("label", "") == label &&
          l.value("op", "") != "create")
        out.push_back(l);
    return out;
  };
  // At start-up no input simulator exists yet: the primary monitor.
  EXPECT_EQ(
      records("mini_bar"),
      (std::vector<json>{window_record("mini_bar", "move", {{"x", 1526}, {"y", 30}}),
                         window_record("mini_bar", "size", {{"width", 300}, {"height", 48}})}));
  const json companion_move = window_record("companion_panel", "move", {{"x", 1528}, {"y", 36}});
  // The first move comes with the creation at start-up, the second from the toggle that shows the
  // panel; the toggle that hides it moves nothing.
  EXPECT_EQ(
      records("companion_panel"),
      (std::vector<json>{companion_move, companion_move, window_record("companion_panel", "show"),
                         window_record("companion_panel", "hide")}));
  EXPECT_EQ(run.events("companion://shown"), (std::vector<json>{{{"event", "companion://shown"},
                                                                 {"to", "companion_panel"},
                                                                 {"payload", nullptr}}}));
  for (const auto& l : run.lines) {
    if (l.value("label", "") != "companion_panel" || l.value("op", "") != "create") continue;
    EXPECT_EQ(l["width"], 380);
    EXPECT_EQ(l["height"], 1032);
  }
  // Start-up's own work on the main window comes first.
  auto main = records("main");
  const json auth_min = window_record("main", "min_size", {{"width", 820}, {"height", 680}});
  // Drops the records before the first auth layout and keeps that one. Were there none, everything
  // would go and the comparison below would fail.
  main.erase(main.begin(), std::find(main.begin(), main.end(), auth_min));
  EXPECT_EQ(main, (std::vector<json>{
                      window_record("main", "min_size", {{"width", 820}, {"height", 680}}),
                      window_record("main", "size", {{"width", 860}, {"height", 720}}), centre,
                      window_record("main", "min_size", {{"width", 1100}, {"height", 720}}),
                      window_record("main", "size", {{"width", 1400}, {"height", 900}}), centre}));
}

}  // namespace
}  // namespace vellumio::startup
