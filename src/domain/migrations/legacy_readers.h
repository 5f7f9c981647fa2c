// What the data migrations read out of older meetings databases and write in their place: the
// live session ids, the legacy folder sidecar, and the rows of the legacy folder, sync and
// share tables, each read by position into the record that replaces it.
//
// A legacy row whose columns do not have the types its reader expects (UTF-8 text, text or
// NULL, integer) is not an error: the reader answers nothing, the caller skips the row and counts
// it, and the migration logs one warning with the count, so that one bad row neither fails the
// migration at every start nor vanishes without a trace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "sync/sync_queue.h"
#include "util/error.h"
#include "vault/folders/folder_index.h"
#include "vault/share_links.h"
#include "vault/sync_state.h"

namespace vellumio::migrations {

// The ids of "SELECT id FROM sessions WHERE deleted_at IS NULL", in the database's order.
// Errors: the connection's or the query's.
Result<std::vector<std::string>> list_active_session_ids(const db::MeetingDatabase& db);

// Writes "<dir>/.folder.yml" through atomic_write: `icon`, `position`, `display_name`,
// `description` in that order, each only when present. Errors: "serializing .folder.yml"
// over the emitter's error, or the atomic write's.
Status write_folder_meta_file(const std::filesystem::path& dir, const vault::FolderMeta& meta);

// True when `table` exists; a failing test counts as missing.
bool table_exists(db::Connection& conn, std::string_view table);

// Where the legacy `table` is read: a connection to the live database while it holds the
// table, else one to the copy kept before the schema upgrade retired it
// (db::kPreUpgradeCopyFileName) when that copy holds it in the form `query` reads; nothing when
// neither does. A kept table in another form is left in the copy, with a warning naming it.
// Errors: opening either connection.
Result<std::optional<db::Connection>> legacy_table_source(const db::MeetingDatabase& db,
                                                          std::string_view table,
                                                          std::string_view query);

// Runs `sql` and hands every row to `on_row`, which answers whether it could read the row.
// Returns the number of rows it could not read; an error of `on_row` ends the walk with that
// error. Errors: `prepare_context` over the prepare error, `query_context` over a step error.
using RowHandler = std::function<Result<bool>(const db::Statement& row)>;
Result<size_t> for_each_row(db::Connection& conn, std::string_view sql,
                            std::string_view prepare_context, std::string_view query_context,
                            const RowHandler& on_row);

// ---- The legacy tables ---------------------------------------------------------------------

inline constexpr std::string_view kFolderMetaQuery = "SELECT id, name, position, icon FROM folders";
inline constexpr std::string_view kFolderTreeQuery = "SELECT id, name, parent_id FROM folders";
inline constexpr std::string_view kSyncQueueQuery =
    "SELECT sync_id, session_id, last_synced_at, remote_etag FROM sync_metadata";
inline constexpr std::string_view kSyncStateQuery =
    "SELECT sync_id, session_id, last_synced_at, local_modified_at, remote_modified_at, "
    "local_etag, remote_etag FROM sync_metadata";
inline constexpr std::string_view kSessionLinksQuery =
    "SELECT id, session_id, slug, object_key, include_summary, include_transcript, "
    "include_notes, include_actions, include_decisions, include_speakers, include_audio, "
    "expires_at, created_at, revoked_at FROM share_links ORDER BY created_at ASC";
inline constexpr std::string_view kNoteLinksQuery =
    "SELECT id, note_id, slug, object_key, expires_at, created_at, revoked_at "
    "FROM note_share_links ORDER BY created_at ASC";

// A row of kFolderMetaQuery.
struct LegacyFolderRow {
  std::string id;
  std::string name;
  int64_t position = 0;
  std::optional<std::string> icon;
};
std::optional<LegacyFolderRow> read_folder_meta_row(const db::Statement& row);

// A row of kFolderTreeQuery.
struct LegacyFolderNode {
  std::string id;
  std::string name;
  std::optional<std::string> parent_id;
};
std::optional<LegacyFolderNode> read_folder_tree_row(const db::Statement& row);

// A row of kSyncQueueQuery as a finished upload: `op_id` the sync id, `type` "upload",
// status done, the three times the last sync time, one attempt, the remote ETag; no path and
// no error. The session id is read but not carried over.
std::optional<sync::SyncEvent> sync_event_from_metadata_row(const db::Statement& row);

// A row of kSyncStateQuery as its sync id and the entry of the same-named columns.
std::optional<std::pair<std::string, vault::FileState>> read_sync_metadata_row(
    const db::Statement& row);

// A row of kSessionLinksQuery as its slug and a session link: the seven stored flags true when
// not 0, `include_video` and `include_chapters` not recorded.
std::optional<std::pair<std::string, vault::ShareEntry>> share_entry_from_session_link_row(
    const db::Statement& row);

// A row of kNoteLinksQuery as its slug and a note link without any include flag.
std::optional<std::pair<std::string, vault::ShareEntry>> share_entry_from_note_link_row(
    const db::Statement& row);

}  // namespace vellumio::migrations
