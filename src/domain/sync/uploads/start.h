// The start of personal sync: a storage client from fresh credentials, a new upload channel
// with its worker on a thread of its own, the status "idle", and the backfill that queues every
// meeting already on disk. Sync only uploads here; remote meetings come down through the pull
// pass the front-end asks for.
//
// Log lines go under "vellumio_app_lib::sync::sync_service".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "sync/uploads/worker.h"
#include "util/error.h"

namespace vellumio::sync {

class SyncService;

struct SyncStartDeps {
  // Blocks for the credential request; its error is shown in the status.
  std::function<Result<std::shared_ptr<S3Client>>()> fetch_client;
  // Whether a meeting's audio goes up too (the setting read once per meeting).
  std::function<bool()> sync_audio;
  // The signed-in user's data folder: its "cache" holds "sync-state.json".
  std::function<Result<std::filesystem::path>()> user_scope_dir;
  // The upload worker's retry pause (empty: the thread sleeps).
  RetrySleep sleep;
};

// SyncService::start's body. On a client that cannot be had: error log "Sync: failed to build
// S3 client: <message>" and the status "error" with the message, nothing else. Otherwise the
// client and a new sender replace the old ones (whose worker finishes what it was sent), the
// service runs, the status is "idle", the backfill queues its jobs and "Sync: service started
// (upload-only; download poll disabled)" is logged.
void start_sync_service(SyncService& service, const SyncStartDeps& deps);

// Queues, newest meeting first, each meeting file that exists ("UploadMeeting"), and with the
// audio setting on its microphone, system and mixed audio that exist ("mic.wav", "system.wav",
// "mixed.wav"); stops sending once the service stops. Logs "Sync: backfill queued <n>
// meeting.md upload(s)" and answers n.
size_t backfill_meetings(SyncService& service, const SyncStartDeps& deps);

}  // namespace vellumio::sync
