/*
 * Converts calendar events and attendees between structs and JSON, both ways. Reading checks the
 * fields in a fixed order through one helper and stops at the first fault, so a caller gets a
 * complete event or an error, never a half-filled one. Writing goes through two templates shared
 * by the ordered and the plain JSON type, which keeps both outputs alike in keys and values. No
 * state is held between calls.
 */
#include "calendar/calendar_event.h"

#include <iterator>
#include <nlohmann/json.hpp>

#include "util/json_fields.h"

namespace vellumio::calendar {

using nlohmann::ordered_json;
using Json = nlohmann::json;

namespace {

// Indexed by the enum's numeric value in both directions, so the words must stay in the order of
// the enumerators: position 1 is both kMicrosoft and "microsoft".
constexpr auto kSourceWords = wire::words_of<CalendarSource>();

// The event's fields in declaration order: the array form lists their values in this order.
constexpr const char* kEventFields[] = {
    "id",         "source", "provider_event_id", "integration_email", "starts_at_ms",
    "ends_at_ms", "title",  "conferencing_url",  "attendees",         "organizer_email",
    "is_all_day"};
constexpr size_t kEventFieldCount = std::size(kEventFields);

// One member read with the shared field readers; a value of the wrong type or range names the
// member ("missing field `k`" names it already).
template <class T, class... Missing>
Status field(const Json& object, std::string_view key, T& out, Missing... missing) {
  // An extra argument is the value taken when the key is absent; without one, the type of out
  // decides whether absence is an error.
  auto read = json::read_field(object, key, out, missing...);
  if (!read && object.contains(key)) return fail("{} for `{}`", read.error().message(), key);
  return read;
}

}  // namespace

std::string_view to_word(CalendarSource source) { return kSourceWords[size_t(source)]; }

Result<Attendee> Attendee::deserialize(const Json& v) {
  // The bare string is not checked for the shape of an address; even an empty one is accepted.
  if (v.is_string()) return Attendee{.email = v.get<std::string>()};
  if (!v.is_object()) return fail(json::invalid_type(v, "an attendee"));
  Attendee a;
  VL_TRY(field(v, "email", a.email));
  VL_TRY(field(v, "name", a.name));
  VL_TRY(field(v, "status", a.status));
  VL_TRY(field(v, "resource", a.resource, false));
  VL_TRY(field(v, "is_self", a.is_self, false));
  return a;
}

std::optional<CalendarSource> source_from_word(std::string_view word) {
  // Exact match: "Google" is not a source.
  for (size_t i = 0; i < std::size(kSourceWords); ++i)
    if (word == kSourceWords[i]) return CalendarSource(i);
  return std::nullopt;
}

Result<CalendarEvent> CalendarEvent::deserialize(const Json& input) {
  // The array form: exactly one value per field, read as the object of those fields.
  Json from_array;
  if (input.is_array()) {
    // The length is checked before any element is read, so 10 or 12 values fail here and input[i]
    // below stays in range.
    if (input.size() != kEventFieldCount)
      return fail("invalid length {}, expected a calendar event of {} fields", input.size(),
                  kEventFieldCount);
    // Values are paired with keys by position alone, then pass through the same checks as the
    // object form, so a null or wrong type is reported under its key.
    from_array = Json::object();
    for (size_t i = 0; i < kEventFieldCount; ++i) from_array[kEventFields[i]] = input[i];
  }
  // from_array is declared outside the block above because this reference may point to it for the
  // rest of the function.
  const Json& v = input.is_array() ? from_array : input;
  if (!v.is_object()) return fail(json::invalid_type(v, "a calendar event"));
  CalendarEvent e;
  VL_TRY(field(v, "id", e.id));
  // Read as text first, so a value that is not a string and an unknown word give different errors.
  std::string source;
  VL_TRY(field(v, "source", source));
  auto parsed = source_from_word(source);
  if (!parsed) return fail(json::unknown_variant(source, kSourceWords));
  e.source = *parsed;
  VL_TRY(field(v, "provider_event_id", e.provider_event_id));
  VL_TRY(field(v, "integration_email", e.integration_email));
  VL_TRY(field(v, "starts_at_ms", e.starts_at_ms));
  VL_TRY(field(v, "ends_at_ms", e.ends_at_ms));
  VL_TRY(field(v, "title", e.title));
  VL_TRY(field(v, "conferencing_url", e.conferencing_url));
  auto att = v.find("attendees");
  if (att == v.end()) return fail("missing field `attendees`");
  // A null list is refused here as well; an event without attendees must carry an empty array.
  if (!att->is_array())
    return fail("{} for `attendees`", json::invalid_type(*att, "a sequence").message());
  // The first bad attendee fails the event, and its error names the attendee's own key, not its
  // place in the list.
  for (const auto& a : *att) e.attendees.push_back(VL_TRY(Attendee::deserialize(a)));
  VL_TRY(field(v, "organizer_email", e.organizer_email));
  VL_TRY(field(v, "is_all_day", e.is_all_day));
  return e;
}

Result<std::vector<CalendarEvent>> CalendarEvent::deserialize_list(const Json& v) {
  if (!v.is_array()) return fail(json::invalid_type(v, "a list of events"));
  std::vector<CalendarEvent> out;
  for (const auto& e : v) out.push_back(VL_TRY(deserialize(e)));
  return out;
}

namespace {

// The one writer of both JSON value types: the cache file keeps the declared key order
// (ordered_json); session metadata takes a plain value.
template <class J>
J attendee_value(const Attendee& a) {
  // In the ordered type the order of these assignments is the order of the written keys; the plain
  // type sorts its keys by name.
  J j = J::object();
  j["email"] = a.email;
  if (a.name) j["name"] = *a.name;
  if (a.status) j["status"] = *a.status;
  if (a.resource) j["resource"] = true;
  if (a.is_self) j["is_self"] = true;
  return j;
}

template <class J>
J event_value(const CalendarEvent& e) {
  // Both branches are wrapped in J so that they share one type; an absent text becomes an explicit
  // null and its key stays.
  auto opt = [](const std::optional<std::string>& s) { return s ? J(*s) : J(nullptr); };
  J j = J::object();
  j["id"] = e.id;
  j["source"] = to_word(e.source);
  j["provider_event_id"] = e.provider_event_id;
  j["integration_email"] = opt(e.integration_email);
  j["starts_at_ms"] = e.starts_at_ms;
  j["ends_at_ms"] = e.ends_at_ms;
  j["title"] = opt(e.title);
  j["conferencing_url"] = opt(e.conferencing_url);
  J attendees = J::array();
  for (const auto& a : e.attendees) attendees.push_back(attendee_value<J>(a));
  j["attendees"] = std::move(attendees);
  j["organizer_email"] = opt(e.organizer_email);
  j["is_all_day"] = e.is_all_day;
  return j;
}

}  // namespace

// Found by the JSON library through argument-dependent lookup, so events, and vectors of them,
// convert to ordered_json implicitly. The plain type has no such overload and needs to_json_value.
void to_json(ordered_json& j, const Attendee& a) { j = attendee_value<ordered_json>(a); }
void to_json(ordered_json& j, const CalendarEvent& e) { j = event_value<ordered_json>(e); }
ordered_json calendar_event_to_json(const CalendarEvent& e) { return event_value<ordered_json>(e); }
Json to_json_value(const CalendarEvent& e) { return event_value<Json>(e); }
Json to_json_value(const Attendee& a) { return attendee_value<Json>(a); }

}  // namespace vellumio::calendar
