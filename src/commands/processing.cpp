/*
 * Chooses a provider credential in two steps: the account token first, then the key map, which
 * also serves when the token lookup comes back empty.
 */
#include "commands/processing.h"

#include "auth/auth_service.h"
#include "settings/app_settings.h"
#include "settings/types.h"

namespace vellumio::commands {

std::string provider_api_key(auth::AuthService* auth, const settings::AppSettings& settings,
                             const settings::PostProcessProvider& provider) {
  if (provider.managed_by_vellumio && auth) {
    if (auto token = auth->access_token()) return *token;
  }
  // A lookup with find leaves the const map untouched.
  auto it = settings.post_process_api_keys.find(provider.id);
  return it == settings.post_process_api_keys.end() ? std::string() : it->second;
}

}  // namespace vellumio::commands
