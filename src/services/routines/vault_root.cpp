/*
 * Builds the vault path from the user scope folder without checking that it exists, and prefixes a
 * failed lookup's error.
 */
#include "routines/vault_root.h"

#include "portable/portable.h"

namespace vellumio::routines {

Result<std::filesystem::path> routines_vault_root() {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(std::move(scope.error()).prefixed(portable::kAppDataError));
  return *scope / "vault";
}

}  // namespace vellumio::routines
