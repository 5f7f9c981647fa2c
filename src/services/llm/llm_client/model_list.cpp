/*
 * Finds a provider entry, picks its credential, sends one GET and reduces the JSON answer to a
 * list of ids. The checks that need no network come first, so an unknown id, an entry without a
 * model list or a missing key ends the call before a client is built. After the request, failures
 * are sorted in order: no answer, error status, lost body, unreadable JSON.
 */
#include "llm/llm_client/model_list.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "auth/account.h"
#include "llm/http_client.h"
#include "settings/app_settings.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::llm::llm_client {
namespace {

const log::Target kLog{"vellumio_app_lib::llm_client"};

// Does not fail: entries it cannot use are skipped.
// {"data":[{"id":"a"},{"id":7,"name":"b"},{"name":3},"c"]} gives ["a","b"]. Duplicates and empty
// strings are kept.
std::vector<std::string> model_ids(const json::Json& value) {
  std::vector<std::string> ids;
  // The result tells the caller whether something was added, which is what lets a non-string id
  // fall back to the name.
  auto take_string = [&](const json::Json& v) {
    if (!v.is_string()) return false;
    ids.push_back(v.get<std::string>());
    return true;
  };
  if (value.is_object()) {
    auto data = value.find("data");
    // An object without a data array, such as {"error":"x"}, ends as an empty list, which the
    // caller cannot tell from a provider with no models.
    if (data == value.end() || !data->is_array()) return ids;
    for (const auto& item : *data) {
      if (!item.is_object()) continue;
      auto id = item.find("id");
      if (id != item.end() && take_string(*id)) continue;
      if (auto name = item.find("name"); name != item.end()) take_string(*name);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) take_string(item);
  }
  return ids;
}

}  // namespace

Result<std::vector<std::string>> fetch_post_process_models(const settings::AppSettings& settings,
                                                           std::string_view provider_id,
                                                           auth::Account* auth) {
  // Points into the caller's settings, so nothing is copied; with duplicate ids the first entry
  // wins.
  const settings::PostProcessProvider* provider = nullptr;
  for (const auto& p : settings.post_process_providers) {
    if (p.id == provider_id) {
      provider = &p;
      break;
    }
  }
  if (!provider) return fail("Provider '{}' not found", provider_id);
  // Tested before the key, so such an entry gives an empty list even when its required key is
  // missing.
  if (!provider->models_endpoint) return std::vector<std::string>{};

  std::string key;
  if (provider->managed_by_vellumio) {
    // No account service or no token: an empty key, and the required-key check below speaks.
    if (auth) {
      // A failed token lookup is not reported as such; its error is dropped and the key stays
      // empty.
      if (auto token = auth->get_valid_access_token()) key = std::move(*token);
    }
  } else if (auto it = settings.post_process_api_keys.find(provider->id);
             it != settings.post_process_api_keys.end()) {
    key = it->second;
  }
  // Trimming serves this test only: a key of two spaces fails, while " k " passes and goes on with
  // its spaces.
  if (provider->requires_api_key && text::trim(key).empty())
    return fail("API key is required for {}. Please add an API key to list available models.",
                provider->label);

  std::string address = llm::normalize_base_url(provider->base_url) + "/models";
  log::debug(kLog, "Fetching models from: {}", http::url_for_log(address));
  auto client = VL_TRY(llm::build_llm_http_client(*provider));
  http::Request req;
  req.method = "GET";
  req.url = address;
  req.headers = VL_TRY(llm::llm_auth_headers(*provider, key));
  // An error answer whose body is lost is still reported by its status.
  req.keep_answer_on_body_error = true;

  llm::limit_llm_request(req);
  auto sent = client->send(req);
  if (!sent) {
    return fail(Error(http::with_transport_advice(
        fmt::format("Failed to fetch models: {}", sent.error().message()), sent.error())));
  }
  // The status is tested before body_error, so a refusal whose body broke off is still reported as
  // a refusal.
  if (!sent->ok()) {
    if (http::refuses_credentials(sent->status)) {
      return fail(llm::llm_status_error("", *provider, *sent, "Unknown error"));
    }
    return fail("Model list request failed ({}): {}", http::status_text(sent->status),
                sent->body_error ? std::string("Unknown error") : http::quoted_error_body(*sent));
  }
  // A success status can arrive with a lost body because of keep_answer_on_body_error; stopping
  // here keeps a partial body away from the parser.
  if (sent->body_error) return fail("Failed to fetch models: {}", sent->body_error->message());
  auto value = json::parse(sent->body);
  if (!value) return fail("Failed to parse response: {}", value.error().message());
  return model_ids(*value);
}

}  // namespace vellumio::llm::llm_client
