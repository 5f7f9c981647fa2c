/*
 * Turns the caller's scope resolver into concrete folders, with error texts that name the folder
 * asked for. The paths are only put together here; nothing is created or checked on disk.
 */
#include "migrations/scope.h"

#include "portable/portable.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

namespace {

Result<fs::path> resolve(const ScopeResolver& scope) {
  // An unset resolver gives an ordinary error and is never called.
  if (!scope) return fail("no user scope resolver");
  return scope();
}

Result<fs::path> scope_folder(const ScopeResolver& scope, std::string_view root,
                              std::string_view folder) {
  auto dir = resolve(scope);
  // Prefixes go on from the inside out, so `root` is added last to stand first in the text.
  if (!dir) return fail(std::move(dir.error()).prefixed(portable::kAppDataError).prefixed(root));
  return *dir / folder;
}

}  // namespace

Result<fs::path> app_data_dir(const ScopeResolver& scope) {
  return with_prefix(resolve(scope), "app_data_dir");
}

Result<fs::path> vault_root(const ScopeResolver& scope) {
  return scope_folder(scope, "vault_root", "vault");
}

Result<fs::path> cache_root(const ScopeResolver& scope) {
  return scope_folder(scope, "cache_root", "cache");
}

}  // namespace vellumio::migrations
