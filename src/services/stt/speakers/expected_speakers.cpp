/*
 * Turns session metadata into one speaker count by trying its sources in a fixed order and
 * returning at the first that yields one. Once the metadata has parsed, a source that is absent or
 * unreadable passes control to the next, except that a count marked as the user's ends the search
 * even when it is unusable. The roster is read strictly, field by field, while a calendar event is
 * reduced to a set of normalized addresses without the user, rooms and declined invitees.
 */
#include "stt/speakers/expected_speakers.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "calendar/calendar_event.h"
#include "util/json_repeats.h"
#include "util/text.h"

namespace vellumio::stt {
namespace {

using Json = nlohmann::json;

// The domains, after an "@", of the calendars of rooms, resources and groups.
constexpr std::array<std::string_view, 3> kResourceSuffixes = {
    "@resource.calendar.google.com",
    "@group.calendar.google.com",
    "@group.v.calendar.google.com",
};

std::string normalize_address(std::string_view s) { return text::to_lower_full(text::trim(s)); }

// The order is part of the array form: read_roster takes fields[0] to fields[4] by these
// positions, so reordering the names changes which value is read as what.
constexpr std::array<std::string_view, 5> kRosterFields = {"client", "max_count", "names",
                                                           "self_seen", "samples"};

// A roster from its object form (fields by name, unknown keys ignored, a known one given twice
// refused) or from an array of exactly its five values in order.
Result<Roster> read_roster(const Json& value, const json::RepeatedKeys& repeats) {
  const Json* fields[kRosterFields.size()] = {};
  if (value.is_array()) {
    if (value.size() != kRosterFields.size())
      return fail("invalid length {}, expected a roster of 5 fields", value.size());
    for (size_t i = 0; i < kRosterFields.size(); ++i) fields[i] = &value[i];
  } else if (value.is_object()) {
    for (size_t i = 0; i < kRosterFields.size(); ++i) {
      const std::string key(kRosterFields[i]);
      // The parsed object holds one value per key, so a repeat can only be seen in what was noted
      // during parsing.
      if (repeats.contains(value, key)) return fail("duplicate field `{}`", key);
      auto it = value.find(key);
      if (it == value.end()) return fail("missing field `{}`", key);
      fields[i] = &*it;
    }
  } else {
    return fail("invalid type: {}, expected a roster", value.type_name());
  }
  Roster r;
  if (!fields[0]->is_string()) return fail("invalid type for `client`");
  r.client = fields[0]->get<std::string>();
  // -1 and 3.0 are refused here, as the JSON library stores them as signed and floating-point
  // numbers.
  if (!fields[1]->is_number_unsigned()) return fail("invalid type for `max_count`");
  r.max_count = fields[1]->get<uint64_t>();
  if (!fields[2]->is_array()) return fail("invalid type for `names`");
  for (const auto& n : *fields[2]) {
    if (!n.is_string()) return fail("invalid type for an entry of `names`");
    r.names.push_back(n.get<std::string>());
  }
  if (!fields[3]->is_boolean()) return fail("invalid type for `self_seen`");
  r.self_seen = fields[3]->get<bool>();
  // The range is checked before the cast below, which would otherwise wrap 4294967296 to 0.
  if (!fields[4]->is_number_unsigned() || fields[4]->get<uint64_t>() > UINT32_MAX)
    return fail("invalid type for `samples`");
  r.samples = uint32_t(fields[4]->get<uint64_t>());
  return r;
}

}  // namespace

uint64_t Roster::count() const {
  // With max_count 3, four names and self_seen, this is max(3, 4 + 1) = 5.
  return std::max<uint64_t>(max_count, names.size() + (self_seen ? 1 : 0));
}

std::optional<ExpectedSpeakers> resolve_expected_speakers(
    std::string_view metadata, std::span<const std::string> self_identities,
    std::optional<uint64_t> live_attendee_count) {
  json::RepeatedKeys repeats;
  auto doc = json::parse_noting_repeats(metadata, repeats);
  if (!doc) return std::nullopt;
  // Valid JSON that is not an object makes each member lookup null, so only the live count can
  // still answer.
  const Json* object = doc->is_object() ? &*doc : nullptr;
  auto member = [&](const char* key) -> const Json* {
    if (!object) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
  };

  std::optional<uint64_t> stated;
  // 0, -2 and 4.0 all leave the count unset.
  if (const Json* v = member("expected_speakers"); v && v->is_number_integer()) {
    if (v->is_number_unsigned() && v->get<uint64_t>() > 0) stated = v->get<uint64_t>();
  }

  const Json* source = member("expected_speakers_source");
  if (source && source->is_string() && source->get<std::string>() == "user") {
    // A user-marked count that cannot be used gives no answer, rather than falling through to the
    // sources below.
    if (!stated) return std::nullopt;
    uint64_t n = *stated;
    const Json* counts_self = member("expected_speakers_counts_self");
    const bool includes_self = counts_self && counts_self->is_boolean() && counts_self->get<bool>();
    if (!includes_self) {
      const Json* import = member("import");
      if (import && import->is_object()) {
        // A count equal to the number of imported participants is taken to leave the user out: 3
        // stated with 3 participants gives 4, while 4 stated with 3 stays 4.
        auto p = import->find("participants");
        if (p != import->end() && p->is_array() && p->size() == n) n += 1;
      }
    }
    return ExpectedSpeakers::exactly(n);
  }

  if (live_attendee_count) return ExpectedSpeakers::attended(*live_attendee_count);

  if (const Json* r = member("meeting_roster")) {
    // An unreadable roster, or one that counts 0, is passed over without an error and the calendar
    // event is tried.
    auto roster = read_roster(*r, repeats);
    if (roster && roster->count() > 0) return ExpectedSpeakers::attended(roster->count());
  }

  if (const Json* e = member("calendar_event")) {
    auto event = calendar::CalendarEvent::deserialize(*e);
    if (event) {
      if (auto count = build_meeting_roster(*event, self_identities))
        return ExpectedSpeakers::at_most(*count);
    }
  }

  if (stated) return ExpectedSpeakers::at_most(*stated);
  return std::nullopt;
}

std::optional<uint64_t> build_meeting_roster(const calendar::CalendarEvent& event,
                                             std::span<const std::string> self_identities) {
  if (event.attendees.empty()) return std::nullopt;
  std::set<std::string> selves;
  for (const auto& s : self_identities) selves.insert(normalize_address(s));
  if (event.integration_email) selves.insert(normalize_address(*event.integration_email));
  selves.erase("");

  std::set<std::string> others;
  for (const auto& a : event.attendees) {
    std::string key = normalize_address(a.email);
    // The match is exact on these three spellings; an attendee with no status or another one still
    // counts.
    const bool declined =
        a.status && (*a.status == "decline" || *a.status == "declined" || *a.status == "Declined");
    if (a.resource || selves.contains(key) || declined || a.is_self ||
        is_calendar_resource_address(a.email) || key.empty())
      continue;
    others.insert(std::move(key));
  }

  if (event.organizer_email) {
    std::string key = normalize_address(*event.organizer_email);
    const std::string key_ascii = text::ascii_lower(key);
    // The whole attendee list is searched, skipped entries included, so an organizer who is listed
    // but declined is not added back.
    const bool listed = std::any_of(event.attendees.begin(), event.attendees.end(), [&](auto& a) {
      return text::ascii_lower(text::trim(a.email)) == key_ascii;
    });
    if (!listed && !selves.contains(key) && !key.empty() &&
        !is_calendar_resource_address(*event.organizer_email))
      others.insert(std::move(key));
  }
  // The 1 is the user, who was kept out of the set: two other attendees, a room and an unlisted
  // organizer give 3 + 1 = 4.
  return others.size() + 1;
}

bool is_calendar_resource_address(std::string_view email) {
  const std::string address = normalize_address(email);
  return std::any_of(kResourceSuffixes.begin(), kResourceSuffixes.end(),
                     [&](std::string_view suffix) { return address.ends_with(suffix); });
}

}  // namespace vellumio::stt
