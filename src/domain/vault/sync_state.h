// The sync state file "sync-state.json" in the user's cache folder: for each meeting that cloud
// sync has handled, keyed by its sync id, what was known of the local and the remote copy at
// the last sync.
//
//   {
//     "schema_version": 1,
//     "files": {
//       "<sync id>": {
//         "session_id": "...",          required
//         "last_synced_at": "...",      each further key only when present, in this order
//         "local_modified_at": "...",
//         "remote_modified_at": "...",
//         "local_etag": "...",
//         "remote_etag": "..."
//       }
//     }
//   }
//
// Written indented by two spaces, without a final line feed, only ever replaced whole
// (atomic_write). On reading, key order is free, unknown keys are dropped, null means absent,
// and both records are also accepted as arrays of their values in the order above. A text that
// does not read as such a file reads as an empty state; the next save moves it aside to
// "sync-state.json.corrupt-<YYYYMMDDTHHMMSSZ>" before writing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::vault {

inline constexpr std::string_view kSyncStateFile = "sync-state.json";

struct FileState {
  std::string session_id;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> local_modified_at;
  std::optional<std::string> remote_modified_at;
  std::optional<std::string> local_etag;
  std::optional<std::string> remote_etag;

  bool operator==(const FileState&) const = default;
};

struct SyncState {
  uint32_t schema_version = 1;  // a stored 0 reads as 1; other values are kept
  std::map<std::string, FileState, std::less<>> files;

  bool operator==(const SyncState&) const = default;
};

// The state of `cache`/"sync-state.json": empty (version 1) when the file is absent or does not
// read as a state. Error: "read sync-state.json" over the cause, when the file exists but
// cannot be read as UTF-8 text.
Result<SyncState> load_sync_state(const std::filesystem::path& cache);

// Loads, puts `state` under `key` (replacing the whole earlier entry) and writes the file again
// through atomic_write, all under one process-wide lock. A file that exists but does not decode
// is moved aside first (a warning names both files). Errors: the load's (nothing written), the
// move's, the serialiser's, the atomic write's.
Status save_sync_state(const std::filesystem::path& cache, std::string_view key,
                       const FileState& state);

namespace sync_state {

// A copy of the entry under `key`, or none. Error: "sync_state::get: " and the load error's own
// message ("sync_state::get: read sync-state.json").
Result<std::optional<FileState>> get(const std::filesystem::path& cache, std::string_view key);

}  // namespace sync_state

}  // namespace vellumio::vault
