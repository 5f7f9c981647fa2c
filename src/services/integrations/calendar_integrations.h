// The user's calendar integrations as the product's cloud lists them
// (GET <api base>/api/integrations/list, with the signed-in user's bearer token).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}
namespace vellumio::http {
class Client;
}

namespace vellumio::integrations {

inline constexpr std::string_view kIntegrationListPath = "/api/integrations/list";
inline constexpr std::string_view kSyncNowPath = "/api/integrations/sync-now";

// One integration as the front-end receives it; times in Unix milliseconds.
struct IntegrationSummary {
  std::string id;
  std::string provider;
  std::string email;
  std::string status;
  std::optional<int64_t> last_synced_at;
  std::optional<std::string> last_sync_error;
  std::optional<int64_t> next_event_at;
  std::optional<int64_t> sync_disabled_at;  // the cloud paused automatic syncing
  bool operator==(const IntegrationSummary&) const = default;
};
VELLUMIO_WIRE_RECORD(IntegrationSummary, id, provider, email, status, last_synced_at,
                     last_sync_error, next_event_at, sync_disabled_at)
VELLUMIO_WIRE_NOTES(
    IntegrationSummary,
    {"sync_disabled_at",
     " When the server's circuit breaker paused automatic syncing, if it has.\n"
     " This is kept apart from `status`, which the breaker leaves alone (a paused integration "
     "still reads \"active\" and reports no `last_sync_error`); without it the settings panel "
     "could not tell a healthy calendar from one that the server's scheduled job had left out "
     "days ago."})

// An RFC 3339 date-time with its offset ("T", "t" or a blank between date and time) in whole
// Unix milliseconds; none when it does not parse.
std::optional<int64_t> rfc3339_millis(std::string_view text);

// The answer's body {"integrations": [...]}, strictly: duplicate keys, a missing required key or
// a wrong type fail the whole list; unknown keys are ignored.
Result<std::vector<IntegrationSummary>> parse_integration_list(std::string_view body);

// The list, or none without a signed-in account (no request then). Errors (outermost):
// "integrations/list request" (transport error as cause), "integrations/list <code> <reason>:
// <body>", "decode integrations/list" (decoder error as cause).
Result<std::optional<std::vector<IntegrationSummary>>> fetch_calendar_integrations(
    const http::Client& client, app::App& app);

}  // namespace vellumio::integrations
