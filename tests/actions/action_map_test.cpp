// The action table, the small actions, the coordinator's release guard, cancellation and the
// feedback sound lookup.
#include "actions/action_map.h"

#include <gtest/gtest.h>

#include "actions/actions_fixture.h"
#include "actions/dictation_task.h"
#include "actions/transcribe_action.h"
#include "audio/audio_feedback/feedback_sound_path.h"
#include "managers/models/model.h"
#include "managers/transcription/transcription_manager.h"
#include "platform/resource_dir.h"
#include "shortcut/cancel.h"
#include "support/eventually.h"
#include "support/tiny_whisper_model.h"
#include "util/log.h"

namespace vellumio::actions {
namespace {

using testing::ActionRig;
using transcription_coordinator::Cancel;
using transcription_coordinator::CoordinatorEvent;
using transcription_coordinator::ProcessingFinished;
using vellumio::testing::eventually;

// Pins the table's ids and the settings of its parameterised entries, so adding, removing or
// renaming an action means updating the list below.
TEST(ActionMapTest, ThirteenEntriesBuiltOnce) {
  const std::vector<std::string> ids = {"action_dictation",
                                        "cancel",
                                        "capture_highlight",
                                        "create_note",
                                        "new_recording",
                                        "quick_ask",
                                        "quick_ask_dictate",
                                        "quick_ask_reopen",
                                        "start_meeting",
                                        "test",
                                        "toggle_companion",
                                        "transcribe",
                                        "transcribe_with_post_process"};
  std::vector<std::string> keys;
  for (const auto& [id, action] : *ACTION_MAP) {
    keys.push_back(id);
    EXPECT_NE(action, nullptr) << id;
  }
  // Comparing whole vectors checks the iteration order as well as the ids; the expected list is
  // alphabetical.
  EXPECT_EQ(keys, ids);
  EXPECT_EQ(ACTION_MAP.find("transcribe"), ACTION_MAP.find("transcribe"));  // one shared object
  // An unknown id gives a null pointer, not an exception, so callers can test the result.
  EXPECT_EQ(ACTION_MAP.find("nope"), nullptr);

  struct Flags {
    std::string id;
    TranscribeFlags flags;
  };
  // Plain "transcribe" sets no flag, and each of the other three bindings sets exactly one.
  for (const Flags& f :
       {Flags{"transcribe", {}}, Flags{"transcribe_with_post_process", {true, false, false}},
        Flags{"action_dictation", {false, true, false}},
        Flags{"quick_ask_dictate", {false, false, true}}}) {
    // The cast gives null when the entry has another type, and the ASSERT then ends the whole test
    // before the pointer is used.
    auto* t = dynamic_cast<TranscribeAction*>(ACTION_MAP.find(f.id).get());
    ASSERT_NE(t, nullptr) << f.id;
    EXPECT_EQ(t->flags().post_process, f.flags.post_process) << f.id;
    EXPECT_EQ(t->flags().action_dictation, f.flags.action_dictation) << f.id;
    EXPECT_EQ(t->flags().quick_ask, f.flags.quick_ask) << f.id;
  }
  // The event name cannot be derived from the id: "create_note" emits "shortcut:new-note".
  const std::pair<std::string, std::string> emits[] = {{"start_meeting", "shortcut:start-meeting"},
                                                       {"create_note", "shortcut:new-note"},
                                                       {"new_recording", "shortcut:new-recording"}};
  for (const auto& [id, event] : emits) {
    auto* e = dynamic_cast<EmitEventAction*>(ACTION_MAP.find(id).get());
    ASSERT_NE(e, nullptr) << id;
    EXPECT_EQ(e->event(), event);
  }
}

// Runs the actions in turn on one rig. Events add up in the rig over the test, so each count below
// covers all the steps before it.
TEST(ActionMapTest, SmallActionsOnPressAndRelease) {
  ActionRig fx;
  fx.make_recorder();
  log::CaptureSink logs;
  ACTION_MAP.find("test")->start(fx.app, "test", "ctrl+t");
  ACTION_MAP.find("test")->stop(fx.app, "test", "ctrl+t");
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Shortcut ID 'test': Started - ctrl+t (App: com.vellumio.desktop)"));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Shortcut ID 'test': Stopped - ctrl+t (App: com.vellumio.desktop)"));
  // The "test" binding only logs; a recorder is present, and it must stay idle.
  EXPECT_FALSE(fx.recording->is_recording());

  ACTION_MAP.find("capture_highlight")->start(fx.app, "capture_highlight", "ctrl+h");
  auto toast = fx.events("companion://toast");
  // The ASSERT on the size guards the index on the next line.
  ASSERT_EQ(toast.size(), 1u);
  EXPECT_EQ(toast[0]["payload"], "capture.companion.noSelection");
  EXPECT_TRUE(logs.contains(
      log::Level::warn, "CaptureHighlightAction (binding 'capture_highlight'): no text selected"));

  ACTION_MAP.find("start_meeting")->start(fx.app, "start_meeting", "ctrl+m");
  ACTION_MAP.find("start_meeting")->stop(fx.app, "start_meeting", "ctrl+m");
  auto meeting = fx.events("shortcut:start-meeting");
  // One event after both a press and a release shows that the release emits nothing.
  ASSERT_EQ(meeting.size(), 1u);
  EXPECT_TRUE(meeting[0]["payload"].is_null());
  EXPECT_TRUE(meeting[0]["to"].is_null());

  // Built directly because no table entry has an invalid event name. The failure ends as a warning
  // that names the binding passed to start, and nothing is thrown.
  EmitEventAction bad("not a name");
  bad.start(fx.app, "create_note", "ctrl+n");
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "Failed to emit 'not a name' for binding 'create_note'"));

  ACTION_MAP.find("toggle_companion")->start(fx.app, "toggle_companion", "ctrl+c");
  auto shown = fx.events("companion://shown");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["to"], "companion_panel");
  auto panel = fx.app.shell().window("companion_panel");
  ASSERT_TRUE(panel.has_value());
  EXPECT_TRUE(panel->visible);
  // The binding toggles: a second press hides the panel.
  ACTION_MAP.find("toggle_companion")->start(fx.app, "toggle_companion", "ctrl+c");
  EXPECT_FALSE(fx.app.shell().window("companion_panel")->visible);
  // The count is still one, so hiding the panel did not announce it as shown again.
  EXPECT_EQ(fx.events("companion://shown").size(), 1u);
  EXPECT_TRUE(fx.coordinator_inbox().empty());  // none of these involve the coordinator
}

// Names must match exactly, including case: "Chrome" is accepted, while "chrome" and the empty
// string are refused with an error that quotes the input.
TEST(ActionMapTest, BrowserNames) {
  for (std::string_view name : {"Safari", "Chrome", "Arc", "Edge", "Brave"}) {
    auto b = browser_from_name(name);
    ASSERT_TRUE(b.has_value()) << name;
    EXPECT_EQ(browser_name(*b), name);
  }
  for (std::string_view name : {"chrome", "Firefox", ""}) {
    auto b = browser_from_name(name);
    ASSERT_FALSE(b.has_value()) << name;
    EXPECT_EQ(b.error().message(),
              fmt::format("Unknown browser '{}': expected one of Safari, Chrome, Arc, Edge, Brave",
                          name));
  }
}

// The coordinator must hear ProcessingFinished exactly once per task, through a move, an explicit
// finish, an exception or a task that never runs. Each block ends before its check, so the guard's
// destructor has already run.
TEST(CoordinatorFinishGuardTest, ReleasesTheCoordinatorOnceWhateverEndsTheTask) {
  ActionRig fx;
  {
    auto guard = CoordinatorFinishGuard::for_app(fx.app);
    CoordinatorFinishGuard moved = std::move(guard);  // the moved-from guard stays silent
  }
  // Reading the inbox also empties it, which is why each later check again expects a single event
  // instead of a growing list.
  EXPECT_EQ(fx.coordinator_inbox(), (std::vector<CoordinatorEvent>{ProcessingFinished{}}));

  {
    auto guard = CoordinatorFinishGuard::for_app(fx.app);
    guard.finish();
    // Two explicit calls followed by the destructor must still add up to one event.
    guard.finish();
  }
  EXPECT_EQ(fx.coordinator_inbox(), (std::vector<CoordinatorEvent>{ProcessingFinished{}}));

  // A task that throws before its end is still counted.
  try {
    auto guard = CoordinatorFinishGuard::for_app(fx.app);
    // Unwinding destroys the guard before the handler is entered.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(fx.coordinator_inbox(), (std::vector<CoordinatorEvent>{ProcessingFinished{}}));

  // A task the pool no longer takes is destroyed unrun, and still releases the coordinator.
  fx.app.pool().shutdown();
  DictationTaskInputs inputs;
  inputs.app = &fx.app;
  inputs.binding_id = "transcribe";
  // The guard travels inside the inputs, so whoever destroys them releases the coordinator.
  inputs.finished = CoordinatorFinishGuard::for_app(fx.app);
  spawn_dictation_transcription_task(std::move(inputs));
  // There is no wait here: the release has to happen before the spawn call returns. The local
  // inputs are still in scope but moved from, so the event comes from the guard that was handed
  // over.
  EXPECT_EQ(fx.coordinator_inbox(), (std::vector<CoordinatorEvent>{ProcessingFinished{}}));
}

// Cancelling with nothing in progress still runs the full sequence: the overlay is hidden and the
// coordinator is told. The flag in Cancel is false here and true in the recording test below.
TEST(CancellationTest, WhileIdle) {
  ActionRig fx;
  fx.make_recorder();
  log::CaptureSink logs;
  shortcut::cancel_active_operation(fx.app);
  EXPECT_TRUE(logs.contains(log::Level::info, "Initiating operation cancellation..."));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Operation cancellation completed - returned to idle state."));
  EXPECT_EQ(fx.events("hide-overlay").size(), 1u);
  EXPECT_EQ(fx.coordinator_inbox(), (std::vector<CoordinatorEvent>{Cancel{false}}));
}

TEST(CancellationTest, WhileRecordingDropsTheSamplesAndRestoresTheBoost) {
  ActionRig fx;
  fx.host_config({{"input_volume", 0.42}});
  fx.make_recorder();
  // A separate action object is enough, since cancelling works through the app and not through the
  // action that started the recording.
  TranscribeAction action;
  action.start(fx.app, "transcribe", "ctrl+space");
  ASSERT_TRUE(fx.recording->is_recording());
  // Confirms that starting raised the volume from 0.42 to 0.85; without this, the later check for
  // 0.42 would pass even if nothing had been restored.
  ASSERT_NEAR(fx.host->stored_input_volume(), 0.85, 1e-6);
  ACTION_MAP.find("cancel")->start(fx.app, "cancel", "escape");
  EXPECT_FALSE(fx.recording->is_recording());
  EXPECT_FALSE(fx.recording->stop_recording("transcribe").has_value());  // nothing kept
  EXPECT_NEAR(fx.host->stored_input_volume(), 0.42, 1e-6);
  // Cancel is the only event, so starting the action directly posted nothing to the coordinator.
  EXPECT_EQ(fx.coordinator_inbox(), (std::vector<CoordinatorEvent>{Cancel{true}}));
  auto expanded = fx.events("overlay-expanded");
  ASSERT_FALSE(expanded.empty());
  // Only the last event counts, because earlier ones may have expanded the overlay.
  EXPECT_EQ(expanded.back()["payload"], false);
}

// With the immediate unload setting, a cancellation drops the loaded model even though no
// recording was running.
TEST(CancellationTest, ImmediateUnloadNamesTheCancellation) {
  ActionRig fx;
  vellumio::testing::TempDir models_dir;
  vellumio::testing::write_tiny_whisper_model(models_dir / "tiny.bin");
  managers::ModelInfo tiny;
  tiny.id = "tiny";
  tiny.name = "Tiny";
  tiny.filename = "tiny.bin";
  auto catalogue = std::make_shared<managers::ModelManager>(std::vector<managers::ModelInfo>{tiny},
                                                            models_dir.path());
  // The model file is already on disk at this point, so the refresh can find it before load_model
  // asks for it.
  catalogue->update_download_status();
  auto transcription = std::make_shared<managers::TranscriptionManager>(nullptr, catalogue);
  // The model has to be loaded first, or the final check would hold without any unloading.
  ASSERT_TRUE(transcription->load_model("tiny"));
  // The app needs the manager so that cancellation can reach it; the test keeps its own pointer to
  // look at the result.
  fx.app.manage(transcription);
  fx.change([](settings::AppSettings& s) {
    s.model_unload_timeout = settings::ModelUnloadTimeout::kImmediately;
  });
  log::CaptureSink logs;
  shortcut::cancel_active_operation(fx.app);
  EXPECT_TRUE(logs.contains(log::Level::info, "Immediately unloading model after cancellation"));
  EXPECT_FALSE(transcription->is_model_loaded());
}

TEST(FeedbackSoundTest, ResolvedOnlyWhenTheFileExists) {
  vellumio::testing::TempDir dir;
  platform::set_resource_dir(dir.path());
  // Only the stop sound is created, so the same theme gives one hit and one miss. The content "x"
  // is not audio, which shows that the lookup does not decode the file.
  vellumio::testing::write_file(dir / "resources/pop_stop.wav", "x");
  // Passing true selects the stop sound and false the start sound.
  auto found = audio::audio_feedback::resolve_feedback_sound_path(settings::SoundTheme::kPop, true);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, dir / "resources/pop_stop.wav");
  auto missing =
      audio::audio_feedback::resolve_feedback_sound_path(settings::SoundTheme::kPop, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "feedback sound not found: " + (dir / "resources/pop_start.wav").string());
  // The resource directory is shared by the whole process, so it is cleared to keep later tests
  // from looking in this temporary folder.
  platform::set_resource_dir(std::nullopt);
}

}  // namespace
}  // namespace vellumio::actions
