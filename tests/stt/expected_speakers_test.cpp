// The expected speaker count read from session metadata, and the roster of a calendar event.
#include "stt/speakers/expected_speakers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calendar/calendar_event.h"

namespace vellumio::stt {
namespace {

using E = ExpectedSpeakers;

// An event in the stored object form with the given attendees (JSON list text) and organizer.
std::string event(const std::string& attendees, const std::string& organizer = "null",
                  const std::string& integration = "null") {
  // The arguments are spliced in as raw JSON, so a string must carry its own quotes while null
  // must not. Every field is written out, because an event with fields missing does not read and
  // would be ignored.
  return R"({"id":"e","source":"google","provider_event_id":"p","integration_email":)" +
         integration + R"(,"starts_at_ms":0,"ends_at_ms":1,"title":null,"conferencing_url":null,)" +
         R"("attendees":)" + attendees + R"(,"organizer_email":)" + organizer +
         R"(,"is_all_day":false})";
}

// A source of "user" settles the matter: a count of 0, 2.5 or none then gives no answer, even with
// a live count, a roster and an event at hand. Without that source, a live count or a roster beats
// the plain count. Text that is not JSON gives nothing despite a live count of 4, whereas a JSON
// array still lets the live count through.
TEST(ExpectedSpeakers, EachSourceInItsOrder) {
  // Two invitees plus the user make three people, hence at_most(3) where this event decides.
  const std::string two_invitees = event(R"(["ann@x.org","bob@x.org"])");
  // A roster that counted nobody is no evidence, so the event decides instead.
  const std::string zero_roster =
      R"({"client":"zoom","max_count":0,"names":[],"self_seen":false,"samples":0})";
  struct Case {
    const char* name;
    std::string metadata;
    std::optional<uint64_t> live;
    std::optional<E> expected;
  };
  // A stated 3 becomes 4 when the import list also has three names, as the user is then taken to
  // be missing from both. It stays 3 if the count is marked as holding the user, or if the list
  // has two names. For a roster the larger figure wins: max_count 2 against three names plus the
  // user gives 4, and 5 against one name gives 5.
  const std::vector<Case> cases = {
      {"user states 3",
       R"({"expected_speakers":3,"expected_speakers_source":"user"})",
       {},
       E::exactly(3)},
      {"import list of 3 adds the user",
       R"({"expected_speakers":3,"expected_speakers_source":"user",)"
       R"("import":{"participants":["a","b","c"]}})",
       {},
       E::exactly(4)},
      {"count already holds the user",
       R"({"expected_speakers":3,"expected_speakers_source":"user",)"
       R"("expected_speakers_counts_self":true,"import":{"participants":["a","b","c"]}})",
       {},
       E::exactly(3)},
      {"import list of 2",
       R"({"expected_speakers":3,"expected_speakers_source":"user",)"
       R"("import":{"participants":["a","b"]}})",
       {},
       E::exactly(3)},
      {"user with 0 answers nothing",
       R"({"expected_speakers":0,"expected_speakers_source":"user","meeting_roster":)"
       R"({"client":"zoom","max_count":4,"names":[],"self_seen":true,"samples":3},)"
       R"("calendar_event":)" +
           two_invitees + "}",
       7, std::nullopt},
      {"user without a count answers nothing",
       R"({"expected_speakers_source":"user","calendar_event":)" + two_invitees + "}",
       {},
       std::nullopt},
      {"user with a fraction answers nothing",
       R"({"expected_speakers":2.5,"expected_speakers_source":"user"})",
       {},
       std::nullopt},
      {"5 without a source", R"({"expected_speakers":5})", {}, E::at_most(5)},
      {"negative stated count", R"({"expected_speakers":-2})", {}, std::nullopt},
      {"live attendee count", R"({"expected_speakers":5})", 6, E::attended(6)},
      {"live count with a document that is not an object", "[1,2]", 2, E::attended(2)},
      {"roster 2 with three names and the user",
       R"({"meeting_roster":{"client":"meet","max_count":2,"names":["A","B","C"],)"
       R"("self_seen":true,"samples":9},"expected_speakers":9})",
       {},
       E::attended(4)},
      {"roster in array form",
       R"({"meeting_roster":["teams",5,["A"],false,2]})",
       {},
       E::attended(5)},
      {"roster counting 0 gives way to the event",
       R"({"meeting_roster":)" + zero_roster + R"(,"calendar_event":)" + two_invitees + "}",
       {},
       E::at_most(3)},
      {"roster missing a field is ignored",
       R"({"meeting_roster":{"client":"meet","max_count":2,"names":[],"self_seen":true},)"
       R"("expected_speakers":4})",
       {},
       E::at_most(4)},
      {"roster field given twice is ignored",
       R"({"meeting_roster":{"client":"a","client":"b","max_count":2,"names":[],)"
       R"("self_seen":true,"samples":1}})",
       {},
       std::nullopt},
      {"event in array form",
       R"({"calendar_event":["e","google","p",null,0,1,null,null,["ann@x.org"],null,false]})",
       {},
       E::at_most(2)},
      {"event that does not read is ignored",
       R"({"calendar_event":{"attendees":["ann@x.org"]},"expected_speakers":3})",
       {},
       E::at_most(3)},
      {"not JSON", "{expected_speakers: 3", 4, std::nullopt},
      {"nothing known", "{}", {}, std::nullopt},
  };
  const std::vector<std::string> selves = {"Me@Example.com"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_expected_speakers(c.metadata, selves, c.live), c.expected);
  }
}

// The empty optional has a printed form too, so a failure message can show a missing expectation
// as well as a set one.
TEST(ExpectedSpeakers, DebugForms) {
  EXPECT_EQ(debug_form(std::optional<E>()), "None");
  EXPECT_EQ(debug_form(std::optional<E>(E::exactly(3))), "Some(Exactly(3))");
  EXPECT_EQ(debug_form(std::optional<E>(E::attended(4))), "Some(Attended(4))");
  EXPECT_EQ(debug_form(std::optional<E>(E::at_most(1))), "Some(AtMost(1))");
}

// People are told apart by address, ignoring case and surrounding blanks, and one is added for the
// user. An event without attendees gives no count even if it names an organizer, while one whose
// attendees are all left out gives 1.
TEST(MeetingRoster, CountsDistinctPeoplePlusTheUser) {
  struct Case {
    const char* name;
    std::string event;
    std::optional<uint64_t> count;
  };
  // The user's own address is not counted a second time, whether it is known from `selves`, the
  // is_self flag or the integration address. An organizer who is not on the list adds a person:
  // one attendee, the organizer and the user make 3. If the organizer is the user or a group
  // calendar, the same list makes 2.
  const std::vector<Case> cases = {
      {"no attendees", event("[]", R"("boss@x.org")"), std::nullopt},
      {"self, a decline and a room",
       event(R"([" me@example.COM ",{"email":"dan@x.org","status":"declined"},)"
             R"("room-1@resource.calendar.google.com"])"),
       1},
      {"every form of leaving out",
       event(
           R"([{"email":"r@x.org","resource":true},{"email":"s@x.org","is_self":true},)"
           R"({"email":"d1@x.org","status":"decline"},{"email":"d2@x.org","status":"Declined"},)"
           R"({"email":"team@group.calendar.google.com"},{"email":"t@group.v.calendar.google.com"},)"
           R"("  ","inbox@work.org"])",
           "null", R"("Inbox@Work.org")"),
       1},
      {"a tentative attendee counts",
       event(
           R"([{"email":"ann@x.org","status":"tentative"},{"email":"bob@x.org","status":"DECLINED"}])"),
       3},
      {"duplicates collapse ignoring case and blanks",
       event(R"(["ann@x.org"," ANN@x.org","bob@x.org"])"), 3},
      {"organizer listed as attendee in another case",
       event(R"(["ann@x.org","Bob@X.org"])", R"("bob@x.ORG")"), 3},
      {"organizer who declined is still counted once",
       event(R"([{"email":"bob@x.org","status":"declined"},"ann@x.org"])", R"("BOB@x.org")"), 2},
      {"organizer not among the attendees", event(R"(["ann@x.org"])", R"("boss@x.org")"), 3},
      {"organizer is the user", event(R"(["ann@x.org"])", R"("me@example.com")"), 2},
      {"organizer is a group calendar",
       event(R"(["ann@x.org"])", R"("abc@group.calendar.google.com")"), 2},
  };
  const std::vector<std::string> selves = {"Me@Example.com", ""};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixture that does not read stops the test here with its own message, so it cannot pass for
    // a wrong count.
    auto e = calendar::CalendarEvent::deserialize(nlohmann::json::parse(c.event));
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(build_meeting_roster(*e, selves), c.count);
  }
}

// Blanks and case are ignored, and the whole domain after the "@" must match: the subgroup row
// ends in the same text as a listed domain but is a different one. The part before the "@" may be
// empty.
TEST(MeetingRoster, ResourceAddresses) {
  struct Case {
    const char* address;
    bool resource;
  };
  const Case cases[] = {
      {"c_188@resource.calendar.google.com", true},
      {" Team@Group.Calendar.Google.com ", true},
      {"x@group.v.calendar.google.com", true},
      {"@group.calendar.google.com", true},
      {"group.calendar.google.com", false},  // no "@" before the domain
      {"x@calendar.google.com", false},
      {"x@subgroup.calendar.google.com", false},
      {"ann@example.com", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_calendar_resource_address(c.address), c.resource) << c.address;
}

}  // namespace
}  // namespace vellumio::stt
