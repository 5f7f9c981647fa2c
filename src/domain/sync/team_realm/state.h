// The team sync state file "team-sync-state.json" in the user's cache folder: for every object
// of a shared team folder that the team sync pass uploaded or downloaded, what both sides
// looked like at that moment, keyed by the object's key in the team's storage (the folder's
// prefix without its trailing "/", one "/", the file's path in the folder).
//
//   {
//     "schema_version": 1,
//     "files": {
//       "<object key>": {
//         "folder_id": "...",        required
//         "last_synced_at": "...",   each further member only when present, in this order
//         "local_etag": "...",
//         "remote_etag": "..."
//       }
//     }
//   }
//
// Written indented by two spaces, without a final line feed, only ever replaced whole
// (atomic_write). On reading, both top-level members are required, "folder_id" is required in
// every entry, null means absent, other members are ignored, a schema_version of 0 reads as 1
// and any other value is kept. A text that does not read as such a file reads as a fresh state;
// the next record moves it aside to "team-sync-state.json.corrupt-<YYYYMMDDTHHMMSSZ>" (with a
// warning) before writing, so that the entries it still holds are not lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::sync::team_realm {

inline constexpr std::string_view kTeamSyncStateFile = "team-sync-state.json";

struct TeamFileState {
  std::string folder_id;  // the SharedFolder through which the object was synced
  std::optional<std::string> last_synced_at;
  std::optional<std::string> local_etag;   // content_sha256 of the local bytes after the sync
  std::optional<std::string> remote_etag;  // the store's tag; may be empty when it sent none

  bool operator==(const TeamFileState&) const = default;
};

struct TeamSyncState {
  uint32_t schema_version = 1;
  std::map<std::string, TeamFileState, std::less<>> files;

  bool operator==(const TeamSyncState&) const = default;
};

// The SHA-256 of the bytes as 64 lower-case hex digits: the local copy's entity tag. No
// normalisation of line ends or encoding.
std::string content_sha256(std::string_view bytes);

// The state of `cache`/"team-sync-state.json": a fresh state when the file is absent or does not
// read as a state. Error: "read team-sync-state.json" over the cause, when the file exists but
// cannot be read as UTF-8 text.
Result<TeamSyncState> load_team_sync_state(const std::filesystem::path& cache);

// Loads, puts `record` under `key` (replacing the whole earlier entry, keeping every other) and
// writes the file again through atomic_write, creating the cache folder when missing; all under
// one process-wide lock, so that the sync pass and a command recording at once cannot drop
// each other's entry. Errors: the load's (nothing written), the move-aside's, the serialiser's,
// the atomic write's (the previous file stays).
Status save_team_sync_state(const std::filesystem::path& cache, std::string_view key,
                            const TeamFileState& record);

}  // namespace vellumio::sync::team_realm
