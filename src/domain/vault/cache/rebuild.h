// Rebuilding the derived JSON indexes of the cache root from the vault.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

namespace vellumio::vault::cache {

// Builds and writes, in this order, "meetings-index.json", "people-index.json",
// "folders-index.json" and "notes-index.json". Each index is independent: a failed build
// skips that index's write (its previous file stays), and every failure is logged as a
// warning ("[cache] building <name> failed: ..." / "[cache] writing <name> failed: ...") before
// the next index is rebuilt. Never fails. Called at start-up before the full-text rebuild,
// after the per-user scope changes, and by the vault refresher. `done`, when given, is told each
// file name once its rebuild is over, written or not. `stop`, asked before each index, skips
// the rest once it answers true (their previous files stay; `done` is still told of them).
void rebuild_cache_indexes(const std::filesystem::path& vault_root,
                           const std::filesystem::path& cache_root,
                           const std::function<void(std::string_view file_name)>& done = {},
                           const std::function<bool()>& stop = {});

// The file names of those indexes, in that order.
std::span<const std::string_view> cache_index_files();

}  // namespace vellumio::vault::cache
