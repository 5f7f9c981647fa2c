#include "startup/core_state.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <variant>

#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "audio/audio_feedback/feedback_sound_path.h"
#include "auth/account.h"
#include "auth/service.h"
#include "autorecord/start/start.h"
#include "db/damaged.h"
#include "integrations/service.h"
#include "managers/audio.h"
#include "managers/history/history.h"
#include "managers/meeting_session/meeting_session.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/models/model.h"
#include "managers/post_process/session_post_process.h"
#include "managers/transcription/dictation_runtime.h"
#include "managers/transcription/transcription_manager.h"
#include "meeting_start/live_summary_services.h"
#include "migrations/sessions_from_vault.h"
#include "platform/audio_host/audio_host.h"
#include "platform/resource_dir.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "speech/vad.h"
#include "startup/session_reconcile.h"
#include "startup/start_notices.h"
#include "startup/temp_sweep.h"
#include "stt/cloud/cloud_common.h"
#include "stt/cloud/deepgram.h"
#include "stt/cloud/groq.h"
#include "stt/cloud/openai_stt.h"
#include "stt/cloud/vellumio_cloud.h"
#include "stt/local.h"
#include "stt/router.h"
#include "stt/session/session_service.h"
#include "tray/overlay.h"
#include "tray/tray.h"
#include "util/http/http.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::startup {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib"};

void step(const CoreStateFactories& f, std::string_view name) {
  if (f.journal) f.journal(name);
}

// "Failed to initialize <what>: <cause>" for a fatal step.
template <class T>
Result<T> fatal(Result<T> r, std::string_view what) {
  if (!r) return fail(std::move(r.error()).prefixed("Failed to initialize {}", what));
  return r;
}

// The host the environment names (a file-backed one under tests), shared.
Result<std::shared_ptr<platform::AudioHost>> shared_audio_host_from_env() {
  return std::shared_ptr<platform::AudioHost>(VL_TRY(platform::make_audio_host_from_env()));
}

}  // namespace

Result<CoreState> initialize_core_state(const CoreStateFactories& f) {
  CoreState s;

  step(f, "settings");
  const bool always_on = f.always_on_microphone();

  // A microphone that cannot open (unplugged, denied) must not keep the program from starting:
  // the manager stays with its stream closed and the next dictation reports the device error.
  step(f, "recording_manager");
  s.recording = f.recording_manager(always_on);
  if (always_on) {
    if (auto r = f.open_microphone(*s.recording); !r) {
      log::error(kTarget, "Failed to initialize recording manager: {}", r.error());
    }
  }

  step(f, "model_manager");
  s.models = VL_TRY(fatal(f.model_manager(), "model manager"));
  s.models->resume_pending_downloads();

  step(f, "transcription_manager");
  s.transcription = VL_TRY(fatal(f.transcription_manager(s.models), "transcription manager"));

  step(f, "history_manager");
  s.history = VL_TRY(fatal(f.history_manager(), "history manager"));

  step(f, "meeting_database");
  auto db = f.meeting_database();
  if (!db) {
    Error e = db::to_error(db.error());
    if (std::holds_alternative<db::DatabaseTooNew>(db.error())) {
      log::error(kTarget, "Meeting database is newer than this build: {}", e.message());
      tray::print_startup_error(e.message());
      if (f.tell_fatal) f.tell_fatal(e.message());
      f.exit(1);
      return fail(std::move(e));
    }
    return fail(std::move(e).prefixed("Failed to initialize meeting database"));
  }
  s.meetings = std::make_shared<db::MeetingDatabase>(std::move(*db));

  // The repairs and migrations run before the session threads exist, so no recording or
  // post-processing can touch a session meanwhile. None of them stops start-up.
  step(f, "reconcile_sessions");
  if (auto r = f.reconcile_sessions(*s.meetings); !r) {
    log::error(kTarget, "Startup session reconciliation failed: {}", r.error());
  }
  step(f, "migrate_prompts");
  f.migrate_prompts();
  step(f, "migrate_markdown");
  MarkdownMigrationTotals totals = f.migrate_markdown(*s.meetings);
  if (totals.migrated > 0 || totals.failed > 0) {
    log::info(kTarget, "Markdown migration: {} sessions migrated, {} failed", totals.migrated,
              totals.failed);
  }

  step(f, "dictation_runtime");
  s.dictation_runtime = std::make_shared<managers::DictationRuntime>(s.meetings);
  step(f, "session_runtime_states");
  s.runtime_states = std::make_shared<managers::SessionRuntimeStates>();
  step(f, "local_provider");
  s.local_provider = std::make_shared<stt::LocalBatchProvider>(s.transcription);

  step(f, "stt_router");
  const stt::CloudServices services = f.cloud_services ? *f.cloud_services : stt::CloudServices{};
  s.router = stt::make_session_router(
      s.local_provider,
      stt::SessionCloudProviders{std::make_shared<stt::DeepgramProvider>(services),
                                 std::make_shared<stt::DeepgramProvider>(services),
                                 std::make_shared<stt::OpenAiSttProvider>(services),
                                 std::make_shared<stt::GroqProvider>(services),
                                 std::make_shared<stt::VellumioCloudProvider>(services)});

  step(f, "session_transcription");
  s.transcription_service = std::make_shared<stt::SessionTranscriptionService>();
  s.transcription_service->database = *s.meetings;
  s.transcription_service->router = s.router;
  s.transcription_service->settings = [] { return settings::get_settings(); };

  step(f, "session_manager");
  managers::SessionThreadInputs session_inputs{s.meetings, s.runtime_states, s.transcription,
                                               s.transcription_service};
  session_inputs.post_processor =
      managers::post_processor_for(session_inputs, shared_audio_host_from_env);
  s.session_manager =
      VL_TRY(fatal(f.session_manager(std::move(session_inputs)), "session manager"));

  // No file, no entry, an unreadable record or no stored tokens all mean signed out.
  step(f, "auth_service");
  std::shared_ptr<auth::AuthStore> store = f.auth_store ? f.auth_store() : nullptr;
  std::optional<auth::AuthSession> stored =
      store ? store->load_stored_session() : std::optional<auth::AuthSession>();
  auto client = VL_TRY(f.auth_http_client());
  s.auth = std::make_shared<auth::AuthService>(f.emit, std::move(store), std::move(stored),
                                               std::move(client));

  step(f, "integrations_service");
  s.integrations = f.integrations_service();
  return s;
}

namespace {

// The session-manager thread's reach into the rest of the program. The dictation
// coordinator's two busy flags join the microphone manager's recording flag once the
// coordinator exists.
managers::SessionLoopServices session_loop_services(
    app::App& app, const std::shared_ptr<db::MeetingDatabase>& meetings) {
  managers::SessionLoopServices s;
  s.app = &app;
  s.recompute_tray = [&app] { tray::recompute_state(app); };
  s.emit_mic_level = [&app](float level) { tray::emit_mic_level(app, {level}); };
  s.dictation_busy = [&app] {
    auto recording = app.try_get<managers::AudioRecordingManager>();
    return recording && recording->is_recording();
  };
  s.audio_host = shared_audio_host_from_env;
  // Only the headless shell has a call detector (its {"call":…} lines).
  s.call_detector = app.try_get<managers::CallDetector>();
  s.autorecord_start = [&app](autorecord::CardPayload card) {
    app.pool().post(
        [&app, card = std::move(card)] { autorecord::autorecord_preflight_start(app, card); });
  };
  auto session = managers::meeting_session_services(app, s.audio_host);
  if (meetings) {
    session.live_summary = [&app, db = *meetings](const llm::LiveSummaryInputs& inputs) {
      llm::live_summary_loop(meeting_start::live_summary_services(app, db), inputs);
    };
  }
  s.lifecycle = std::make_shared<managers::MeetingSessionCode>(
      std::make_shared<const managers::MeetingSessionServices>(std::move(session)));
  return s;
}

}  // namespace

namespace {

// Tells the front-end once that a database was set aside at this start, and where its copy is.
void announce_set_aside(app::App& app, std::string_view database, const db::SetAsideDatabase& moved,
                        std::optional<size_t> meetings_rebuilt,
                        const std::vector<std::string>& recordings_listed = {}) {
  db::DatabaseSetAside payload{moved.cause,         std::string(database), std::nullopt,
                               moved.file.string(), std::nullopt,          moved.moved_to.string()};
  if (meetings_rebuilt) payload.meetingsRebuilt = *meetings_rebuilt;
  if (database == "history") payload.recordingsListed = recordings_listed;
  announce_start_notice(app, "database-set-aside", nlohmann::json(payload));
  // Said where the user looks too, not only to pages that may not be open yet.
  app::Notification notice;
  if (database == "history") {
    notice.title = "Dictation history could not be read";
    notice.body = recordings_listed.empty()
                      ? fmt::format("It was set aside as {} and begun anew.",
                                    moved.moved_to.filename().string())
                      : fmt::format(
                            "It was set aside as {} and begun anew. {} recording(s) are listed "
                            "again in the dictation history, to play, transcribe again or delete.",
                            moved.moved_to.filename().string(), recordings_listed.size());
  } else {
    notice.title = "Meetings database could not be read";
    notice.body =
        fmt::format("It was set aside as {}; your meetings are listed again from the vault.",
                    moved.moved_to.filename().string());
  }
  if (auto shown = app.shell().notify(notice); !shown)
    log::warn(kTarget, "[startup] the notice about {} could not be shown: {}", moved.file.string(),
              shown.error().message());
}

}  // namespace

CoreStateFactories real_core_state_factories(app::App& app) {
  CoreStateFactories f;
  f.always_on_microphone = [] { return settings::get_settings().always_on_microphone; };
  f.recording_manager = [&app](bool always_on) {
    managers::AudioManagerDeps deps;
    deps.host = platform::make_audio_host_from_env;
    deps.settings = [] { return settings::get_settings(); };
    deps.vad_model = [] { return platform::resource_path("models/silero_vad_v4.onnx"); };
    deps.detector = [](const std::filesystem::path& model)
        -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
      auto silero = VL_TRY(speech::SileroVad::create(model, 0.3f));
      return std::make_unique<speech::SmoothedVad>(std::move(silero), 15, 15, 2);
    };
    deps.levels = [&app](const std::vector<float>& levels) { tray::emit_mic_level(app, levels); };
    deps.start_sound = [](const settings::AppSettings& s) -> std::optional<std::filesystem::path> {
      auto path = audio::audio_feedback::resolve_feedback_sound_path(s.sound_theme, false);
      if (!path) return std::nullopt;  // no sound, silently
      return *path;
    };
    return std::make_shared<managers::AudioRecordingManager>(always_on, std::move(deps));
  };
  f.open_microphone = [](managers::AudioRecordingManager& m) {
    return m.start_microphone_stream();
  };
  f.model_manager = [&app]() -> Result<std::shared_ptr<managers::ModelManager>> {
    auto models = VL_TRY(managers::ModelManager::create(portable::resolve_app_data_dir()));
    models->set_event_sink(std::make_shared<app::AppEventSink>(app));
    models->set_task_spawner(
        [&app](std::function<void()> task) { app.pool().post(std::move(task)); });
    // Downloads still running when the program ends keep their partial file and intent, so the
    // next start resumes them; stopping them lets the worker pool finish.
    app.on_exit([weak = std::weak_ptr<managers::ModelManager>(models)] {
      if (auto m = weak.lock()) m->cancel_all_downloads();
    });
    return models;
  };
  f.transcription_manager = [&app](std::shared_ptr<managers::ModelManager> models) {
    return managers::TranscriptionManager::create(std::make_shared<app::AppEventSink>(app),
                                                  std::move(models));
  };
  // A damaged dictation history is set aside and begun anew: the history alone must never keep
  // the user from the meetings.
  f.history_manager = [&app]() -> Result<std::shared_ptr<managers::HistoryManager>> {
    std::optional<db::SetAsideDatabase> moved;
    if (auto root = portable::user_scope_dir()) {
      // The program always writes its schema into the file it makes, so an empty one is a
      // history that was lost (a crash or a full disk), not a new one.
      moved = VL_TRY(
          db::set_aside_if_damaged(*root / managers::kHistoryDbFileName, [] { return true; }));
    }
    auto history = VL_TRY(managers::HistoryManager::create(
        managers::HistoryDeps{portable::user_scope_dir,
                              [] { return settings::get_settings(); },
                              [&app] { app.emit("history-updated", nlohmann::json()); },
                              {}}));
    if (moved) {
      // The recordings stay; each gets an entry again so that the user can find it.
      std::vector<std::string> listed;
      if (auto r = history->list_unlisted_recordings()) {
        listed = std::move(*r);
      } else {
        log::warn(kTarget, "Recordings without a history entry could not be listed: {}",
                  r.error().message());
      }
      announce_set_aside(app, "history", *moved, std::nullopt, listed);
    }
    return history;
  };
  // A damaged meetings database is set aside and made anew, its rows rebuilt from the vault's
  // meeting files: stopping here would lock the user out of meetings that are safe on disk. An
  // empty file counts as damaged when the vault holds meetings (SQLite would take it as new).
  f.meeting_database = [&app]() -> std::expected<db::MeetingDatabase, db::InitError> {
    std::optional<db::SetAsideDatabase> moved;
    auto root = portable::user_scope_dir();
    // A vault copied or restored without its database: the file is missing, not damaged, and
    // the meetings in the vault get their rows from their meeting files all the same.
    bool missing = false;
    if (root) {
      std::error_code ec;
      missing = !std::filesystem::exists(*root / db::kMeetingsDbFileName, ec) && !ec;
    }
    if (root) {
      // Walks the vault, so only for an empty file: never at an ordinary start.
      auto has_meetings = [&] { return migrations::vault_has_meetings(*root); };
      auto checked = db::set_aside_if_damaged(*root / db::kMeetingsDbFileName, has_meetings);
      if (!checked) return std::unexpected<db::InitError>(std::move(checked.error()));
      moved = std::move(*checked);
    }
    auto opened = db::MeetingDatabase::init();
    if (opened && moved && root) {
      auto counts = migrations::rebuild_sessions_from_vault(*root, *opened);
      log::warn(kTarget, "Meetings listed again from the vault: {} ({} skipped)", counts.rebuilt,
                counts.skipped);
      announce_set_aside(app, "meetings", *moved, counts.rebuilt);
    } else if (opened && missing && root && migrations::vault_has_meetings(*root)) {
      auto counts = migrations::rebuild_sessions_from_vault(*root, *opened);
      log::warn(kTarget,
                "No meetings database was found beside a vault that holds meetings; listed "
                "{} again from their meeting files ({} skipped)",
                counts.rebuilt, counts.skipped);
    }
    return opened;
  };
  f.reconcile_sessions = [](const db::MeetingDatabase& db) {
    // What a run that ended mid-session left in the temporary folder goes with its sessions.
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    const auto started = std::filesystem::file_time_type::clock::now();
    if (!ec) sweep_stale_temp_files(temp, started);
    // And in the meeting folders: nothing records or post-processes yet, so no step owns them.
    sweep_meeting_folder_temporaries(db, started);
    return reconcile_orphaned_sessions(db);
  };
  f.migrate_prompts = [] { migrate_legacy_prompts(portable::user_scope_dir); };
  f.migrate_markdown = [](const db::MeetingDatabase& db) {
    return migrate_sessions_to_markdown(portable::user_scope_dir, db);
  };
  f.cloud_services = std::make_shared<const stt::CloudServices>(stt::CloudServices{
      [] { return settings::get_settings(); }, [&app] { return app.try_get<auth::Account>(); }});
  f.session_manager = [&app](managers::SessionThreadInputs inputs) {
    auto services = session_loop_services(app, inputs.meetings);
    return managers::start_session_manager(portable::user_scope_dir, std::move(inputs),
                                           managers::spawn_named_thread, std::move(services));
  };
  f.auth_store = [] { return auth::AuthStore::open_default(); };
  // Building a client cannot fail here; the factory keeps the step's fatal branch in one place
  // for a client that one day can.
  f.auth_http_client = []() -> Result<std::shared_ptr<http::Client>> {
    return auth::make_refresh_client();
  };
  f.emit = [&app](std::string_view event, std::string_view payload) {
    app.emit_json(event, payload);
  };
  f.integrations_service = [&app] {
    return std::make_shared<integrations::IntegrationsService>(app);
  };
  f.exit = [](int status) { end_start_up(status); };
  f.tell_fatal = [&app](std::string_view message) {
    tell_start_failure(app, std::string(message));
  };
  return f;
}

void tell_start_failure(app::App& app, std::string body) {
  app::Notification notice;
  notice.title = "Vellumio could not start";
  notice.body = std::move(body);
  if (auto shown = app.shell().notify(notice); !shown)
    log::warn(kTarget, "[startup] the start failure notice could not be shown: {}",
              shown.error().message());
}

void end_start_up(int status) {
  settings::flush_secrets_at_exit();
  settings::KvStore::save_all();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace vellumio::startup
