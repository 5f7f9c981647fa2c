// A calendar event as the program keeps it, whichever provider it came from. One JSON form
// serves the calendar cache file and the session metadata ("calendar_event",
// "calendar_candidates"):
//   {"id", "source": "google"|"microsoft"|"apple", "provider_event_id", "integration_email",
//    "starts_at_ms", "ends_at_ms", "title", "conferencing_url", "attendees": [...],
//    "organizer_email", "is_all_day"}
// Writers put every key (absent texts as null); an attendee is written in its short form:
// "email" always, "name"/"status" when present, "resource"/"is_self" only when true. Readers
// skip unknown keys, take a missing or null optional text as none and a missing
// "resource"/"is_self" as false (null there is an error), take an attendee given as a bare
// string as its address (a form never written), and refuse integers written with a fraction or
// exponent. Nothing relates one field to another: an end before the start reads fine. An
// in-memory event may also be given as an array of its 11 field values in the order above.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::calendar {

enum class CalendarSource { kGoogle, kMicrosoft, kApple };
VELLUMIO_WIRE_WORDS(CalendarSource, "google", "microsoft", "apple")
std::string_view to_word(CalendarSource source);
// The lower-case word of each source, matched exactly.
std::optional<CalendarSource> source_from_word(std::string_view word);

struct Attendee {
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> status;
  bool resource = false;
  bool is_self = false;

  // Either accepted form: a bare string (the address) or an object with at least "email".
  static Result<Attendee> deserialize(const nlohmann::json& value);
  bool operator==(const Attendee&) const = default;
};
using CalendarAttendee = Attendee;

struct CalendarEvent {
  std::string id;
  CalendarSource source = CalendarSource::kGoogle;
  std::string provider_event_id;
  std::optional<std::string> integration_email;
  int64_t starts_at_ms = 0;  // milliseconds since the Unix epoch
  int64_t ends_at_ms = 0;
  std::optional<std::string> title;
  std::optional<std::string> conferencing_url;  // the meeting's join link
  std::vector<Attendee> attendees;
  std::optional<std::string> organizer_email;
  bool is_all_day = false;

  // Reads one event from a parsed JSON value, object or 11-value array (errors name the field
  // at fault).
  static Result<CalendarEvent> deserialize(const nlohmann::json& value);
  // A JSON array of events; one bad element fails the whole list.
  static Result<std::vector<CalendarEvent>> deserialize_list(const nlohmann::json& value);
  bool operator==(const CalendarEvent&) const = default;
};

// The written form, keys in the declared order.
void to_json(nlohmann::ordered_json& j, const Attendee& a);
void to_json(nlohmann::ordered_json& j, const CalendarEvent& e);
// The same as a value: what session metadata ("calendar_event") and the snapshot store.
nlohmann::ordered_json calendar_event_to_json(const CalendarEvent& e);
nlohmann::json to_json_value(const CalendarEvent& e);
nlohmann::json to_json_value(const Attendee& a);

}  // namespace vellumio::calendar
