#include "startup/managed_state.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "app_handle/app.h"
#include "app_handle/app_events.h"
#include "audio/input_volume.h"
#include "auth/account.h"
#include "auth/service.h"
#include "connectors/service.h"
#include "db/meeting_database.h"
#include "dictation/streaming_state.h"
#include "integrations/service.h"
#include "managers/audio.h"
#include "managers/history/history.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/models/model.h"
#include "managers/processing_progress.h"
#include "managers/transcription/dictation_runtime.h"
#include "managers/transcription/transcription_manager.h"
#include "processing/processing.h"
#include "processing/recording_doc.h"
#include "routines/agent/agent_run.h"
#include "routines/dispatch.h"
#include "settings/store.h"
#include "startup/core_state.h"
#include "startup/hooks.h"
#include "stt/router.h"
#include "stt/session/session_service.h"
#include "sync/service.h"
#include "util/http/http.h"
#include "util/log.h"

namespace vellumio::startup {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib"};
constexpr std::chrono::seconds kRestartRepairWait{10};

// Registers `value` as the managed T and tells the journal.
template <class T>
void manage(app::App& app, const ManagedStateDeps& deps, std::string_view name,
            std::shared_ptr<T> value) {
  app.manage<T>(std::move(value));
  if (deps.journal) deps.journal(name);
}

// Sync runs only for a signed-in account that switched it on; a later sign-in may start it.
bool sync_may_start(app::App& app) {
  if (!settings::get_settings().sync_enabled) return false;
  auto auth = app.try_get<auth::AuthService>();
  return auth && auth->is_authenticated();
}

}  // namespace

ManagedStateDeps real_managed_state_deps() {
  ManagedStateDeps deps;
  deps.connector_http_client = connectors::build_connector_client;
  return deps;
}

void register_managed_state(app::App& app, CoreState& s, const ManagedStateDeps& deps) {
  manage(app, deps, "AudioRecordingManager", s.recording);
  manage(app, deps, "ModelManager", s.models);
  manage(app, deps, "TranscriptionManager", s.transcription);
  manage(app, deps, "StreamingDictationSlot",
         std::make_shared<dictation::StreamingDictationSlot>());
  auto boost = std::make_shared<audio::DictationVolumeBoost>();
  manage(app, deps, "DictationVolumeBoost", boost);
  // A quit during a dictation undoes what the dictation did to the system: the output it muted
  // sounds again and the microphone level it raised is put back. Those settings are the
  // person's, not the program's.
  app.on_exit([recording = std::weak_ptr(s.recording), boost = std::weak_ptr(boost)] {
    auto r = recording.lock();
    if (!r) return;
    r->remove_mute();
    auto b = boost.lock();
    if (!b) return;
    if (auto host = r->host()) audio::restore_input_volume_after_dictation(**host, b.get());
  });
  manage(app, deps, "StreamingDictationFlag",
         std::make_shared<dictation::StreamingDictationFlag>());
  manage(app, deps, "HistoryManager", s.history);
  manage(app, deps, "AuthService", s.auth);
  // Cloud callers that only need tokens and the device id reach the service by its interface.
  app.manage(std::static_pointer_cast<auth::Account>(s.auth));
  manage(app, deps, "IntegrationsService", s.integrations);

  // Without a client the connector users report the service's absence to their callers.
  if (auto client = deps.connector_http_client()) {
    manage(app, deps, "ConnectorsService",
           std::make_shared<connectors::ConnectorsService>(std::move(*client)));
  } else {
    log::error(kTarget, "[connectors] service unavailable: {}", client.error().message());
  }

  // Cloud sync fills the start and pull hooks; sign-in and the sync settings start the service
  // later through the same start hook.
  sync::SyncService::Starter starter;
  if (auto& start = startup_hooks().start_sync_service)
    starter = [&app, start](sync::SyncService& service) { start(app, service); };
  sync::SyncService::Puller puller;
  if (auto& pull = startup_hooks().sync_pull_pass)
    puller = [&app, pull](sync::SyncService& service) { return pull(app, service); };
  auto sync = std::make_shared<sync::SyncService>(
      std::make_shared<app::AppEventSink>(app), s.meetings, std::move(starter), std::move(puller));

  manage(app, deps, "MeetingDatabase", s.meetings);
  manage(app, deps, "DictationRuntime", s.dictation_runtime);
  manage(app, deps, "SessionManager", s.session_manager);
  // The service reaches the worker pool, the registry and the front-end through the handle.
  s.transcription_service->app = &app;
  s.transcription_service->events = std::make_shared<app::AppEventSink>(app);
  // Its task closes the stages left open after the run, as spawn_auto_processing does.
  s.transcription_service->auto_processing.run_auto_processing =
      [&app, db = *s.meetings](const std::string& id) {
        processing::run_auto_processing(app, id, db);
      };
  s.transcription_service->auto_processing.auto_process_recording =
      [&app, db = *s.meetings](const std::string& id) {
        processing::auto_process_recording(app, id, db);
      };
  manage(app, deps, "SessionTranscriptionService", s.transcription_service);
  // The router is read-only once built; it is fetched by its plain type.
  manage(app, deps, "SttRouter", std::const_pointer_cast<stt::SttRouter>(s.router));
  manage(app, deps, "SyncService", sync);
  manage(app, deps, "ProcessingRegistry",
         std::make_shared<managers::ProcessingRegistry>(std::make_shared<app::AppEventSink>(app)));
  // Fired routines run with the agent execution above the routines engine, which the engine
  // cannot name.
  app.manage(std::make_shared<routines::RoutineAgentHook>(routines::routine_agent_hook()));
}

void start_sync_when_allowed(app::App& app) {
  auto sync = app.try_get<sync::SyncService>();
  if (sync && !sync->is_running() && sync_may_start(app)) sync->start();
}

void spawn_background_tasks(app::App& app, std::shared_ptr<db::MeetingDatabase> meetings,
                            const std::function<void(std::string_view)>& journal) {
  const StartupHooks& hooks = startup_hooks();
  auto spawned = [&](std::string_view task) {
    if (journal) journal(task);
  };
  // The schedulers never end: each gets a detached thread so that no pool thread is held for
  // the whole run. The one-shot repairs run on the pool.
  if (auto loop = hooks.calendar_scheduler_loop) {
    std::thread([&app, loop] { loop(app); }).detach();
    spawned("calendar_scheduler_loop");
  }
  if (auto loop = hooks.routine_scheduler_loop) {
    // The loop first fails the runs a previous process left open. Commands are served only after
    // that repair, or a run claimed at once (a routine run by hand) would be failed as
    // interrupted. The wait is bounded so that a stuck database cannot hold start-up.
    auto repaired = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    std::future<void> done = repaired->get_future();
    std::thread([&app, loop, repaired, once] {
      loop(app, [repaired, once] { std::call_once(*once, [&] { repaired->set_value(); }); });
    }).detach();
    spawned("routine_scheduler_loop");
    if (done.wait_for(kRestartRepairWait) != std::future_status::ready)
      log::warn(kTarget, "[routines] restart repair still running; serving commands");
  }
  if (auto swap = hooks.diarization_embedding_swap) {
    app.pool().post([&app, swap] { swap(app); });
    spawned("diarization_embedding_swap");
  }
  if (auto bootstrap = hooks.meeting_folders_bootstrap) {
    app.pool().post([&app, bootstrap, meetings] { bootstrap(app, meetings); });
    spawned("meeting_folders_bootstrap");
  }
}

}  // namespace vellumio::startup
