// Whether a calendar event may be recorded automatically: the calendar auto-record setting and
// a routine's trigger filters give the same five filters, tested here by one rule set. Pure; any
// thread.
#pragma once

#include <span>
#include <string>

namespace vellumio::calendar {
struct CalendarEvent;
}
namespace vellumio::routines {
struct EventFilters;
}
namespace vellumio::settings {
struct EventFilters;
}

namespace vellumio::autorecord {

// EventFilters::matches: true when `event` passes every filter, tested in this order (the first
// failure decides):
//   1. an all-day event never passes;
//   2. requires_conferencing_url: a conferencing_url is present (an empty one counts);
//   3. external_guests_only: some attendee's domain (after its last "@", ASCII-lower-cased) is
//      none of `own_domains`, byte for byte; attendees without "@" count neither way, and with
//      `own_domains` empty every attendee with "@" is external;
//   4. title_matches: the trimmed text, when not blank, is a substring of the title under full
//      Unicode lower-casing (no title counts as "");
//   5. calendars: when not empty, the integration_email ("" when absent) equals an entry,
//      ASCII-case-insensitively;
//   6. skip_declined: with an integration_email, no attendee with that address (ASCII case
//      ignored) has the status "declined" (ASCII case ignored).
// `own_domains` holds lower-case domains (routines::email_domains).
bool matches(const routines::EventFilters& filters, const calendar::CalendarEvent& event,
             std::span<const std::string> own_domains);
// The same rules over the settings record's copy of the filters.
bool matches(const settings::EventFilters& filters, const calendar::CalendarEvent& event,
             std::span<const std::string> own_domains);

}  // namespace vellumio::autorecord
