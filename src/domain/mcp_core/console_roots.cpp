#include "mcp_core/console_roots.h"

#include <cstdlib>
#include <string>

#include "platform/known_folders.h"
#include "portable/hosted_auth.h"
#include "portable/portable.h"
#include "util/text.h"

namespace vellumio::mcp_core {
namespace {

Result<std::filesystem::path> root_from_env(std::string_view variable, std::string_view leaf) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value && text::is_valid_utf8(value)) return std::filesystem::path(value);
  return resolve_default_root(leaf);
}

}  // namespace

Result<std::filesystem::path> resolve_default_root(std::string_view leaf) {
  auto app_data = platform::app_data_dir();
  // Callers show only this message, so it stands on its own.
  if (!app_data) return fail("could not determine the app data folder on this platform");
  // The same slug rule as the desktop program, which keeps "anon" for a missing or empty id.
  std::string slug = portable::slug_for_account(
      portable::read_hosted_auth_user_id(*app_data).value_or(std::string()));
  return *app_data / "users" / slug / std::string(leaf);
}

Result<std::filesystem::path> vault_root_from_env() { return root_from_env(kVaultEnv, "vault"); }

Result<std::filesystem::path> cache_root_from_env() { return root_from_env(kCacheEnv, "cache"); }

}  // namespace vellumio::mcp_core
