/*
 * Asks the calendar service for the user's connected integrations and turns the JSON answer into
 * summaries. The fetch takes the access token from the app, sends one request, judges the status
 * before the body, and hands a good body to the list parser, which reads the entries one by one.
 * Errors gain a context on the way out that tells a failed request from an answer that could not
 * be decoded.
 */
#include "integrations/calendar_integrations.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "calendar/calendar_client.h"
#include "settings/providers.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/json_fields.h"
#include "util/text.h"
#include "util/time.h"

namespace vellumio::integrations {

namespace {

Result<IntegrationSummary> read_summary(const json::Json& v) {
  if (!v.is_object()) return fail(json::invalid_type(v, "an integration"));
  IntegrationSummary s;
  // Times arrive as text and are held here until they are converted to milliseconds below.
  std::optional<std::string> last_synced_at, next_event_at, sync_disabled_at;
  VL_TRY(json::read_field(v, "id", s.id));
  VL_TRY(json::read_field(v, "provider", s.provider));
  VL_TRY(json::read_field(v, "email", s.email));
  VL_TRY(json::read_field(v, "status", s.status));
  VL_TRY(json::read_field(v, "last_synced_at", last_synced_at));
  VL_TRY(json::read_field(v, "last_sync_error", s.last_sync_error));
  VL_TRY(json::read_field(v, "next_event_at", next_event_at));
  VL_TRY(json::read_field(v, "sync_disabled_at", sync_disabled_at));
  // A time that is absent and one that does not parse both end as no value, so a malformed time
  // does not cost the whole entry.
  auto millis = [](const std::optional<std::string>& t) -> std::optional<int64_t> {
    return t ? rfc3339_millis(*t) : std::nullopt;
  };
  s.last_synced_at = millis(last_synced_at);
  s.next_event_at = millis(next_event_at);
  s.sync_disabled_at = millis(sync_disabled_at);
  return s;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(IntegrationSummary);

std::optional<int64_t> rfc3339_millis(std::string_view text) {
  // The date "2024-05-01" fills positions 0 to 9, so the separator is at 10; the size check keeps
  // shorter text from being indexed past its end.
  std::string normal(text);
  // The lower-case separator is as valid as the upper-case one.
  if (normal.size() > 10 && normal[10] == 't') normal[10] = 'T';
  auto at = time::parse_rfc3339_spaced(normal);
  if (!at) return std::nullopt;
  return time::to_unix_millis(*at);
}

Result<std::vector<IntegrationSummary>> parse_integration_list(std::string_view body) {
  const json::Json doc = VL_TRY(json::parse(body));
  if (!doc.is_object()) return fail(json::invalid_type(doc, "an integration list"));
  auto list = doc.find("integrations");
  if (list == doc.end()) return fail("missing field `integrations`");
  if (!list->is_array()) return fail(json::invalid_type(*list, "a sequence of integrations"));
  std::vector<IntegrationSummary> out;
  // The first entry that cannot be read fails the whole list; no partial list is returned.
  for (const json::Json& item : *list) out.push_back(VL_TRY(read_summary(item)));
  return out;
}

Result<std::optional<std::vector<IntegrationSummary>>> fetch_calendar_integrations(
    const http::Client& client, app::App& app) {
  using Out = std::optional<std::vector<IntegrationSummary>>;
  auto token = calendar::calendar_access_token(app);
  // Without a token nothing is sent, and the result is a success holding no value. Callers can
  // tell this from an empty list, which means that the service answered with no integrations.
  if (!token) return Out();
  http::Request request =
      http::Request::get(fmt::format("{}{}", settings::api_base_url(), kIntegrationListPath));
  request.headers.push_back({"Authorization", "Bearer " + *token});
  // Lets an answer whose body broke off still arrive with its status, so that a refused request is
  // reported by its status and not as a read error.
  request.keep_answer_on_body_error = true;
  auto response = client.send(request);
  if (!response) return fail(std::move(response.error()).context("integrations/list request"));
  if (!response->ok()) {
    // A body that broke off is left out of the message, which then ends after the status.
    const std::string body = response->body_error ? std::string() : response->text();
    return fail("integrations/list {}: {}", http::status_text(response->status), body);
  }
  // Checked before parsing, since a body cut short would otherwise show up as a misleading JSON
  // error.
  if (response->body_error)
    return fail(Error(*response->body_error).context("decode integrations/list"));
  auto list = parse_integration_list(response->body);
  if (!list) return fail(std::move(list.error()).context("decode integrations/list"));
  return Out(std::move(*list));
}

}  // namespace vellumio::integrations
