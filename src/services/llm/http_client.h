// The HTTP side of every language-model request: one cached client per provider and base
// address, the authentication headers of a provider, and whether a request may mark its system
// prompt as cacheable.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/http/http.h"

namespace vellumio::settings {
struct PostProcessProvider;
}

namespace vellumio::llm {

// The product's repository address, sent as `referer` and inside `user-agent`.
inline constexpr std::string_view kRepositoryUrl = "https://github.com/vellumio/vellumio";

// `base_url` without any trailing "/" (all of them); nothing else changes.
std::string normalize_base_url(std::string_view base_url);

// The shared client for (provider id, normalised base URL), built on first use and kept for the
// life of the process. Its default headers are content-type, referer, user-agent and X-Title, in
// that order; 15 s to connect, 180 s without a byte ends a transfer, an answer that dribbles in
// fails at http::kServiceLowSpeed; a request that is not streamed sets its own overall limit
// (limit_llm_request).
Result<std::shared_ptr<const http::Client>> build_llm_http_client(
    const settings::PostProcessProvider& provider);

// Time limits of the clients built from now on; the cache is emptied so that the next request
// of every provider gets them. For tests that must not wait out the 180 s inactivity limit.
void set_llm_client_timeouts(http::Timeouts timeouts);

// The provider's authentication headers for `api_key` (which may be empty), plus the device id
// for the product's own proxy. A key that cannot travel in a header is an error, before anything
// is sent.
Result<http::Headers> llm_auth_headers(const settings::PostProcessProvider& provider,
                                       std::string_view api_key);

// Bounds a request whose answer is read whole: http::language_model_request_limit of its body
// overall (unless the client's limits set one) and an answer of at most
// http::kLanguageModelAnswerLimit. Call it once the body is set.
void limit_llm_request(http::Request& request);

// Where the user changes a language model's key, as the refusal of a key names it.
inline constexpr std::string_view kLanguageModelKeySettingsPlace = "Settings \u2192 Models";

// What the product's proxy's 401 means to the person: the account's session is gone.
inline constexpr std::string_view kManagedSessionExpired =
    "Your Vellumio session expired and could not be renewed. Open the Vellumio window to sign "
    "back in, then try again.";

// The error of an answer that is not 2xx: "<prefix><status text>: <quoted body>", where the
// body is cut to an excerpt (http::quoted_error_body; `lost_body` when it could not be read);
// a refused key (401, 403) of a provider that takes one says so and where to change it,
// with the service's own words after it; the product's proxy's 401 is kManagedSessionExpired;
// a status that sending again later may cure says so (http::with_retry_advice).
Error llm_status_error(std::string_view prefix, const settings::PostProcessProvider& provider,
                       const http::Response& response, std::string_view lost_body = "");

// "HTTP request failed: <the client's text>" of a request that got no answer, with what the
// person can do about it (http::with_transport_advice, or kBrokenOffAdvice).
Error transport_error(const Error& failure);

// What a person reads after the client's text when the connection broke off while the answer
// was on its way (the model's server stopped or was stopped, a proxy cut it): the question can
// simply be asked again once the server runs.
inline constexpr std::string_view kBrokenOffAdvice =
    " \u2014 the connection to the language model broke off before its answer was complete: "
    "check that the model's server is running, then ask again";
// True for such a failure: the client's texts of a transfer cut short, an empty reply, a reset.
bool broke_off_mid_answer(const Error& failure);
// `message` with kBrokenOffAdvice after it when `failure` broke off mid-answer.
std::string with_broken_off_advice(std::string message, const Error& failure);

// True when `provider` is the product's proxy or its base URL names OpenRouter: the routes that
// take the `reasoning` switch and honour cacheable prompts.
bool accepts_reasoning_switch(const settings::PostProcessProvider& provider);

// True only for a Claude-family model reached through the product's proxy or an OpenRouter
// address: the routes that honour a cacheable system prompt.
bool detect_provider_flavor(const settings::PostProcessProvider& provider, std::string_view model);

}  // namespace vellumio::llm
