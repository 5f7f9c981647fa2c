/*
 * Both public overloads pass their filter record to one template, so a rule changed there changes
 * for the auto-record setting and for routines alike. The template returns at the first failed
 * filter and leaves the guest, title and declined checks to three helpers. A filter that is
 * switched off or left blank lets the event through, so with every filter off only all-day events
 * are refused.
 */
#include "autorecord/event_filters.h"

#include <algorithm>
#include <string_view>

#include "calendar/calendar_event.h"
#include "routines/definition.h"
#include "settings/types.h"
#include "util/text.h"

namespace vellumio::autorecord {
namespace {

bool has_external_guest(const calendar::CalendarEvent& event,
                        std::span<const std::string> own_domains) {
  for (const calendar::Attendee& attendee : event.attendees) {
    // An address that ends in "@" yields an empty domain, still within substr's range, which
    // counts as external unless the list holds an empty entry.
    const size_t at = attendee.email.rfind('@');
    if (at == std::string::npos) continue;  // neither internal nor external
    if (own_domains.empty()) return true;
    // Only the event's side is lower-cased: "Example.COM" matches the entry "example.com", but an
    // entry "Example.com" would match nothing and turn colleagues into external guests.
    const std::string domain = text::ascii_lower(std::string_view(attendee.email).substr(at + 1));
    if (std::ranges::find(own_domains, domain) == own_domains.end()) return true;
  }
  return false;
}

bool title_contains(const calendar::CalendarEvent& event, std::string_view wanted) {
  const std::string_view needle = text::trim(wanted);
  if (needle.empty()) return true;
  const std::string title = text::to_lower_full(event.title.value_or(""));
  // Both sides go through the same lower-casing, so "Stand" is found in "Weekly STANDUP".
  return title.find(text::to_lower_full(needle)) != std::string::npos;
}

bool user_declined(const calendar::CalendarEvent& event) {
  // Without an account address no attendee can be recognised as the user, so the event counts as
  // not declined.
  if (!event.integration_email) return false;
  return std::ranges::any_of(event.attendees, [&](const calendar::Attendee& a) {
    return text::equals_ascii_ci(a.email, *event.integration_email) && a.status &&
           text::equals_ascii_ci(*a.status, "declined");
  });
}

// Both filter records have the same five fields.
template <class Filters>
bool matches_impl(const Filters& filters, const calendar::CalendarEvent& event,
                  std::span<const std::string> own_domains) {
  if (event.is_all_day) return false;
  if (filters.requires_conferencing_url && !event.conferencing_url) return false;
  if (filters.external_guests_only && !has_external_guest(event, own_domains)) return false;
  if (filters.title_matches && !title_contains(event, *filters.title_matches)) return false;
  if (!filters.calendars.empty()) {
    const std::string_view account = event.integration_email.value_or("");
    if (std::ranges::none_of(filters.calendars, [&](const std::string& c) {
          return text::equals_ascii_ci(c, account);
        }))
      return false;
  }
  if (filters.skip_declined && user_declined(event)) return false;
  return true;
}

}  // namespace

bool matches(const routines::EventFilters& filters, const calendar::CalendarEvent& event,
             std::span<const std::string> own_domains) {
  return matches_impl(filters, event, own_domains);
}

bool matches(const settings::EventFilters& filters, const calendar::CalendarEvent& event,
             std::span<const std::string> own_domains) {
  return matches_impl(filters, event, own_domains);
}

}  // namespace vellumio::autorecord
