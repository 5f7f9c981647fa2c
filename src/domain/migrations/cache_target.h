// The common frame of the migrations that build one file of the cache out of legacy tables.
//
// Such a migration does its work only while its target file is absent: an existing target
// counts as migrated. So that a run failing halfway can never leave a partial target that the
// next start would take for done, the file is built in a scratch folder of the cache with the
// same writers and moved into place only when complete; a scratch folder left by an earlier
// failed run is removed first.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

// Where the scratch folders live: "<cache>/.migration-scratch/<target file name>".
inline constexpr std::string_view kScratchFolder = ".migration-scratch";

// Builds the target with `build`, given an open connection and the scratch folder (the
// writers' cache folder); `build` answers the count. Steps and their errors:
//   the cache ("cache_root: Failed to resolve app data dir: ..."); an existing target gives 0
//   at once; the cache folder ("create cache dir"); the scratch folder cleared and created
//   ("prepare scratch folder"); the connection ("get_connection"); `build`'s own error (the
//   scratch folder is removed); the finished file moved into the cache ("move <file> into
//   place"). When `build` wrote no file, nothing is moved and no target appears.
using TargetBuilder =
    std::function<Result<size_t>(db::Connection& conn, const std::filesystem::path& scratch)>;
Result<size_t> build_cache_target(const db::MeetingDatabase& db, const ScopeResolver& scope,
                                  std::string_view target_file, const TargetBuilder& build);

}  // namespace vellumio::migrations
