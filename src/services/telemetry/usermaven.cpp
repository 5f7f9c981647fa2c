/*
 * Turns queued analytics events into JSON request bodies and posts them one after another on the
 * calling thread until the channel closes. For each event the loop makes a fresh id and time, has
 * the body built from the event and the fixed shipper configuration, and sends it. A failure ends
 * in a log line that gives just a kind or a status number, and the loop moves on to the next
 * event.
 */
#include "telemetry/usermaven.h"

#include <optional>

#include "util/crypto.h"
#include "util/http/http.h"
#include "util/log.h"
#include "util/time.h"

namespace vellumio::telemetry {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::telemetry::usermaven"};

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace

std::string usermaven_page_path(std::string_view name, const nlohmann::json& attributes) {
  if (name == "page_viewed") {
    if (attributes.is_object()) {
      auto it = attributes.find("page");
      // A "page" that is not a text falls through to the plain path: {"page": "settings"} gives
      // "/desktop/settings", {"page": 3} gives "/desktop".
      if (it != attributes.end() && it->is_string()) return "/desktop/" + it->get<std::string>();
    }
    return "/desktop";
  }
  return "/desktop/" + std::string(name);
}

nlohmann::json usermaven_event_attributes(const nlohmann::json& attributes) {
  if (attributes.is_null()) return nlohmann::json::object();
  if (attributes.is_object()) return attributes;
  // The double braces make an object with one member, not an array: 5 becomes {"value": 5}.
  return nlohmann::json{{"value", attributes}};
}

nlohmann::json usermaven_body(const AnalyticsEvent& event, const ShipperConfig& config,
                              std::string event_id, std::string utc_time) {
  // Computed once so that "url" and "doc_path" cannot disagree.
  const std::string path = usermaven_page_path(event.name, event.attributes);
  // The user by the install id and, when signed in, the account id: never the e-mail address.
  nlohmann::json user = {{"anonymous_id", config.install_id}};
  if (event.user_id) user["id"] = *event.user_id;
  // Without a known locale the member is still sent, as JSON null.
  nlohmann::json locale = nullptr;
  if (config.context.locale) locale = *config.context.locale;
  return nlohmann::json{
      {"api_key", config.ingest.key},
      {"event_id", std::move(event_id)},
      {"event_type", event.name},
      {"url", "https://" + config.web_host + path},
      {"doc_host", config.web_host},
      {"doc_path", path},
      {"doc_search", ""},
      {"user", std::move(user)},
      {"ids", nlohmann::json::object()},
      {"src", kUsermavenSource},
      {"screen_resolution", "0"},
      {"utc_time", std::move(utc_time)},
      {"event_attributes", usermaven_event_attributes(event.attributes)},
      {"context",
       {{"release", "vellumio@" + config.context.app_version},
        {"os_name", config.context.os_name},
        {"os_version", config.context.os_version},
        {"arch", config.context.arch},
        {"app_version", config.context.app_version},
        {"locale", std::move(locale)}}},
  };
}

std::string_view ingest_failure_kind(const Error& error) {
  if (error.code() == std::errc::timed_out) return "timed out";
  if (error.code() == std::errc::operation_canceled) return "cancelled";
  // Classified by curl's fixed wording; the text itself is never repeated.
  const std::string_view text = error.message();
  // The order of these tests decides when a text fits several, and matching is case-sensitive. A
  // message with both "SSL" and "reset" in it is reported as "TLS failure", because that test
  // comes before the one for closed connections.
  if (contains(text, "refused") || contains(text, "Couldn't connect") ||
      contains(text, "Failed to connect"))
    return "connection refused";
  if (contains(text, "resolve")) return "host not found";
  if (contains(text, "SSL") || contains(text, "TLS") || contains(text, "certificate"))
    return "TLS failure";
  if (contains(text, "Empty reply") || contains(text, "reset") || contains(text, "closed"))
    return "connection closed";
  return "request failed";
}

void ship_usermaven_events(Receiver<AnalyticsEvent>& events, const ShipperConfig& config) {
  // The time limit covers a whole request, so one stalled send can hold up the queue for 10
  // seconds while producers go on filling the channel.
  http::Client client(http::ClientOptions{.timeouts = {.total = kUsermavenTimeout}});
  while (std::optional<AnalyticsEvent> event = events.recv()) {
    // The id and the time are made here, at sending, so "utc_time" is later than the moment the
    // event was offered by however long it waited in the queue.
    nlohmann::json body =
        usermaven_body(*event, config, crypto::uuid_v4(),
                       time::format_rfc3339_utc_offset(std::chrono::system_clock::now()));
    http::Request request = http::Request::post_json(config.ingest.address, body.dump());
    // The address carries the token in its query, so the request is marked before it is handed to
    // the client.
    request.url_is_secret = true;
    request.skip_body = true;  // the answer's body is never read
    Result<http::Response> answer = client.send(request);
    if (!answer)
      log::warn(kTarget, "Usermaven ingest failed: {}", ingest_failure_kind(answer.error()));
    else if (!answer->ok())
      log::warn(kTarget, "Usermaven ingest non-success: {}", answer->status);
  }
}

}  // namespace vellumio::telemetry
