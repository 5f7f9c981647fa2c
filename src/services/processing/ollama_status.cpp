/*
 * Reduces a typed address to the server's root and asks that server what it can do. The check goes
 * from cheap to specific: the version request decides whether the server runs, and only then is
 * the model looked up; without an answer the search path is consulted instead.
 */
#include "processing/ollama_status.h"

#include <boost/pfr.hpp>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "harness/detect.h"
#include "settings/app_settings.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::processing {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(OllamaStatus);

namespace {
constexpr std::chrono::seconds kStatusRequestLimit{2};
}  // namespace

std::string normalize_ollama_base(std::string_view base) {
  std::string_view s = text::trim(base);
  auto strip_slashes = [&s] {
    while (s.ends_with('/')) s.remove_suffix(1);
  };
  strip_slashes();
  // The slashes go first so that the suffix is seen, and again after it: "host/v1/" becomes
  // "host/v1", then "host/", then "host".
  if (s.ends_with("/v1")) {
    s.remove_suffix(3);
    strip_slashes();
  }
  return std::string(s);
}

std::string ollama_status_base(const std::optional<std::string>& base_url) {
  std::string_view given = base_url ? text::trim(*base_url) : std::string_view();
  return normalize_ollama_base(given.empty() ? settings::kDefaultOllamaBaseUrl : given);
}

std::string ollama_status_json(const OllamaStatus& status) { return wire::dump(status); }

OllamaStatus check_ollama_status(const std::optional<std::string>& base_url,
                                 const std::optional<std::string>& model,
                                 std::string_view search_path) {
  const std::string root = ollama_status_base(base_url);

  http::ClientOptions options;
  options.timeouts.total = kStatusRequestLimit;
  http::Client client(std::move(options));

  OllamaStatus status;
  auto version = client.send(http::Request::get(root + "/api/version"));
  status.running = version && version->ok();
  // `model_available` stays false on this path, even if the model is on disk, because only a
  // running server can tell.
  if (!status.running) {
    status.installed = harness::find_program_file(search_path, "ollama", true).has_value();
    return status;
  }
  // An answering server counts as installed without a look at the search path.
  status.installed = true;
  std::string_view name = model ? text::trim(*model) : std::string_view();
  if (!name.empty()) {
    json::OrderedJson body;
    body["model"] = std::string(name);
    auto shown = client.send(http::Request::post_json(root + "/api/show", json::dump(body)));
    status.model_available = shown && shown->ok();
  }
  return status;
}

}  // namespace vellumio::processing
