// The one walk over the vault's markdown documents.
//
// The notes, captures and full-text indexes, note lookup, the layout migrations and the media
// sweep all take their document lists from here, so that every one of them agrees on what a
// document is and which kind it has.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "vault/doc_kind.h"

namespace vellumio::vault {

// The top-level vault folders the walk visits, in this order.
inline constexpr const char* kWalkedTopFolders[] = {"folders", "notes", "people"};

// Every markdown document under "folders", "notes" and "people" (in this order), depth first
// in the order the file system lists entries, each with its kind (detect_folder_kind).
//  - Entries whose name starts with "." are skipped, and hidden directories not entered.
//  - Links below a top-level folder are neither documents nor followed (a top-level folder that
//    is itself a link is followed).
//  - Only regular files whose extension is exactly "md" count.
//  - A legacy "meeting.md" beside an "index.md" is left out.
// Never fails: a missing top-level folder or an entry that cannot be read is skipped.
std::vector<VaultDocument> walk_vault_documents(const std::filesystem::path& vault_root);

// The document the walk lists for `file` (a path inside `vault_root`), with its kind, or nothing
// when the walk would not list it: by the same rules as above, asked of one file. An index that
// is brought up to date one written file at a time asks this, so that it lists what a whole walk
// would.
std::optional<VaultDocument> walked_document(const std::filesystem::path& vault_root,
                                             const std::filesystem::path& file);

// The documents the walk lists below the directory `dir` (a path inside `vault_root`), in walk
// order; none when the walk would not enter `dir` (by the rules above) or it is gone. An index
// brought up to date after a folder was moved or renamed asks this of the folder's new place.
std::vector<VaultDocument> walk_vault_documents_below(const std::filesystem::path& vault_root,
                                                      const std::filesystem::path& dir);

}  // namespace vellumio::vault
