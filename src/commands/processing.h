// Shared helpers of the processing commands and automatic processing.
#pragma once

#include <string>

namespace vellumio::settings {
struct AppSettings;
struct PostProcessProvider;
}  // namespace vellumio::settings
namespace vellumio::auth {
class AuthService;
}
namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands {

// The credential for a language-model provider: the account's access token for the product's
// own cloud entry when an account service is there and answers; otherwise the stored API key
// for the provider's id, or "" (a provider that needs a key then fails at the model call).
std::string provider_api_key(auth::AuthService* auth, const settings::AppSettings& settings,
                             const settings::PostProcessProvider& provider);

// get_processing_state.
void register_processing_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
