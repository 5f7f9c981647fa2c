#include "mcp_core/meeting_lookup.h"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "db/renamed_folders.h"
#include "db/session_folders.h"
#include "vault/cache/meetings_index.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folders.h"
#include "vault/walk.h"

namespace vellumio::mcp_core {
namespace {

namespace fs = std::filesystem;

// Depth-first step below `dir`; false when the walk was ended.
bool walk_below(const fs::path& dir,
                const std::function<bool(const fs::path& entry, bool is_dir)>& visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return true;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    std::error_code type_ec;
    const bool is_dir = fs::is_directory(it->symlink_status(type_ec)) && !type_ec;
    if (!visit(it->path(), is_dir)) return false;
    if (is_dir && !walk_below(it->path(), visit)) return false;
  }
  return true;
}

// The components of an id that names a folder below "folders", or nothing when one of them
// is not a plain name. Ids come from clients, which may write either separator.
std::optional<std::vector<std::string_view>> plain_components(std::string_view id) {
  if (id.empty() || id.front() == '/' || id.front() == '\\') return std::nullopt;
  // A drive prefix ("C:", "C:\x") names another root, even on a system without drives.
  if (id.size() >= 2 && id[1] == ':' &&
      ((id[0] >= 'A' && id[0] <= 'Z') || (id[0] >= 'a' && id[0] <= 'z'))) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= id.size()) {
    size_t end = id.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = id.size();
    std::string_view part = id.substr(start, end - start);
    if (!part.empty()) {
      if (part.front() == '.') return std::nullopt;  // ".", ".." and hidden names
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

bool is_meeting_folder_in(const fs::path& dir, const fs::path& folders) {
  return lies_within(dir, folders) && vault::is_meeting_dir(dir);
}

}  // namespace

fs::path folders_root(const fs::path& vault_root) { return vault_root / "folders"; }

fs::path vault_read_root(const fs::path& vault_root, const fs::path& path) {
  std::error_code ec;
  fs::path root = fs::absolute(vault_root, ec).lexically_normal();
  if (ec) return vault_root;
  if (!root.has_filename()) root = root.parent_path();  // a trailing separator
  const fs::path at = fs::absolute(path, ec).lexically_normal();
  if (ec) return vault_root;
  const fs::path rel = at.lexically_relative(root);
  if (rel.empty() || *rel.begin() == "..") return vault_root;
  for (const char* top : vault::kWalkedTopFolders)
    if (*rel.begin() == top) return vault_root / top;
  return vault_root;
}

bool lies_within(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return false;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;
  return vault::path_starts_with(real, real_root);
}

void walk_tree(const fs::path& root,
               const std::function<bool(const fs::path& entry, bool is_dir)>& visit) {
  std::error_code ec;
  fs::file_status status = fs::status(root, ec);
  if (ec) return;
  const bool is_dir = fs::is_directory(status);
  if (!visit(root, is_dir)) return;
  if (is_dir) walk_below(root, visit);
}

namespace {

std::optional<fs::path> resolve_meeting_dir_as_named(const fs::path& vault_root,
                                                     const fs::path& cache_root,
                                                     std::string_view meeting_id,
                                                     std::vector<std::string>* shared_by);

}  // namespace

std::optional<fs::path> resolve_meeting_dir(const fs::path& vault_root, const fs::path& cache_root,
                                            std::string_view meeting_id,
                                            std::vector<std::string>* shared_by) {
  std::vector<std::string> shared;
  if (auto found = resolve_meeting_dir_as_named(vault_root, cache_root, meeting_id, &shared))
    return found;
  if (!shared.empty()) {
    if (shared_by) *shared_by = std::move(shared);
    return std::nullopt;
  }
  // 4. A meeting folder renamed since the client was given the id: where it is now.
  auto now = db::follow_renamed_meeting_folder(vault_root, meeting_id);
  if (!now || *now == meeting_id) return std::nullopt;
  return resolve_meeting_dir_as_named(vault_root, cache_root, *now, shared_by);
}

std::optional<fs::path> find_named_meeting_dir(const fs::path& vault_root,
                                               std::string_view meeting_id,
                                               const std::function<bool(const fs::path&)>& accept,
                                               std::vector<std::string>* shared_by) {
  const fs::path folders = folders_root(vault_root);

  // The id as a folder path below "folders": exact, so never shared.
  if (auto parts = plain_components(meeting_id)) {
    fs::path dir = folders;
    for (std::string_view part : *parts) dir /= part;
    if (lies_within(dir, folders) && accept(dir)) return dir;
  }
  if (meeting_id.find_first_of("/\\") != std::string_view::npos) return std::nullopt;

  // A folder of that name anywhere in the tree, when it is the only one.
  std::vector<fs::path> found;
  walk_tree(folders, [&](const fs::path& entry, bool is_dir) {
    if (is_dir && entry.filename().native() == meeting_id && lies_within(entry, folders) &&
        accept(entry)) {
      found.push_back(entry);
    }
    return true;
  });
  if (found.size() == 1) return std::move(found.front());
  if (found.size() > 1 && shared_by) {
    shared_by->clear();
    for (const fs::path& dir : found) shared_by->push_back(vault::folder_id_of_dir(folders, dir));
  }
  return std::nullopt;
}

std::string shared_meeting_id_text(std::string_view meeting_id,
                                   const std::vector<std::string>& shared_by) {
  std::string list;
  for (const std::string& id : shared_by) {
    if (!list.empty()) list += ", ";
    list += "'" + id + "'";
  }
  return fmt::format(
      "meeting id '{}' is shared by {} meetings in different folders: {}. Pass one of these "
      "folder ids as meeting_id to name the one you mean.",
      meeting_id, shared_by.size(), list);
}

std::vector<std::string> listed_meeting_ids(const fs::path& vault_root,
                                            const std::vector<fs::path>& dirs) {
  std::unordered_map<std::string, size_t> uses;
  for (const fs::path& dir : dirs) ++uses[dir.filename().native()];
  const fs::path folders = folders_root(vault_root);
  std::vector<std::string> ids;
  ids.reserve(dirs.size());
  for (const fs::path& dir : dirs) {
    std::string name = dir.filename().native();
    if (uses[name] > 1) {
      std::string id = vault::folder_id_of_dir(folders, dir);
      if (!id.empty()) name = std::move(id);
    }
    ids.push_back(std::move(name));
  }
  return ids;
}

namespace {

std::optional<fs::path> resolve_meeting_dir_as_named(const fs::path& vault_root,
                                                     const fs::path& cache_root,
                                                     std::string_view meeting_id,
                                                     std::vector<std::string>* shared_by) {
  const fs::path folders = folders_root(vault_root);

  // 1. The cached index; an error only means this way finds nothing.
  auto first = vault::cache::read_meetings_index_rows(
      cache_root,
      [&](const vault::cache::MeetingSummary& meeting) { return meeting.id == meeting_id; }, 1);
  if (first && *first && !(*first)->empty()) {
    // The index lives in the cache and may be stale or written by something else: its path
    // counts only inside this vault's folders tree.
    const fs::path& path = (*first)->front().path;
    if (is_meeting_folder_in(path, folders)) return path;
  }

  // 2. and 3. The id as a folder path below "folders", else as a name found once in the tree.
  return find_named_meeting_dir(
      vault_root, meeting_id, [](const fs::path& dir) { return vault::is_meeting_dir(dir); },
      shared_by);
}

}  // namespace

std::optional<fs::path> meeting_file_in_vault(const fs::path& vault_root, const fs::path& dir) {
  auto file = db::find_meeting_file(dir);
  if (!file || !lies_within(*file, folders_root(vault_root))) return std::nullopt;
  return file;
}

}  // namespace vellumio::mcp_core
