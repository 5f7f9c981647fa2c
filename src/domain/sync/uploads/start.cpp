/*
 * Connects the upload worker to the service and gives it its first jobs. start_sync_service moves
 * the receiving end of a new channel to a detached thread and puts the sending end in the
 * SyncService; backfill_meetings then walks the meetings database and sends through that same
 * sender. The sender and the running flag must both be set before the backfill, which sends
 * nothing for a service that is not running. Jobs carry the id made by sync_id, while database and
 * folder lookups use the session's own id.
 */
#include "sync/uploads/start.h"

#include <thread>

#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "sync/s3_client/s3_client.h"
#include "sync/service.h"
#include "util/log.h"

namespace vellumio::sync {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::sync::sync_service"};
// The listing's cap: every meeting a user plausibly has.
constexpr int64_t kBackfillLimit = 100'000;

// The media of a session that exist on disk, in upload order.
std::vector<UploadMedia> media_jobs(const db::MeetingDatabase& meetings,
                                    const std::string& session_id, const std::string& id_in_store) {
  std::vector<UploadMedia> out;
  auto row = meetings.get_session(session_id);
  if (!row || !*row) return out;
  const db::MeetingSession& s = **row;
  const std::pair<const std::optional<std::string>*, const char*> media[] = {
      {&s.mic_audio_path, "mic.wav"},
      {&s.system_audio_path, "system.wav"},
      {&s.audio_path, "mixed.wav"}};
  for (const auto& [stored, name] : media) {
    // `stored` points at the session's optional field, so `*stored` asks whether a path was
    // recorded and `**stored` is its text; a session with only microphone and mixed paths gives at
    // most those two jobs, in that order.
    if (!*stored || (*stored)->empty()) continue;
    // The stored forms of this database: a bare name in the session's folder, a path relative
    // to the user's data folder, or an absolute path.
    auto path = db::session_meeting_dir(meetings, session_id, **stored);
    std::error_code ec;
    if (!path || !fs::exists(*path, ec)) continue;
    out.push_back({id_in_store, *path, name});
  }
  return out;
}

}  // namespace

size_t backfill_meetings(SyncService& service, const SyncStartDeps& deps) {
  const auto& meetings = service.meetings();
  // A null database is turned into the same error result as a failed listing, so one branch below
  // handles both.
  auto sessions = meetings ? meetings->list_meeting_sessions(kBackfillLimit)
                           : Result<std::vector<db::MeetingSession>>(fail("no meetings database"));
  if (!sessions) {
    log::warn(kTarget, "Sync: backfill skipped — failed to list meetings: {}",
              sessions.error().message());
    return 0;
  }
  size_t count = 0;
  for (const db::MeetingSession& session : *sessions) {
    auto file = db::meeting_file_path(*meetings, session.id);
    // With an error_code, exists reports a failed check as false instead of throwing, so an
    // unreadable location skips this meeting and the loop goes on.
    std::error_code ec;
    if (!file || !fs::exists(*file, ec)) continue;
    const std::string id = sync_id(session.id);
    // Asked again for each meeting, so a stop in the middle of a long backfill takes effect at the
    // next one.
    if (service.is_running()) {
      service.with_upload_sender([&](const Sender<SyncJob>& jobs) {
        if (!jobs.send(UploadMeeting{id, *file, session.id}))
          log::error(kTarget, "Failed to enqueue sync upload: Sync queue closed: channel closed");
        // An empty `sync_audio` counts as the setting being off; the meeting file has already been
        // sent by then.
        if (!deps.sync_audio || !deps.sync_audio()) return;
        for (UploadMedia& media : media_jobs(*meetings, session.id, id))
          (void)jobs.send(std::move(media));
      });
    }
    ++count;
  }
  log::info(kTarget, "Sync: backfill queued {} meeting.md upload(s)", count);
  return count;
}

void start_sync_service(SyncService& service, const SyncStartDeps& deps) {
  auto client = deps.fetch_client ? deps.fetch_client()
                                  : Result<std::shared_ptr<S3Client>>(fail("no credential source"));
  if (!client) {
    log::error(kTarget, "Sync: failed to build S3 client: {}", client.error().message());
    service.set_status(SyncState::error, client.error().message());
    return;
  }
  auto [sender, receiver] = unbounded_channel<SyncJob>();
  UploadWorker worker;
  worker.client = *client;
  worker.events = service.events();
  if (deps.user_scope_dir) {
    // A failed lookup leaves `cache_root` empty: uploads still run, but no sync state is recorded
    // for them.
    if (auto scope = deps.user_scope_dir()) worker.cache_root = *scope / "cache";
  }
  worker.sleep = deps.sleep;
  // Ends when its channel is closed and drained; nothing joins it.
  std::thread(run_sync_queue_thread, std::move(receiver), std::move(worker)).detach();
  service.set_storage_client(*client);
  service.set_upload_sender(std::move(sender));
  service.set_running(true);
  service.set_status(SyncState::idle, std::nullopt);
  backfill_meetings(service, deps);
  log::info(kTarget, "Sync: service started (upload-only; download poll disabled)");
}

}  // namespace vellumio::sync
