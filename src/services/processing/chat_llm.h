// Which provider, key and model the chats, agent requests and routine runs talk to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/agent/loop.h"
#include "util/error.h"

namespace vellumio::settings {
struct AppSettings;
}
namespace vellumio::app {
class App;
}

namespace vellumio::processing {

// The chat model of `provider_id`: `meeting_processing_model` as stored when the provider is
// the pinned one (`meeting_processing_provider_id`, not blank, byte for byte equal) and that
// model is not blank; else the provider's non-empty entry of `post_process_models` (a pinned
// provider without a model of its own logs a warning naming the fallback); else none.
std::optional<std::string> chat_model_for_provider(const settings::AppSettings& settings,
                                                   std::string_view provider_id);

// The provider entry, key and model that chats, agent requests and routine runs use: the
// provider of processing_provider_id (its entry matched byte for byte, else "Provider '<id>'
// not found"); for the product's own provider the signed-in account's access token (refreshed
// when close to expiry; empty when there is no account or no token), else the stored key or
// empty; the model chat_model_for_provider gives, else "No language model configured for
// provider '<id>'. Set one in Settings → Models Library or Prompts.". May block for the token
// refresh; changes nothing.
Result<llm::agent::ChatLlm> resolve_chat_llm(app::App& app, const settings::AppSettings& settings);

}  // namespace vellumio::processing
