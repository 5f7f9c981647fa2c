// How the data migrations find the active user's folders, and the error texts they give when
// the scope does not resolve. The scope comes from the caller (start-up passes the program's
// own resolver; tests a folder of their own), so every migration runs against any folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "db/meeting_database.h"
#include "util/error.h"
#include "util/log.h"

namespace vellumio::migrations {

// The active user's scope folder (portable::user_scope_dir in the program).
using ScopeResolver = db::UserRootResolver;

// The scope itself; its error as "app_data_dir: <resolution error>".
Result<std::filesystem::path> app_data_dir(const ScopeResolver& scope);
// <scope>/vault; "vault_root: Failed to resolve app data dir: <resolution error>".
Result<std::filesystem::path> vault_root(const ScopeResolver& scope);
// <scope>/cache; "cache_root: Failed to resolve app data dir: <resolution error>".
Result<std::filesystem::path> cache_root(const ScopeResolver& scope);

// Log target of the migration module `name`: "vellumio_app_lib::migrations::<name>".
#define VELLUMIO_MIGRATION_TARGET(name) \
  ::vellumio::log::Target { "vellumio_app_lib::migrations::" name }

}  // namespace vellumio::migrations
