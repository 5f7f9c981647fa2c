/*
 * Replaces folder ids in session rows by readable paths, working in three steps. It first loads
 * the whole legacy folder table into a map from id to name and parent, then collects the sessions
 * that have a folder, and last updates them one by one. folder_path climbs the parent links in the
 * map, so no query is needed per folder. Values that are not legacy ids are left alone, so a run
 * after a partial one takes up only what remains.
 */
#include "migrations/phase7_5_folder_id_to_path.h"

#include <unordered_map>

#include "migrations/legacy_readers.h"
#include "util/log.h"

namespace vellumio::migrations {

namespace {

constexpr auto kTarget = VELLUMIO_MIGRATION_TARGET("phase7_5_folder_id_to_path");
// Bounds the climb, which keeps no record of visited folders: two folders naming each other as
// parent end here instead of looping forever.
constexpr int kMaxLookups = 32;

struct FolderLink {
  std::string name;
  std::optional<std::string> parent_id;
};
using FolderTree = std::unordered_map<std::string, FolderLink>;

bool is_legacy_folder_id(std::string_view value) {
  // The prefix alone is 7 characters long. "folder_12" is an id, while "folder_12/Notes" is taken
  // as a path already rewritten.
  return value.size() >= 7 && value.starts_with("folder_") &&
         value.find('/') == std::string_view::npos;
}

// The names from the top folder down to `id`, joined with "/"; nothing when the chain breaks,
// loops or is deeper than kMaxLookups.
std::optional<std::string> folder_path(const FolderTree& tree, const std::string& id) {
  // Pointers into the tree's own strings, gathered from the leaf upwards; the tree must not change
  // while they are in use.
  std::vector<const std::string*> names;
  const std::string* current = &id;
  for (int lookup = 0; lookup < kMaxLookups; ++lookup) {
    auto it = tree.find(*current);
    if (it == tree.end()) return std::nullopt;
    names.push_back(&it->second.name);
    if (!it->second.parent_id) {
      std::string path;
      // Read backwards to put the top folder first: C with parent B with parent A was gathered as
      // C, B, A and gives "A/B/C".
      for (auto name = names.rbegin(); name != names.rend(); ++name) {
        if (!path.empty()) path += '/';
        path += **name;
      }
      return path;
    }
    current = &*it->second.parent_id;
  }
  // Reached after 32 look-ups without a top folder, so a chain of 32 folders still resolves and
  // one of 33 does not.
  return std::nullopt;
}

}  // namespace

Result<size_t> phase7_5_folder_id_to_path(const db::MeetingDatabase& db, const ScopeResolver&) {
  auto folders = VL_TRY_CTX(legacy_table_source(db, "folders", kFolderTreeQuery), "get_connection");
  // Leaving here matters: with an empty tree, each legacy id below would fail to resolve and be
  // set to NULL.
  if (!folders) {
    log::debug(kTarget, "[phase7.5-t8] no `folders` table; nothing to migrate");
    return 0;
  }
  db::Connection conn = VL_TRY_CTX(db.get_connection(), "get_connection");
  FolderTree tree;
  size_t unreadable = VL_TRY(for_each_row(
      *folders, kFolderTreeQuery, "prepare folders query", "query folders",
      [&](const db::Statement& st) -> Result<bool> {
        auto row = read_folder_tree_row(st);
        if (!row) return false;
        tree.insert_or_assign(std::move(row->id),
                              FolderLink{std::move(row->name), std::move(row->parent_id)});
        return true;
      }));
  // The rows are copied out first, so that no update changes `sessions` while the query is still
  // stepping through it.
  std::vector<std::pair<std::string, std::string>> sessions;
  unreadable += VL_TRY(for_each_row(
      conn, "SELECT id, folder_id FROM sessions WHERE folder_id IS NOT NULL",
      "prepare sessions query", "query sessions", [&](const db::Statement& st) -> Result<bool> {
        if (st.column_type(0) != db::ColumnType::kText ||
            st.column_type(1) != db::ColumnType::kText)
          return false;
        sessions.emplace_back(st.column_text(0), st.column_text(1));
        return true;
      }));
  if (unreadable > 0) log::warn(kTarget, "[phase7.5-t8] skipped {} unreadable row(s)", unreadable);

  size_t count = 0;
  for (const auto& [id, folder_id] : sessions) {
    if (!is_legacy_folder_id(folder_id)) continue;
    if (auto path = folder_path(tree, folder_id)) {
      VL_TRY(conn.execute("UPDATE sessions SET folder_id = ?1 WHERE id = ?2", *path, id));
      ++count;
      continue;
    }
    log::warn(kTarget,
              "[phase7.5-folder-id] could not resolve folder_id {} for session {}; setting to NULL",
              folder_id, id);
    // The session loses its folder but stays in the table; it is not part of `count`.
    VL_TRY(conn.execute("UPDATE sessions SET folder_id = NULL WHERE id = ?1", id));
  }
  return count;
}

}  // namespace vellumio::migrations
