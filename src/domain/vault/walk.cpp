#include "vault/walk.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <system_error>

#include "util/text.h"
#include "vault/folders/folder_kind.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
namespace {

// A name that is not valid UTF-8 does not count as hidden.
bool is_hidden(const fs::path& name) {
  const std::string& text = name.native();
  return text.starts_with('.') && text::is_valid_utf8(text);
}

bool is_markdown_name(const fs::path& name) {
  // "a.md" and "a.b.md" qualify; ".md" has no extension and "a.MD" is another one.
  return name.extension() == ".md";
}

bool is_legacy_meeting_beside_index(const fs::path& dir, const fs::path& name) {
  std::error_code ec;
  return name == "meeting.md" && fs::exists(dir / "index.md", ec);
}

void walk_dir(const fs::path& vault_root, const fs::path& dir, std::vector<VaultDocument>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    const fs::path& path = entry.path();
    const fs::path name = path.filename();
    if (is_hidden(name)) continue;
    std::error_code type_ec;
    fs::file_status status = entry.symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status)) {
      walk_dir(vault_root, path, out);
      continue;
    }
    if (!fs::is_regular_file(status) || !is_markdown_name(name)) continue;
    if (is_legacy_meeting_beside_index(dir, name)) continue;
    out.push_back(VaultDocument{path, detect_folder_kind(vault_root, path)});
  }
}

}  // namespace

std::vector<VaultDocument> walk_vault_documents(const fs::path& vault_root) {
  std::vector<VaultDocument> out;
  for (const char* top : kWalkedTopFolders) {
    fs::path root = vault_root / top;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    walk_dir(vault_root, root, out);
  }
  return out;
}

namespace {

// The directory the walk reaches at `rel` (relative to the vault) with its last `keep`
// components left out, or nothing when the walk does not enter it: the top folder (which may
// be a link) must be a walked one, and every folder below it a real folder whose name is not
// hidden.
std::optional<fs::path> entered_dir(const fs::path& vault_root, const fs::path& rel, size_t keep) {
  if (rel.empty() || rel.begin()->native() == "..") return std::nullopt;
  const auto top = std::find_if(std::begin(kWalkedTopFolders), std::end(kWalkedTopFolders),
                                [&](const char* t) { return rel.begin()->native() == t; });
  if (top == std::end(kWalkedTopFolders)) return std::nullopt;
  fs::path dir = vault_root / *rel.begin();
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  std::vector<fs::path> parts(std::next(rel.begin()), rel.end());
  if (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing separator
  if (parts.size() < keep) return std::nullopt;
  parts.resize(parts.size() - keep);
  for (const fs::path& part : parts) {
    if (is_hidden(part)) return std::nullopt;
    dir /= part;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return std::nullopt;
  }
  return dir;
}

fs::path relative_to_vault(const fs::path& vault_root, const fs::path& path) {
  return path.lexically_normal().lexically_relative(vault_root.lexically_normal());
}

}  // namespace

std::optional<VaultDocument> walked_document(const fs::path& vault_root, const fs::path& file) {
  const fs::path rel = relative_to_vault(vault_root, file);
  const fs::path name = rel.filename();
  if (!is_markdown_name(name)) return std::nullopt;
  std::optional<fs::path> dir = entered_dir(vault_root, rel, 1);
  if (!dir) return std::nullopt;
  if (is_hidden(name) || is_legacy_meeting_beside_index(*dir, name)) return std::nullopt;
  const fs::path path = *dir / name;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  return VaultDocument{path, detect_folder_kind(vault_root, path)};
}

std::vector<VaultDocument> walk_vault_documents_below(const fs::path& vault_root,
                                                      const fs::path& dir) {
  std::vector<VaultDocument> out;
  if (auto entered = entered_dir(vault_root, relative_to_vault(vault_root, dir), 0))
    walk_dir(vault_root, *entered, out);
  return out;
}

}  // namespace vellumio::vault
