// The dictation action's start and stop against the file-backed audio host.
#include "actions/transcribe_action.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>
#include <tuple>

#include "actions/actions_fixture.h"
#include "actions/streaming_handle.h"
#include "support/eventually.h"
#include "telemetry/analytics.h"
#include "util/log.h"

namespace vellumio::actions {
namespace {

using namespace std::chrono_literals;
using vellumio::testing::eventually;

using testing::ActionRig;

TEST(TranscribeActionTest, InputVolumeCheckAtStart) {
  struct VolumeCase {
    std::string name;
    float level;
    bool auto_boost;
    std::optional<float> boosted_from;  // "dictation-input-volume-boosted" with from/to 0.85
    std::optional<float> low;           // "dictation-input-volume-low" with this volume
    float level_after;
  };
  // The last row sits on the boundary: 0.5 does not count as low, so even with boost on the level
  // stays put and neither event is sent.
  const std::vector<VolumeCase> cases = {
      {"low with boost on", 0.42f, true, 0.42f, std::nullopt, 0.85f},
      {"low with boost off", 0.42f, false, std::nullopt, 0.42f, 0.42f},
      {"exactly half", 0.5f, true, std::nullopt, std::nullopt, 0.5f},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ActionRig fx;  // each case its own host, store and shell
    fx.change([&](settings::AppSettings& s) { s.auto_boost_mic_input_volume = c.auto_boost; });
    fx.host_config({{"input_volume", c.level}});
    fx.make_recorder();
    log::CaptureSink logs;
    TranscribeAction action;
    action.start(fx.app, "transcribe", "ctrl+space");
    ASSERT_TRUE(fx.recording->is_recording());
    ASSERT_NE(fx.host, nullptr);
    // The level is a float while the expected values pass through double and JSON, so 0.42f and
    // 0.42 differ slightly and need a tolerance.
    EXPECT_NEAR(fx.host->stored_input_volume(), c.level_after, 1e-6);

    auto boosted = fx.events("dictation-input-volume-boosted");
    auto low = fx.events("dictation-input-volume-low");
    if (c.boosted_from) {
      ASSERT_EQ(boosted.size(), 1u);
      EXPECT_NEAR(boosted[0]["payload"]["from"].get<double>(), 0.42, 1e-6);
      EXPECT_NEAR(boosted[0]["payload"]["to"].get<double>(), 0.85, 1e-6);
      EXPECT_TRUE(logs.contains(log::Level::warn,
                                "Default input device volume is low (42%) at dictation start"));
      EXPECT_TRUE(
          logs.contains(log::Level::info, "Auto-boosted input volume 42% -> 85% for dictation"));
    } else {
      EXPECT_TRUE(boosted.empty());
    }
    if (c.low) {
      ASSERT_EQ(low.size(), 1u);
      EXPECT_NEAR(low[0]["payload"]["volume"].get<double>(), *c.low, 1e-6);
      // The low-volume payload carries the volume and no further fields.
      EXPECT_EQ(low[0]["payload"].size(), 1u);
    } else {
      EXPECT_TRUE(low.empty());
    }
    if (!c.boosted_from && !c.low) {
      EXPECT_FALSE(logs.contains(log::Level::warn, "volume is low"));
    }
    // Ends the recording that start() opened before this case's rig is destroyed.
    fx.recording->cancel_recording();
  }
}

// Follows one dictation across the hand-over. stop() itself clears the start time and switches the
// overlay to "transcribing"; stopping the recorder is left to a background task, which then tells
// the coordinator that processing has finished.
TEST(TranscribeActionTest, StartShowsRecordingAndStopHandsOverToTheTask) {
  ActionRig fx;
  fx.make_recorder();
  auto analytics = std::make_shared<telemetry::RecordingAnalyticsSink>();
  // Must be registered before start(), which reports the "dictation_started" event during the
  // call.
  fx.app.manage(std::make_shared<telemetry::TelemetryState>(analytics));
  TranscribeAction action(TranscribeFlags{.post_process = true});
  action.start(fx.app, "transcribe_with_post_process", "ctrl+space");
  EXPECT_TRUE(fx.recording->is_recording());
  ASSERT_FALSE(analytics->events().empty());
  EXPECT_EQ(analytics->events()[0],
            (telemetry::RecordedAnalyticsEvent{"dictation_started",
                                               R"({"mode":"on_demand","post_process":true})"}));
  // The start time doubles as the sign of a running dictation: positive after a successful start,
  // zero after stop() or a failed start.
  EXPECT_GT(action.started_at_ms(), 0);
  ASSERT_EQ(fx.events("show-overlay").size(), 1u);
  EXPECT_EQ(fx.events("show-overlay")[0]["payload"], "recording");
  EXPECT_TRUE(fx.events("recording-error").empty());

  action.stop(fx.app, "transcribe_with_post_process", "ctrl+space");
  EXPECT_EQ(action.started_at_ms(), 0);
  ASSERT_EQ(fx.events("show-overlay").size(), 2u);
  EXPECT_EQ(fx.events("show-overlay")[1]["payload"], "transcribing");
  // The task stops the recorder and releases the coordinator.
  std::vector<transcription_coordinator::CoordinatorEvent> inbox;
  // Each poll may bring some of the messages, so they are gathered in one list until something
  // arrives. The comparison below is against the whole list, so an extra message would fail it
  // too.
  ASSERT_TRUE(eventually([&] {
    for (auto& e : fx.coordinator_inbox()) inbox.push_back(std::move(e));
    return !inbox.empty();
  }));
  EXPECT_EQ(inbox, (std::vector<transcription_coordinator::CoordinatorEvent>{
                       transcription_coordinator::ProcessingFinished{}}));
  // Checked after the coordinator's message, because the recorder is stopped on the task and could
  // still be running when stop() returns.
  EXPECT_FALSE(fx.recording->is_recording());
}

// In on-demand mode the device is opened during start(), so a failure there has to undo everything
// already begun: no recording, start time back to zero, overlay hidden and one error event. Audio
// feedback is on to show that the start sound is not played for a failed start.
TEST(TranscribeActionTest, DeviceFailureOnDemandUndoesTheStartAndTheNextStartWorks) {
  ActionRig fx;
  fx.change([](settings::AppSettings& s) { s.audio_feedback = true; });
  fx.make_recorder();
  fx.vad_missing = true;
  TranscribeAction action;
  action.start(fx.app, "transcribe", "ctrl+space");
  EXPECT_FALSE(fx.recording->is_recording());
  EXPECT_EQ(action.started_at_ms(), 0);
  auto errors = fx.events("recording-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["payload"], "Failed to resolve VAD path: the voice model is missing");
  EXPECT_EQ(fx.events("hide-overlay").size(), 1u);
  std::this_thread::sleep_for(150ms);  // past the delayed sound's wait, had one been started
  EXPECT_EQ(fx.start_sounds.load(), 0);

  fx.vad_missing = false;  // the next press starts afresh
  // Reuses the same action object, so any state left over from the failed attempt would surface
  // here. The error count staying at 1 shows the second start added none.
  action.start(fx.app, "transcribe", "ctrl+space");
  EXPECT_TRUE(fx.recording->is_recording());
  EXPECT_EQ(fx.events("recording-error").size(), 1u);
  EXPECT_TRUE(eventually([&] { return fx.start_sounds.load() == 1; }));
  fx.recording->cancel_recording();
}

// A refusal at the start is said where the person looks; with the main window closed to the
// tray, or behind the program the shortcut was pressed in, it is said on the desktop too.
TEST(TranscribeActionTest, ARefusedStartIsSaidOnTheDesktopWhenNoWindowOfOursIsInView) {
  struct Case {
    const char* name;
    // The first four flags describe the screen, and in_view is the expected answer. The main
    // window counts when it is both visible and focused, while the mini bar and the quick ask
    // panel count as soon as they are visible.
    bool main_visible, main_focused, mini_bar, quick_ask, in_view;
  } cases[] = {
      {"main window in front", true, true, false, false, true},
      {"main window closed to the tray", false, false, false, false, false},
      {"main window behind another program", true, false, false, false, false},
      {"main window closed, mini bar on screen", false, false, true, false, true},
      {"main window closed, quick ask on screen", false, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionRig fx;
    for (auto [label, visible, focused] : {std::tuple{"main", c.main_visible, c.main_focused},
                                           std::tuple{"mini_bar", c.mini_bar, false},
                                           std::tuple{"quick_ask_panel", c.quick_ask, false}}) {
      // Every window is created hidden and then shown or focused as the case asks, so a closed
      // window still exists in the shell. The two small windows are left unfocused to prove that
      // visibility is enough for them.
      app::WindowConfig w;
      w.label = label;
      w.visible = false;
      ASSERT_TRUE(fx.app.shell().create_window(w));
      if (visible) ASSERT_TRUE(fx.app.shell().show_window(label));
      if (focused) ASSERT_TRUE(fx.app.shell().focus_window(label));
    }
    EXPECT_EQ(dictation_refusal_in_view(fx.app.shell()), c.in_view);
  }

  // Out of view, the microphone's failure reaches the desktop with its reason.
  ActionRig fx;
  // No window is created for this rig, so the refusal has to go to the desktop as well as to the
  // event.
  fx.make_recorder();
  fx.vad_missing = true;
  TranscribeAction action;
  action.start(fx.app, "transcribe", "ctrl+space");
  ASSERT_EQ(fx.events("recording-error").size(), 1u);
  std::optional<nlohmann::json> notice;
  // The notification arrives as a line on the shell's pipe some time after start() returns, so the
  // lines are searched repeatedly for a "notify" request.
  EXPECT_TRUE(eventually([&] {
    for (const auto& l : fx.piped.lines())
      if (l.value("shell", "") == "notify") notice = l;
    return notice.has_value();
  }));
  // Stops the test here if no notice came, since the checks below dereference the optional.
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["title"], "Dictation did not start");
  EXPECT_EQ((*notice)["body"], "Failed to resolve VAD path: the voice model is missing");
}

// The counterpart of the on-demand failure: here the start sound is begun before the recorder is
// asked to record, so it is heard once even though the start fails. The error event and the hidden
// overlay are the same as in that case.
TEST(TranscribeActionTest, AlwaysOnFailureHasStartedTheSoundFirst) {
  ActionRig fx;
  fx.change([](settings::AppSettings& s) {
    s.audio_feedback = true;
    s.always_on_microphone = true;
  });
  // Always-on expects the stream opened at start-up; it never was, so no recording can start.
  fx.make_recorder();
  TranscribeAction action;
  action.start(fx.app, "transcribe", "ctrl+space");
  EXPECT_FALSE(fx.recording->is_recording());
  auto errors = fx.events("recording-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["payload"], "Recorder not available");
  EXPECT_EQ(fx.events("hide-overlay").size(), 1u);
  EXPECT_TRUE(eventually([&] { return fx.start_sounds.load() == 1; }));
}

// A preview worker needs both the streaming setting and the local provider. The cases switch off
// one condition at a time, and the overlay may expand just when a worker exists.
TEST(TranscribeActionTest, StreamingPreviewOnlyForTheLocalProvider) {
  struct StreamCase {
    std::string provider;
    bool enabled;
    bool worker;
  };
  for (const StreamCase& c : {StreamCase{"local", true, true}, StreamCase{"local", false, false},
                              StreamCase{"deepgram", true, false}}) {
    SCOPED_TRACE(c.provider + (c.enabled ? " on" : " off"));
    ActionRig fx;
    fx.change([&](settings::AppSettings& s) {
      s.dictation_streaming_enabled = c.enabled;
      s.dictation_stt_provider_id = c.provider;
    });
    fx.make_recorder();
    TranscribeAction action;
    action.start(fx.app, "transcribe", "ctrl+space");
    ASSERT_TRUE(fx.recording->is_recording());
    EXPECT_EQ(!fx.slot->empty(), c.worker);
    auto expanded = fx.events("overlay-expanded");
    // The newest event decides, since an earlier one may have been superseded. No event at all
    // counts as not expanded.
    const bool expanded_now = !expanded.empty() && expanded.back()["payload"] == true;
    EXPECT_EQ(expanded_now, c.worker);
    if (c.worker) {
      EXPECT_EQ(expanded.back()["to"], "recording_overlay");
      // Takes the worker out of the slot and clears the recorder's live sink before finish()
      // consumes the worker, so the recorder no longer has a sink when the worker ends.
      auto worker = fx.slot->take();
      ASSERT_TRUE(worker.has_value());
      fx.recording->set_live_sink(std::nullopt);
      EXPECT_EQ(finish(std::move(*worker)), "");  // no model: nothing transcribed
    }
    fx.recording->cancel_recording();
  }
}

}  // namespace
}  // namespace vellumio::actions
