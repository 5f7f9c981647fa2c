// Where the satellite windows open (the monitor under the pointer, logical units), the main
// window's two layouts with their delayed centring, and the companion panel's toggle, over the
// headless shell with virtual monitors and a virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app_handle/app.h"
#include "platform/key_simulator/key_simulator.h"
#include "platform/key_simulator/key_simulator_fake.h"
#include "settings/store.h"
#include "settings/theme_background.h"
#include "support/manual_window_timer.h"
#include "support/piped_shell.h"
#include "tray/tray.h"
#include "tray/windows.h"
#include "util/log.h"

namespace vellumio::tray {
namespace {

using nlohmann::json;
using Monitors = std::vector<app::MonitorInfo>;

// Drives the tray's window functions against a shell that records its operations as JSON lines, so
// a test can check both a window's resulting state and the exact sequence that led to it.
// WindowsApp ties the recording shell, the app and a hand-driven timer together; placed() reads a
// window's geometry into Placed for comparison, and lines() drains the recorded operations.
// Because lines() empties the record, tests call it once after their set-up to drop those
// operations before the step under test. Delayed centring waits until the test advances the timer.
struct Placed {
  std::optional<double> x, y;
  double width = 0, height = 0;
  bool operator==(const Placed&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Placed& p) {
  return out << "(" << (p.x ? std::to_string(*p.x) : "-") << ", "
             << (p.y ? std::to_string(*p.y) : "-") << ") " << p.width << "x" << p.height;
}

// Member order matters: app is built from piped.shell, so piped is declared before it, and timer's
// initializer has run by the time the constructor body registers it.
struct WindowsApp {
  explicit WindowsApp(bool simulator = true) {
    // The explicit type registers the manual timer under the interface, WindowTimer, while the
    // test keeps its own handle to advance it.
    app.manage<tray::WindowTimer>(timer);
    // Without this state the pointer plays no part in placement, even when the shell has one set.
    if (simulator) {
      app.manage(std::make_shared<platform::KeyboardSimulationState>(
          std::make_shared<platform::FakeKeySimulator>()));
    }
  }
  // Two levels of absence: nullopt means no such window, while a Placed with empty x and y is a
  // window created without a position.
  std::optional<Placed> placed(std::string_view label) {
    auto w = app.shell().window(label);
    if (!w) return std::nullopt;
    return Placed{w->x, w->y, w->config.width, w->config.height};
  }
  // The shell's lines since the last call.
  std::vector<json> lines() {
    auto all = piped.lines();
    piped.all.clear();
    return all;
  }
  testing::PipedShell piped;
  app::App app{piped.shell, 2};
  std::shared_ptr<testing::ManualWindowTimer> timer =
      std::make_shared<testing::ManualWindowTimer>();
};

TEST(WindowPlacementTest, SatellitesOpenOnTheMonitorUnderThePointer) {
  const app::MonitorInfo hd{0, 0, 1920, 1080, 1.0};
  struct Case {
    const char* name;
    Monitors monitors;
    std::optional<app::PhysicalPoint> cursor;
    bool simulator;
    std::optional<Placed> mini_bar, recorder, banner, companion;
  };
  // The right-hand margin is 6 for the mini bar, 16 for the recorder and banner, 12 for the
  // companion: 1920 - 388 - 6 = 1526. At scale 2 the second monitor's logical right edge is (1920
  // + 2880) / 2 = 2400, so the mini bar lands at 2400 - 388 - 6 = 2006. The companion stays on the
  // first monitor wherever the pointer is, 48 shorter than it (1080 gives 1032), though a height
  // of 200 gives 200, not 152. The pointer at (1920, 0) tests the shared edge: it belongs to the
  // right-hand monitor.
  const Case cases[] = {
      {"one monitor",
       {hd},
       app::PhysicalPoint{100, 100},
       true,
       Placed{1526, 30, 388, 500},
       Placed{1464, 50, 440, 480},
       Placed{1544, 50, 360, 240},
       Placed{1528, 36, 380, 1032}},
      {"scale 2 right of it",
       {hd, {1920, 0, 2880, 1800, 2.0}},
       app::PhysicalPoint{1920, 0},
       true,
       Placed{2006, 30, 388, 500},
       Placed{1944, 50, 440, 480},
       Placed{2024, 50, 360, 240},
       Placed{1528, 36, 380, 1032}},
      // The 1.5 monitor's physical rectangle holds the pointer, whatever its logical place.
      {"scale 1.5 beside scale 1",
       {hd, {1920, 0, 2880, 1620, 1.5}},
       app::PhysicalPoint{4000, 900},
       true,
       Placed{2806, 30, 388, 500},
       Placed{2744, 50, 440, 480},
       Placed{2824, 50, 360, 240},
       Placed{1528, 36, 380, 1032}},
      {"low primary",
       {{0, 0, 1280, 200, 1.0}},
       std::nullopt,
       true,
       Placed{886, 30, 388, 500},
       Placed{824, 50, 440, 480},
       Placed{904, 50, 360, 240},
       Placed{888, 36, 380, 200}},
      {"no monitor",
       {},
       std::nullopt,
       true,
       std::nullopt,
       Placed{std::nullopt, std::nullopt, 440, 480},
       Placed{std::nullopt, std::nullopt, 360, 240},
       Placed{100, 100, 380, 600}},
      {"no input simulator",
       {hd, {1920, 0, 2880, 1800, 2.0}},
       app::PhysicalPoint{2000, 100},
       false,
       Placed{1526, 30, 388, 500},
       Placed{1464, 50, 440, 480},
       Placed{1544, 50, 360, 240},
       Placed{1528, 36, 380, 1032}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowsApp w(c.simulator);
    w.piped.shell->set_monitors(c.monitors);
    w.piped.shell->set_cursor(c.cursor);
    log::CaptureSink logs;
    create_mini_bar_window(w.app);
    create_meeting_recorder_window(w.app);
    create_meeting_banner_window(w.app);
    create_companion_panel(w.app);
    EXPECT_EQ(w.placed("mini_bar"), c.mini_bar);
    EXPECT_EQ(w.placed("meeting_recorder"), c.recorder);
    EXPECT_EQ(w.placed("meeting_banner"), c.banner);
    EXPECT_EQ(w.placed("companion_panel"), c.companion);
    // With no monitor the mini bar is not created at all, while the recorder and the banner are
    // created unplaced and the companion falls back to 100, 100 at 380x600.
    if (!c.mini_bar) {
      EXPECT_TRUE(logs.contains(log::Level::debug,
                                "Failed to determine mini bar position, not creating window"));
    }
  }
}

// An opaque satellite paints the page theme's background until its page draws (no white frame
// before a dark page); the floating ones are transparent and paint nothing of their own.
TEST(WindowPlacementTest, AnOpaqueSatellitePaintsTheThemesBackgroundFromItsFirstFrame) {
  WindowsApp w;
  create_mini_bar_window(w.app);
  create_companion_panel(w.app);
  auto companion = w.app.shell().window("companion_panel");
  ASSERT_TRUE(companion);
  EXPECT_FALSE(companion->config.transparent);
  EXPECT_EQ(companion->config.background,
            settings::theme_background(settings::get_settings().app_theme));
  // Two empty strings would pass the comparison above, so a missing colour is ruled out here.
  EXPECT_FALSE(companion->config.background.empty());
  auto mini_bar = w.app.shell().window("mini_bar");
  ASSERT_TRUE(mini_bar);
  EXPECT_TRUE(mini_bar->config.transparent);
}

TEST(WindowPlacementTest, MainWindowLayoutsEndCentredAtTheAppSize) {
  WindowsApp w;
  auto missing = resize_main_window_for_auth(w.app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Main window not found");
  EXPECT_TRUE(w.lines().empty());
  EXPECT_EQ(w.timer->pending(), 0u);

  ASSERT_TRUE(w.app.shell().create_window({.label = "main", .visible = false}));
  w.lines();
  ASSERT_TRUE(resize_main_window_for_auth(w.app));
  ASSERT_TRUE(resize_main_window_for_app(w.app));
  auto record = [](const char* op, json extra) {
    json r{{"shell", "window"}, {"label", "main"}, {"op", op}};
    r.update(extra);
    return r;
  };
  // The list fixes the order too: each layout sets its minimum before its size. Going back from
  // the app layout, a width of 860 would otherwise be asked for under a minimum of 1100.
  EXPECT_EQ(w.lines(), (std::vector<json>{record("min_size", {{"width", 820}, {"height", 680}}),
                                          record("size", {{"width", 860}, {"height", 720}}),
                                          record("min_size", {{"width", 1100}, {"height", 720}}),
                                          record("size", {{"width", 1400}, {"height", 900}})}));
  // Each layout centres the window 80 ms after its own resize.
  w.timer->advance(std::chrono::milliseconds(79));
  EXPECT_TRUE(w.lines().empty());
  // Both layouts were requested at the same virtual instant, so both centrings fall due at 80 ms;
  // the second request does not cancel the first.
  w.timer->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(w.lines(), (std::vector<json>{record("centre", json::object()),
                                          record("centre", json::object())}));
  auto main = w.app.shell().window("main");
  EXPECT_EQ(main->config.width, 1400);
  EXPECT_EQ(main->config.height, 900);
  EXPECT_EQ(main->config.min_width, 1100);
  EXPECT_EQ(main->config.min_height, 720);
}

TEST(WindowPlacementTest, ShowMainWindowShowsAndFocusesOrOnlyLogs) {
  WindowsApp w;
  log::CaptureSink logs;
  show_main_window(w.app);
  EXPECT_TRUE(logs.contains(log::Level::error, "Main window not found."));
  EXPECT_TRUE(w.lines().empty());
  ASSERT_TRUE(w.app.shell().create_window({.label = "main", .visible = false}));
  w.lines();
  show_main_window(w.app);
  auto lines = w.lines();
  // Stops here unless there are exactly two records, which makes the indexing below valid. Show
  // must precede focus, as a hidden window cannot take the keyboard focus.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["op"], "show");
  EXPECT_EQ(lines[1]["op"], "focus");
  EXPECT_TRUE(w.app.shell().window("main")->visible);
}

TEST(WindowPlacementTest, CompanionToggleShowsThenHides) {
  for (bool created_at_start : {true, false}) {
    SCOPED_TRACE(created_at_start ? "created at start" : "never created");
    WindowsApp w;
    if (created_at_start) create_companion_panel(w.app);
    w.lines();
    toggle_companion_panel(w.app);
    EXPECT_TRUE(is_window_visible(w.app, "companion_panel"));
    auto shown = w.lines();
    ASSERT_GE(shown.size(), 3u);
    // Counted from the end because creating the panel puts extra records in front; the guard above
    // keeps n - 3 from wrapping round as an unsigned value.
    const size_t n = shown.size();
    EXPECT_EQ(shown[n - 3], (json{{"shell", "window"},
                                  {"label", "companion_panel"},
                                  {"op", "move"},
                                  {"x", 1528},
                                  {"y", 36}}));
    EXPECT_EQ(shown[n - 2],
              (json{{"shell", "window"}, {"label", "companion_panel"}, {"op", "show"}}));
    EXPECT_EQ(
        shown[n - 1],
        (json{{"event", "companion://shown"}, {"to", "companion_panel"}, {"payload", nullptr}}));
    if (!created_at_start) EXPECT_EQ(shown[0]["op"], "create");
    toggle_companion_panel(w.app);
    // Hiding gives a single record and no event, unlike showing.
    EXPECT_EQ(
        w.lines(),
        (std::vector<json>{{{"shell", "window"}, {"label", "companion_panel"}, {"op", "hide"}}}));
    EXPECT_FALSE(is_window_visible(w.app, "companion_panel"));
  }
}

TEST(WindowPlacementTest, MiniBarTakesExactlyTheSizeItsPageAsksFor) {
  WindowsApp w;
  resize_mini_bar_window(w.app, 300, 48);  // before it exists: nothing
  EXPECT_TRUE(w.lines().empty());
  create_mini_bar_window(w.app);
  w.lines();
  resize_mini_bar_window(w.app, 300, 48);
  // The 388x500 it was created with does not bound the request, and no move follows, so the window
  // keeps its top-left corner.
  EXPECT_EQ(w.lines(), (std::vector<json>{{{"shell", "window"},
                                           {"label", "mini_bar"},
                                           {"op", "size"},
                                           {"width", 300},
                                           {"height", 48}}}));
}

}  // namespace
}  // namespace vellumio::tray
