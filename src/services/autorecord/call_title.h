// The title suggested for a meeting that starts from a detected call or an announced calendar
// event, and the conferencing platforms the auto-record decisions know. Pure; any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/wire_record.h"

namespace vellumio::autorecord {

// An absent platform (std::nullopt) is its own state, not Other.
enum class MeetingPlatform { GoogleMeet, Zoom, Teams, Webex, Whereby, Jitsi, Other };
VELLUMIO_WIRE_WORDS(MeetingPlatform, "GoogleMeet", "Zoom", "Teams", "Webex", "Whereby", "Jitsi",
                    "Other")

// "Google Meet", "Zoom", "Microsoft Teams", "Webex", "Whereby", "Jitsi"; none for Other.
std::optional<std::string_view> display_name(MeetingPlatform platform);

struct CallTitleInput {
  std::vector<std::string> attendee_names;  // the other participants, when known
  std::tm at{};  // the local date and time the title describes (localtime_r's form)
  std::optional<std::string> event_title;
  std::optional<std::string> window_title;  // of the conferencing window or browser tab
  std::optional<MeetingPlatform> platform;
};

// The trimmed event title when it is not blank; else the window title trimmed and stripped of
// one of each known platform decoration, unless that leaves a blank or generic name ("Zoom",
// "Microsoft Teams", ...) or, on Google Meet, a meeting code ("abc-defg-hij"); else
// "Call with <name>" for exactly one attendee name; else "<platform> meeting · 2:07 PM" or
// "Meeting · 2:07 PM".
std::string clean_call_title(const CallTitleInput& input);

// `at` as "9:05 AM": the 12-hour clock hour without a leading zero, two-digit minutes.
std::string format_clock_time(const std::tm& at);

}  // namespace vellumio::autorecord
