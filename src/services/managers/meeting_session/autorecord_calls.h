// Calls that may be recorded: the small interface through which the session-manager thread
// learns that a conferencing call is running, and the decision it takes on one, a card that
// asks the user (autorecord_mode prompt) or an automatic start (auto), per the settings and,
// for a call that belongs to a cached calendar event, that event and the auto-record filters.
//
// This system offers no way to see another program's call, so the program's detector is none;
// the headless shell's {"call":…} input line feeds a queued one.
#pragma once

#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "autorecord/card.h"
#include "calendar/calendar_event.h"

namespace vellumio::settings {
struct AppSettings;
}

namespace vellumio::managers {

// A call seen running; any member may be unknown.
struct DetectedCall {
  std::optional<autorecord::MeetingPlatform> platform;
  std::optional<std::string> window_title;
  // The calendar event it belongs to: a cached event's id or provider_event_id.
  std::optional<std::string> calendar_event_id;
  bool operator==(const DetectedCall&) const = default;
};

// Asked once per iteration of the session-manager loop, on its thread.
class CallDetector {
 public:
  virtual ~CallDetector() = default;
  // A call decided on since the last poll; each is reported once.
  virtual std::optional<DetectedCall> poll() = 0;
};

// Reports the calls pushed to it, in order, each once. Thread-safe.
class QueuedCallDetector final : public CallDetector {
 public:
  void push(DetectedCall call);
  std::optional<DetectedCall> poll() override;

 private:
  std::mutex m_;
  std::deque<DetectedCall> calls_;  // guarded by m_
};

struct CallDecision {
  autorecord::CardPayload card;
  bool automatic = false;  // start now; otherwise ask with the card
};

// None with autorecord_mode off, or when the call's cached event fails
// calendar_auto_record_filters (own domains: those of every cached event's integration_email).
// A call whose event is not cached is taken as one without event. The card: `token`, mode
// recording for an automatic start, else prompt; the call's platform; the title from
// clean_call_title (the event's title, else the window's, else the other attendees' names, at
// `at`); the folder from route_autorecord_folder (the event's integration_email as key); the
// event's id, provider_event_id and source.
std::optional<CallDecision> decide_call(const DetectedCall& call,
                                        const settings::AppSettings& settings,
                                        std::span<const calendar::CalendarEvent> cached_events,
                                        const std::tm& at, std::string token);

}  // namespace vellumio::managers
