// Rewriting one dictation with a processing template (and the voice-and-tone block of a theme
// template) through the language model the settings choose.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/template_resolution.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::settings {
struct AppSettings;
}

namespace vellumio::actions {

// The per-user data root the meetings database resolves, for template lookups.
llm::UserRootResolver database_root(const db::MeetingDatabase& db);

// The signed-in account's access token when the provider entry named by
// `post_process_provider_id` is the product's own (`managed_by_vellumio`) and an account
// service is managed; none otherwise, and none when no token comes back (an empty token counts
// as none). Other providers never ask the account service.
std::optional<std::string> managed_provider_token(app::App& app,
                                                  const settings::AppSettings& settings);

// The rewritten text, or none when the rewrite is skipped (no template id, a blank one with a
// debug line, no meetings database with a warning) or fails (an error line naming the
// template). Blocks for the template lookup, the token and the model call. The zero-width
// characters are removed from the reply; a reply that becomes empty is still the rewrite.
std::optional<std::string> process_dictation_with_template(
    app::App& app, const settings::AppSettings& settings, std::string_view text,
    const std::optional<std::string>& template_id,
    const std::optional<std::string>& theme_template_id);

}  // namespace vellumio::actions
