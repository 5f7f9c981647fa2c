// The calendar scheduler: a task for the program's whole life that watches the signed-in user's
// calendar and tells the front-end once per event, with "calendar://meeting-starting", that a
// meeting is about to start, with a suggested title and the vault folder the recording goes to.
//
// Each tick (every 60 s, the first 60 s after start) reads the upcoming hour through the cloud
// calendar client (whose two-minute cache means at most one request per tick), reads the
// settings afresh, and announces the events that start between 9,999 ms ago and 90,000 ms
// ahead, are not announced yet, and pass the auto-record filters; nothing while autorecord_mode
// is off. The announced ids, each with the start it was announced for, live only in memory; an
// event moved to another start is announced again for it. A failed fetch announces nothing and
// forgets nothing, so a notice the user dismissed does not come back after a passing outage.
//
// One thread runs the loop and every tick's work; nothing here is shared with other threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "autorecord/call_title.h"
#include "calendar/calendar_event.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}
namespace vellumio::settings {
struct AppSettings;
}

namespace vellumio::calendar {

struct CalendarEvent;

inline constexpr std::string_view kMeetingStartingEvent = "calendar://meeting-starting";
// Its payload: the event about to begin, the title and folder a recording of it would take.
struct MeetingStarting {
  std::string event_id;
  std::string provider_event_id;
  CalendarSource source = CalendarSource::kGoogle;
  std::optional<std::string> title;
  std::string conferencing_url;  // empty: none
  int64_t starts_at_ms = 0;
  int64_t seconds_until_start = 0;  // toward zero, never below 0
  std::string title_suggestion;
  std::string folder;
};
VELLUMIO_WIRE_RECORD(MeetingStarting, event_id, provider_event_id, source, title, conferencing_url,
                     starts_at_ms, seconds_until_start, title_suggestion, folder)
inline constexpr std::chrono::milliseconds kSchedulerTick{60'000};
inline constexpr uint32_t kSchedulerWindowMinutes = 60;
// An event is announced from 90,000 ms before its start until 9,999 ms after it.
inline constexpr int64_t kAnnounceAheadMs = 90'000;
inline constexpr int64_t kAnnounceLateMs = 9'999;
// Announced ids are forgotten once their event ended this long ago.
inline constexpr int64_t kForgetAfterEndMs = 21'600'000;

// The platform whose public join links live on the host of `url` (the host itself or a
// sub-domain of Google Meet, Zoom, Teams for work and personal accounts, Webex, Whereby or the
// public Jitsi Meet service); none unless `url` begins with exactly "https://" or "http://".
// User information and port are ignored, the host's ASCII case too.
std::optional<autorecord::MeetingPlatform> platform_from_conferencing_url(std::string_view url);

struct SchedulerOptions {
  // "Now" for the announce window and the cache, and the local time of suggested titles
  // (localtime_r, the process time zone). Null: the system clock.
  const Clock* clock = nullptr;
  // Waits before each tick; the loop ends when it returns false (only tests end it). Empty: the
  // thread sleeps and the loop never ends.
  std::function<bool(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds first_delay = kSchedulerTick;
  std::chrono::milliseconds interval = kSchedulerTick;
  // The settings, read once per tick. Empty: settings::get_settings.
  std::function<settings::AppSettings()> read_settings;
  // Sends one announcement to every window. Empty: App::emit_json, which cannot fail.
  std::function<Status(std::string_view event, std::string_view payload_json)> emit;
};

// One scheduler's state between ticks. Not thread-safe: one thread owns it.
class CalendarScheduler {
 public:
  explicit CalendarScheduler(app::App& app, SchedulerOptions options = {});
  CalendarScheduler(const CalendarScheduler&) = delete;
  CalendarScheduler& operator=(const CalendarScheduler&) = delete;

  // One pass: fetch, filter, announce, prune.
  void tick();
  // Each announced event's id with the start it was announced for.
  const std::unordered_map<std::string, int64_t>& announced_events() const {
    return announced_events_;
  }

 private:
  void announce(const CalendarEvent& event, const settings::AppSettings& settings, int64_t now_ms);

  app::App& app_;
  SchedulerOptions options_;
  const Clock& clock_;
  std::unordered_map<std::string, int64_t> announced_events_;
};

// Runs the scheduler on the calling thread: sleeps first_delay, ticks, then sleeps interval
// before every further tick. Returns only when the options' sleep returns false.
void calendar_scheduler_loop(app::App& app, SchedulerOptions options = {});

}  // namespace vellumio::calendar
