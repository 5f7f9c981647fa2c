// Indexes that a background rebuild is bringing up to the vault. At start the program serves
// requests at once and rebuilds its indexes on a thread of their own; a reader of one index waits
// only until that index is written, and a reader of any other goes straight on.
//
// An index is named by its cache root and its name in that root ("meetings-index.json",
// "fts.idx"). The thread that holds an index never waits for it (a rebuild that reads what it
// rebuilds reads the previous file).
#pragma once

#include <filesystem>
#include <string_view>

namespace vellumio::vault::cache {

// Marks the index as about to be rebuilt: every reader waits until release_index names it.
void hold_index(const std::filesystem::path& cache_root, std::string_view name);
// The calling thread rebuilds every index held for the cache root: it reads them without waiting.
void claim_indexes(const std::filesystem::path& cache_root);
// The index is written (or its rebuild failed and the previous file stands): readers go on.
void release_index(const std::filesystem::path& cache_root, std::string_view name);
// Whether a rebuild on another thread holds the index now (never waits).
bool index_held_elsewhere(const std::filesystem::path& cache_root, std::string_view name);
// Returns once no rebuild holds the index, or at once on the holding thread. On the thread that
// serves the window (below), returns at once for a derived index file (cache_index_files).
void wait_for_index(const std::filesystem::path& cache_root, std::string_view name);
// Marks the calling thread as the one that answers the window's synchronous commands and draws
// its frames. A start-up rebuild of a large vault takes many seconds; a reader of a derived index
// file on this thread reads what is there instead of freezing every window until the rebuild is
// done: the file the last run left (files are replaced whole, and a derived index may lag the
// vault by one refresh anyway), or, at a first start, no file, which its readers take as an
// index not built yet. An index that is a folder (the full-text index, the history) is waited
// for as everywhere.
void serve_window_from_this_thread();
// Whether the derived index files in the cache were written for the vault this run serves. Until
// it is said (and whenever they may be another vault's: a data folder copied or moved to another
// home, whose files name the old home's paths), the window's thread waits for the rebuild as
// every other thread does.
void trust_earlier_copies(bool trusted);
// Returns once no rebuild holds anything under the root (a scope about to be left).
void wait_for_root(const std::filesystem::path& cache_root);

// The vault's history repository, held under the vault's root while start-up creates it and
// makes its first commit.
inline constexpr std::string_view kVaultHistoryName = ".git";

}  // namespace vellumio::vault::cache
