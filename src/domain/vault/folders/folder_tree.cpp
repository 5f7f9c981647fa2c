/*
 * Builds the vault's folder tree by walking the directories under its folders root, and stamps the
 * result with the time it was built. collect_nodes handles one directory: it reads each child's
 * chrome, recurses for the child's own nodes, counts the meetings below it in a second walk, and
 * sorts the level once it is full. Listing errors climb through the whole recursion and discard
 * the partial tree, whereas a page or sidecar that does not read only leaves values unset.
 */
#include "vault/folders/folder_tree.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "vault/cache/index_file.h"
#include "vault/folders/folder_index.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folders.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
using cache::FolderNode;

namespace {

struct Chrome {
  std::optional<std::string> name;
  std::optional<std::string> icon;
  std::optional<int64_t> position;
};

// The folder page's chrome, then the legacy sidecar for what the page lacks: a folder whose
// chrome was edited once has only "index.md" left. A file that does not read contributes
// nothing. The tree's icon is text: an emoji icon gives its value.
Chrome read_chrome(const fs::path& dir) {
  Chrome chrome;
  if (auto index = read_folder_index(dir); index && *index) {
    FolderIndex& fi = **index;
    chrome.name = std::move(fi.display_name);
    chrome.position = fi.position;
    if (fi.icon) {
      if (auto* emoji = fi.icon->get_if<IconValue::Emoji>()) chrome.icon = emoji->value;
    }
  }
  // The sidecar is opened only while one of the three values is still unset, and it never replaces
  // a value the page gave.
  if (chrome.name && chrome.icon && chrome.position) return chrome;
  if (auto meta = read_folder_meta(dir); meta && *meta) {
    if (!chrome.name) chrome.name = std::move((*meta)->display_name);
    if (!chrome.icon) chrome.icon = std::move((*meta)->icon);
    if (!chrome.position) chrome.position = (*meta)->position;
  }
  return chrome;
}

// A meeting folder counts itself and is then searched as well, so two meeting folders beside a
// subfolder holding a third give 3. Links are skipped because symlink_status does not follow them,
// which also keeps the recursion from looping.
Result<uint64_t> count_meetings_below(const fs::path& dir) {
  uint64_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error(ec));
    fs::file_status st = it->symlink_status(ec);
    if (ec) return fail(os_error(ec));
    if (!fs::is_directory(st)) continue;
    if (is_meeting_dir(it->path())) ++count;
    count += VL_TRY(count_meetings_below(it->path()));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check runs. Without this test a partial count would pass as the full one.
  if (ec) return fail(os_error(ec));
  return count;
}

std::string folder_id(const fs::path& folders_root, const fs::path& dir) {
  auto rel = strip_path_prefix(dir, folders_root);
  std::string id = lossy_path_text(rel ? rel->generic_string() : dir.string());
  std::replace(id.begin(), id.end(), '\\', '/');
  return id;
}

Result<std::vector<FolderNode>> collect_nodes(const fs::path& folders_root, const fs::path& dir) {
  std::vector<FolderNode> nodes;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error(ec));
    const fs::path& path = it->path();
    fs::file_status st = it->symlink_status(ec);
    if (ec) return fail(os_error(ec));
    if (!fs::is_directory(st)) continue;
    if (is_meeting_dir(path) || is_recording_dir(path)) continue;
    if (lossy_path_text(path.filename()).starts_with('.')) continue;
    Chrome chrome = read_chrome(path);
    FolderNode node;
    node.name = chrome.name ? std::move(*chrome.name) : lossy_path_text(path.filename());
    node.path = folder_id(folders_root, path);
    node.icon = std::move(chrome.icon);
    node.position = chrome.position;
    node.children = VL_TRY(collect_nodes(folders_root, path));
    node.meeting_count = VL_TRY_CTX(count_meetings_below(path), "walking meetings dir");
    nodes.push_back(std::move(node));
  }
  if (ec) return fail(os_error(ec));
  // An unset position sorts as the largest integer: positions 2, none and 1 come out as 1, 2,
  // none. The stable sort leaves folders equal in both position and name in the order they were
  // listed.
  std::stable_sort(nodes.begin(), nodes.end(), [](const FolderNode& a, const FolderNode& b) {
    constexpr int64_t kNone = std::numeric_limits<int64_t>::max();
    int64_t pa = a.position.value_or(kNone);
    int64_t pb = b.position.value_or(kNone);
    if (pa != pb) return pa < pb;
    return a.name < b.name;
  });
  return nodes;
}

}  // namespace

Result<cache::FoldersIndex> list_folder_tree(const fs::path& vault_root) {
  cache::FoldersIndex index;
  fs::path root = vault_root / "folders";
  std::error_code ec;
  if (fs::exists(root, ec)) index.tree = VL_TRY(collect_nodes(root, root));
  index.rebuilt_at = cache::index_time_now();
  return index;
}

}  // namespace vellumio::vault
