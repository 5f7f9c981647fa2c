/*
 * Connects language-model requests to the shared HTTP layer: it hands out reusable clients, builds
 * the headers that carry a key, and turns failed exchanges into text a person can act on. One
 * mutex guards both the time limits and the clients built from them, and limit_llm_request
 * consults the same limits before setting its own. The key is not part of a cached client, so a
 * changed key needs no new client, only fresh headers from llm_auth_headers. A failure without an
 * answer goes through transport_error, an answer with an error status through llm_status_error.
 */
#include "llm/http_client.h"

#include <fmt/core.h>

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "auth/device_id_cache.h"
#include "settings/types.h"
#include "util/http/limits.h"

namespace vellumio::llm {
namespace {

using namespace std::chrono_literals;

// Both members are read and written under the one mutex, because the clients must match the time
// limits they were built with.
struct ClientCache {
  std::mutex mutex;
  http::Timeouts timeouts = {
      .connect = 15s, .inactivity = 180s, .low_speed = http::kServiceLowSpeed};  // by mutex
  // Never evicted: a provider whose address changes simply gets a second entry.
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const http::Client>>
      clients;  // guarded by mutex
};

ClientCache& client_cache() {
  static ClientCache cache;
  return cache;
}

// Changes only the bytes A to Z, whatever the locale, so UTF-8 text passes through intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

void set_llm_client_timeouts(http::Timeouts timeouts) {
  auto& cache = client_cache();
  std::lock_guard lock(cache.mutex);
  cache.timeouts = timeouts;
  // This drops only the cache's own references: a request still holding a client keeps it, with
  // the old limits, until it lets go.
  cache.clients.clear();
}

std::string normalize_base_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url);
}

void limit_llm_request(http::Request& request) {
  // A total the caller already set is kept. If the cached limits carry one, the request's stays
  // unset so that the client's applies.
  if (!request.timeouts.total) {
    auto& cache = client_cache();
    std::lock_guard lock(cache.mutex);
    if (!cache.timeouts.total) {
      request.timeouts.total = http::language_model_request_limit(request.body.size());
    }
  }
  request.max_answer_bytes = http::kLanguageModelAnswerLimit;
}

Error llm_status_error(std::string_view prefix, const settings::PostProcessProvider& provider,
                       const http::Response& response, std::string_view lost_body) {
  std::string quoted = http::quoted_error_body(response);
  // The caller's replacement text wins over whatever part of the body did arrive, even when that
  // text is empty.
  if (response.body_error) quoted = std::string(lost_body);
  // Must come before the key refusal below. A 403 from the managed provider matches neither branch
  // and gets the general status text.
  if (provider.managed_by_vellumio && response.status == 401)
    return Error(std::string(kManagedSessionExpired));
  if (http::refuses_credentials(response.status) && !provider.managed_by_vellumio) {
    const std::string& name = provider.label.empty() ? provider.id : provider.label;
    return http::key_refused_error(name, response.status, kLanguageModelKeySettingsPlace, quoted);
  }
  return Error(http::with_retry_advice(
      fmt::format("{}{}: {}", prefix, http::status_text(response.status), quoted),
      response.status));
}

bool broke_off_mid_answer(const Error& failure) {
  if (failure.code()) return false;  // no connection, a time-out, a stop: said otherwise
  const std::string& text = failure.message();
  // Compares the start of the client's raw text, so a message that already has a prefix such as
  // "HTTP request failed: " would no longer match.
  for (std::string_view start : {"transfer closed", "Empty reply from server", "Recv failure",
                                 "Send failure", "Connection died", "Connection reset"})
    if (text.starts_with(start)) return true;
  return false;
}

std::string with_broken_off_advice(std::string message, const Error& failure) {
  if (!broke_off_mid_answer(failure)) return message;
  return message + std::string(kBrokenOffAdvice);
}

Error transport_error(const Error& failure) {
  std::string message = fmt::format("HTTP request failed: {}", failure.message());
  // Tests the original failure, not the prefixed message, and returns early so that only one kind
  // of advice is appended.
  if (broke_off_mid_answer(failure)) return Error(with_broken_off_advice(message, failure));
  return Error(http::with_transport_advice(std::move(message), failure));
}

Result<std::shared_ptr<const http::Client>> build_llm_http_client(
    const settings::PostProcessProvider& provider) {
  // The normalised address makes a base URL with and without its final slash share one client,
  // while two providers at the same address keep separate ones.
  auto key = std::make_pair(provider.id, normalize_base_url(provider.base_url));
  auto& cache = client_cache();
  // Held across lookup and build so that concurrent first requests build one client.
  std::lock_guard lock(cache.mutex);
  if (auto it = cache.clients.find(key); it != cache.clients.end()) return it->second;
  http::ClientOptions options;
  options.default_headers = {
      {"content-type", "application/json"},
      {"referer", std::string(kRepositoryUrl)},
      {"user-agent", "Vellumio/0.0.1 (+" + std::string(kRepositoryUrl) + ")"},
      {"X-Title", "Vellumio"},
  };
  // The limits are copied into the client here, which is why changing them later has to empty the
  // cache.
  options.timeouts = cache.timeouts;
  auto client = std::make_shared<const http::Client>(std::move(options));
  cache.clients.emplace(std::move(key), client);
  return client;
}

Result<http::Headers> llm_auth_headers(const settings::PostProcessProvider& provider,
                                       std::string_view api_key) {
  http::Headers headers;
  // An empty key adds no authentication header at all and is not an error.
  if (!api_key.empty()) {
    // The key itself never goes into the error text.
    if (provider.id == "anthropic") {
      if (!http::is_valid_header_value(api_key))
        return fail("Invalid API key header value: invalid header value");
      headers.push_back({"x-api-key", std::string(api_key)});
      headers.push_back({"anthropic-version", "2023-06-01"});
    } else {
      std::string value = "Bearer " + std::string(api_key);
      if (!http::is_valid_header_value(value))
        return fail("Invalid authorization header value: invalid header value");
      headers.push_back({"Authorization", std::move(value)});
    }
  }
  if (provider.managed_by_vellumio) {
    auto id = auth::cached_device_id();
    // Unlike a bad key, a missing or unusable device id does not fail the request; the header is
    // just left out.
    if (id && http::is_valid_header_value(*id)) headers.push_back({"x-vellumio-device-id", *id});
  }
  return headers;
}

bool accepts_reasoning_switch(const settings::PostProcessProvider& provider) {
  return provider.managed_by_vellumio ||
         normalize_base_url(provider.base_url).find("openrouter") != std::string::npos;
}

bool detect_provider_flavor(const settings::PostProcessProvider& provider, std::string_view model) {
  if (!accepts_reasoning_switch(provider) || model.empty()) return false;
  // Lowering the name first lets "Claude-X" and "vendor/claude-x" both match, since the search
  // accepts the word anywhere in it.
  std::string lower = ascii_lower(model);
  return lower.find("claude") != std::string::npos || lower.find("anthropic") != std::string::npos;
}

}  // namespace vellumio::llm
