#include "vault/walk.h"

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
    std::error_code exists_ec;
    if (name == "meeting.md" && fs::exists(dir / "index.md", exists_ec)) continue;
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

}  // namespace vellumio::vault
