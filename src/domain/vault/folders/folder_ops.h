// The folder operations behind the front-end's folder tree and folder pages: the tree listing,
// a folder's icon, renaming and deleting regular folders, the body of a folder's page, and
// deleting a meeting's folder with its session.
//
// Every operation resolves folder ids in the user scope of the meetings database it is given
// (db::folder_dir_for_id: absolute ids and ids with ".." are refused). Meeting folders are
// renamed and removed only through their meeting; the sessions of a folder follow its id when
// it changes (db::rewrite_session_folder_ids) and lose it when the folder goes
// (db::detach_folder_sessions), and the notes index learns at once of the pages a rename, move
// or removal carried along (note_files_changed), so that a folder's notes list where they now
// lie. Only a meeting file's chrome change takes a lock (its meeting-file lock).
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "vault/cache/notes_index.h"
#include "vault/folders/folders.h"
#include "vault/notes/chrome.h"
#include "vault/notes/mod.h"
#include "vault/notes/pages.h"

namespace vellumio::db {
class MeetingDatabase;
}  // namespace vellumio::db

namespace vellumio::vault {

// The folders below `dir` in pre-order (each folder, then all of its descendants, before its
// next sibling), siblings by name in code-point order. Left out: links, names beginning with
// ".", recording folders with everything below them, and what lies below a meeting folder
// (which is itself listed). A directory that cannot be listed contributes nothing.
std::vector<Folder> collect_folders(const std::filesystem::path& dir,
                                    const std::filesystem::path& root);

// One folder the listing walk found: its notes-index entry (recording folders included, as
// entries that are not listed) and its directory's times as read now. A directory changed in
// the last two seconds gets an entry without a time, which no listing trusts: a change within
// the same tick of the file system's clock would not move the time on.
struct FoundFolder {
  cache::FolderEntry entry;
  std::string created_at, updated_at;
};
// The walk behind collect_folders, over "<root>" itself, as notes-index entries. A folder whose
// entry in `known` (the index as stored; none: every folder is read) names the directory's
// present modification time is taken from it as it is; any other is read from its files
// (folder_from_dir). The directories are listed and looked at either way, so a folder made,
// moved, renamed or removed, or a page or meeting file replaced inside one, shows at once.
std::vector<FoundFolder> list_folder_entries(const std::filesystem::path& root,
                                             const std::vector<cache::FolderEntry>* known);
// The folder record of a listed entry (a regular or meeting folder).
Folder folder_of_entry(const FoundFolder& found);

// The whole tree of the scope's folders root; empty when the root does not exist. What the
// notes index recorded of each folder is taken while the folder is unchanged (see
// list_folder_entries), so the listing reads only the files of folders changed since the
// index was written; an index that keeps no folders (none yet, or an older file) leaves every
// folder to be read from its files.
std::vector<Folder> list_folders(const std::filesystem::path& user_scope);

// One folder of a tree level, and whether it holds folders the listing shows (a regular folder
// only: nothing below a meeting folder is listed), so that a tree can offer to open it before
// its level is read. On the wire the Folder's keys followed by "has_children".
struct TreeFolder {
  Folder folder;
  bool has_children = false;

  bool operator==(const TreeFolder&) const = default;
};
VELLUMIO_WIRE_RECORD(TreeFolder, folder, has_children)
VELLUMIO_WIRE_FLATTENED(TreeFolder, "folder")

// The folders directly inside the folder `parent_id` (the empty id: the folders root), each
// record as list_folders gives it and in its order among siblings; nothing for a folder that
// does not exist or is a meeting or recording folder. It reads the one directory and looks at
// each child as list_folders does (a child unchanged since the notes index recorded it is taken
// from the index, any other from its files), so its cost follows the folder's size and not the
// vault's. Errors: those of db::folder_dir_for_id.
Result<std::vector<TreeFolder>> list_folder_level(const std::filesystem::path& user_scope,
                                                  std::string_view parent_id);

// Applies `update` to the chrome of the folder `id` (the empty id: the folders root's own
// page) through update_folder_chrome. A meeting folder's file is read, changed and written
// under its meeting-file lock (vault::markdown::lock_meeting_file), so that a chrome change cannot
// undo what another writer of that file stores meanwhile; the caller must not hold that lock.
// Errors: those of folder_dir_for_id, "Folder '<id>' not found", "meeting marker missing in
// <dir>", the page's read or write error.
Status apply_folder_chrome(const std::filesystem::path& user_scope, std::string_view id,
                           const ChromeUpdate& update);

// Sets (or, with none, clears) the icon of the folder `id` and answers its record. Errors:
// those of apply_folder_chrome.
Result<Folder> apply_folder_icon(const std::filesystem::path& user_scope, std::string_view id,
                                 const std::optional<IconValue>& icon);

// Gives a regular folder the display name `name` (trimmed) and moves its directory to the
// name's slug, made unique among its siblings, unless the slug already is its name. The
// sessions of the folder and below it follow the new id. A display name that cannot be
// written and a directory that cannot be moved are logged and do not fail. Errors: "Folder
// name cannot be empty", "Folder '<id>' not found", "Meeting folders cannot be renamed
// directly", "folder has no parent dir", the database's.
Result<Folder> rename_folder(const db::MeetingDatabase& db, std::string_view id,
                             std::string_view name);

// Detaches the sessions of a regular folder and of everything below it, then removes the
// directory with its contents (a failed removal is logged and does not fail). Errors: "The
// folders root cannot be deleted" for the empty id, "Folder '<id>' not found", "Meeting
// folders cannot be deleted directly; delete the meeting instead", the database's.
Status delete_folder(const db::MeetingDatabase& db, std::string_view id);

// The body of the folder's page; "" when the folder or its "index.md" does not exist. Errors:
// "Resolve folder path: <e>", "Read folder body: reading <path>" or "Read folder body: parsing
// frontmatter at <path>".
Result<std::string> folder_page_body(const std::filesystem::path& user_scope, std::string_view id);
// Replaces the body of the folder's page, keeping its frontmatter. Errors: "Resolve folder
// path: <e>", "Folder '<id>' does not exist on disk", "Write folder body: <e>".
Status save_folder_page_body(const std::filesystem::path& user_scope, std::string_view id,
                             std::string_view body);

// Deletes the live session filed in the meeting folder (if any), then the folder when it is a
// meeting folder (a failed removal is logged); a folder already gone is no error. Answers
// whether a session was deleted. Errors: "DB: <e>", "Failed to delete session: <e>", "Failed
// to delete meeting folder: <e>" (also "... delete_meeting called on a non-meeting folder",
// after the session is gone).
Result<bool> delete_meeting_folder(const db::MeetingDatabase& db, std::string_view id);

// Moves the folder `id` with everything below it under `new_parent_id` (the folders root when
// absent or empty; a parent that does not exist yet is created, without a page), keeping its
// directory name unless the parent holds that name already ("<name>-1", ...). A plain `rename`
// first; when it fails, the staged transaction of atomic_rename_folder. The sessions of the
// folder and below it then follow its new id. Refused before anything is touched: "The
// folders root cannot be moved", "Folder '<id>' not found", "Cannot move a folder into
// itself", "Cannot move a folder into one of its descendants" (also when the ids spell the
// same directories differently: "./a/b" and "a//b" for "a"), "Cannot move a folder into a
// meeting folder", the errors of folder_dir_for_id. Later errors: the parent's creation, the
// transaction's, the database's (the folder has moved then).
Result<Folder> move_folder(const db::MeetingDatabase& db, std::string_view id,
                           std::optional<std::string_view> new_parent_id,
                           const DirRename& rename = rename_dir);

}  // namespace vellumio::vault
