/*
 * Turns rows of retired tables into the records that replace them, and finds the database that
 * still holds such a table. A migration gets a connection from legacy_table_source, passes it with
 * the same query to for_each_row, and calls one of the row readers from its handler. The readers
 * address columns by number, so each is tied to the column order of its query in the header. An
 * empty answer from a reader means a row to skip, while a Result error ends the migration's walk.
 */
#include "migrations/legacy_readers.h"

#include "util/atomic.h"
#include "util/log.h"
#include "util/text.h"
#include "util/yaml.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

namespace {

// Column readers by position: nothing when the stored value has another type, or is text that
// is not UTF-8.
std::optional<std::string> text_at(const db::Statement& row, int col) {
  // SQLite converts on request, so without this test an integer 5 would come back as the text "5".
  // NULL fails the test too, which makes each column read this way a required one.
  if (row.column_type(col) != db::ColumnType::kText) return std::nullopt;
  std::string text = row.column_text(col);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// Two layers of optional keep two cases apart: an outer empty value means the column is
// unreadable, an inner empty one means it holds NULL. Callers test the outer layer and store the
// inner one.
std::optional<std::optional<std::string>> nullable_text_at(const db::Statement& row, int col) {
  if (row.is_null(col)) return std::optional<std::string>{};
  auto text = text_at(row, col);
  if (!text) return std::nullopt;
  return std::optional<std::string>(std::move(*text));
}

std::optional<int64_t> integer_at(const db::Statement& row, int col) {
  // The same guard against conversion: a position stored as the text "7" is refused, not read as
  // 7.
  if (row.column_type(col) != db::ColumnType::kInteger) return std::nullopt;
  return row.column_int64(col);
}

}  // namespace

Result<std::vector<std::string>> list_active_session_ids(const db::MeetingDatabase& db) {
  db::Connection conn = VL_TRY(db.get_connection());
  db::Statement st = VL_TRY(conn.prepare("SELECT id FROM sessions WHERE deleted_at IS NULL"));
  std::vector<std::string> ids;
  while (VL_TRY(st.step())) ids.push_back(st.column_text(0));
  return ids;
}

Status write_folder_meta_file(const fs::path& dir, const vault::FolderMeta& meta) {
  yaml::MapWriter w;
  w.text("icon", meta.icon)
      .integer("position", meta.position)
      .text("display_name", meta.display_name)
      .text("description", meta.description);
  // The whole text is built before the file is touched, so a serializing error leaves an existing
  // sidecar as it was.
  std::string text = VL_TRY_CTX(yaml::emit(std::move(w).take()), "serializing .folder.yml");
  return atomic_write(dir / vault::kFolderMetaFile, text);
}

bool table_exists(db::Connection& conn, std::string_view table) {
  // Only real tables count; a view of the same name gives 0.
  auto st = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1");
  if (!st || !st->bind(1, table)) return false;
  auto row = st->step();
  return row && *row && st->column_int64(0) >= 1;
}

Result<std::optional<db::Connection>> legacy_table_source(const db::MeetingDatabase& db,
                                                          std::string_view table,
                                                          std::string_view query) {
  db::Connection live = VL_TRY(db.get_connection());
  // The live table wins even when it has no rows; the copy is then not opened. The query is not
  // tried on this connection, so a live table of another form shows up later as for_each_row's
  // prepare error.
  if (table_exists(live, table)) return std::optional<db::Connection>(std::move(live));
  auto copy = VL_TRY_CTX(db.pre_upgrade_connection(), "opening {}", db::kPreUpgradeCopyFileName);
  if (!copy || !table_exists(*copy, table)) return std::optional<db::Connection>{};
  // Preparing compiles the query against the copy's schema without reading a row, so a missing
  // column is found here. For instance, a folders table without "icon" fails kFolderMetaQuery, and
  // the migration gets no source where it would otherwise fail.
  if (auto readable = copy->prepare(query); !readable) {
    log::warn(
        "[migrate] the {} table kept in {} is not in a form this version reads ({}); it "
        "stays there as it was",
        table, db::kPreUpgradeCopyFileName, readable.error().message());
    return std::optional<db::Connection>{};
  }
  return copy;
}

Result<size_t> for_each_row(db::Connection& conn, std::string_view sql,
                            std::string_view prepare_context, std::string_view query_context,
                            const RowHandler& on_row) {
  db::Statement st = VL_TRY_CTX(conn.prepare(sql), "{}", prepare_context);
  size_t unreadable = 0;
  // Only a false from the handler is counted, so 10 rows with 2 unreadable give 2, not 8. A caller
  // that wants the number of rows taken over must count them in its handler.
  while (VL_TRY_CTX(st.step(), "{}", query_context))
    if (!VL_TRY(on_row(st))) ++unreadable;
  return unreadable;
}

std::optional<LegacyFolderRow> read_folder_meta_row(const db::Statement& row) {
  auto id = text_at(row, 0);
  auto name = text_at(row, 1);
  auto position = integer_at(row, 2);
  auto icon = nullable_text_at(row, 3);
  // One unreadable column drops the whole row, so no record is made with a default in its place. A
  // NULL icon passes, because only the outer optional is tested.
  if (!id || !name || !position || !icon) return std::nullopt;
  return LegacyFolderRow{std::move(*id), std::move(*name), *position, std::move(*icon)};
}

std::optional<LegacyFolderNode> read_folder_tree_row(const db::Statement& row) {
  auto id = text_at(row, 0);
  auto name = text_at(row, 1);
  auto parent = nullable_text_at(row, 2);
  if (!id || !name || !parent) return std::nullopt;
  return LegacyFolderNode{std::move(*id), std::move(*name), std::move(*parent)};
}

std::optional<sync::SyncEvent> sync_event_from_metadata_row(const db::Statement& row) {
  auto sync_id = text_at(row, 0);
  auto session_id = text_at(row, 1);
  auto synced = nullable_text_at(row, 2);
  auto etag = nullable_text_at(row, 3);
  // The session id has no place in the event but is still required: a row where it is NULL is
  // skipped.
  if (!sync_id || !session_id || !synced || !etag) return std::nullopt;
  sync::SyncEvent ev;
  ev.op_id = std::move(*sync_id);
  ev.type = "upload";
  ev.status = sync::SyncEventStatus::kDone;
  // A NULL last_synced_at does not drop the row; all three times then take the same empty value
  // and the status stays done.
  ev.created_at = ev.updated_at = ev.completed_at = *synced;
  ev.attempts = 1;
  ev.remote_etag = std::move(*etag);
  return ev;
}

std::optional<std::pair<std::string, vault::FileState>> read_sync_metadata_row(
    const db::Statement& row) {
  auto sync_id = text_at(row, 0);
  auto session_id = text_at(row, 1);
  if (!sync_id || !session_id) return std::nullopt;
  vault::FileState state;
  state.session_id = std::move(*session_id);
  // The order of these pointers must follow columns 2 to 6 of kSyncStateQuery. With i = 3 the loop
  // reads column 5, local_etag, into the fourth field; swapping two entries would mix up values
  // without an error, as all five have one type.
  std::optional<std::string>* fields[] = {&state.last_synced_at, &state.local_modified_at,
                                          &state.remote_modified_at, &state.local_etag,
                                          &state.remote_etag};
  for (int i = 0; i < 5; ++i) {
    auto value = nullable_text_at(row, 2 + i);
    if (!value) return std::nullopt;
    *fields[i] = std::move(*value);
  }
  return std::pair{std::move(*sync_id), std::move(state)};
}

std::optional<std::pair<std::string, vault::ShareEntry>> share_entry_from_session_link_row(
    const db::Statement& row) {
  auto id = text_at(row, 0);
  auto session_id = text_at(row, 1);
  auto slug = text_at(row, 2);
  auto object_key = text_at(row, 3);
  // Columns 4 to 10 hold the include flags, which are read in the loop below, so the times start
  // at 11.
  auto expires = nullable_text_at(row, 11);
  auto created = text_at(row, 12);
  auto revoked = nullable_text_at(row, 13);
  if (!id || !session_id || !slug || !object_key || !expires || !created || !revoked)
    return std::nullopt;
  vault::ShareEntry entry;
  entry.kind = vault::ShareKind::kSession;
  entry.target_id = std::move(*session_id);
  entry.link_id = std::move(*id);
  entry.object_key = std::move(*object_key);
  entry.created_at = std::move(*created);
  entry.expires_at = std::move(*expires);
  entry.revoked_at = std::move(*revoked);
  // The seven stored flags are the first seven of kShareIncludeKeys, in the same order.
  for (int i = 0; i < 7; ++i) {
    // Flag i sits in column 4 + i, so i = 6 reads column 10, include_audio. A NULL flag refuses
    // the row, and the half-filled entry is dropped with it.
    auto flag = integer_at(row, 4 + i);
    if (!flag) return std::nullopt;
    entry.include[i] = *flag != 0;
  }
  return std::pair{std::move(*slug), std::move(entry)};
}

std::optional<std::pair<std::string, vault::ShareEntry>> share_entry_from_note_link_row(
    const db::Statement& row) {
  auto id = text_at(row, 0);
  auto note_id = text_at(row, 1);
  auto slug = text_at(row, 2);
  auto object_key = text_at(row, 3);
  auto expires = nullable_text_at(row, 4);
  auto created = text_at(row, 5);
  // This query has no flag columns, so the times follow the object key directly and the entry's
  // include values stay as constructed.
  auto revoked = nullable_text_at(row, 6);
  if (!id || !note_id || !slug || !object_key || !expires || !created || !revoked)
    return std::nullopt;
  vault::ShareEntry entry;
  entry.kind = vault::ShareKind::kNote;
  entry.target_id = std::move(*note_id);
  entry.link_id = std::move(*id);
  entry.object_key = std::move(*object_key);
  entry.created_at = std::move(*created);
  entry.expires_at = std::move(*expires);
  entry.revoked_at = std::move(*revoked);
  return std::pair{std::move(*slug), std::move(entry)};
}

}  // namespace vellumio::migrations
