// The sync pass of shared team folders: for every folder shared within the signed-in user's
// team, brings the vault folder and the team's object prefix into step, file by file. Editors
// upload what changed locally; editors and viewers download what changed in the store; a file
// changed on both sides since the last sync (or present on both without a record) gets a
// conflict copy beside it, and the local file stays as it is; where both sides hold the same
// bytes there is no conflict, and the pair is recorded as in step. Nothing is ever deleted on
// either side. What each side looked like after the last sync is kept in the team sync state
// file (state.h).
//
// Runs take turns: one process-wide lock is held for a whole run, so the command and the
// personal sync's pull pass never record states at the same time.
//
// Warnings go under "vellumio_app_lib::sync::team_realm".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sync/team_realm/model.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio {
class EventSink;
}

namespace vellumio::sync {
class S3Client;
class SyncService;
}  // namespace vellumio::sync

namespace vellumio::sync::team_realm {

inline constexpr std::string_view kUploadCompletedEvent = "team-sync-upload-completed";
inline constexpr std::string_view kDownloadCompletedEvent = "team-sync-download-completed";
inline constexpr std::string_view kConflictDetectedEvent = "team-sync-conflict-detected";

// The payload of the upload and download events: the object that was brought into step.
struct TeamSyncKey {
  std::string key;
};
VELLUMIO_WIRE_RECORD(TeamSyncKey, key)
// The payload of kConflictDetectedEvent: where the store's copy was put beside the local file.
struct TeamSyncConflict {
  std::string conflict_file;
  std::string key;
};
VELLUMIO_WIRE_RECORD(TeamSyncConflict, conflict_file, key)

struct TeamSyncContext {
  std::shared_ptr<S3Client> client;  // the bucket that holds the team folders
  std::filesystem::path vault;       // the user's vault root (holds "folders")
  std::filesystem::path cache;       // the user's cache root (holds "team-sync-state.json")
  std::string api_base;
  std::string access_token;
  std::shared_ptr<EventSink> events;  // null: no events
  const Clock* clock = nullptr;       // the recorded times; null: the system clock
  // The folder list; empty: fetch_shared_folders(api_base, access_token).
  std::function<Result<std::vector<SharedFolder>>()> fetch_folders;
  // Where each folder that failed is named ("<folder_path>: <error>"), for a caller that says
  // so; null: the failures are only logged.
  std::vector<std::string>* failed_folders = nullptr;
};

// The content type of an upload, by the end of the relative path (case-sensitive).
std::string_view upload_content_type(std::string_view relative_path);

// A `folder_path` the pass refuses: ".." anywhere, a leading "/" or "\" (other than exactly
// "/"), or a ":".
bool invalid_folder_path(std::string_view folder_path);

// A relative path the pass skips: a leading "/" or "\", a ".." component (with either
// separator), or a ":".
bool suspicious_relative_path(std::string_view relative_path);

// The object key of a relative path: the prefix without its trailing "/", one "/", the path
// with "\" turned into "/" and its leading "/" removed.
std::string object_key(std::string_view s3_prefix, std::string_view relative_path);

// "<name>.conflict-<first 8 hex digits of the SHA-256 of the stored bytes>".
std::string conflict_file_name(std::string_view file_name, std::string_view stored_bytes);

// One run over every shared folder. Fails only when the folder list cannot be fetched; a
// folder that fails is logged ("team-realm: folder <path> failed: <error>") and the next one
// runs.
Status team_sync_pass(const TeamSyncContext& context);

// The same in the form of the personal pull pass's hook: the events go where the service's
// status events go.
Status team_sync_pass(SyncService& service, const std::shared_ptr<S3Client>& client,
                      const std::filesystem::path& vault, const std::filesystem::path& cache,
                      const std::string& api_base, const std::string& access_token);

}  // namespace vellumio::sync::team_realm
