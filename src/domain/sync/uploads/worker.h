// The upload worker of personal sync: takes SyncJobs off its channel one at a time, stores each
// file as an object under "meetings/<sync_id>/", retries a failed upload twice (waits of 1, 2
// and 4 s, the last one after the third failure too) and reports to the front-end:
// "sync-upload-started" and "sync-upload-completed" around a meeting file ({"sync_id"}), and
// "sync-error" ({"sync_id","error"}) for any failed job. A failed job is neither sent again nor
// recorded. The worker ends once its channel is closed and empty.
//
// Log lines go under "vellumio_app_lib::sync::sync_queue".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sync/sync_job.h"
#include "util/channel.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio {
class EventSink;
}

namespace vellumio::sync {

class S3Client;

inline constexpr std::string_view kUploadStartedEvent = "sync-upload-started";
inline constexpr std::string_view kUploadCompletedEvent = "sync-upload-completed";
inline constexpr std::string_view kSyncErrorEvent = "sync-error";

// The payload of the upload events and of "sync-download-completed": the meeting's sync id.
struct SyncIdEvent {
  std::string sync_id;
};
VELLUMIO_WIRE_RECORD(SyncIdEvent, sync_id)
// The payload of kSyncErrorEvent: the job that failed and why.
struct SyncError {
  std::string sync_id;
  std::string error;
};
VELLUMIO_WIRE_RECORD(SyncError, sync_id, error)

// Waits the given time (a retry's pause).
using RetrySleep = std::function<void(std::chrono::seconds)>;

struct UploadWorker {
  std::shared_ptr<const S3Client> client;
  std::shared_ptr<EventSink> events;
  // Where "sync-state.json" is: after a meeting file is stored its entry is recorded there
  // (none: nothing is recorded).
  std::optional<std::filesystem::path> cache_root;
  // Empty: the thread sleeps.
  RetrySleep sleep;
  const Clock* clock = nullptr;  // the time recorded as last synced; null: the system clock
};

// "video/mp4" for a file name whose last four bytes are ".mp4" (letter case counts), else
// "audio/wav".
std::string_view media_content_type(std::string_view file_name);

// Stores the file at `path` as "meetings/<sync_id>/<file_name>" in one PUT of its whole
// content, read once: "Failed to read file <path>: <error>" at once when it cannot be read,
// else the ETag of the first of three attempts that succeeds, or the third attempt's error.
// Each failed attempt logs "Sync: upload attempt <n> failed for <key>: <error>" and waits.
Result<std::string> upload_with_retries(const S3Client& client, std::string_view sync_id,
                                        const std::filesystem::path& path,
                                        std::string_view file_name, std::string_view content_type,
                                        const RetrySleep& sleep = {});

// The same for a media file, which may run to gigabytes: each attempt streams the file
// (S3Client::upload_file: one PUT up to the part size, multipart above). A file that cannot be
// opened fails at once as above.
Result<std::string> upload_media_with_retries(const S3Client& client, std::string_view sync_id,
                                              const std::filesystem::path& path,
                                              std::string_view file_name,
                                              const RetrySleep& sleep = {});

// Handles jobs in the order sent until the channel is closed and drained.
void sync_queue_worker(Receiver<SyncJob> jobs, const UploadWorker& worker);

// The body of the worker's own thread: runs sync_queue_worker and returns when it does.
void run_sync_queue_thread(Receiver<SyncJob> jobs, UploadWorker worker);

}  // namespace vellumio::sync
