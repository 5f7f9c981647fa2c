// The folder tree of the vault: every ordinary folder under "<vault>/folders" with its
// display name, icon, manual position and the number of meeting folders below it. It feeds
// "folders-index.json" and the vault tool that lists folders.
#pragma once

#include <filesystem>

#include "util/error.h"
#include "vault/cache/folders_index.h"

namespace vellumio::vault {

// The tree under "<vault_root>/folders" (empty when that folder does not exist), with
// `rebuilt_at` now. Meeting folders, recording folders, links and entries whose name starts
// with "." are not nodes. A node's name, icon and position come from the folder's "index.md"
// (a folder page) and, for what it lacks, from the legacy ".folder.yml"; the name falls back
// to the directory name. Siblings are sorted by position (none last), then by name byte by
// byte. A directory that cannot be listed, or a failed meeting count ("walking meetings dir:
// ..."), fails the whole listing.
Result<cache::FoldersIndex> list_folder_tree(const std::filesystem::path& vault_root);

}  // namespace vellumio::vault
