/*
 * Turns legacy folder rows into sidecar files, one row at a time, inside the callback given to
 * for_each_row. The callback answers false only for a row that does not read, and those add up to
 * `unreadable`. Each other skip answers true, so the scan goes on and the row is not counted as
 * unreadable. `written` grows only after a sidecar was written, so a second run over the same
 * folders answers a lower number.
 */
#include "migrations/phase3_folder_meta.h"

#include <nlohmann/json.hpp>

#include "db/session_folders.h"
#include "migrations/legacy_readers.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

namespace {

constexpr auto kTarget = VELLUMIO_MIGRATION_TARGET("phase3_folder_meta");

// The emoji of an icon column holding {"kind": "emoji", "value": "<text>"}; nothing for any
// other value.
std::optional<std::string> emoji_icon(const std::optional<std::string>& column) {
  // A bad icon never costs the row its sidecar: malformed JSON, a non-object or a `value` that is
  // not a string (such as 5) gives nothing, and the name and position are still written.
  if (!column || column->empty()) return std::nullopt;
  auto icon = json::parse(*column);
  if (!icon || !icon->is_object()) return std::nullopt;
  auto kind = icon->find("kind");
  auto value = icon->find("value");
  if (kind == icon->end() || *kind != "emoji") return std::nullopt;
  if (value == icon->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

Result<size_t> phase3_folder_meta(const db::MeetingDatabase& db, const ScopeResolver& scope) {
  fs::path root = VL_TRY(app_data_dir(scope));
  auto source = legacy_table_source(db, "folders", kFolderMetaQuery);
  if (!source) return fail(std::move(source.error()).prefixed("get_connection"));
  // A reference into `source`, which must stay alive through the scan. The Result carries a
  // failure to open; an empty optional inside it means there is no table.
  std::optional<db::Connection>& conn = *source;
  if (!conn) {
    log::debug(kTarget, "[phase3-folder-meta] no `folders` table; nothing to migrate");
    return 0;
  }
  size_t written = 0;
  size_t unreadable = VL_TRY(for_each_row(
      *conn, kFolderMetaQuery, "prepare folders query", "query folders",
      [&](const db::Statement& st) -> Result<bool> {
        auto row = read_folder_meta_row(st);
        if (!row) return false;
        auto dir = db::folder_dir_for_id(root, row->id);
        if (!dir) {
          log::warn(kTarget, "[phase3-folder-meta] {} skipped: {}", row->id, dir.error());
          return true;
        }
        std::error_code ec;
        // No folder is created for a leftover row: when the folder is gone, or cannot be looked
        // at, the row is passed over without a log line.
        if (!fs::exists(*dir, ec)) return true;
        (void)fs::symlink_status(*dir / vault::kFolderMetaFile, ec);
        // A cleared `ec` means the name is taken. symlink_status does not follow links, so even a
        // dangling link counts as a sidecar and is left alone.
        if (!ec) return true;  // a sidecar of its own is never replaced
        vault::FolderMeta meta;
        meta.icon = emoji_icon(row->icon);
        meta.position = row->position;
        meta.display_name = row->name;
        if (auto done = write_folder_meta_file(*dir, meta); !done) {
          log::warn(kTarget, "[phase3-folder-meta] write {} skipped: {}", row->id, done.error());
          return true;
        }
        ++written;
        return true;
      }));
  if (unreadable > 0)
    log::warn(kTarget, "[phase3-folder-meta] skipped {} unreadable folders row(s)", unreadable);
  return written;
}

}  // namespace vellumio::migrations
