/*
 * Serves the calendar page: it lists the connected accounts, reads upcoming events in the shape
 * the window expects, and asks the server to sync each account. Requests that fail are logged here
 * and returned with their full cause. A refresh goes through the sign-in token, the account list,
 * one request per account and then the event cache, in that order, so that reads after it do not
 * get the old events. Registration adds these commands together with the integration event,
 * deep-link and Apple calendar ones.
 */
#include "commands/calendar/calendar_commands.h"

#include <fmt/ranges.h>

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/command_registry.h"
#include "calendar/calendar_cache.h"
#include "calendar/calendar_client.h"
#include "integrations/calendar_integrations.h"
#include "integrations/service.h"
#include "settings/providers.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::commands::calendar {

namespace {

namespace cal = vellumio::calendar;
namespace integ = vellumio::integrations;

constexpr log::Target kTarget{"vellumio_app_lib::commands::calendar"};
// No byte either way for this long ends a sync request: a peer that accepts the connection and
// never answers must not hold a worker and the command for ever.
constexpr std::chrono::seconds kSyncInactivity{60};

// A calendar failure as the window sees it: the whole chain, so the cause (a refused connection,
// an expired sign-in) is not lost; logged with it, since the window keeps nothing.
Error calendar_failure(std::string_view what, const Error& error) {
  const std::string full = error.full_message();
  log::warn(kTarget, "[calendar] {} failed: {}", what, full);
  return Error(full);
}

Result<app::RawJson> list_calendar_integrations(app::App& app) {
  const http::Client client(cal::calendar_client_options());
  auto list = integ::fetch_calendar_integrations(client, app);
  if (!list) return fail(calendar_failure("listing the calendar accounts", list.error()));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // The fetch can succeed without holding a list; the page then gets an empty array, not null.
  if (*list)
    for (const auto& s : **list) out.push_back(s);
  return app::RawJson{json::dump(out)};
}

Result<std::vector<CalendarEventView>> list_upcoming_calendar_events(app::App& app,
                                                                     uint32_t window_minutes) {
  // Despite its name, this call returns the events themselves, for the given number of minutes.
  auto events = cal::build_calendar_client(app, window_minutes);
  if (!events) return fail(calendar_failure("reading the upcoming events", Error(events.error())));
  std::vector<CalendarEventView> out;
  out.reserve(events->size());
  for (const auto& e : *events) out.push_back(calendar_event_view(e));
  return out;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CalendarEventView);

// Copies the event field by field for the window, and reduces each attendee to an email address,
// in the same order.
CalendarEventView calendar_event_view(const cal::CalendarEvent& event) {
  CalendarEventView view{.id = event.id,
                         .source = event.source,
                         .provider_event_id = event.provider_event_id,
                         .integration_email = event.integration_email,
                         .starts_at_ms = event.starts_at_ms,
                         .ends_at_ms = event.ends_at_ms,
                         .title = event.title,
                         .conferencing_url = event.conferencing_url,
                         .attendees = {},
                         .organizer_email = event.organizer_email,
                         .is_all_day = event.is_all_day};
  view.attendees.reserve(event.attendees.size());
  for (const auto& a : event.attendees) view.attendees.push_back(a.email);
  return view;
}

// Asks for a sync of every connected account and succeeds if at least one request was accepted.
// With three accounts of which one is refused, two are dispatched, the cache is dropped, the
// refusal is logged and the answer is success. If all three are refused, the cache stays and the
// answer is an error that joins the three messages.
Status refresh_calendar_now(app::App& app) {
  auto token = cal::calendar_access_token(app);
  // Checked first, so a signed-out user gets this short message before any request is sent.
  if (!token) return fail("not signed in");
  const std::string base = settings::api_base_url();
  const http::Client list_client(cal::calendar_client_options());
  auto list = integ::fetch_calendar_integrations(list_client, app);
  if (!list) return fail(calendar_failure("listing the calendar accounts", list.error()));
  const std::vector<integ::IntegrationSummary> integrations =
      *list ? std::move(**list) : std::vector<integ::IntegrationSummary>{};

  // The sync requests use a client of their own, so the inactivity limit set here does not alter
  // the options used for the listing.
  http::ClientOptions sync_options;
  sync_options.timeouts.inactivity = std::chrono::milliseconds(kSyncInactivity);
  const http::Client sync_client(sync_options);
  // An absent list was turned into an empty one above, so both end here. Past this line the loop
  // runs at least once, and no failures means that every account was dispatched.
  if (integrations.empty()) return fail("no calendar is connected");

  std::vector<std::string> failures;
  size_t dispatched = 0;
  for (const auto& integration : integrations) {
    nlohmann::ordered_json body;
    body["integration_id"] = integration.id;
    http::Request request =
        http::Request::post_json(fmt::format("{}{}", base, integ::kSyncNowPath), json::dump(body));
    request.headers.push_back({"Authorization", "Bearer " + *token});
    auto response = sync_client.send(request);
    if (!response) {
      // A failed account is noted and the loop goes on, so one bad account does not keep the
      // others from syncing. No response at all gives "failed" with the error, while a response
      // with an error status gives "returned" with that status.
      failures.push_back(fmt::format("{} failed: {}", integration.id, response.error().message()));
    } else if (!response->ok()) {
      failures.push_back(
          fmt::format("{} returned {}", integration.id, http::status_text(response->status)));
    } else {
      ++dispatched;
    }
  }
  // The events cached before the sync would answer the page's reads that follow it for up to
  // two minutes, hiding the meetings the sync brings in, moves or cancels.
  if (dispatched > 0) {
    // A cache that cannot be dropped is only logged, because the syncs have already been accepted
    // and the command has done its main work.
    if (Status dropped = cal::discard_calendar_cache(); !dropped)
      log::warn(kTarget, "[calendar] could not drop the cached events: {}",
                dropped.error().full_message());
  }
  if (failures.empty()) return {};
  if (dispatched == 0) {
    const std::string all = fmt::format("{}", fmt::join(failures, "; "));
    log::warn(kTarget, "[calendar] no sync was dispatched: {}", all);
    // The joined text is passed as an argument, so braces in a server or network message are not
    // read as format fields.
    return fail("{}", all);
  }
  log::warn(kTarget, "[calendar] some syncs were not dispatched: {}",
            json::dump(nlohmann::json(failures)));
  return {};
}

void register_calendar_commands(app::CommandRegistry& registry) {
  registry.add(
      app::sync_command("last_integration_event", {},
                        [](app::App& app) -> Result<std::optional<integ::IntegrationEvent>> {
                          auto service = app.try_get<integ::IntegrationsService>();
                          // Without the integrations service the answer is empty, the same as for
                          // a service that has no event to report.
                          if (!service) return std::nullopt;
                          return service->last_event();
                        }));
  registry.add(
      app::sync_command("apple_calendar_status", {}, [](app::App&) -> Result<AppleCalendarStatus> {
        // Both Apple calendar commands give this fixed status, so the page can call them here and
        // gets an answer, not an unknown-command error.
        return AppleCalendarStatus::kUnsupportedPlatform;
      }));
  registry.add(app::async_command("apple_calendar_request_access", {},
                                  [](app::App&) -> Result<AppleCalendarStatus> {
                                    return AppleCalendarStatus::kUnsupportedPlatform;
                                  }));
  registry.add(app::sync_command("handle_integrations_deep_link", {"url"},
                                 [](app::App& app, std::string url) -> Result<bool> {
                                   return integ::handle_integrations_deep_link(app, url);
                                 }));
  registry.add(app::async_command("list_calendar_integrations", {}, list_calendar_integrations));
  registry.add(app::async_command("refresh_calendar_now", {}, [](app::App& app) -> Status {
    return refresh_calendar_now(app);
  }));
  registry.add(app::async_command("list_upcoming_calendar_events", {"windowMinutes"},
                                  list_upcoming_calendar_events));
}

}  // namespace vellumio::commands::calendar
