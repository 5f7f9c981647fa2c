// The model ids a language-model provider reports on its OpenAI-style model-list endpoint, for
// the settings page's model picker. Nothing stored changes; nothing is retried.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::settings {
struct AppSettings;
}
namespace vellumio::auth {
class Account;
}

namespace vellumio::llm::llm_client {

// Looks `provider_id` up in `settings.post_process_providers` ("Provider '<id>' not found").
// An entry without `models_endpoint` answers [] without a request. The key is the account's
// access token for the product's own cloud (empty when `auth` is null or has none), else the
// stored API key of the entry; a key blank after trimming fails for an entry that requires one.
// Then GET <base_url without trailing "/">/models with the entry's headers and the key as
// stored, and the ids of the answer in order: {"data":[{"id"|"name"},…]} or ["id",…]; any other
// shape gives []. Errors: "Failed to fetch models: …", "Model list request failed (<code>
// <phrase>): <body>", "Failed to parse response: …", or the client and header errors.
Result<std::vector<std::string>> fetch_post_process_models(const settings::AppSettings& settings,
                                                           std::string_view provider_id,
                                                           auth::Account* auth);

}  // namespace vellumio::llm::llm_client
