// The vault's folders: where the folder tree lies, how a directory is named by a folder id,
// the `Folder` record of one directory, its page chrome (display name, icon, description,
// cover) kept in "index.md" or, for meetings, in the meeting file, creating folders and
// renaming meeting folders after their title.
//
// Folder ids are paths relative to "<scope>/vault/folders" with "/" between names; the empty
// id is that root, which is not a folder itself. Nothing here keeps state or takes a lock:
// every answer is computed from the file system on each call, and two writers of one folder
// are last-writer-wins (each write is atomic). The tree listing lives in
// vault/folders/folder_tree.h; classification (is_meeting_dir, detect_folder_kind) in
// vault/folders/folder_kind.h.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/clock.h"
#include "util/error.h"
#include "vault/cache/folders_index.h"
#include "vault/folders/folder_index.h"
#include "vault/notes/chrome.h"
#include "vault/notes/mod.h"

namespace vellumio::db {
class MeetingDatabase;
}  // namespace vellumio::db

namespace vellumio::vault {

// "<user_scope>/vault/folders". Creates nothing.
std::filesystem::path folders_root(const std::filesystem::path& user_scope);
// The same for the current user; the error is that of the scope ("Failed to resolve app data
// dir: ...").
Result<std::filesystem::path> folders_root();

// The folder id of `dir`: its path below `folders_root` as text (invalid UTF-8 replaced) with
// "/" between names; empty for the root itself and for a directory outside it.
std::string folder_id_of_dir(const std::filesystem::path& folders_root,
                             const std::filesystem::path& dir);

// The record of one directory. Never fails: files that cannot be read or parsed only lose
// their contribution. Chrome comes from the meeting file for a meeting folder, else from the
// folder page ("index.md"); what is still missing of display name, description, icon and
// position is taken from the legacy ".folder.yml".
Folder folder_from_dir(const std::filesystem::path& dir, const std::filesystem::path& folders_root);

// The folder page of `dir`: nothing when there is no "index.md" or when its frontmatter's
// `kind` is not "page" or "folder" (a meeting's or a recording's file). Errors: "reading
// index.md at <path>: ...", "parsing frontmatter at <path>: ...", "parsing FolderIndex at
// <path>: ...".
Result<std::optional<FolderIndex>> read_folder_index(const std::filesystem::path& dir);
// The legacy sidecar of `dir`: nothing when there is no ".folder.yml". Errors: "reading
// .folder.yml at <path>: ...", "parsing .folder.yml at <path>: ...".
Result<std::optional<FolderMeta>> read_folder_meta(const std::filesystem::path& dir);

// One chrome field of an update: left as it is (the default), set to a value, or cleared.
template <class T>
class FieldEdit {
 public:
  FieldEdit() = default;
  static FieldEdit set(T value) { return FieldEdit(Op::Set, std::move(value)); }
  static FieldEdit clear() { return FieldEdit(Op::Clear, std::nullopt); }

  bool is_keep() const { return op_ == Op::Keep; }
  bool is_set() const { return op_ == Op::Set; }
  bool is_clear() const { return op_ == Op::Clear; }
  const std::optional<T>& value() const { return value_; }
  // Set stores the value, clear empties the field, keep leaves it.
  void apply(std::optional<T>& field) const {
    if (op_ != Op::Keep) field = value_;
  }

 private:
  enum class Op { Keep, Set, Clear };
  FieldEdit(Op op, std::optional<T> value) : op_(op), value_(std::move(value)) {}
  Op op_ = Op::Keep;
  std::optional<T> value_;
};

struct ChromeUpdate {
  FieldEdit<std::string> display_name;  // a meeting's `title`; clearing leaves a title alone
  FieldEdit<IconValue> icon;
  FieldEdit<std::string> description;
  FieldEdit<CoverValue> cover;
  std::optional<double> cover_position;  // stored when given
};

// The only writer of folder chrome.
//  - Meeting folder: the meeting file's frontmatter gets the changes (display name -> `title`)
//    and is written back with its body. Errors: "meeting marker missing in <dir>", the file's
//    read or parse error (nothing is written then).
//  - Other folder: the folder page (a fresh `kind: page` one when there is no "index.md"),
//    filled from ".folder.yml" when it has none of display name, position and icon, gets the
//    changes and is written with write_folder_index (its body kept). An "index.md" that is not
//    a folder page (another kind, no frontmatter, broken YAML) is refused with its read error
//    or "index.md at <path> is not a folder page", and left untouched.
// After a successful write the legacy ".folder.yml" is deleted (a failed deletion is logged);
// after a failed one it stays.
Status update_folder_chrome(const std::filesystem::path& dir, bool is_meeting,
                            const ChromeUpdate& update);

// Replaces the body of `dir`/index.md, keeping its frontmatter block as it stands (keys and
// their order, keys no record names included). Without an "index.md" a new one is written with
// a bare `kind: page` block. Errors: "reading <path>: ...", "parsing frontmatter at <path>:
// ...", the write's own error.
Status write_folder_index_body(const std::filesystem::path& dir, std::string_view body);

// The directory of the existing folder `id` (the empty id: the folders root, which is taken
// as it is). Errors: "invalid folder_id: <id>", "Folder '<id>' not found" when nothing is at
// its path.
Result<std::filesystem::path> existing_folder_dir(const std::filesystem::path& user_scope,
                                                  std::string_view id);

// Creates a folder named after `name` (trimmed; its slug made unique among the siblings)
// under the folder `parent_id` (the root when absent or empty; the root is created when
// missing, while a named parent must be an existing folder: a request naming one that was
// removed or never was writes nothing), with an "index.md" whose `display_name` is the trimmed
// name and whose body is "# <name>". Errors: "Folder name cannot be empty", "invalid
// folder_id: <id>", "Parent folder '<id>' not found; choose an existing folder or create it
// first", "Cannot create a child folder inside a meeting folder", "Cannot create a child
// folder inside a recording folder" (the tree shows nothing below one), directory creation
// errors. Failures to write "index.md" are logged and do not fail the creation.
Result<Folder> create_vault_folder(const std::filesystem::path& user_scope,
                                   std::optional<std::string_view> parent_id,
                                   std::string_view name);
// The same in the current user's scope.
Result<Folder> create_vault_folder(std::optional<std::string_view> parent_id,
                                   std::string_view name);

// "meeting-" and the UTC minute of `now`: meeting-2025-03-07-1405.
std::string untitled_meeting_name(Clock::Wall now);

// Creates the folder of a new meeting under the folder `parent_id` (the root of the folder
// tree when empty), named after the trimmed `title`, or "meeting-YYYY-MM-DD-HHMM" in UTC from
// `clock` when that is blank; the directory name is the name's slug made unique among the
// siblings. Refused: the errors of folder_dir_for_id for `parent_id` ("invalid folder_id:
// <id>" for an absolute id or one with ".."), and "Cannot create a meeting folder inside
// another meeting folder". A directory that cannot be created is only a warning: the record is
// still returned and the caller creates the directory when it needs it. When the directory is
// not there to describe, the record is built from what is known: the id, the unslugified name,
// the parent id, the current time and no presentation fields. Takes no lock.
Result<Folder> create_meeting_folder(const std::filesystem::path& user_scope,
                                     std::string_view parent_id, std::string_view title,
                                     const Clock& clock = SystemClock::instance());
// The same in the current user's scope ("Failed to resolve app data dir: ..." without one).
Result<Folder> create_meeting_folder(std::string_view parent_id, std::string_view title,
                                     const Clock& clock = SystemClock::instance());

// Gives the meeting folder `folder_id` the title `new_title` (trimmed; blank means
// "meeting-YYYY-MM-DD-HHMM" in UTC from `clock`) and a directory name that is the title's
// slug, made unique among its siblings. The user scope is the database's user data root.
//  - Refused: "Folder '<id>' not found", "rename_meeting_folder called on non-meeting folder
//    '<id>'", "Cannot rename folder '<id>' while a meeting is still being recorded or
//    processed" (a session of the folder whose status is not "completed").
//  - The title is written first (a failure is logged). When the slug already is the
//    directory name nothing moves. A failed directory move is logged and answers the folder
//    at its old place.
//  - After the move, in one transaction: sessions rows with this folder_id get the new id,
//    and media paths that begin with the old scope-relative folder path + "/" (an exact,
//    case-sensitive prefix) get the new one in its place, with `updated_at` refreshed. When
//    that fails the directory is moved back and the database error returned.
//  - Frontmatter values of the meeting file equal to the old id, or beginning with it and "/",
//    are repointed in place; failures are logged.
Result<Folder> rename_meeting_folder(const db::MeetingDatabase& db, std::string_view folder_id,
                                     std::string_view new_title,
                                     const Clock& clock = SystemClock::instance());

// Moves the meeting folder `folder_id` to the free name `new_name` beside it (a plain name, no
// separator, not starting with "."), with its title unchanged and everything that named the old
// place repointed as rename_meeting_folder does. Refused as rename_meeting_folder refuses, and
// "Folder '<path>' already exists" when the name is taken.
Result<Folder> move_meeting_folder(const db::MeetingDatabase& db, std::string_view folder_id,
                                   std::string_view new_name);

// The YAML text of a frontmatter block with every scalar that equals `old_id`, or begins with
// `old_id` + "/", pointing at `new_id` instead; the rest of the text, comments and layout
// stay byte for byte. Block scalars (| and >) are left alone; a replaced plain scalar that
// would no longer read as that text is quoted.
std::string repoint_folder_id(std::string_view yaml_text, std::string_view old_id,
                              std::string_view new_id);

// The rows printed by the vault tool that lists folders: the tree depth first, each node
// before its children, as {"folder_id", "meetings", "name", "notes"} objects (generic maps,
// keys sorted). "notes" counts the notes whose folder id equals the node's path (not those of
// subfolders); "meetings" is the node's meeting_count (subfolders included). The note
// summaries may be records or notes-index entries; only their folder ids are read.
nlohmann::json folder_rows(const std::vector<cache::FolderNode>& nodes,
                           const std::vector<Note>& notes);
nlohmann::json folder_rows(const std::vector<cache::FolderNode>& nodes,
                           const std::vector<cache::NoteSummary>& notes);

}  // namespace vellumio::vault
