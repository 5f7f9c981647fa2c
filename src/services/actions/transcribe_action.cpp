/*
 * Starts and stops a dictation for a shortcut binding. start checks that something can transcribe,
 * prepares the model, the overlay and the input volume, opens the recording and then adds the
 * cancel shortcut and the live preview. stop switches the display, lifts the mute and hands the
 * rest to a background task. Between the two calls the action keeps only the start time and the
 * focused application and host, which stop takes out and clears.
 */
#include "actions/transcribe_action.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "actions/dictation_stt.h"
#include "actions/dictation_task.h"
#include "actions/dictation_wiring.h"
#include "actions/streaming_handle.h"
#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "audio/audio_feedback/audio_feedback.h"
#include "audio/audio_feedback/feedback_sound_path.h"
#include "audio/input_volume.h"
#include "db/meeting_database.h"
#include "dictation/quick_ask_panel.h"
#include "dictation/streaming_state.h"
#include "llm/streaming.h"
#include "managers/audio.h"
#include "managers/history/history.h"
#include "managers/models/model.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/store.h"
#include "shortcut/cancel.h"
#include "telemetry/analytics.h"
#include "tray/overlay.h"
#include "tray/tray.h"
#include "tray/windows.h"
#include "util/log.h"
#include "util/time.h"

namespace vellumio::actions {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::actions"};

using Steady = std::chrono::steady_clock;

std::string since(Steady::time_point t) { return time::format_elapsed(Steady::now() - t); }

// Wall-clock time, for the stored start stamp; elapsed times in the log use the steady clock,
// which clock changes do not move.
int64_t unix_millis_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The start sound then the mute, on a thread of its own (the sound blocks while it plays).
void start_feedback_thread(std::shared_ptr<managers::AudioRecordingManager> recording,
                           bool delayed) {
  // The thread holds its own share of the manager, so the manager outlives the feedback even if
  // the caller lets go of it.
  std::thread([recording = std::move(recording), delayed] {
    if (delayed)
      recording->start_feedback_delayed();
    else
      recording->start_feedback_now();
  }).detach();
}

// The language-model warm-up of a post-processed dictation, on the worker pool.
void warm_up_post_process_model(app::App& app, const settings::AppSettings& s) {
  // The job gets its own copies of the database pointer and the settings because it may run after
  // start has returned.
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) return;
  (void)app.pool().post(
      [db, s] { llm::warm_up_dictation_template([db] { return db->user_data_dir(); }, s); });
}

// The live preview: the worker reads the recorder's speech through a bounded tap and sends its
// text to the overlay.
void start_streaming_preview(app::App& app,
                             const std::shared_ptr<managers::AudioRecordingManager>& recording) {
  auto transcription = app.try_get<managers::TranscriptionManager>();
  audio::DictationTranscriber transcriber =
      [transcription](std::vector<float> samples) -> Result<std::string> {
    // The missing manager is reported at each transcription and not here, so the preview still
    // starts without it.
    if (!transcription) return fail("Transcription manager not available");
    return transcription->transcribe_dictation(std::move(samples));
  };
  // Captures `app` by reference and is used on the worker's detached thread, so the application
  // object must outlive that worker.
  audio::WindowEmitter emit = [&app](std::string_view label, std::string_view event,
                                     std::string_view payload) {
    app.emit_to_json(label, event, payload);
  };
  StartedStreamingWorker worker = start_streaming_worker(std::move(emit), std::move(transcriber));
  // The recorder gets the sending end of the speech queue; the worker holds the receiving end.
  recording->set_live_sink(std::move(worker.speech));
  if (auto slot = app.try_get<dictation::StreamingDictationSlot>()) {
    // A previous worker is dropped without waiting; its queues close and it ends by itself.
    (void)slot->take();
    // Stored so that the worker can later be taken out and finished.
    slot->put(std::move(worker.handle));
  }
  tray::set_recording_overlay_expanded(app, true);
}

// A dictation refused at its start, said to the windows that listen ("recording-error") and,
// when none of them is before the person, on the desktop too: a dictation asked for by its
// shortcut from another program, or by a second launch with --toggle-transcription, while the
// main window is closed to the tray or behind that program, was otherwise refused where nobody
// saw why.
void say_dictation_refused(app::App& app, const std::string& reason) {
  app.emit("recording-error", nlohmann::json(reason));
  // The event above goes out in either case; only the desktop notice depends on what is in view.
  if (dictation_refusal_in_view(app.shell())) return;
  // Off the coordinator's thread: the notification service may be slow to answer.
  (void)app.pool().post([&app, reason] {
    // `reason` was copied into the job, as the caller's string may be gone by the time this runs.
    app::Notification n;
    n.title = "Dictation did not start";
    n.body = reason;
    if (auto s = app.shell().notify(n); !s)
      log::warn(kTarget, "refused dictation not shown on the desktop: {}", s.error().message());
  });
}

}  // namespace

// The main window counts only when it is visible and focused, since it may lie behind another
// program. The mini bar and the quick-ask panel count as soon as they are visible.
bool dictation_refusal_in_view(app::Shell& shell) {
  const auto shown = [&shell](std::string_view label, bool focused) {
    auto w = shell.window(label);
    return w && w->visible && (!focused || w->focused);
  };
  return shown(tray::kMainWindowLabel, true) || shown(tray::kMiniBarLabel, false) ||
         shown(dictation::kQuickAskLabel, false);
}

void TranscribeAction::start(app::App& app, std::string_view binding_id, std::string_view) {
  const auto began = Steady::now();
  log::debug(kTarget, "TranscribeAction::start called for binding: {}", binding_id);
  // A value of 0 stands for no start time; the refusal and failure paths below put it back.
  started_at_ms_.store(unix_millis_now());
  {
    // Clears what an earlier dictation left, so that its focus cannot route this one. The lock
    // covers both fields together, as it does in stop.
    std::lock_guard l(focus_mutex_);
    focused_app_id_.reset();
    focused_domain_.reset();
  }

  settings::AppSettings s = settings::get_settings();
  // A dictation nothing can transcribe is refused before it records, saying what to get.
  if (auto missing = dictation_model_missing(s, app.try_get<managers::ModelManager>().get())) {
    // Nothing has been shown or opened yet at this point, so clearing the stamp and telling the
    // user is all the undoing needed.
    started_at_ms_.store(0);
    log::warn(kTarget, "Dictation not started: {}", *missing);
    say_dictation_refused(app, *missing);
    return;
  }

  telemetry::track_app_event(
      app, "dictation_started",
      nlohmann::json{{"mode", s.always_on_microphone ? "always_on" : "on_demand"},
                     {"post_process", flags_.post_process}});

  // Only the on-device engine needs a model in memory; a cloud provider loads nothing.
  if (auto transcription = app.try_get<managers::TranscriptionManager>();
      transcription && !transcription->is_model_loaded() &&
      s.dictation_stt_provider_id == kLocalDictationProvider)
    managers::preload_selected_model(transcription);

  // Begun before the recording so that the warm-up can overlap with the speaking.
  if (flags_.post_process) warm_up_post_process_model(app, s);

  tray::change_tray_icon(app, tray::TrayState::Recording);
  tray::show_recording_overlay(app, "recording");

  // Read again, so a setting changed during the steps above counts for the microphone mode and the
  // volume boost.
  s = settings::get_settings();
  log::debug(kTarget, "Microphone mode - always_on: {}", s.always_on_microphone);

  auto recording = app.try_get<managers::AudioRecordingManager>();
  if (!recording) {
    log::error(kTarget, "AudioRecordingManager not available");
    return;
  }
  auto host = recording->host();
  // An unreadable host costs only the volume boost; the recording is still attempted.
  if (host) {
    app::AppEventSink events(app);
    audio::boost_input_volume_for_dictation({**host, s.auto_boost_mic_input_volume,
                                             app.try_get<audio::DictationVolumeBoost>().get(),
                                             &events});
  } else {
    log::warn(kTarget, "Could not read input device volume: {}", host.error().message());
  }

  // An owned copy, because the recording manager takes a string and `binding_id` is a view.
  const std::string binding(binding_id);
  Status started;
  // In always-on mode the feedback thread starts before the recording is requested. On demand it
  // starts only after the recording has succeeded, with the delayed variant, so a failed start
  // there gives no start sound.
  if (s.always_on_microphone) {
    log::debug(kTarget, "Always-on mode: Playing audio feedback immediately");
    start_feedback_thread(recording, false);
    started = recording->try_start_recording(binding);
    if (!started) log::debug(kTarget, "Recording failed: {}", started.error().message());
  } else {
    log::debug(kTarget, "On-demand mode: Starting recording first, then audio feedback");
    const auto call = Steady::now();
    started = recording->try_start_recording(binding);
    if (started) {
      log::debug(kTarget, "Recording started in {}", since(call));
      start_feedback_thread(recording, true);
    } else {
      log::debug(kTarget, "Failed to start recording: {}", started.error().message());
    }
  }

  // Undoes the steps above: start stamp, input volume, overlay and tray state. The volume is
  // restored only if the host was readable, the same condition under which it was boosted. The
  // user is told last, when the display no longer claims a recording.
  if (!started) {
    started_at_ms_.store(0);
    if (host)
      audio::restore_input_volume_after_dictation(**host,
                                                  app.try_get<audio::DictationVolumeBoost>().get());
    tray::hide_recording_overlay(app);
    tray::recompute_state(app);
    say_dictation_refused(app, started.error().message());
  } else {
    // A fresh snapshot again, now for the streaming gate, since opening the recording may have
    // taken time.
    s = settings::get_settings();
    shortcut::spawn_register_cancel_shortcut(app);
    log::debug(kTarget, "streaming dictation gate: enabled={}, provider={}",
               s.dictation_streaming_enabled, s.dictation_stt_provider_id);
    // The preview needs a running recorder to tap, so it is started only on this branch, and only
    // for the local provider.
    if (s.dictation_streaming_enabled && s.dictation_stt_provider_id == "local")
      start_streaming_preview(app, recording);
  }
  log::debug(kTarget, "TranscribeAction::start completed in {}", since(began));
}

// Does the quick, visible work here and leaves the transcription to the spawned task, so it can
// return without waiting for the text.
void TranscribeAction::stop(app::App& app, std::string_view binding_id, std::string_view) {
  shortcut::spawn_unregister_cancel_shortcut(app);
  const auto began = Steady::now();
  log::debug(kTarget, "TranscribeAction::stop called for binding: {}", binding_id);
  // Taken before anything shows the dictation as stopped: a quit from then on waits for it.
  std::shared_ptr<void> exit_hold = hold_exit_for_dictation(app);

  // Each of these may be absent; they are passed on as they are, and the uses in this method check
  // `recording` first.
  auto recording = app.try_get<managers::AudioRecordingManager>();
  auto transcription = app.try_get<managers::TranscriptionManager>();
  auto history = app.try_get<managers::HistoryManager>();

  tray::change_tray_icon(app, tray::TrayState::Transcribing);
  tray::show_recording_overlay(app, "transcribing");

  // Comes before the stop sound, because the start feedback ends by muting.
  if (recording) recording->remove_mute();

  const settings::AppSettings s = settings::get_settings();
  if (s.audio_feedback && recording) {
    // The sound is optional at each step: no path or no host means silence, and the dictation
    // continues.
    if (auto path = audio::audio_feedback::resolve_feedback_sound_path(s.sound_theme, true)) {
      if (auto host = recording->host())
        audio::audio_feedback::play_feedback_sound_detached(
            *host,
            audio::audio_feedback::FeedbackSettings{s.selected_output_device,
                                                    s.audio_feedback_volume},
            *path);
    }
  }

  // Gathers everything the task needs as owned values, apart from `app`, which is a plain pointer
  // and must outlive the task.
  DictationTaskInputs inputs;
  inputs.app = &app;
  inputs.binding_id = std::string(binding_id);
  {
    std::lock_guard l(focus_mutex_);
    // Moves the focus out and leaves none behind under one lock, so the same focus cannot be used
    // for two dictations.
    inputs.focused_app_id = std::exchange(focused_app_id_, std::nullopt);
    inputs.focused_domain = std::exchange(focused_domain_, std::nullopt);
  }
  inputs.post_process = flags_.post_process;
  inputs.action_dictation = flags_.action_dictation;
  inputs.quick_ask = flags_.quick_ask;
  // Reads and clears the stamp in one atomic step; the task sees 0 when no start time was set.
  inputs.started_at_ms = started_at_ms_.exchange(0);
  // The local pointers are empty after these moves, so the unmute and the stop sound have to come
  // earlier.
  inputs.recording = std::move(recording);
  inputs.transcription = std::move(transcription);
  inputs.history = std::move(history);
  inputs.finished = CoordinatorFinishGuard::for_app(app);
  // The hold taken at the top now travels with the inputs instead of ending when stop returns.
  inputs.exit_hold = std::move(exit_hold);
  spawn_dictation_transcription_task(std::move(inputs));

  log::debug(kTarget, "TranscribeAction::stop completed in {}", since(began));
}

}  // namespace vellumio::actions
