/*
 * Dispatches on the trigger's kind to a schedule replay or a count over calendar events; the
 * remaining kinds get a reason instead of a count. The event branch reaches the calendar through
 * the interface the caller passes in, and calls connect() before upcoming(). A missing schedule or
 * a failed calendar lookup is still a successful result, with `unavailable` set.
 */
#include "commands/routines/trigger_preview.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "autorecord/event_filters.h"
#include "calendar/calendar_client.h"
#include "calendar/calendar_event.h"
#include "routines/email_domains.h"
#include "routines/schedule.h"
#include "util/http/http.h"

namespace vellumio::commands::routines {
namespace {

namespace rt = vellumio::routines;
using std::chrono::seconds;

TriggerPreview unavailable(std::string why) { return {0, std::nullopt, std::move(why)}; }

// Floors instead of truncating, so half a second before the epoch gives -1, not 0.
int64_t unix_seconds(time::TimePoint t) {
  return std::chrono::floor<seconds>(t.time_since_epoch()).count();
}

Result<TriggerPreview> preview_schedule(const rt::RoutineFrontmatter& fm, time::TimePoint now) {
  if (!fm.schedule) return unavailable("no schedule set");
  const rt::Schedule schedule = VL_TRY(rt::parse_schedule(*fm.schedule));
  const date::time_zone* zone = rt::resolve_time_zone(fm.timezone);

  TriggerPreview out;
  time::TimePoint cursor = now - seconds(kReplaySeconds);
  // Each firing found becomes the next cursor, so the walk moves forward through the window. An
  // hourly schedule counts 168 firings; one firing every minute stops at the cap of 500.
  while (out.would_have_run < kMaxReplayedFirings) {
    auto next = rt::next_fire_after(schedule, cursor, zone, cursor);
    // A failed search ends the replay like a missing firing does, keeping the count so far. A
    // firing exactly at `now` still counts.
    if (!next || !*next || **next > now) break;
    ++out.would_have_run;
    cursor = **next;
  }
  // Searches from `now`, not from the cursor, because a capped replay may have stopped days
  // earlier.
  if (auto next = rt::next_fire_after(schedule, now, zone, std::nullopt); next && *next)
    out.next_at = unix_seconds(**next);
  return out;
}

TriggerPreview preview_events(const rt::RoutineFrontmatter& fm, PreviewCalendar& calendar) {
  if (!calendar.connect()) return unavailable("no calendar connected");
  auto events = calendar.upcoming(kPreviewWindowMinutes);
  if (!events || events->empty()) return unavailable("no upcoming events");

  std::vector<std::string> addresses;
  for (const auto& e : *events)
    if (e.integration_email) addresses.push_back(*e.integration_email);
  // Built from all fetched events before any filtering, so every event is matched against the same
  // domains.
  const std::vector<std::string> own_domains = rt::email_domains(addresses);
  const int64_t lead_ms =
      fm.trigger.lead_minutes ? int64_t{*fm.trigger.lead_minutes} * 60'000 : kDefaultLeadMs;

  TriggerPreview out;
  std::optional<int64_t> earliest_ms;
  for (const auto& e : *events) {
    if (!autorecord::matches(fm.trigger.filters, e, own_domains)) continue;
    ++out.would_have_run;
    const int64_t firing = e.starts_at_ms - lead_ms;
    // Takes the minimum, so the result does not depend on the order of the events. A 10:00 start
    // with a 15 minute lead gives 9:45.
    earliest_ms = earliest_ms ? std::min(*earliest_ms, firing) : firing;
  }
  // Truncated toward zero, as the firing's whole seconds.
  if (earliest_ms) out.next_at = *earliest_ms / 1000;
  return out;
}

class ProgramCalendar final : public PreviewCalendar {
 public:
  explicit ProgramCalendar(app::App& app) : app_(app) {}
  bool connect() override {
    client_.emplace(calendar::calendar_client_options());
    return true;
  }
  Result<std::vector<calendar::CalendarEvent>> upcoming(uint32_t window_minutes) override {
    // Reached when upcoming() is called before connect(); preview_events would report it as "no
    // upcoming events".
    if (!client_) return fail("no client");
    return calendar::fetch_upcoming_events(*client_, app_, window_minutes);
  }

 private:
  // Held by reference, so the App must outlive this calendar.
  app::App& app_;
  std::optional<http::Client> client_;
};

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(TriggerPreview);

std::unique_ptr<PreviewCalendar> program_preview_calendar(app::App& app) {
  return std::make_unique<ProgramCalendar>(app);
}

Result<TriggerPreview> preview_trigger(const rt::RoutineFrontmatter& fm, PreviewCalendar& calendar,
                                       time::TimePoint now) {
  switch (fm.trigger.kind) {
    case rt::TriggerKind::Schedule:
      return preview_schedule(fm, now);
    case rt::TriggerKind::EventUpcoming:
      return preview_events(fm, calendar);
    case rt::TriggerKind::MeetingStarted:
    case rt::TriggerKind::MeetingEnded:
    case rt::TriggerKind::Manual:
      break;
  }
  return unavailable("runs on demand");
}

}  // namespace vellumio::commands::routines
