// Rebuilding the derived JSON indexes of the cache root from the vault.
#pragma once

#include <filesystem>

namespace vellumio::vault::cache {

// Builds and writes, in this order, "meetings-index.json", "people-index.json",
// "folders-index.json" and "notes-index.json". Each index is independent: a failed build
// skips that index's write (its previous file stays), and every failure is logged as a
// warning ("[cache] building <name> failed: ..." / "[cache] writing <name> failed: ...") before
// the next index is rebuilt. Never fails. Called at start-up before the full-text rebuild,
// after the per-user scope changes, and by the vault refresher.
void rebuild_cache_indexes(const std::filesystem::path& vault_root,
                           const std::filesystem::path& cache_root);

}  // namespace vellumio::vault::cache
