// The pull pass of personal sync: brings the user's meetings from the object store into the
// per-user folder "meetings" (beside the vault and the cache). A meeting folder never seen
// before is downloaded; a known one is overwritten when only the remote copy changed since the
// last sync, and reported as a conflict when both changed. Then the team-folder pass runs and
// the status goes idle. Nothing pulls on a timer: the pass runs when the front-end asks.
//
// Time texts of the sync state are compared as texts, never parsed.
//
// Log lines go under "vellumio_app_lib::sync::sync_service", those of the path refresh under
// "vellumio_app_lib::markdown".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::sync {

class S3Client;
class SyncService;

inline constexpr std::string_view kDownloadCompletedEvent = "sync-download-completed";
inline constexpr std::string_view kConflictDetectedEvent = "sync-conflict-detected";

// A meeting changed on both sides since the last sync; the payload of "sync-conflict-detected"
// and the records of the conflict list.
struct SyncConflict {
  std::string sync_id;
  std::string session_id;
  std::string local_modified_at;
  std::string remote_modified_at;  // the store's Last-Modified text, empty when it sent none
  std::optional<std::string> conflict_file_path;  // the pull pass makes no copy: none
  bool operator==(const SyncConflict&) const = default;
};
VELLUMIO_WIRE_RECORD(SyncConflict, sync_id, session_id, local_modified_at, remote_modified_at,
                     conflict_file_path)
// Compact JSON, keys in member order.
std::string sync_conflict_json(const SyncConflict& conflict);

// The pass over shared team folders: (service, client, vault folder, cache root, cloud base
// address, access token).
using TeamSyncPass = std::function<Status(
    SyncService&, const std::shared_ptr<S3Client>&, const std::filesystem::path& vault,
    const std::filesystem::path& cache_root, const std::string& base_url,
    const std::string& access_token)>;

struct PullDeps {
  // The signed-in user's data folder: parent of "cache", "meetings" and "vault".
  std::function<Result<std::filesystem::path>()> user_scope_dir;
  // The account's current access token; none when signed out.
  std::function<std::optional<std::string>()> access_token;
  // Whether the account belongs to a team; empty: it may, whenever a token is there.
  std::function<bool()> belongs_to_team;
  std::function<std::string()> api_base_url;
  // Empty: the team step does nothing.
  TeamSyncPass team_sync_pass;
  const Clock* clock = nullptr;  // the times recorded; null: the system clock
};

// The meeting's sync id from a listed folder prefix: "meetings/" taken off the front as often
// as it is there, then every trailing "/"; empty for a prefix that names no meeting.
std::string sync_id_of_prefix(std::string_view prefix);

// The date a downloaded meeting's file name starts with: `date` when its first 10 bytes are
// "YYYY-MM-DD" digits, else "undated" (a remote date never chooses a folder).
std::string file_name_date(std::string_view date);

// One pass (the body of SyncService::sync_now). "S3 client not initialized" without a storage
// client, before any status change. Otherwise the status goes to syncing, and any failure after
// that sets it to error with the failure's own message before the failure is answered.
Status pull_pass(SyncService& service, const PullDeps& deps);

// Records in the sessions table where each meeting file of `meetings` lies, relative to
// `scope`. A session whose recorded meeting file exists outside `meetings` keeps its path
// (warning naming the session): a downloaded file cannot re-point a local meeting.
void refresh_session_file_paths(const db::MeetingDatabase& db,
                                const std::filesystem::path& meetings,
                                const std::filesystem::path& scope);

}  // namespace vellumio::sync
