/*
 * Converts calendar events between JSON and the program's structs. Reading goes through small
 * typed readers that name the offending member; VL_TRY passes the first failure up, so an event,
 * or a list of them, is read completely or not at all. Both accepted input forms, object and
 * positional array, are brought to one object before any field is read. Writing goes through the
 * to_json overloads, which the JSON library finds by argument type, and the two functions at the
 * end wrap them.
 */
#include "calendar/calendar_event.h"

#include <nlohmann/json.hpp>

#include <iterator>
#include <limits>

namespace vellumio::calendar {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

Result<std::string> required_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail("missing field `{}`", key);
  if (!it->is_string()) return fail("invalid type: {}, expected a string for `{}`", it->type_name(), key);
  return it->get<std::string>();
}

// Absent and null both read as an empty optional, while an empty string stays a present value.
Result<std::optional<std::string>> optional_text(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail("invalid type: {}, expected a string for `{}`", it->type_name(), key);
  return std::optional<std::string>(it->get<std::string>());
}

// `missing` is the value for an absent member, and an empty `missing` makes the member required.
// Null does not count as absent here: it fails as a wrong type.
Result<bool> flag(const json& obj, const char* key, std::optional<bool> missing) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (missing) return *missing;
    return fail("missing field `{}`", key);
  }
  if (!it->is_boolean()) return fail("invalid type: {}, expected a boolean for `{}`", it->type_name(), key);
  return it->get<bool>();
}

Result<int64_t> integer(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail("missing field `{}`", key);
  // The JSON parser stores non-negative integers as unsigned, so ordinary timestamps take this
  // branch. The range test comes before the cast because 9223372036854775808, one past the signed
  // maximum, would otherwise turn negative.
  if (it->is_number_unsigned()) {
    auto u = it->get<uint64_t>();
    if (u > uint64_t(std::numeric_limits<int64_t>::max()))
      return fail("invalid value: integer `{}` out of range for `{}`", u, key);
    return int64_t(u);
  }
  // Negative integers pass this test; floating-point numbers fail it, even whole ones such as 5.0.
  if (!it->is_number_integer())
    return fail("invalid type: {}, expected an integer for `{}`", it->type_name(), key);
  return it->get<int64_t>();
}

Result<Attendee> read_attendee(const json& v) {
  // A bare string is shorthand for an attendee with only an email; the other members keep their
  // defaults.
  if (v.is_string()) return Attendee{.email = v.get<std::string>()};
  if (!v.is_object()) return fail("invalid type: {}, expected an attendee", v.type_name());
  Attendee a;
  a.email = VL_TRY(required_text(v, "email"));
  a.name = VL_TRY(optional_text(v, "name"));
  a.status = VL_TRY(optional_text(v, "status"));
  a.resource = VL_TRY(flag(v, "resource", false));
  a.is_self = VL_TRY(flag(v, "is_self", false));
  return a;
}

}  // namespace

std::string_view to_word(CalendarSource source) {
  switch (source) {
    case CalendarSource::kGoogle: return "google";
    case CalendarSource::kMicrosoft: return "microsoft";
    case CalendarSource::kApple: return "apple";
  }
  return "google";
}

// The event's fields in declaration order: the array form lists their values in this order.
constexpr const char* kEventFields[] = {
    "id",         "source", "provider_event_id", "integration_email", "starts_at_ms",
    "ends_at_ms", "title",  "conferencing_url",  "attendees",         "organizer_email",
    "is_all_day"};
// Taken from the table, so adding a name there also changes the length the array form must have.
// Inserting or reordering names changes what each position means.
constexpr size_t kEventFieldCount = std::size(kEventFields);

Result<CalendarEvent> CalendarEvent::deserialize(const json& input) {
  // The array form: exactly one value per field, read as the object of those fields.
  json from_array;
  if (input.is_array()) {
    if (input.size() != kEventFieldCount)
      return fail("invalid length {}, expected a calendar event of {} fields", input.size(),
                  kEventFieldCount);
    from_array = json::object();
    // Position decides the field: input[4] becomes starts_at_ms and input[8] attendees. A null
    // entry is copied as null, so it reads as empty for optional text and fails for the other
    // fields.
    for (size_t i = 0; i < kEventFieldCount; ++i) from_array[kEventFields[i]] = input[i];
  }
  // Binds to one of the two without copying; from_array is declared outside the block above so
  // that it outlives this reference.
  const json& v = input.is_array() ? from_array : input;
  if (!v.is_object()) return fail("invalid type: {}, expected a calendar event", v.type_name());
  CalendarEvent e;
  e.id = VL_TRY(required_text(v, "id"));
  auto source = VL_TRY(required_text(v, "source"));
  if (source == "google") e.source = CalendarSource::kGoogle;
  else if (source == "microsoft") e.source = CalendarSource::kMicrosoft;
  else if (source == "apple") e.source = CalendarSource::kApple;
  else return fail("unknown variant `{}`, expected one of `google`, `microsoft`, `apple`", source);
  e.provider_event_id = VL_TRY(required_text(v, "provider_event_id"));
  e.integration_email = VL_TRY(optional_text(v, "integration_email"));
  e.starts_at_ms = VL_TRY(integer(v, "starts_at_ms"));
  e.ends_at_ms = VL_TRY(integer(v, "ends_at_ms"));
  e.title = VL_TRY(optional_text(v, "title"));
  e.conferencing_url = VL_TRY(optional_text(v, "conferencing_url"));
  auto att = v.find("attendees");
  if (att == v.end()) return fail("missing field `attendees`");
  if (!att->is_array()) return fail("invalid type: {}, expected a list of attendees", att->type_name());
  // One unreadable attendee fails the whole event instead of being skipped.
  for (const auto& a : *att) e.attendees.push_back(VL_TRY(read_attendee(a)));
  e.organizer_email = VL_TRY(optional_text(v, "organizer_email"));
  e.is_all_day = VL_TRY(flag(v, "is_all_day", std::nullopt));
  return e;
}

Result<std::vector<CalendarEvent>> CalendarEvent::deserialize_list(const json& v) {
  if (!v.is_array()) return fail("invalid type: {}, expected a list of events", v.type_name());
  std::vector<CalendarEvent> out;
  for (const auto& e : v) out.push_back(VL_TRY(deserialize(e)));
  return out;
}

// Empty optionals and false flags are left out; read_attendee gives the same values back for the
// absent members.
void to_json(ordered_json& j, const Attendee& a) {
  j = ordered_json::object();
  j["email"] = a.email;
  if (a.name) j["name"] = *a.name;
  if (a.status) j["status"] = *a.status;
  if (a.resource) j["resource"] = true;
  if (a.is_self) j["is_self"] = true;
}

// Unlike an attendee, an event is written with every key present and null for an empty optional.
// Keys come out in insertion order, which is the order of kEventFields, so keep the two in step.
void to_json(ordered_json& j, const CalendarEvent& e) {
  auto opt = [](const std::optional<std::string>& s) {
    return s ? ordered_json(*s) : ordered_json(nullptr);
  };
  j = ordered_json::object();
  j["id"] = e.id;
  j["source"] = to_word(e.source);
  j["provider_event_id"] = e.provider_event_id;
  j["integration_email"] = opt(e.integration_email);
  j["starts_at_ms"] = e.starts_at_ms;
  j["ends_at_ms"] = e.ends_at_ms;
  j["title"] = opt(e.title);
  j["conferencing_url"] = opt(e.conferencing_url);
  j["attendees"] = ordered_json::array();
  for (const auto& a : e.attendees) j["attendees"].push_back(a);
  j["organizer_email"] = opt(e.organizer_email);
  j["is_all_day"] = e.is_all_day;
}

ordered_json calendar_event_to_json(const CalendarEvent& e) { return ordered_json(e); }

json to_json_value(const CalendarEvent& e) {
  ordered_json j = e;
  // Passing through text converts between the two JSON types. The plain type sorts its keys, so
  // the written order is lost, and dump throws if a string is not valid UTF-8.
  return json::parse(j.dump());
}

}  // namespace vellumio::calendar
