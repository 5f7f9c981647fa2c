#include "vault/folders/folder_ops.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/cache/index_file.h"
#include "vault/folders/folder_index.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folders.h"
#include "vault/folders/rename_txn.h"
#include "vault/markdown/meeting_file.h"
#include "vault/notes/notes.h"
#include "vault/paths.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
namespace {

bool dir_exists(const fs::path& p) { return exists_quietly(p); }

// The directory with links, "." and repeated separators resolved; the path as given when that
// cannot be done.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? p : out;
}

}  // namespace

namespace {

using KnownFolders = std::unordered_map<std::string_view, const cache::FolderEntry*>;

cache::FolderEntry entry_of_folder(const Folder& folder, std::string modified_at) {
  cache::FolderEntry entry;
  entry.id = folder.id;
  entry.name = folder.name;
  entry.kind = folder.kind == FolderKind::Meeting ? cache::FolderEntryKind::Meeting
                                                  : cache::FolderEntryKind::Regular;
  cache::PageChrome chrome;
  chrome.icon = folder.icon;
  chrome.cover = folder.cover;
  // The record fills in the defaults; only what differs from them is kept.
  if (!(folder.cover_position == kDefaultCoverPosition))
    chrome.cover_position = folder.cover_position;
  if (folder.position != 0) chrome.position = folder.position;
  entry.chrome = cache::KeptChrome(std::move(chrome));
  entry.modified_at = std::move(modified_at);
  return entry;
}

// A directory changed this recently may change again within the same tick of the file
// system's clock without its time moving on: its entry is kept without a time, which no later
// listing trusts (the racy-clean rule of version control indexes).
constexpr std::chrono::seconds kRacyWindow{2};

// Whether a listing looks at the entry: a directory, not a link, whose name does not begin
// with "." and is UTF-8. A folder id is text: a name of other bytes (made by a program that
// writes Latin-1 names) would be listed under an id with U+FFFD in it that names no folder,
// and a page made or a name given there would land in a new folder of that other name.
bool listed_dir(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec) || !entry.is_directory(ec)) return false;
  const std::string name = entry.path().filename().native();
  return !name.starts_with('.') && text::is_valid_utf8(name);
}

// The directories a listing shows below `dir`, in name byte order (the code-point order of
// UTF-8 names). A directory that cannot be listed has none.
std::vector<fs::path> listed_dirs(const fs::path& dir) {
  std::vector<fs::path> children;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return children;
  for (const fs::directory_entry& entry : it) {
    if (listed_dir(entry)) {
      children.push_back(entry.path());
    } else if (!text::is_valid_utf8(entry.path().filename().native()) && entry.is_directory(ec) &&
               !entry.is_symlink(ec)) {
      log::warn(
          "[vault::folders] {} is left out of the folder tree: its name is not UTF-8; give it "
          "another name in the file manager to see it here",
          lossy_path_text(entry.path()));
    }
  }
  std::sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  return children;
}

// One directory of a listing, from its entry in `known` while the directory still has the
// entry's time, else from its files. Answers whether the entry was taken as stored.
bool find_folder(const fs::path& child, const fs::path& root, const KnownFolders& known,
                 const std::string& racy_after, FoundFolder& found) {
  // The times come before the files are read: a change made while they are read leaves the
  // directory newer than its entry, and the next listing reads it again.
  std::optional<cache::FileTimes> times = cache::read_file_times(child);
  const std::string id = folder_id_of_dir(root, child);
  auto was = known.find(id);
  const bool stored = times && was != known.end() && was->second->modified_at == times->updated_at;
  if (stored) {
    found.entry = *was->second;
  } else {
    const bool settled = times && times->updated_at < racy_after;
    std::string modified_at = settled ? times->updated_at : std::string();
    if (is_recording_dir(child)) {
      found.entry.id = id;
      found.entry.kind = cache::FolderEntryKind::Recording;
      found.entry.modified_at = std::move(modified_at);
    } else {
      found.entry = entry_of_folder(folder_from_dir(child, root), std::move(modified_at));
    }
  }
  if (times) {
    found.created_at = std::move(times->created_at);
    found.updated_at = std::move(times->updated_at);
  } else {
    found.created_at = cache::index_time_now();
    found.updated_at = found.created_at;
  }
  return stored;
}

void walk_folders(const fs::path& dir, const fs::path& root, const KnownFolders& known,
                  const std::string& racy_after, std::vector<FoundFolder>& out) {
  for (const fs::path& child : listed_dirs(dir)) {
    FoundFolder found;
    find_folder(child, root, known, racy_after, found);
    const cache::FolderEntryKind kind = found.entry.kind;
    out.push_back(std::move(found));
    if (kind == cache::FolderEntryKind::Regular) walk_folders(child, root, known, racy_after, out);
  }
}

std::string racy_after_now() {
  return cache::format_index_time(std::chrono::system_clock::now() - kRacyWindow);
}

std::vector<FoundFolder> walk_folders(const fs::path& dir, const fs::path& root,
                                      const std::vector<cache::FolderEntry>* known) {
  KnownFolders by_id;
  if (known) {
    by_id.reserve(known->size());
    for (const cache::FolderEntry& entry : *known)
      if (!entry.modified_at.empty()) by_id.emplace(entry.id, &entry);
  }
  std::vector<FoundFolder> out;
  walk_folders(dir, root, by_id, racy_after_now(), out);
  return out;
}

std::vector<Folder> listed(const std::vector<FoundFolder>& found) {
  std::vector<Folder> out;
  out.reserve(found.size());
  for (const FoundFolder& f : found)
    if (f.entry.kind != cache::FolderEntryKind::Recording) out.push_back(folder_of_entry(f));
  return out;
}

}  // namespace

std::vector<FoundFolder> list_folder_entries(const fs::path& root,
                                             const std::vector<cache::FolderEntry>* known) {
  return walk_folders(root, root, known);
}

Folder folder_of_entry(const FoundFolder& found) {
  const cache::FolderEntry& entry = found.entry;
  Folder folder;
  folder.id = entry.id;
  if (size_t slash = entry.id.rfind('/'); slash != std::string::npos)
    folder.parent_id = entry.id.substr(0, slash);
  folder.name = entry.name;
  if (const cache::PageChrome* chrome = entry.chrome.get()) {
    folder.icon = chrome->icon;
    folder.cover = chrome->cover;
    folder.cover_position = chrome->cover_position.value_or(kDefaultCoverPosition);
    folder.position = chrome->position.value_or(0);
  }
  folder.kind =
      entry.kind == cache::FolderEntryKind::Meeting ? FolderKind::Meeting : FolderKind::Regular;
  folder.created_at = found.created_at;
  folder.updated_at = found.updated_at;
  return folder;
}

std::vector<Folder> collect_folders(const fs::path& dir, const fs::path& root) {
  return listed(walk_folders(dir, root, nullptr));
}

std::vector<Folder> list_folders(const fs::path& user_scope) {
  const fs::path root = folders_root(user_scope);
  if (!dir_exists(root)) return {};
  // An index that cannot be read only costs this listing the folders' files. Nothing waits for
  // a rebuild under way: every entry is checked against its directory, so the file the last
  // run left (even one written for the vault at another place: the ids are relative) serves.
  auto index = cache::read_notes_index_shared(user_scope / "cache", false);
  const std::vector<cache::FolderEntry>* known =
      index && *index && (*index)->folders ? &*(*index)->folders : nullptr;
  return listed(walk_folders(root, root, known));
}

namespace {

// What a level's listing needs of the index, found once per index: the entries that carry a
// time, by id, and the regular folders with a listed folder (a regular or meeting one) below.
struct KnownLevels {
  KnownFolders by_id;
  std::unordered_set<std::string_view> with_children;
};

KnownLevels known_levels(const cache::NotesIndex& index) {
  KnownLevels out;
  if (!index.folders) return out;
  out.by_id.reserve(index.folders->size());
  for (const cache::FolderEntry& entry : *index.folders) {
    if (!entry.modified_at.empty()) out.by_id.emplace(entry.id, &entry);
    if (entry.kind == cache::FolderEntryKind::Recording) continue;
    const std::string_view id = entry.id;
    if (size_t slash = id.rfind('/'); slash != std::string_view::npos)
      out.with_children.insert(id.substr(0, slash));
  }
  return out;
}

// Whether a regular folder read from its files holds a folder the listing shows. A folder
// below it that the index holds unchanged is taken at its entry's kind: a folder of a thousand
// recordings is not read a thousand times to find none.
bool holds_listed_folder(const fs::path& dir, const fs::path& root, const KnownFolders& known) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const fs::directory_entry& entry : it) {
    if (!listed_dir(entry)) continue;
    auto was = known.find(folder_id_of_dir(root, entry.path()));
    if (was != known.end()) {
      std::optional<cache::FileTimes> times = cache::read_file_times(entry.path());
      if (times && was->second->modified_at == times->updated_at) {
        if (was->second->kind != cache::FolderEntryKind::Recording) return true;
        continue;
      }
    }
    if (!is_recording_dir(entry.path())) return true;
  }
  return false;
}

// Without the index: whether the folder holds a directory a listing looks at, without
// reading what the directories are (a folder of recordings only is said to hold one).
bool holds_folder(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (const fs::directory_entry& entry : it)
    if (listed_dir(entry)) return true;
  return false;
}

}  // namespace

Result<std::vector<TreeFolder>> list_folder_level(const fs::path& user_scope,
                                                  std::string_view parent_id) {
  const fs::path root = folders_root(user_scope);
  const fs::path dir =
      parent_id.empty() ? root : VL_TRY(db::folder_dir_for_id(user_scope, parent_id));
  if (!dir_exists(dir)) return std::vector<TreeFolder>{};
  // Nothing below a meeting or recording folder is listed.
  if (!parent_id.empty() && (is_meeting_dir(dir) || is_recording_dir(dir)))
    return std::vector<TreeFolder>{};
  // The top level is a handful of folders: while the index is not decoded yet (at start, or
  // just after it was written) they are read from their files rather than waiting for the
  // whole vault's index to decode. A deeper level may hold thousands of meetings: it takes the
  // index.
  const fs::path cache_root = user_scope / "cache";
  std::shared_ptr<const cache::NotesIndex> index = cache::decoded_notes_index(cache_root);
  const bool top = parent_id.empty();
  if (!index && !top) {
    auto read = cache::read_notes_index_shared(cache_root, false);
    if (read) index = std::move(*read);
  }
  std::shared_ptr<const KnownLevels> known;
  if (index) known = cache::derived_once<KnownLevels>(index, known_levels);
  static const KnownLevels kNone;
  const KnownLevels& levels = known ? *known : kNone;
  const std::string racy_after = racy_after_now();
  std::vector<TreeFolder> out;
  for (const fs::path& child : listed_dirs(dir)) {
    FoundFolder found;
    const bool stored = find_folder(child, root, levels.by_id, racy_after, found);
    if (found.entry.kind == cache::FolderEntryKind::Recording) continue;
    TreeFolder level{folder_of_entry(found)};
    // A directory unchanged since its entry holds the folders the index lists below it.
    if (found.entry.kind == cache::FolderEntryKind::Regular)
      level.has_children = stored  ? levels.with_children.contains(found.entry.id)
                           : known ? holds_listed_folder(child, root, levels.by_id)
                                   : holds_folder(child);
    out.push_back(std::move(level));
  }
  return out;
}

Status apply_folder_chrome(const fs::path& user_scope, std::string_view id,
                           const ChromeUpdate& update) {
  const fs::path dir = VL_TRY(existing_folder_dir(user_scope, id));
  if (!is_meeting_dir(dir)) return update_folder_chrome(dir, false, update);
  // Post-processing and the meeting commands rewrite this file under its lock; holding it
  // from the read to the write keeps their change and this one both.
  std::optional<vault::markdown::FileLock::Guard> guard;
  if (auto file = db::find_meeting_file(dir))
    guard.emplace(vault::markdown::lock_meeting_file(*file));
  return update_folder_chrome(dir, true, update);
}

Result<Folder> apply_folder_icon(const fs::path& user_scope, std::string_view id,
                                 const std::optional<IconValue>& icon) {
  ChromeUpdate update;
  update.icon = icon ? FieldEdit<IconValue>::set(*icon) : FieldEdit<IconValue>::clear();
  VL_TRY(apply_folder_chrome(user_scope, id, update));
  const fs::path dir = VL_TRY(db::folder_dir_for_id(user_scope, id));
  return folder_from_dir(dir, folders_root(user_scope));
}

Result<Folder> rename_folder(const db::MeetingDatabase& db, std::string_view id,
                             std::string_view name) {
  const std::string trimmed(text::trim(name));
  if (trimmed.empty()) return fail("Folder name cannot be empty");
  const fs::path scope = VL_TRY(db.user_data_dir());
  const fs::path dir = VL_TRY(existing_folder_dir(scope, id));
  if (is_meeting_dir(dir)) return fail("Meeting folders cannot be renamed directly");
  const fs::path root = folders_root(scope);

  ChromeUpdate display;
  display.display_name = FieldEdit<std::string>::set(trimmed);
  auto written = update_folder_chrome(dir, false, display);
  if (!written) {
    log::warn("[vault::folders] failed to write index.md frontmatter at {}: {}", dir.string(),
              written.error().full_message());
  }

  // A rename that changed nothing, neither the stored name nor the folder's directory, is a
  // failure the person is told of, not the old folder answered as if renamed.
  const std::string slug = slugify(trimmed);
  if (slug == dir.filename().string()) {
    if (!written) return fail(std::move(written.error()));
    return folder_from_dir(dir, root);
  }
  const fs::path parent = dir.parent_path();
  if (parent.empty()) return fail("folder has no parent dir");
  const fs::path new_dir =
      parent / VL_TRY(unique_folder_name_for(parent, slug, lossy_path_text(dir.filename())));
  if (new_dir == dir) {
    if (!written) return fail(std::move(written.error()));
    return folder_from_dir(dir, root);
  }
  std::error_code ec;
  fs::rename(dir, new_dir, ec);
  if (ec) {
    log::warn("vault: failed to rename folder dir {} -> {}: {}", dir.string(), new_dir.string(),
              os_error(ec).message());
    if (!written) return fail("renaming {}: {}", dir.string(), os_error(ec).message());
    return folder_from_dir(dir, root);
  }
  note_files_changed(scope, {dir, new_dir});
  VL_TRY(db::rewrite_session_folder_ids(db, id, folder_id_of_dir(root, new_dir)));
  return folder_from_dir(new_dir, root);
}

Status delete_folder(const db::MeetingDatabase& db, std::string_view id) {
  // The empty id is the whole tree: removing it would detach every session at once.
  if (id.empty()) return fail("The folders root cannot be deleted");
  const fs::path scope = VL_TRY(db.user_data_dir());
  const fs::path dir = VL_TRY(existing_folder_dir(scope, id));
  if (is_meeting_dir(dir))
    return fail("Meeting folders cannot be deleted directly; delete the meeting instead");
  VL_TRY(db::detach_folder_sessions(db, id));
  std::error_code ec;
  fs::remove_all(dir, ec);
  note_files_changed(scope, {dir});
  // A folder left on disk is not answered as deleted: the tree would drop it until the next
  // listing brought it back, and the person would not know why.
  if (ec) {
    log::warn("vault: failed to remove folder dir {}: {}", dir.string(), os_error(ec).message());
    return fail("removing {}: {}", dir.string(), os_error(ec).message());
  }
  return {};
}

Result<std::string> folder_page_body(const fs::path& user_scope, std::string_view id) {
  const fs::path dir =
      VL_TRY(with_prefix(db::folder_dir_for_id(user_scope, id), "Resolve folder path"));
  const fs::path index = dir / kFolderIndexFile;
  if (!dir_exists(dir) || !dir_exists(index)) return std::string();
  return with_prefix(read_folder_index_body(index), "Read folder body");
}

Status save_folder_page_body(const fs::path& user_scope, std::string_view id,
                             std::string_view body) {
  const fs::path dir =
      VL_TRY(with_prefix(db::folder_dir_for_id(user_scope, id), "Resolve folder path"));
  if (!dir_exists(dir)) return fail("Folder '{}' does not exist on disk", id);
  return with_prefix(write_folder_index_body(dir, body), "Write folder body");
}

Result<bool> delete_meeting_folder(const db::MeetingDatabase& db, std::string_view id) {
  auto session = VL_TRY(with_prefix(db::meeting_folder_session(db, id), "DB"));
  if (session) VL_TRY(with_prefix(db.delete_session(*session), "Failed to delete session"));
  auto scope = with_prefix(db.user_data_dir(), "Failed to delete meeting folder");
  if (!scope) return fail(std::move(scope.error()));
  const fs::path dir =
      VL_TRY(with_prefix(db::folder_dir_for_id(*scope, id), "Failed to delete meeting folder"));
  if (dir_exists(dir)) {
    if (!is_meeting_dir(dir)) {
      return fail("Failed to delete meeting folder: delete_meeting called on a non-meeting folder");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    note_files_changed(*scope, {dir});
    if (ec) {
      log::warn("vault: failed to remove meeting folder dir {}: {}", dir.string(),
                os_error(ec).message());
      return fail("Failed to delete meeting folder: removing {}: {}", dir.string(),
                  os_error(ec).message());
    }
  }
  return session.has_value();
}

Result<Folder> move_folder(const db::MeetingDatabase& db, std::string_view id,
                           std::optional<std::string_view> new_parent_id, const DirRename& rename) {
  // The empty id is the whole tree: it would be copied into one of its own folders.
  if (id.empty()) return fail("The folders root cannot be moved");
  const fs::path scope = VL_TRY(db.user_data_dir());
  const fs::path src = VL_TRY(existing_folder_dir(scope, id));
  if (new_parent_id == id) return fail("Cannot move a folder into itself");
  const fs::path root = folders_root(scope);
  fs::path parent = root;
  if (new_parent_id && !new_parent_id->empty()) {
    if (new_parent_id->starts_with(std::string(id) + "/"))
      return fail("Cannot move a folder into one of its descendants");
    parent = VL_TRY(db::folder_dir_for_id(scope, *new_parent_id));
  }
  // The ids' text can name the same directories differently ("./a/b", "a//b"): compare the
  // directories themselves, or the move would copy the folder into itself and then delete it.
  const fs::path src_dir = resolved(src);
  const fs::path parent_dir = resolved(parent);
  if (path_starts_with(src_dir, parent_dir) && path_starts_with(parent_dir, src_dir))
    return fail("Cannot move a folder into itself");
  if (path_starts_with(parent_dir, src_dir))
    return fail("Cannot move a folder into one of its descendants");
  if (is_meeting_dir(parent)) return fail("Cannot move a folder into a meeting folder");

  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return fail(os_error(ec));
  const fs::path dst = parent / VL_TRY(unique_folder_name(parent, lossy_path_text(src.filename())));
  if (std::error_code failed = rename(src, dst)) {
    log::warn("vault: direct rename failed ({}) — falling back to staged atomic_rename_folder",
              os_error(failed).message());
    VL_TRY(atomic_rename_folder(scope / "vault", src, dst, rename));
  }
  note_files_changed(scope, {src, dst});
  VL_TRY(db::rewrite_session_folder_ids(db, id, folder_id_of_dir(root, dst)));
  return folder_from_dir(dst, root);
}

}  // namespace vellumio::vault
