/*
 * Decides row by row whether a calendar event passes a set of filters, with one table for each
 * filter and one for all-day events. The helper check runs each row twice, once with the routines
 * filters and once with the same values copied into the settings form, and expects the same answer
 * from both. Rows start from a base event that passes when the filters are off and change just the
 * part under test. A failure prints the row's name.
 */
#include "autorecord/event_filters.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar_event.h"
#include "routines/definition.h"
#include "settings/types.h"

namespace vellumio::autorecord {
namespace {

using calendar::Attendee;
using calendar::CalendarEvent;
using Texts = std::vector<std::string>;

// This event is timed and has a title, an account and a conferencing link, so a row that fails
// does so because of what it changed. Designated initializers must follow the order of the
// struct's members, so a new field has to be put in its declared place.
CalendarEvent event_with(std::vector<Attendee> attendees = {}) {
  return CalendarEvent{.id = "cloud:e1",
                       .provider_event_id = "p1",
                       .integration_email = "me@acme.io",
                       .starts_at_ms = 1'000,
                       .ends_at_ms = 2'000,
                       .title = "Weekly Sync",
                       .conferencing_url = "https://meet.google.com/abc-defg-hij",
                       .attendees = std::move(attendees)};
}

Attendee person(std::string email, std::optional<std::string> status = std::nullopt) {
  return Attendee{.email = std::move(email), .status = std::move(status)};
}

struct Case {
  const char* name;
  routines::EventFilters filters;
  CalendarEvent event;
  // Filled in by the external-guest rows alone; the other tables pass an empty list.
  Texts own_domains;
  bool expected;
};

// The settings record carries the same five filters; both forms must decide alike.
settings::EventFilters as_setting(const routines::EventFilters& f) {
  // A filter that is added to both records must be copied here too. Otherwise the settings form
  // would be tested with that filter at its default.
  settings::EventFilters s;
  s.external_guests_only = f.external_guests_only;
  s.requires_conferencing_url = f.requires_conferencing_url;
  s.title_matches = f.title_matches;
  s.calendars = f.calendars;
  s.skip_declined = f.skip_declined;
  return s;
}

// EXPECT instead of ASSERT lets the remaining rows run after a mismatch, so one run shows each
// failing row in the table.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(matches(c.filters, c.event, c.own_domains), c.expected) << c.name;
    EXPECT_EQ(matches(as_setting(c.filters), c.event, c.own_domains), c.expected)
        << c.name << " (settings form)";
  }
}

// An all-day event is rejected even with the filters off.
TEST(EventFilters, AllDayAndConferencing) {
  CalendarEvent all_day = event_with();
  all_day.is_all_day = true;
  CalendarEvent empty_url = event_with();
  empty_url.conferencing_url = "";
  CalendarEvent no_url = event_with();
  no_url.conferencing_url.reset();
  // The filter looks at whether a link is present, not at its text: an empty string passes and a
  // missing value fails.
  const routines::EventFilters url{.requires_conferencing_url = true};
  check({
      {"all-day, every filter off", {}, all_day, {}, false},
      {"timed, every filter off", {}, event_with(), {}, true},
      {"empty url passes", url, empty_url, {}, true},
      {"missing url fails", url, no_url, {}, false},
      {"missing url, filter off", {}, no_url, {}, true},
  });
}

TEST(EventFilters, ExternalGuests) {
  const routines::EventFilters ext{.external_guests_only = true};
  const Texts own = {"acme.io"};
  check({
      {"own domain in capitals and an outsider", ext,
       event_with({person("Boss@ACME.IO"), person("guest@other.com")}), own, true},
      {"only the own domain, any case", ext, event_with({person("Boss@AcMe.Io")}), own, false},
      {"no attendees", ext, event_with(), own, false},
      {"no attendees, no own domains", ext, event_with(), {}, false},
      {"no own domains: any address with an at sign",
       ext,
       event_with({person("x@acme.io")}),
       {},
       true},
      {"no own domains: no at sign is passed over", ext, event_with({person("room 4")}), {}, false},
      {"no at sign next to an own-domain address", ext,
       event_with({person("room 4"), person("a@acme.io")}), own, false},
      {"two at signs: the domain after the second", ext, event_with({person("other.com@acme.io")}),
       own, false},
      {"two at signs: outsider after the second", ext, event_with({person("acme.io@other.com")}),
       own, true},
      {"trailing at sign: the empty domain is external", ext, event_with({person("a@")}), own,
       true},
      {"trailing at sign: unless an own domain is empty",
       ext,
       event_with({person("a@")}),
       {"", "acme.io"},
       false},
  });
}

// The filter text is trimmed and lower-cased, then searched for inside the lower-cased title: "
// sync  " becomes "sync" and is found in "weekly sync call". Text that is blank after trimming
// switches the filter off, even for an event with no title. Lower-casing is not case folding, so
// "STRASSE" becomes "strasse" and does not match "straße".
TEST(EventFilters, TitleMatches) {
  auto title = [](std::optional<std::string> t) {
    CalendarEvent e = event_with();
    e.title = std::move(t);
    return e;
  };
  auto f = [](std::string text) { return routines::EventFilters{.title_matches = text}; };
  check({
      {"padded word, other case", f("  sync  "), title("Weekly SYNC call"), {}, true},
      {"word absent", f("standup"), title("Weekly Sync"), {}, false},
      {"blank passes everything", f("   "), title(std::nullopt), {}, true},
      {"empty passes everything", f(""), title("x"), {}, true},
      {"non-blank fails a missing title", f("sync"), title(std::nullopt), {}, false},
      // Full Unicode lower-casing, not ASCII only.
      {"Unicode case", f("ÉQUIPE"), title("Réunion d'équipe"), {}, true},
      {"German sharp s lowers to itself", f("STRASSE"), title("straße"), {}, false},
  });
}

TEST(EventFilters, Calendars) {
  // Replaces the base event's account, and std::nullopt removes it.
  auto account = [](std::optional<std::string> email) {
    CalendarEvent e = event_with();
    e.integration_email = std::move(email);
    return e;
  };
  auto f = [](Texts calendars) { return routines::EventFilters{.calendars = calendars}; };
  check({
      {"mixed case entry, lower-case account", f({"Me@Acme.IO"}), account("me@acme.io"), {}, true},
      {"another account", f({"you@acme.io"}), account("me@acme.io"), {}, false},
      {"no account fails a non-empty list", f({"me@acme.io"}), account(std::nullopt), {}, false},
      {"no account passes with an empty entry",
       f({"me@acme.io", ""}),
       account(std::nullopt),
       {},
       true},
      {"empty list: every account", f({}), account(std::nullopt), {}, true},
      // ASCII case only: a non-ASCII capital is a different byte.
      {"non-ASCII letters compared exactly", f({"É@acme.io"}), account("é@acme.io"), {}, false},
  });
}

// The user's own entry is found by comparing attendee addresses with the event's account, ignoring
// case, and the event is rejected if that entry's status is "declined" in any case. With no
// account there is no entry to find, so the event passes whatever the statuses say.
TEST(EventFilters, SkipDeclined) {
  const routines::EventFilters skip{.skip_declined = true};
  auto with = [](std::optional<std::string> account, std::vector<Attendee> attendees) {
    CalendarEvent e = event_with(std::move(attendees));
    e.integration_email = std::move(account);
    return e;
  };
  Attendee self_flag_declined = person("someone@else.com", "declined");
  // The flag sits on an address that differs from the account. The row expects a pass, which shows
  // that the address and not is_self picks out the user.
  self_flag_declined.is_self = true;
  check({
      {"declined in capitals",
       skip,
       with("me@acme.io", {person("ME@acme.io", "DECLINED")}),
       {},
       false},
      {"declined in mixed case",
       skip,
       with("Me@Acme.io", {person("me@acme.io", "Declined")}),
       {},
       false},
      {"accepted", skip, with("me@acme.io", {person("ME@ACME.IO", "accepted")}), {}, true},
      {"no status", skip, with("me@acme.io", {person("me@acme.io")}), {}, true},
      {"another attendee declined",
       skip,
       with("me@acme.io", {person("x@acme.io", "declined")}),
       {},
       true},
      {"no account: statuses ignored",
       skip,
       with(std::nullopt, {person("me@acme.io", "declined")}),
       {},
       true},
      {"is_self alone decides nothing", skip, with("me@acme.io", {self_flag_declined}), {}, true},
      {"filter off", {}, with("me@acme.io", {person("me@acme.io", "declined")}), {}, true},
  });
}

}  // namespace
}  // namespace vellumio::autorecord
