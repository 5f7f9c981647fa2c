#include "autorecord/call_title.h"

#include <fmt/format.h>

#include <array>
#include <ranges>

#include "util/text.h"

namespace vellumio::autorecord {
namespace {

// Window-title decorations of the conferencing apps and their browser tabs. Each is tried once,
// in this order, matched byte for byte; after a removal the rest is trimmed again.
constexpr std::array<std::string_view, 4> kPrefixes = {"Meet \u2013 ", "Meet - ", "Webex | ",
                                                       "Zoom | "};
constexpr std::array<std::string_view, 6> kSuffixes = {
    " | Microsoft Teams", " - Microsoft Teams", " - Whereby", " | Webex", " - Zoom",
    " - Jitsi Meet"};

// Names that say only which app the call is in, never what it is about.
constexpr std::array<std::string_view, 10> kGenericNames = {
    "zoom",    "meet",       "teams",       "webex",        "whereby",
    "meeting", "jitsi meet", "google meet", "zoom meeting", "microsoft teams"};

std::string_view strip_decorations(std::string_view title) {
  title = text::trim(title);
  for (std::string_view prefix : kPrefixes) {
    if (title.starts_with(prefix)) title = text::trim(title.substr(prefix.size()));
  }
  for (std::string_view suffix : kSuffixes) {
    if (title.ends_with(suffix)) {
      title = text::trim(title.substr(0, title.size() - suffix.size()));
    }
  }
  return title;
}

bool is_generic(std::string_view title) {
  const std::string lower = text::ascii_lower(title);
  return std::ranges::find(kGenericNames, lower) != kGenericNames.end();
}

// Three lower-case ASCII letter groups of 3, 4 and 3 joined by "-": a Meet code, not a title.
bool looks_like_meet_code(std::string_view title) {
  constexpr std::array<size_t, 3> kGroupLengths = {3, 4, 3};
  size_t group = 0;
  for (auto piece : title | std::views::split('-')) {
    if (group == kGroupLengths.size() ||
        size_t(std::ranges::distance(piece)) != kGroupLengths[group])
      return false;
    for (char c : piece) {
      if (c < 'a' || c > 'z') return false;
    }
    ++group;
  }
  return group == kGroupLengths.size();
}

std::string fallback_title(const CallTitleInput& input) {
  if (input.attendee_names.size() == 1) return "Call with " + input.attendee_names.front();
  const std::string time = format_clock_time(input.at);
  const auto name = input.platform ? display_name(*input.platform) : std::nullopt;
  if (!name) return "Meeting \u00b7 " + time;
  return fmt::format("{} meeting \u00b7 {}", *name, time);
}

}  // namespace

std::optional<std::string_view> display_name(MeetingPlatform platform) {
  switch (platform) {
    case MeetingPlatform::GoogleMeet:
      return "Google Meet";
    case MeetingPlatform::Zoom:
      return "Zoom";
    case MeetingPlatform::Teams:
      return "Microsoft Teams";
    case MeetingPlatform::Webex:
      return "Webex";
    case MeetingPlatform::Whereby:
      return "Whereby";
    case MeetingPlatform::Jitsi:
      return "Jitsi";
    case MeetingPlatform::Other:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string format_clock_time(const std::tm& at) {
  const int hour12 = at.tm_hour % 12 == 0 ? 12 : at.tm_hour % 12;
  return fmt::format("{}:{:02} {}", hour12, at.tm_min, at.tm_hour < 12 ? "AM" : "PM");
}

std::string clean_call_title(const CallTitleInput& input) {
  if (input.event_title) {
    const std::string_view title = text::trim(*input.event_title);
    if (!title.empty()) return std::string(title);
  }
  if (input.window_title) {
    const std::string_view title = strip_decorations(*input.window_title);
    const bool rejected =
        title.empty() || is_generic(title) ||
        (input.platform == MeetingPlatform::GoogleMeet && looks_like_meet_code(title));
    if (!rejected) return std::string(title);
  }
  return fallback_title(input);
}

}  // namespace vellumio::autorecord
