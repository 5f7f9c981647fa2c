/*
 * Binds the steps of the dictation pipeline to the program's services, and counts the dictation
 * work still on the pool so that an orderly exit can wait for it. dictation_pipeline_services
 * fills in the hooks, leaving some unset when their service is absent; the lambdas share ownership
 * of the managers but hold the app by raw pointer. History and session saves go through
 * PendingSaves::post, and hold_exit_for_dictation adds the dictation itself to the same count. The
 * hold has to outlast the posting of the saves, so that the count does not touch zero between
 * transcribing and saving.
 */
#include "actions/dictation_wiring.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "actions/chinese_script.h"
#include "actions/dictation_stt.h"
#include "actions/routing/action_mode.h"
#include "actions/routing/polish.h"
#include "actions/routing/prompt_context.h"
#include "actions/routing/rewrite.h"
#include "actions/routing/route.h"
#include "actions/streaming_handle.h"
#include "app_handle/app.h"
#include "audio/input_volume.h"
#include "clipboard/paste.h"
#include "db/meeting_database.h"
#include "dictation/streaming_state.h"
#include "llm/streaming.h"
#include "llm/template_processor.h"
#include "managers/audio.h"
#include "managers/history/history.h"
#include "managers/transcription/dictation_runtime.h"
#include "managers/transcription/transcription_manager.h"
#include "settings/store.h"
#include "telemetry/analytics.h"
#include "tray/overlay.h"
#include "tray/tray.h"
#include "util/log.h"

namespace vellumio::actions {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::actions"};

// How long an orderly exit waits for a dictation that was stopped but is still being transcribed,
// and for its saves (its history entry and session row) still running on the pool.
constexpr std::chrono::seconds kSaveExitWait{5};

// Test-only: the program tests set VELLUMIO_TEST_DICTATION_SAVE_DELAY_MS to hold a dictation's
// session-row save on the pool, so that a quit right after the paste meets a save still running
// (the case the exit wait is for) on every run, not only on a busy machine.
void test_hold_before_session_save() {
  // Read once, on the first save, so a later change of the variable has no effect. Unset or
  // non-numeric text gives 0, and 0 or a negative value means no sleep.
  static const long held_ms = [] {
    const char* value = std::getenv("VELLUMIO_TEST_DICTATION_SAVE_DELAY_MS");
    return value ? std::strtol(value, nullptr, 10) : 0L;
  }();
  if (held_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(held_ms));
}

// The dictation's work on the pool that has not finished: its transcription, then its saves. The
// program ends without joining pool tasks, so a dictation stopped just before the user quits was
// thrown away unsaved while it was transcribed, and a save posted just before was cut off
// half-way: the exit waits for them, bounded.
struct PendingSaves {
  // Guards running, which pool threads and the exiting thread both use.
  std::mutex m;
  // Signalled after each finished piece of work; the waiter checks for itself whether the count
  // has reached zero.
  std::condition_variable done;
  size_t running = 0;  // guarded by m

  // Posts `task` to `app`'s pool, counted until it has run.
  static void post(app::App& app, const std::shared_ptr<PendingSaves>& saves,
                   std::function<void()> task) {
    {
      // Counted before posting: a pool thread could otherwise finish the task first and take the
      // unsigned count below zero, and an exit in between would see nothing to wait for.
      std::lock_guard lock(saves->m);
      ++saves->running;
    }
    // The closure holds its own reference to the counter, so finished() has a live object to work
    // on however late the task runs.
    const bool posted = app.pool().post([saves, task = std::move(task)] {
      task();
      saves->finished();
    });
    // A refused task never runs and so never calls finished(); its count is given back here, or
    // the exit would wait the full time for nothing.
    if (!posted) saves->finished();
  }
  void finished() {
    {
      // The lock ends with this block, before the notification, so a woken waiter does not run
      // straight into a held mutex.
      std::lock_guard lock(m);
      --running;
    }
    done.notify_all();
  }
  void wait_at_exit() {
    // wait_for lets go of the lock while it sleeps, which is what allows finished() to lower the
    // count, and holds it again on return, so the warning reads running under the mutex. With
    // nothing pending the predicate is true at once and there is no wait; after a timeout the exit
    // goes ahead regardless.
    std::unique_lock lock(m);
    if (!done.wait_for(lock, kSaveExitWait, [&] { return running == 0; }))
      log::warn(kTarget, "[dictation] exiting with {} transcription(s) or save(s) unfinished",
                running);
  }
  // Counted until the returned handle's last copy goes.
  static std::shared_ptr<void> hold(const std::shared_ptr<PendingSaves>& saves) {
    {
      std::lock_guard lock(saves->m);
      ++saves->running;
    }
    // One Held stands for one count. It cannot be copied, so the count is given back exactly once;
    // copies of the returned pointer share the same Held.
    struct Held {
      explicit Held(std::shared_ptr<PendingSaves> s) : saves(std::move(s)) {}
      Held(const Held&) = delete;
      Held& operator=(const Held&) = delete;
      ~Held() { saves->finished(); }
      std::shared_ptr<PendingSaves> saves;
    };
    // The shared_ptr<void> still destroys a Held, because the deleter is fixed when the object is
    // made.
    return std::make_shared<Held>(saves);
  }
};

// The program's one count of unfinished dictation work, made (with its exit wait) on first use.
std::shared_ptr<PendingSaves> pending_saves(app::App& app) {
  // Makes the lookup and the creation one step. Without it two dictations starting together could
  // each make a counter and register an exit wait, and work would be split between them.
  static std::mutex made_m;
  std::lock_guard made(made_m);
  if (auto found = app.try_get<PendingSaves>()) return found;
  auto saves = std::make_shared<PendingSaves>();
  app.manage(saves);
  // The exit callback holds only a weak reference, so it does not keep the counter alive; if the
  // counter is already gone there is nothing to wait for.
  app.on_exit([weak = std::weak_ptr(saves)] {
    if (auto held = weak.lock()) held->wait_at_exit();
  });
  return saves;
}

// The streamed template rewrite: the route's template over `text` with the theme's
// voice-and-tone block, each piece of the reply handed to `on_chunk`.
Result<std::string> stream_dictation_rewrite(app::App& app, const settings::AppSettings& settings,
                                             const std::string& text, const DictationRoute& route,
                                             const PolishChunk& on_chunk) {
  // The template root is resolved through the meetings database, so without one the rewrite fails
  // before any model call.
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) return fail("MeetingDatabase not available for template-based dictation processing");
  const llm::UserRootResolver root = database_root(*db);
  llm::ProcessingRequest request;
  request.session_id = "dictation";
  request.kind = llm::ProcessingKind::templated(route.template_id.value_or(""));
  request.text = text;
  if (route.theme_id) request.system_suffix = voice_tone_instruction(root, *route.theme_id);
  // The lambda refers to the caller's on_chunk, which is only good until this function returns, so
  // pieces must be delivered during the call.
  auto streamed = llm::process_with_template_streaming(
      [&](std::string_view delta) { on_chunk(delta); }, root, request, settings);
  if (!streamed) return fail(Error(llm::describe(streamed.error())));
  return std::move(*streamed);
}

}  // namespace

// Take the hold before the dictation's task is queued. The first call also creates the counter and
// registers its exit wait.
std::shared_ptr<void> hold_exit_for_dictation(app::App& app) {
  return PendingSaves::hold(pending_saves(app));
}

std::shared_ptr<const DictationPipelineServices> dictation_pipeline_services(
    app::App& app, std::shared_ptr<managers::AudioRecordingManager> recording,
    std::shared_ptr<managers::TranscriptionManager> transcription,
    std::shared_ptr<managers::HistoryManager> history) {
  auto s = std::make_shared<DictationPipelineServices>();
  // Captured by the hooks below and by the queued paste. It does not extend the app's life, so the
  // app must outlive them all.
  app::App* a = &app;
  // Fetches the settings anew at each call rather than fixing them when the hooks are built.
  s->settings = [] { return settings::get_settings(); };

  // With no recorder these three hooks stay unset, so the pipeline must test a hook before calling
  // it.
  if (recording) {
    s->stop_recording = [recording](const std::string& binding_id) {
      return recording->stop_recording(binding_id);
    };
    // Does nothing without an audio host. The boost state may be null; the temporary shared
    // pointer keeps it alive until the call returns.
    s->restore_input_volume = [recording, a] {
      if (auto host = recording->host()) {
        audio::restore_input_volume_after_dictation(
            **host, a->try_get<audio::DictationVolumeBoost>().get());
      }
    };
    s->remove_sample_tap = [recording] { recording->set_live_sink(std::nullopt); };
  }
  // Looked up once, while the hooks are built; the captured pointer then keeps the slot alive.
  if (auto slot = app.try_get<dictation::StreamingDictationSlot>()) {
    s->finish_streaming_preview = [slot] { return finish_streaming_dictation(*slot); };
  }

  s->transcribe = [a, transcription](const settings::AppSettings& settings,
                                     std::vector<float> samples) {
    return transcribe_dictation_samples(*a, settings, transcription, std::move(samples));
  };
  s->convert_script = [](std::string text, std::string_view language) {
    return convert_chinese_script(std::move(text), language);
  };

  s->route = [](const settings::AppSettings& settings, const std::optional<std::string>& app_id,
                const std::optional<std::string>& domain) {
    return route_dictation(settings, app_id, domain);
  };
  s->detect_action = [](const std::string& transcript, const std::vector<std::string>& words) {
    return detect_action_command(transcript, words);
  };
  s->run_action = [a](const settings::AppSettings& settings, const ActionCommand& command,
                      const DictationRoute& route) {
    return run_action_instruction(*a, settings, command, route);
  };
  s->rewrite = [a](const settings::AppSettings& settings, const std::string& text,
                   const DictationRoute& route) {
    return process_dictation_with_template(*a, settings, text, route.template_id, route.theme_id);
  };
  // Unlike rewrite, which hands back the text in one go, this passes on pieces as they arrive and
  // then returns the whole result.
  s->polish_stream = [a](const settings::AppSettings& settings, const std::string& text,
                         const DictationRoute& route, const PolishChunk& on_chunk) {
    return stream_dictation_rewrite(*a, settings, text, route, on_chunk);
  };
  s->polish_event = [a](const std::string& raw, const std::string& polished, bool done) {
    stream_dictation_polish(*a, {raw, polished, done});
  };
  // Emitting gives no result to pass on, so the hook reports success each time.
  s->emit_route_applied = [a](const DictationRoute& route) -> Status {
    emit_route_applied(*a, route);
    return {};
  };
  s->emit_transcription_error = [a](const std::string& message) {
    a->emit("transcription-error", nlohmann::json(message));
  };
  s->track = [a](std::string_view name, nlohmann::json properties) {
    telemetry::track_app_event(*a, name, std::move(properties));
  };

  auto meetings = app.try_get<db::MeetingDatabase>();
  auto saves = pending_saves(app);
  if (history) {
    // Runs on the pool, so the pipeline does not wait for the disk. Everything the save needs is
    // moved or shared into the closure, since the pipeline's own copies may be gone by then.
    s->save_history = [a, saves, history, meetings](
                          std::vector<float> samples, std::string transcript,
                          std::optional<std::string> post_processed,
                          std::optional<std::string> prompt,
                          std::optional<managers::DictationSessionInput> session) {
      PendingSaves::post(
          *a, saves,
          [history, meetings, samples = std::move(samples), transcript = std::move(transcript),
           post_processed = std::move(post_processed), prompt = std::move(prompt),
           session = std::move(session)]() mutable {
            // The history entry is saved first because its file name goes into the session row.
            auto saved = history->save_transcription(samples, transcript, std::move(post_processed),
                                                     std::move(prompt));
            if (!saved)
              log::error(kTarget, "Failed to save transcription to history: {}", saved.error());
            // A failed history save does not stop the session row, which is then written without
            // the new file name. With no session or no meetings database, only the history entry
            // is saved.
            if (!session || !meetings) return;
            if (saved) session->history_file_name = *saved;
            test_hold_before_session_save();
            managers::save_dictation_session(*meetings, *session);
          });
    };
    s->save_failed_audio = [a, saves, history](std::vector<float> samples, std::string error) {
      PendingSaves::post(*a, saves,
                         [history, samples = std::move(samples), error = std::move(error)] {
                           save_failed_dictation_audio(*history, samples, error);
                         });
    };
  }
  if (meetings) {
    // Writes a session row on its own, so it depends on the meetings database and not on the
    // history manager.
    s->save_session = [a, saves, meetings](managers::DictationSessionInput in) {
      PendingSaves::post(*a, saves, [meetings, in = std::move(in)] {
        test_hold_before_session_save();
        managers::save_dictation_session(*meetings, in);
      });
    };
  }

  s->schedule_paste = [a](std::string text) -> Status {
    // Taken before posting, so the paste knows when it was asked for, not when the posted closure
    // got its turn.
    const auto requested = SystemClock::instance().monotonic_now();
    // The closure moves the text out when it runs, hence mutable, and so it is good for a single
    // run.
    return clipboard::post_paste(*a, [a, text = std::move(text), requested]() mutable {
      clipboard::paste_transcription(*a, std::move(text), requested);
    });
  };
  // The result is dropped on purpose: a failed emit does not reach the pipeline.
  s->quick_ask_transcript = [a](const std::string& text) {
    (void)clipboard::emit_quick_ask_transcript(*a, text);
  };
  s->show_overlay = [a](std::string_view state) { tray::show_recording_overlay(*a, state); };
  s->set_overlay_expanded = [a](bool expanded) {
    tray::set_recording_overlay_expanded(*a, expanded);
  };
  s->hide_overlay = [a] { tray::hide_recording_overlay(*a); };
  s->recompute_state = [a] { tray::recompute_state(*a); };
  // A plain pointer into the app, valid only while the app lives.
  s->pool = &app.pool();
  // Returned as pointer to const: the set of hooks is fixed from here on.
  return s;
}

}  // namespace vellumio::actions
