// How many speakers a meeting should have, read from the session's metadata: a count the user
// stated, a roster seen in the meeting application, or the invitees of the linked calendar
// event. The answer travels into the diarization run, where each kind of count picks its own
// clustering strategy. Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stt/diarization/expected_speakers.h"
#include "util/error.h"

namespace vellumio::calendar {
struct CalendarEvent;
}

namespace vellumio::stt {

// The attendees a meeting application reported ("meeting_roster" in the session metadata).
struct Roster {
  std::string client;
  uint64_t max_count = 0;
  std::vector<std::string> names;
  bool self_seen = false;
  uint32_t samples = 0;

  // max(max_count, names + 1 when the user was seen).
  uint64_t count() const;
  bool operator==(const Roster&) const = default;
};

// `metadata`: the session's metadata JSON text. `self_identities`: texts naming the user (the
// signed-in account's address). `live_attendee_count`: an attendee count the caller already
// holds, given only when above 0. The first source that answers wins: a user-stated count
// (Exactly), the live count, a roster (both Attended), the calendar event (AtMost), any other
// stated count (AtMost). Text that is not JSON answers nothing at all.
std::optional<ExpectedSpeakers> resolve_expected_speakers(
    std::string_view metadata, std::span<const std::string> self_identities,
    std::optional<uint64_t> live_attendee_count);

// The distinct people of an event, the user included: attendees that are neither the user,
// resources, rooms or groups, nor declined, plus an organizer not listed among them. None for
// an event without attendees.
std::optional<uint64_t> build_meeting_roster(const calendar::CalendarEvent& event,
                                             std::span<const std::string> self_identities);

// True for the address of a room, resource or group calendar rather than a person.
bool is_calendar_resource_address(std::string_view email);

}  // namespace vellumio::stt
