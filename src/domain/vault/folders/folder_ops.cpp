#include "vault/folders/folder_ops.h"

#include <algorithm>
#include <system_error>

#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/folders/folder_index.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folders.h"
#include "vault/folders/rename_txn.h"
#include "vault/markdown/meeting_file.h"
#include "vault/paths.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
namespace {

bool dir_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The directory with links, "." and repeated separators resolved; the path as given when that
// cannot be done.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(p, ec);
  return ec ? p : out;
}

}  // namespace

std::vector<Folder> collect_folders(const fs::path& dir, const fs::path& root) {
  std::vector<Folder> out;
  std::vector<fs::path> children;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (const fs::directory_entry& entry : it) {
    std::error_code kind_ec;
    if (entry.is_symlink(kind_ec) || !entry.is_directory(kind_ec)) continue;
    if (entry.path().filename().string().starts_with('.')) continue;
    children.push_back(entry.path());
  }
  // Byte order of UTF-8 names is their code-point order.
  std::sort(children.begin(), children.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  });
  for (const fs::path& child : children) {
    if (is_recording_dir(child)) continue;
    Folder folder = folder_from_dir(child, root);
    const bool meeting = folder.kind == FolderKind::Meeting;
    out.push_back(std::move(folder));
    if (!meeting) {
      std::vector<Folder> below = collect_folders(child, root);
      std::move(below.begin(), below.end(), std::back_inserter(out));
    }
  }
  return out;
}

std::vector<Folder> list_folders(const fs::path& user_scope) {
  const fs::path root = folders_root(user_scope);
  if (!dir_exists(root)) return {};
  return collect_folders(root, root);
}

Status apply_folder_chrome(const fs::path& user_scope, std::string_view id,
                           const ChromeUpdate& update) {
  const fs::path dir = VL_TRY(db::folder_dir_for_id(user_scope, id));
  if (!dir_exists(dir)) return fail("Folder '{}' not found", id);
  if (!is_meeting_dir(dir)) return update_folder_chrome(dir, false, update);
  // Post-processing and the meeting commands rewrite this file under its lock; holding it
  // from the read to the write keeps their change and this one both.
  std::optional<markdown::FileLock::Guard> guard;
  if (auto file = db::find_meeting_file(dir)) guard.emplace(markdown::lock_meeting_file(*file));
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
  const fs::path dir = VL_TRY(db::folder_dir_for_id(scope, id));
  if (!dir_exists(dir)) return fail("Folder '{}' not found", id);
  if (is_meeting_dir(dir)) return fail("Meeting folders cannot be renamed directly");
  const fs::path root = folders_root(scope);

  ChromeUpdate display;
  display.display_name = FieldEdit<std::string>::set(trimmed);
  if (auto written = update_folder_chrome(dir, false, display); !written) {
    log::warn("[vault::folders] failed to write index.md frontmatter at {}: {}", dir.string(),
              written.error().full_message());
  }

  const std::string slug = slugify(trimmed);
  if (slug == dir.filename().string()) return folder_from_dir(dir, root);
  const fs::path parent = dir.parent_path();
  if (parent.empty()) return fail("folder has no parent dir");
  const fs::path new_dir = parent / VL_TRY(unique_folder_name(parent, slug));
  std::error_code ec;
  fs::rename(dir, new_dir, ec);
  if (ec) {
    log::warn("vault: failed to rename folder dir {} -> {}: {}", dir.string(), new_dir.string(),
              os_error(ec).message());
    return folder_from_dir(dir, root);
  }
  VL_TRY(db::rewrite_session_folder_ids(db, id, folder_id_of_dir(root, new_dir)));
  return folder_from_dir(new_dir, root);
}

Status delete_folder(const db::MeetingDatabase& db, std::string_view id) {
  // The empty id is the whole tree: removing it would detach every session at once.
  if (id.empty()) return fail("The folders root cannot be deleted");
  const fs::path scope = VL_TRY(db.user_data_dir());
  const fs::path dir = VL_TRY(db::folder_dir_for_id(scope, id));
  if (!dir_exists(dir)) return fail("Folder '{}' not found", id);
  if (is_meeting_dir(dir))
    return fail("Meeting folders cannot be deleted directly; delete the meeting instead");
  VL_TRY(db::detach_folder_sessions(db, id));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) {
    log::warn("vault: failed to remove folder dir {}: {}", dir.string(), os_error(ec).message());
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
    if (ec) {
      log::warn("vault: failed to remove meeting folder dir {}: {}", dir.string(),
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
  const fs::path src = VL_TRY(db::folder_dir_for_id(scope, id));
  if (!dir_exists(src)) return fail("Folder '{}' not found", id);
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
  VL_TRY(db::rewrite_session_folder_ids(db, id, folder_id_of_dir(root, dst)));
  return folder_from_dir(dst, root);
}

}  // namespace vellumio::vault
