#include "calendar/scheduler/scheduler.h"

#include <time.h>

#include <array>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "app_handle/app.h"
#include "auth/service.h"
#include "autorecord/event_filters.h"
#include "autorecord/routing.h"
#include "calendar/calendar_client.h"
#include "calendar/calendar_event.h"
#include "routines/email_domains.h"
#include "settings/store.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"

namespace vellumio::calendar {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::calendar::scheduler"};

using autorecord::MeetingPlatform;

struct PlatformDomain {
  std::string_view domain;
  MeetingPlatform platform;
};

// Where each platform's public join links live, searched in this order.
constexpr std::array<PlatformDomain, 7> kPlatformDomains = {{
    {"meet.google.com", MeetingPlatform::GoogleMeet},
    {"zoom.us", MeetingPlatform::Zoom},
    {"teams.microsoft.com", MeetingPlatform::Teams},
    {"teams.live.com", MeetingPlatform::Teams},
    {"webex.com", MeetingPlatform::Webex},
    {"whereby.com", MeetingPlatform::Whereby},
    {"meet.jit.si", MeetingPlatform::Jitsi},
}};

std::tm local_time(const Clock& clock) {
  const time_t t = std::chrono::system_clock::to_time_t(clock.wall_now());
  std::tm local{};
  ::localtime_r(&t, &local);
  return local;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(MeetingStarting);

std::optional<MeetingPlatform> platform_from_conferencing_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) {
    rest = url.substr(8);
  } else if (url.starts_with("http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  host = host.substr(0, host.find(':'));
  const std::string lower = text::ascii_lower(host);
  for (const auto& [domain, platform] : kPlatformDomains) {
    if (lower == domain) return platform;
    if (lower.size() > domain.size() && lower.ends_with(domain) &&
        lower[lower.size() - domain.size() - 1] == '.')
      return platform;
  }
  return std::nullopt;
}

CalendarScheduler::CalendarScheduler(app::App& app, SchedulerOptions options)
    : app_(app),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : SystemClock::instance()) {
  if (!options_.read_settings) options_.read_settings = [] { return settings::get_settings(); };
  if (!options_.emit) {
    options_.emit = [this](std::string_view event, std::string_view payload) -> Status {
      app_.emit_json(event, payload);
      return {};
    };
  }
}

void CalendarScheduler::tick() {
  // Lets the account service ask the front-end to renew a token about to expire; the
  // scheduler itself never uses the token.
  if (auto auth = app_.try_get<auth::AuthService>()) (void)auth->current_access_token();

  // A failed fetch is not reported, and tells nothing about the calendar: the events
  // announced stay announced, or a passing outage would bring back the notice of a meeting
  // the user has already dismissed (and open its link again with auto-join on).
  const http::Client client(calendar_client_options());
  auto fetched = fetch_upcoming_events(client, app_, kSchedulerWindowMinutes, clock_);
  if (!fetched) return;
  std::vector<CalendarEvent> events = std::move(*fetched);

  const settings::AppSettings settings = options_.read_settings();

  // The user's own domains come from every fetched event, inside the window or not.
  std::vector<std::string> accounts;
  for (const CalendarEvent& e : events) {
    if (e.integration_email) accounts.push_back(*e.integration_email);
  }
  const std::vector<std::string> own_domains = routines::email_domains(accounts);

  const int64_t now_ms = time::to_unix_millis(clock_.wall_now());
  for (const CalendarEvent& event : events) {
    if (event.is_all_day) continue;
    const int64_t until_start = event.starts_at_ms - now_ms;
    if (until_start < -kAnnounceLateMs || until_start > kAnnounceAheadMs) continue;
    // A meeting moved to another time is announced again before its new start.
    if (auto it = announced_events_.find(event.id);
        it != announced_events_.end() && it->second == event.starts_at_ms)
      continue;
    if (settings.autorecord_mode == settings::AutoRecordMode::kOff) continue;
    if (!autorecord::matches(settings.calendar_auto_record_filters, event, own_domains)) continue;
    announce(event, settings, now_ms);
  }

  // Forget what the calendar no longer lists and what ended long ago.
  std::erase_if(announced_events_, [&](const auto& announced) {
    const std::string& id = announced.first;
    auto it = std::ranges::find(events, id, &CalendarEvent::id);
    return it == events.end() || it->ends_at_ms <= now_ms - kForgetAfterEndMs;
  });
}

void CalendarScheduler::announce(const CalendarEvent& event, const settings::AppSettings& settings,
                                 int64_t now_ms) {
  const auto platform = event.conferencing_url
                            ? platform_from_conferencing_url(*event.conferencing_url)
                            : std::nullopt;
  const std::string title_suggestion = autorecord::clean_call_title({
      .attendee_names = {},
      .at = local_time(clock_),
      .event_title = event.title,
      .window_title = std::nullopt,
      .platform = platform,
  });
  const std::string folder = autorecord::route_autorecord_folder({
      .account_folders = settings.autorecord_account_folders,
      .calendar_key = event.integration_email,
      .default_folder = settings.autorecord_default_folder,
  });
  // Truncated toward zero; an event that has just begun reads 0.
  const int64_t seconds_until_start = std::max<int64_t>((event.starts_at_ms - now_ms) / 1000, 0);

  const MeetingStarting payload{event.id,
                                event.provider_event_id,
                                event.source,
                                event.title,
                                event.conferencing_url.value_or(""),
                                event.starts_at_ms,
                                seconds_until_start,
                                title_suggestion,
                                folder};

  // Left unannounced on failure, so the next tick tries again while the event is in the window.
  if (Status sent = options_.emit(kMeetingStartingEvent, wire::dump(payload)); !sent) {
    log::warn(kTarget, "[calendar-scheduler] emit failed: {}", sent.error().full_message());
    return;
  }
  announced_events_.insert_or_assign(event.id, event.starts_at_ms);
}

void calendar_scheduler_loop(app::App& app, SchedulerOptions options) {
  auto sleep = options.sleep ? options.sleep : [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
    return true;
  };
  std::chrono::milliseconds delay = options.first_delay;
  const std::chrono::milliseconds interval = options.interval;
  CalendarScheduler scheduler(app, std::move(options));
  while (sleep(delay)) {
    scheduler.tick();
    delay = interval;
  }
}

}  // namespace vellumio::calendar
