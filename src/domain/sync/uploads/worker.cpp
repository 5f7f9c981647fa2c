/*
 * Stores queued files as S3 objects, one job at a time on the calling thread. sync_queue_worker
 * picks the `handle` overload by job type: a meeting file is read into memory, uploaded and
 * recorded in the sync state before its completed event, while a media file is passed to the
 * client by path and raises an event only on failure. Both paths share with_retries, so the waits
 * of a failing job also hold up the jobs queued behind it.
 */
#include "sync/uploads/worker.h"

#include <array>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>

#include "sync/s3_client/s3_client.h"
#include "util/events.h"
#include "util/file.h"
#include "util/json.h"
#include "util/log.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/frontmatter.h"
#include "vault/sync_state.h"

namespace vellumio::sync {

namespace fs = std::filesystem;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::sync::sync_queue"};
// The length of this array is also the number of attempts: a fourth wait would bring a fourth
// upload.
constexpr std::array<std::chrono::seconds, 3> kRetryWaits{
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};

std::string object_key(std::string_view sync_id, std::string_view file_name) {
  return fmt::format("meetings/{}/{}", sync_id, file_name);
}

Error read_failure(const fs::path& path, const Error& cause) {
  return Error(fmt::format("Failed to read file {}: {}", path.string(), cause.message()));
}

// Three attempts of `attempt`, each failure logged and followed by its wait.
Result<std::string> with_retries(std::string_view key,
                                 const std::function<Result<std::string>()>& attempt,
                                 const RetrySleep& sleep) {
  std::optional<Error> latest;
  for (size_t n = 0; n < kRetryWaits.size(); ++n) {
    auto etag = attempt();
    if (etag) return etag;
    log::warn(kTarget, "Sync: upload attempt {} failed for {}: {}", n + 1, key,
              etag.error().message());
    // Only the most recent error is kept for the caller; the earlier ones survive in the log
    // alone.
    latest = std::move(etag.error());
    if (sleep) {
      sleep(kRetryWaits[n]);
    } else {
      std::this_thread::sleep_for(kRetryWaits[n]);
    }
  }
  // `latest` is set here because the loop runs at least once and each pass either returns or
  // stores an error.
  return fail(std::move(*latest));
}

Result<std::string> read_whole(const fs::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return fail(read_failure(path, opened.error()));
  // Closes the descriptor on both ways out below, whether the read succeeds or fails.
  FileCloser closer(opened->fd);
  auto bytes = read_opened_file(*opened, path);
  if (!bytes) return fail(read_failure(path, bytes.error()));
  return bytes;
}

// Events are best effort: without a sink nothing is sent, and a failed emit is ignored so that it
// cannot turn a finished upload into a failed one.
void emit(EventSink* events, std::string_view name, const json::OrderedJson& payload) {
  if (events) (void)emit_event(*events, name, json::dump(payload));
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SyncIdEvent);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SyncError);

void report_failure(EventSink* events, std::string_view sync_id, const Error& error) {
  emit(events, kSyncErrorEvent,
       wire::to_ordered_json(SyncError{std::string(sync_id), error.message()}));
}

json::OrderedJson sync_id_payload(std::string_view sync_id) {
  return wire::to_ordered_json(SyncIdEvent{std::string(sync_id)});
}

// What the pull pass needs to know the uploaded copy as its own: without this entry it would
// take every meeting this machine uploaded for a new remote one and download it again.
void record_upload(const UploadWorker& worker, const UploadMeeting& job, std::string_view bytes,
                   std::string etag) {
  if (!worker.cache_root) return;
  vault::FileState state;
  state.session_id = job.session_id;
  const Clock& clock = worker.clock ? *worker.clock : SystemClock::instance();
  state.last_synced_at = time::format_rfc3339_utc_offset(clock.wall_now());
  // The timestamp comes from the uploaded bytes, not from a second read of the file, so the entry
  // describes the stored copy even if the file has changed since. Without parsable frontmatter or
  // a scalar `modified_at`, the field keeps its default.
  if (auto doc = vault::parse_frontmatter(bytes)) {
    if (const yaml::Node* modified = doc->get("modified_at"); modified && modified->is_scalar())
      state.local_modified_at = modified->text();
  }
  state.remote_etag = std::move(etag);
  // A state that cannot be saved is only logged: the object is already stored, so the job still
  // ends with its completed event.
  if (Status saved = vault::save_sync_state(*worker.cache_root, job.sync_id, state); !saved) {
    log::warn(kTarget, "Sync: failed to record sync state for {}: {}", job.sync_id,
              saved.error().message());
  }
}

void handle(const UploadWorker& worker, const UploadMeeting& job) {
  EventSink* events = worker.events.get();
  // Sent before the file is read, so an unreadable file shows up as a started event followed by an
  // error event.
  emit(events, kUploadStartedEvent, sync_id_payload(job.sync_id));
  const std::string key = object_key(job.sync_id, "meeting.md");
  // The lambda gives VL_TRY a Result to return from, since `handle` itself returns void; a failed
  // read and a failed upload both land in `etag` and share the error branch below.
  Result<std::string> etag = [&]() -> Result<std::string> {
    // Read once, outside the retries: each attempt sends the same content, and record_upload
    // parses that content too.
    std::string bytes = VL_TRY(read_whole(job.path));
    std::string tag = VL_TRY(with_retries(
        key, [&] { return worker.client->put_object(key, bytes, "text/markdown"); }, worker.sleep));
    log::info(kTarget, "Sync: uploaded {}/meeting.md", job.sync_id);
    record_upload(worker, job, bytes, tag);
    return tag;
  }();
  if (!etag) {
    log::error(kTarget, "Sync: upload failed for {}: {}", job.sync_id, etag.error().message());
    report_failure(events, job.sync_id, etag.error());
    return;
  }
  emit(events, kUploadCompletedEvent, sync_id_payload(job.sync_id));
}

void handle(const UploadWorker& worker, const UploadMedia& job) {
  auto etag =
      upload_media_with_retries(*worker.client, job.sync_id, job.path, job.file_name, worker.sleep);
  if (!etag) {
    log::error(kTarget, "Sync: audio upload failed for {}/{}: {}", job.sync_id, job.file_name,
               etag.error().message());
    report_failure(worker.events.get(), job.sync_id, etag.error());
    return;
  }
  log::info(kTarget, "Sync: uploaded {}/{}", job.sync_id, job.file_name);
}

}  // namespace

std::string_view media_content_type(std::string_view file_name) {
  return file_name.ends_with(".mp4") ? "video/mp4" : "audio/wav";
}

Result<std::string> upload_with_retries(const S3Client& client, std::string_view sync_id,
                                        const fs::path& path, std::string_view file_name,
                                        std::string_view content_type, const RetrySleep& sleep) {
  std::string bytes = VL_TRY(read_whole(path));
  const std::string key = object_key(sync_id, file_name);
  return with_retries(
      key, [&] { return client.put_object(key, bytes, content_type); }, sleep);
}

Result<std::string> upload_media_with_retries(const S3Client& client, std::string_view sync_id,
                                              const fs::path& path, std::string_view file_name,
                                              const RetrySleep& sleep) {
  {
    // Probes the file before the first attempt, so one that cannot be opened fails at once instead
    // of after three attempts and 1 + 2 + 4 = 7 seconds of waiting. The descriptor is closed at
    // the end of this block, as the client is given the path.
    auto opened = open_regular_file(path);
    if (!opened) return fail(read_failure(path, opened.error()));
    FileCloser closer(opened->fd);
  }
  const std::string key = object_key(sync_id, file_name);
  const std::string_view type = media_content_type(file_name);
  return with_retries(
      key, [&] { return client.upload_file(key, path, type); }, sleep);
}

void sync_queue_worker(Receiver<SyncJob> jobs, const UploadWorker& worker) {
  while (auto job = jobs.recv()) {
    std::visit([&](const auto& j) { handle(worker, j); }, *job);
  }
}

// Takes both arguments by value so that the thread owns them: the worker's shared pointers keep
// the client and event sink alive for as long as the queue is being drained.
void run_sync_queue_thread(Receiver<SyncJob> jobs, UploadWorker worker) {
  sync_queue_worker(std::move(jobs), worker);
}

}  // namespace vellumio::sync
