/*
 * Reads the linked event back out of a session's metadata JSON and makes display names from
 * addresses; unusable metadata gives an empty result, not an error.
 */
#include "calendar/session_attendees.h"

#include <nlohmann/json.hpp>

#include "util/text.h"

namespace vellumio::calendar {

std::optional<std::vector<Attendee>> session_calendar_attendees(
    const std::optional<std::string>& metadata) {
  if (!metadata) return std::nullopt;
  auto obj = nlohmann::json::parse(*metadata, nullptr, false);
  if (obj.is_discarded() || !obj.is_object()) return std::nullopt;
  auto it = obj.find("calendar_event");
  if (it == obj.end()) return std::nullopt;
  auto event = CalendarEvent::deserialize(*it);
  if (!event) return std::nullopt;
  std::string own = event->integration_email ? text::to_lower_full(*event->integration_email) : "";
  std::vector<Attendee> out;
  for (auto& a : event->attendees) {
    // Both sides are fully lower-cased, so an attendee "Ana@Host" is dropped for the account
    // "ana@host". Without an account address everyone stays.
    if (!own.empty() && text::to_lower_full(a.email) == own) continue;
    out.push_back(std::move(a));
  }
  return out;
}

std::string name_from_email(std::string_view email) {
  std::string local(email.substr(0, email.find('@')));
  for (char& c : local)
    if (c == '.' || c == '_' || c == '-' || c == '+') c = ' ';
  std::string out;
  for (std::string_view word : text::split_white_space(local)) {
    // The rest of the word starts right after the bytes of `first`, so a multi-byte first letter
    // is not split.
    std::string_view first = text::truncate_chars(word, 1);
    if (!out.empty()) out += ' ';
    out += text::to_upper_full(first);
    out += text::to_lower_full(word.substr(first.size()));
  }
  return out;
}

}  // namespace vellumio::calendar
