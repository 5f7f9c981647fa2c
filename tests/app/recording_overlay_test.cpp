// The recording overlay over the headless shell with a virtual clock: its place by overlay
// position, its two sizes, show and hide with and without the mini bar, a show that follows a
// hide closely, and the microphone level feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "app_handle/app.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/manual_window_timer.h"
#include "support/piped_shell.h"
#include "support/temp_dir.h"
#include "tray/overlay.h"
#include "tray/tray.h"
#include "tray/windows.h"

namespace vellumio::tray {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using P = settings::OverlayPosition;

// Calls the overlay functions on an app whose shell records window operations and events as JSON
// lines, then compares those lines and the resulting window state. The fixture installs a settings
// store and a hand-driven timer, so a delayed hide happens only when a test advances the time.
// Tests call `trace` to discard the set-up records before the step they check, and `overlay` to
// read place, size and visibility as one `Placed`. The microphone feed is tested once through the
// app's worker pool and otherwise alone, with tasks the test holds and runs itself.
struct Placed {
  double x = 0, y = 0, width = 0, height = 0;
  bool visible = false;
  bool operator==(const Placed&) const = default;
};
// gtest finds this by argument-dependent lookup and prints a readable place when a comparison
// fails.
std::ostream& operator<<(std::ostream& out, const Placed& p) {
  return out << "(" << p.x << ", " << p.y << ") " << p.width << "x" << p.height
             << (p.visible ? " shown" : " hidden");
}

class RecordingOverlayTest : public ::testing::Test {
 protected:
  RecordingOverlayTest() {
    settings::use_settings_store(&store);
    app.manage<WindowTimer>(timer);
    piped.shell->set_monitors({{0, 0, 1920, 1080, 1.0}});
  }
  // The store is registered as a bare pointer to a member, so it is taken back before that member
  // is destroyed.
  ~RecordingOverlayTest() override { settings::use_settings_store(nullptr); }

  void position(P p) {
    settings::update([p](settings::AppSettings& s) { s.overlay_position = p; });
  }
  // Creates a bare window under the mini bar's label; its presence and visibility are what the
  // overlay code reacts to in these tests.
  void mini_bar(bool visible) {
    app::WindowConfig c;
    c.label = std::string(kMiniBarLabel);
    c.visible = visible;
    ASSERT_TRUE(app.shell().create_window(c));
  }
  Placed overlay() {
    auto w = app.shell().window(kRecordingOverlayLabel);
    EXPECT_TRUE(w);
    if (!w) return {};
    // A missing coordinate becomes -1, which matches no expected place.
    return Placed{w->x.value_or(-1), w->y.value_or(-1), w->config.width, w->config.height,
                  w->visible};
  }
  // Events ("name payload[ to label]") and the overlay's window records ("overlay op") since
  // the last call.
  std::vector<std::string> trace() {
    std::vector<std::string> out;
    for (const auto& l : piped.lines()) {
      if (l.contains("event"))
        out.push_back(l["event"].get<std::string>() + " " + l["payload"].dump() +
                      (l["to"].is_null() ? "" : " to " + l["to"].get<std::string>()));
      else if (l.value("label", "") == kRecordingOverlayLabel)
        out.push_back("overlay " + l["op"].get<std::string>());
    }
    piped.all.clear();
    return out;
  }

  testing::TempDir dir;
  settings::SettingsStore store{
      std::make_shared<settings::KvStore>(dir.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false}),
      std::make_shared<platform::FakeSecretStore>()};
  testing::PipedShell piped;
  // Must stay declared after `piped`, whose shell its initializer uses.
  app::App app{piped.shell, 2};
  std::shared_ptr<testing::ManualWindowTimer> timer =
      std::make_shared<testing::ManualWindowTimer>();
};

TEST_F(RecordingOverlayTest, PlacedByPositionInBothSizes) {
  struct Case {
    P position;
    Placed collapsed, expanded;
  };
  // The overlay is centred in both sizes: (1920 - 184) / 2 = 868 and (1920 - 284) / 2 = 818. Its
  // top edge stays put when it expands, so at the bottom it grows from 996 + 44 = 1040 to 996 + 78
  // = 1074, still within the 1080 of the monitor.
  const Case cases[] = {
      {P::kBottom, {868, 996, 184, 44, true}, {818, 996, 284, 78, true}},
      {P::kTop, {868, 4, 184, 44, true}, {818, 4, 284, 78, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.position));
    // Each case gets its own shell and app, so no overlay from the previous position exists and
    // the first recorded line is the creation.
    testing::PipedShell fresh;
    fresh.shell->set_monitors({{0, 0, 1920, 1080, 1.0}});
    app::App one{fresh.shell, 1};
    position(c.position);
    EXPECT_EQ(calculate_overlay_position(one), (LogicalPosition{c.collapsed.x, c.collapsed.y}));
    create_recording_overlay(one);
    auto created = fresh.lines().at(0);
    EXPECT_EQ(created["url"], "src/overlay/index.html");
    EXPECT_EQ(created["title"], "Recording");
    EXPECT_EQ(created["visible"], false);
    EXPECT_EQ(created["attributes"]["shadow"], false);
    show_recording_overlay(one, "recording");
    auto w = one.shell().window(kRecordingOverlayLabel);
    EXPECT_EQ((Placed{*w->x, *w->y, w->config.width, w->config.height, w->visible}), c.collapsed);
    set_recording_overlay_expanded(one, true);
    w = one.shell().window(kRecordingOverlayLabel);
    EXPECT_EQ((Placed{*w->x, *w->y, w->config.width, w->config.height, w->visible}), c.expanded);
  }
}

// Without a monitor there is no place and no window is created. A hide still sends its events but
// leaves no timer pending, as there is nothing to hide later.
TEST_F(RecordingOverlayTest, NoMonitorNoOverlayButTheMiniBarStillHearsIdle) {
  piped.shell->set_monitors({});
  EXPECT_EQ(calculate_overlay_position(app), std::nullopt);
  create_recording_overlay(app);
  EXPECT_FALSE(app.shell().window(kRecordingOverlayLabel));
  mini_bar(true);
  trace();
  hide_recording_overlay(app);
  EXPECT_EQ(trace(), (std::vector<std::string>{"overlay-expanded false to recording_overlay",
                                               "minibar-state-change \"idle\""}));
  EXPECT_EQ(timer->pending(), 0u);
}

TEST_F(RecordingOverlayTest, PositionNoneShowsNothingYetHideStillCollapsesAndHides) {
  create_recording_overlay(app);
  mini_bar(true);
  // Shown through the shell directly, and before the position changes, because with kNone
  // `show_recording_overlay` does nothing. Expanding it next makes the collapse visible as a size
  // and a move.
  ASSERT_TRUE(app.shell().show_window(kRecordingOverlayLabel));
  set_recording_overlay_expanded(app, true);
  position(P::kNone);
  trace();
  show_recording_overlay(app, "recording");
  EXPECT_TRUE(trace().empty());

  hide_recording_overlay(app);
  EXPECT_EQ(trace(),
            (std::vector<std::string>{"overlay-expanded false to recording_overlay", "overlay size",
                                      "overlay move", "minibar-state-change \"idle\"",
                                      "hide-overlay null to recording_overlay"}));
  // The collapse under kNone lands on the same spot as the bottom position, and the window is
  // still visible until the delay ends.
  EXPECT_EQ(overlay(), (Placed{868, 996, 184, 44, true}));
  // Pins the delay at 300 ms: still shown after 299, hidden one millisecond later.
  timer->advance(299ms);
  EXPECT_TRUE(overlay().visible);
  timer->advance(1ms);
  EXPECT_EQ(trace(), std::vector<std::string>{"overlay hide"});
  EXPECT_FALSE(overlay().visible);
}

TEST_F(RecordingOverlayTest, AVisibleMiniBarTakesTheStateAndTheOverlayStaysHidden) {
  create_recording_overlay(app);
  mini_bar(true);
  trace();
  show_recording_overlay(app, "recording");
  EXPECT_EQ(trace(), std::vector<std::string>{"minibar-state-change \"recording\""});
  EXPECT_FALSE(overlay().visible);
  EXPECT_TRUE(is_mini_bar_visible(app));
}

TEST_F(RecordingOverlayTest, ShownWithoutTheMiniBarAndCollapsedAgainAfterAHide) {
  create_recording_overlay(app);
  // The bar's window exists but is hidden, which must not count as visible; the state then goes to
  // it by label instead of to every window.
  mini_bar(false);
  EXPECT_FALSE(is_mini_bar_visible(app));
  trace();
  show_recording_overlay(app, "recording");
  // The raise waits for the shell's main thread, which this test does not run.
  // The hidden bar hears the state by name, so that opened now or later it shows what is true.
  EXPECT_EQ(trace(), (std::vector<std::string>{"minibar-state-change \"recording\" to mini_bar",
                                               "overlay move", "overlay show",
                                               "show-overlay \"recording\""}));
  set_recording_overlay_expanded(app, true);
  trace();
  hide_recording_overlay(app);
  // Kept in a variable because both iterators of the search must come from one vector, and a
  // second `trace` call would come back without these records.
  const auto hidden = trace();
  EXPECT_NE(std::find(hidden.begin(), hidden.end(), "minibar-state-change \"idle\" to mini_bar"),
            hidden.end());
  timer->advance(300ms);
  EXPECT_FALSE(overlay().visible);
  show_recording_overlay(app, "transcribing");
  // The overlay was expanded when it was hidden, yet returns at 184 x 44 and not at 284 x 78.
  EXPECT_EQ(overlay(), (Placed{868, 996, 184, 44, true}));
}

TEST_F(RecordingOverlayTest, AShowSoonAfterAHideKeepsTheOverlay) {
  create_recording_overlay(app);
  show_recording_overlay(app, "recording");
  hide_recording_overlay(app);
  timer->advance(100ms);
  show_recording_overlay(app, "recording");
  // The hide was due at 300 ms and the clock now reads 400. The show at 100 ms must have cancelled
  // it, or the overlay would be gone.
  timer->advance(300ms);
  EXPECT_TRUE(overlay().visible);
  // The next hide, with no show after it, hides as before.
  hide_recording_overlay(app);
  timer->advance(300ms);
  EXPECT_FALSE(overlay().visible);
}

// JSON has no NaN or infinity. A null in their place keeps the other levels at their own index.
TEST_F(RecordingOverlayTest, MicLevelsGoOutAsNumbersWithNullForNonFinite) {
  EXPECT_EQ(mic_level_payload({0.5f, NAN}), json::parse("[0.5,null]"));
  EXPECT_EQ(mic_level_payload({INFINITY, 0.0f}), json::parse("[null,0.0]"));
  EXPECT_EQ(mic_level_payload({}), json::array());
  // Through the app's own feed on the worker pool.
  emit_mic_level(app, {0.5f, NAN});
  std::vector<json> events;
  // The emit happens on a pool thread in real time, which the manual timer does not govern, so
  // this polls for up to 500 x 10 ms = 5 s.
  for (int i = 0; i < 500 && events.empty(); ++i) {
    for (const auto& l : piped.lines())
      if (l.value("event", "") == "mic-level") events.push_back(l);
    if (events.empty()) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"], json::parse("[0.5,null]"));
  EXPECT_TRUE(events[0]["to"].is_null());
}

// One drain task at a time, batches in arrival order, the oldest dropped beyond the backlog.
TEST(MicLevelFeedTest, InOrderFromOneTaskDroppingTheOldest) {
  // Tasks are only collected, not run, so the feed stays in the state where its drain task is
  // queued but has not started.
  std::vector<std::move_only_function<void()>> tasks;
  std::vector<float> emitted;
  auto feed = std::make_shared<MicLevelFeed>(
      [&](const std::vector<float>& levels) { emitted.push_back(levels.at(0)); },
      [&](std::move_only_function<void()> task) {
        tasks.push_back(std::move(task));
        return true;
      });
  // The first push queues the task and the other 39 only add to the backlog. With 8 of the 40
  // dropped, 32 wait, numbered 8 to 39.
  for (int i = 0; i < 40; ++i) feed->push({float(i)});
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(feed->waiting(), kMicLevelBacklog);
  EXPECT_EQ(feed->dropped(), 8u);
  // One run of the task emits the entire backlog, oldest first.
  tasks[0]();
  ASSERT_EQ(emitted.size(), kMicLevelBacklog);
  for (size_t i = 0; i < emitted.size(); ++i) EXPECT_EQ(emitted[i], float(8 + i));
  // Drained: the next batch queues a new task.
  feed->push({99});
  ASSERT_EQ(tasks.size(), 2u);
  tasks[1]();
  EXPECT_EQ(emitted.back(), 99);
  EXPECT_EQ(feed->waiting(), 0u);
}

// The executor returns false, meaning that the task was refused. Each push must then discard its
// batch and leave no task marked as queued; the second push is refused and counted just like the
// first, and nothing is left waiting.
TEST(MicLevelFeedTest, AStoppedPoolDropsTheBatch) {
  int emits = 0;
  auto feed = std::make_shared<MicLevelFeed>([&](const std::vector<float>&) { ++emits; },
                                             [](std::move_only_function<void()>) { return false; });
  feed->push({0.1f});
  feed->push({0.2f});
  EXPECT_EQ(feed->dropped(), 2u);
  EXPECT_EQ(feed->waiting(), 0u);
  EXPECT_EQ(emits, 0);
}

}  // namespace
}  // namespace vellumio::tray
