// The core-state step's last parts: every long-lived object registered as managed state in a
// fixed order (with the cloud services built on the way and sync started when it may run), then
// the four background tasks started without waiting.
//
// Both run on the set-up thread, once, after initialize_core_state built the managers.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "util/error.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::http {
class Client;
}

namespace vellumio::startup {

struct CoreState;

struct ManagedStateDeps {
  // Builds the connectors' HTTP client; its error's message is the context "build connector
  // http client". A failure leaves the connector service out for the run.
  std::function<Result<std::shared_ptr<http::Client>>()> connector_http_client;
  // Told each registered type's name, in registration order (tests).
  std::function<void(std::string_view type)> journal;
};

// The program's: connectors::build_connector_client (60 s overall limit), no journal.
ManagedStateDeps real_managed_state_deps();

// Registers, in this order: AudioRecordingManager, ModelManager, TranscriptionManager,
// StreamingDictationSlot (empty), DictationVolumeBoost (empty), StreamingDictationFlag (false),
// HistoryManager, AuthService, IntegrationsService, ConnectorsService (only when its client was
// built), MeetingDatabase, DictationRuntime, SessionManager, SessionTranscriptionService,
// SttRouter, SyncService, ProcessingRegistry (empty).
//
// A connector client that cannot be built is logged once at error level as "[connectors]
// service unavailable: build connector http client" and start-up goes on. SyncService is
// registered unstarted: start_sync_when_allowed starts it once the one-shot data migrations
// are done.
void register_managed_state(app::App& app, CoreState& state, const ManagedStateDeps& deps);

// Starts the registered SyncService through the start_sync_service hook when the stored
// `sync_enabled` is true and the registered AuthService is signed in. Start-up calls it after
// the one-shot data migrations: they build the sync cache files (the queue, the sync state)
// from an older version's database only while those files are missing, so a worker that wrote
// its own first would make them pass over the person's sync records for good.
void start_sync_when_allowed(app::App& app);

// Starts calendar_scheduler_loop, routine_scheduler_loop, diarization_embedding_swap and
// meeting_folders_bootstrap (hooks.h), in this order, and returns without waiting for any, but
// for the routine loop's restart repair (at most 10 s). An empty hook spawns nothing and logs
// nothing. `journal` is told each task as it is spawned.
void spawn_background_tasks(app::App& app, std::shared_ptr<db::MeetingDatabase> meetings,
                            const std::function<void(std::string_view task)>& journal = {});

}  // namespace vellumio::startup
