// The calendar commands through the real program: the integrations deep link and its last
// event, the connected calendars and their sync-now against a loopback cloud, the upcoming
// events, and the system calendar permission.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HttpStandIn;
using vellumio::testing::RecordedRequest;
using vellumio::testing::request;
using vellumio::testing::ScriptedResponse;

// What the program logged into its log file.
std::string program_log(const HeadlessProgram& program) {
  // Reads the log from disk on each call, so a test has to call it after the converse() whose
  // lines it wants to check. Text from earlier runs of the same program object may still be in
  // there, as they share one home.
  return vellumio::testing::read_file(program.home() / "state" / "com.vellumio.desktop" / "logs" /
                                      "vellumio.log");
}

// Counts hits of the needle, not lines: a line holding it twice adds two. The search resumes one
// character after each hit, so overlapping hits count as well, and "aa" in "aaa" gives 2.
size_t count_lines(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Sends every link of one table to a single program run and reads the last event back after each.
// Because the recorded event carries over from row to row, the order of the table is part of the
// test: moving or inserting a row can change what its neighbours must expect.
TEST(CalendarProgramTest, IntegrationsDeepLinks) {
  HeadlessProgram program(VELLUMIO_BIN);
  const std::string p = "vellumio://integrations/";
  struct Case {
    std::string url;
    // The answer of the command itself. It is true for every link that begins with the lower-case
    // prefix, even when the segment after it is one the program does nothing with; only the two
    // links of another form expect false.
    bool handled;
    json last;  // last_integration_event afterwards
    // Whether the link must raise an "integrations-changed" event. The payload expected is then
    // the same object as `last`.
    bool emits;
  };
  // These objects are compared both with the recorded event and with the emitted payload, so a
  // change to the event's shape has to be made here once.
  const json google = {{"kind", "calendar_google"}, {"state", "connected"}};
  const json microsoft = {{"kind", "calendar_microsoft"}, {"state", "connected"}};
  const json apple = {{"kind", "calendar_apple"}, {"state", "connected"}};
  const json unknown = {{"kind", "unknown"}, {"state", "connected"}};
  // The rows pin how the query is read. Of two providers the first counts; %6F is decoded, so
  // go%6Fgle is google; a cut-off escape, an empty value, another letter case or no provider at
  // all gives "unknown"; a second question mark ends the value, so "apple?next=1" is apple; and
  // the prefix may stand twice.
  const std::vector<Case> cases = {
      {p + "connected?provider=google", true, google, true},
      {p + "connected?provider=Google", true, unknown, true},
      {p + "connected?provider=go%6Fgle&x=1", true, google, true},
      {p + "connected?provider=goo+gle", true, unknown, true},
      {p + "connected?x=1&provider=microsoft&provider=apple", true, microsoft, true},
      {p + "connected?provider=apple?next=1", true, apple, true},
      {p + "connected", true, unknown, true},
      {p + "connected?provider=microsoft", true, microsoft, true},
      {p + "connected?provider", true, unknown, true},
      {p + "connected?provider=go%6", true, unknown, true},
      {p + "connected?provider=", true, unknown, true},
      // Unhandled segments record and emit nothing: the previous event stays.
      {p + "connected/?provider=google", true, unknown, false},
      {p + "disconnected?provider=google", true, unknown, false},
      {p + p + "connected?provider=apple", true, apple, true},
      {p, true, apple, false},
      {"VELLUMIO://integrations/connected", false, apple, false},
      {"vellumio://auth/callback", false, apple, false},
      {p + "connected?provider=google&code=x", true, google, true},
  };
  // Reads the last event before any link has been sent, which shows that a new program starts with
  // none.
  std::vector<HeadlessProgram::Step> steps = {
      {request(1, "last_integration_event", json::object()), answered(1)}};
  // Id 1 is taken by the read above. Row k, counted from 0, then uses 2 + 2k for the link and 3 +
  // 2k for the read after it, so the last of the eighteen rows uses 36 and 37.
  int id = 2;
  for (const Case& c : cases) {
    // Each step names the reply it waits for, so the read that follows cannot overtake the link
    // whose effect it reports.
    steps.push_back({request(id, "handle_integrations_deep_link", {{"url", c.url}}), answered(id)});
    ++id;
    steps.push_back({request(id, "last_integration_event", json::object()), answered(id)});
    ++id;
  }
  auto run = program.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  std::vector<json> expected_events;
  // Starts the numbering again. The loop below must take two ids per row in the order in which the
  // steps were built, or answers would be compared with the wrong row.
  id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(run.answer(id++)["ok"], c.handled);
    EXPECT_EQ(run.answer(id++)["ok"], c.last);
    if (c.emits) expected_events.push_back(c.last);
  }
  std::vector<json> events;
  for (const auto& e : run.events("integrations-changed")) events.push_back(e["payload"]);
  // Comparing whole vectors checks the number and the order of the events too, so a link that
  // should emit nothing fails the test if it does.
  EXPECT_EQ(events, expected_events);

  // One info line per link of the form, without its query; other links log nothing.
  const std::string log = program_log(program);
  EXPECT_EQ(count_lines(log, "[integrations] deep link received: "), 16u) << log;
  // The line break directly after "connected" is what proves that the query was cut off and not
  // only that the link was logged.
  EXPECT_THAT(log, HasSubstr("[integrations] deep link received: vellumio://integrations/"
                             "connected\n"));
  EXPECT_THAT(log, Not(HasSubstr("code=x")));
  EXPECT_THAT(log, Not(HasSubstr("provider=")));
  EXPECT_THAT(log, Not(HasSubstr("VELLUMIO://")));
  EXPECT_THAT(log, Not(HasSubstr("auth/callback")));
  // The segment is logged as it was written, with its slash. The third of these checks expects
  // nothing between the colon and the line break, which comes from the row that is only the
  // prefix.
  EXPECT_THAT(log, HasSubstr("[integrations] unhandled deep-link segment: connected/\n"));
  EXPECT_THAT(log, HasSubstr("[integrations] unhandled deep-link segment: disconnected\n"));
  EXPECT_THAT(log, HasSubstr("[integrations] unhandled deep-link segment: \n"));
}

// The cloud's integration list answers from a queue; sync-now answers by integration id.
class CalendarCloud {
 public:
  CalendarCloud() {
    // The handler keeps a pointer to this object and reads the fields under m_. The setters below
    // write without taking it, so they belong before a converse() or between two of them, not
    // during one.
    stand_in.set_handler([this](const RecordedRequest& r) {
      std::lock_guard l(m_);
      if (r.path() == "/api/integrations/list") {
        // An exhausted queue answers 404 and does not repeat its last entry, so a test has to
        // script one answer for each listing it expects.
        if (lists_.empty()) return ScriptedResponse::text(404, "no list");
        ScriptedResponse next = lists_.front();
        lists_.erase(lists_.begin());
        return next;
      }
      if (r.path() == "/api/integrations/sync-now") {
        const std::string id = json::parse(r.body)["integration_id"];
        // An id without a scripted status is accepted with 202. Asking count() first keeps the
        // lookup from adding a zero entry for an id that was not scripted.
        return ScriptedResponse::text(sync_status_.count(id) ? sync_status_[id] : 202, "");
      }
      // Unlike the lists, this answer is not used up: each request gets it until events() sets
      // another.
      if (r.path() == "/api/integrations/upcoming-events") return events_;
      return ScriptedResponse::text(404, "unknown");
    });
  }
  // Replaces the whole queue, so answers left over from an earlier run are dropped and the next
  // listing gets the first entry given here.
  void lists(std::vector<ScriptedResponse> answers) { lists_ = std::move(answers); }
  // Replaces the whole map as well: an id that failed before and is not named again goes back to
  // 202.
  void sync_status(std::map<std::string, int> by_id) { sync_status_ = std::move(by_id); }
  void events(ScriptedResponse answer) { events_ = std::move(answer); }
  HttpStandIn stand_in;

 private:
  std::mutex m_;
  std::vector<ScriptedResponse> lists_;
  std::map<std::string, int> sync_status_;
  ScriptedResponse events_ = ScriptedResponse::text(404, "no events");
};

// Keeps the milliseconds, so an instant taken from the clock is sent to the program without being
// rounded to a second.
std::string rfc3339(int64_t ms) {
  return time::format_rfc3339_utc_millis(time::from_unix_millis(ms));
}

class CalendarCommandsProgram : public ::testing::Test {
 protected:
  CalendarCommandsProgram() {
    program.set_env("VELLUMIO_API_URL", cloud.stand_in.url());
    // With the session bus disabled the program uses its file-backed credential store, which is
    // why the file written by sign_in() counts as a stored session.
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  }
  // Has to run before converse(), as the program finds the session on disk. The access token given
  // here is the one the requests to the cloud must carry as their bearer token.
  void sign_in() {
    vellumio::testing::write_file(
        program.data_home() / "com.vellumio.desktop" / "supabase-auth.json",
        R"({"vellumio_session":{"user_id":"user-1","access_token":"tok-1",)"
        R"("refresh_token":"ref-1"}})");
  }
  // Declared before the program, so the loopback server is up when its address goes into the
  // environment, and it is destroyed only after the program object.
  CalendarCloud cloud;
  HeadlessProgram program{VELLUMIO_BIN};
};

// Without a session the two reads answer with empty lists, while the refresh, which cannot do what
// was asked, answers with an error. The system calendar commands report the platform in both
// cases.
TEST_F(CalendarCommandsProgram, SignedOut) {
  auto run = program.converse({
      {request(1, "list_calendar_integrations", json::object()), answered(1)},
      {request(2, "refresh_calendar_now", json::object()), answered(2)},
      {request(3, "apple_calendar_status", json::object()), answered(3)},
      {request(4, "apple_calendar_request_access", json::object()), answered(4)},
      {request(5, "list_upcoming_calendar_events", {{"windowMinutes", 60}}), answered(5)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], json::array());
  EXPECT_EQ(run.answer(2)["err"], "not signed in");
  EXPECT_EQ(run.answer(3)["ok"], "unsupported_platform");
  EXPECT_EQ(run.answer(4)["ok"], "unsupported_platform");
  EXPECT_EQ(run.answer(5)["ok"], json::array());
  // No request at all reached the cloud, so the empty lists above were decided by the program and
  // are not answers it received.
  EXPECT_EQ(cloud.stand_in.request_count(), 0u);
}

TEST_F(CalendarCommandsProgram, IntegrationListsAndSyncNow) {
  sign_in();
  // The account data holds the awkward cases on purpose: a time with an offset, one with a space
  // for the T, one with a lower-case t and four decimals, a text that is no time, a key the
  // program does not know, and keys left out.
  const std::string three =
      R"({"integrations":[
        {"id":"a","provider":"google","email":"me@x.org","status":"active",
         "last_synced_at":"2026-01-02T05:04:05.678+02:00","last_sync_error":null,
         "next_event_at":"2026-01-02 03:04:05Z","sync_disabled_at":"yesterday","extra":1},
        {"id":"b","provider":"microsoft","email":"me@y.org","status":"needs_reauth",
         "last_sync_error":"expired"},
        {"id":"c","provider":"google","email":"me@z.org","status":"active",
         "sync_disabled_at":"2026-01-02t03:04:05.0009Z"}]})";
  // The answers are taken in request order. The second lacks the email that every account in the
  // first has, which makes it undecodable; the third is a server error; the fourth lists nothing;
  // the fifth feeds the refresh that does sync.
  cloud.lists({ScriptedResponse::json(200, three),
               ScriptedResponse::json(200, R"({"integrations":[{"id":"a","provider":"google",)"
                                           R"("status":"active"}]})"),
               ScriptedResponse::text(503, "maintenance"),
               ScriptedResponse::json(200, R"({"integrations":[]})"),
               ScriptedResponse::json(200, three), ScriptedResponse::json(200, three)});
  std::vector<HeadlessProgram::Step> steps = {
      {request(1, "list_calendar_integrations", json::object()), answered(1)},
      {request(2, "list_calendar_integrations", json::object()), answered(2)},
      {request(3, "list_calendar_integrations", json::object()), answered(3)},
      {request(4, "refresh_calendar_now", json::object()), answered(4)},
  };
  // The second sync answered 500: a warning, and null.
  cloud.sync_status({{"b", 500}});
  steps.push_back({request(5, "refresh_calendar_now", json::object()), answered(5)});
  auto first = program.converse(steps);
  ASSERT_EQ(first.status, 0) << first.err;

  // 05:04:05.678 at +02:00 is 03:04:05.678 UTC, hence 1767323045678. The .0009 seconds are less
  // than a millisecond and vanish, "yesterday" becomes null without failing the account, and the
  // unknown key is dropped.
  EXPECT_EQ(first.answer(1)["ok"], json::parse(R"([
    {"id":"a","provider":"google","email":"me@x.org","status":"active",
     "last_synced_at":1767323045678,"last_sync_error":null,"next_event_at":1767323045000,
     "sync_disabled_at":null},
    {"id":"b","provider":"microsoft","email":"me@y.org","status":"needs_reauth",
     "last_synced_at":null,"last_sync_error":"expired","next_event_at":null,
     "sync_disabled_at":null},
    {"id":"c","provider":"google","email":"me@z.org","status":"active",
     "last_synced_at":null,"last_sync_error":null,"next_event_at":null,
     "sync_disabled_at":1767323045000}])"))
      << first.answer(1);
  // Comparing parsed JSON ignores the order of keys, so the reply is looked up again as raw text.
  // The comma in the prefix keeps an id such as 10 from matching.
  std::string listed;
  for (const auto& line : first.raw_lines)
    if (line.starts_with(R"({"id":1,)")) listed = line;
  EXPECT_EQ(listed,
            R"({"id":1,"ok":[{"id":"a","provider":"google","email":"me@x.org","status":"active",)"
            R"("last_synced_at":1767323045678,"last_sync_error":null,)"
            R"("next_event_at":1767323045000,"sync_disabled_at":null},)"
            R"({"id":"b","provider":"microsoft","email":"me@y.org","status":"needs_reauth",)"
            R"("last_synced_at":null,"last_sync_error":"expired","next_event_at":null,)"
            R"("sync_disabled_at":null},)"
            R"({"id":"c","provider":"google","email":"me@z.org","status":"active",)"
            R"("last_synced_at":null,"last_sync_error":null,"next_event_at":null,)"
            R"("sync_disabled_at":1767323045000}]})");
  // The cause stays with the failure, in the window and in the log.
  const std::string undecodable = first.answer(2)["err"];
  // Only the start is fixed here, as the rest is the decoder's own wording. The full text is then
  // expected in the log, so that both places tell the same cause.
  EXPECT_THAT(undecodable, StartsWith("decode integrations/list: ")) << undecodable;
  EXPECT_THAT(program_log(program),
              HasSubstr("[calendar] listing the calendar accounts failed: " + undecodable));
  EXPECT_EQ(first.answer(3)["err"], "integrations/list 503 Service Unavailable: maintenance");
  EXPECT_EQ(first.answer(4)["err"], "no calendar is connected");
  // One failed sync out of three does not fail the command. The whole reply is compared, so that
  // an error beside a null result would be noticed.
  EXPECT_EQ(first.answer(5), json({{"id", 5}, {"ok", nullptr}}));
  EXPECT_THAT(program_log(program), HasSubstr("[calendar] some syncs were not dispatched: "
                                              "[\"b returned 500 Internal Server Error\"]"));

  // Writes each request as one line, with the body for a POST, so that method, path, order and
  // payload are checked by a single comparison.
  std::vector<std::string> sent;
  for (const RecordedRequest& r : cloud.stand_in.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1") << r.target;
    std::string line = r.method + " " + r.target;
    if (r.method == "POST") {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      line += " " + r.body;
    }
    sent.push_back(line);
  }
  // Five listings, one for each command, and then one sync for each account in list order. The
  // refresh that found no accounts posted nothing, while the account needing a new sign-in and the
  // one with syncing disabled are still sent.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "GET /api/integrations/list", "GET /api/integrations/list",
                      "GET /api/integrations/list", "GET /api/integrations/list",
                      "GET /api/integrations/list",
                      R"(POST /api/integrations/sync-now {"integration_id":"a"})",
                      R"(POST /api/integrations/sync-now {"integration_id":"b"})",
                      R"(POST /api/integrations/sync-now {"integration_id":"c"})"}));

  // Every sync failing: the command fails with the three texts.
  cloud.lists({ScriptedResponse::json(200, three)});
  // Now that all three ids fail, the refresh has no success to report and answers with an error
  // that joins the texts in list order.
  cloud.sync_status({{"a", 500}, {"b", 503}, {"c", 404}});
  auto second =
      program.converse({{request(1, "refresh_calendar_now", json::object()), answered(1)}});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.answer(1)["err"],
            "a returned 500 Internal Server Error; b returned 503 Service Unavailable; "
            "c returned 404 Not Found");
}

// The plain attendee list is empty and the detailed one is filled, so the addresses in the answer
// can only come from the detailed one.
TEST_F(CalendarCommandsProgram, UpcomingEventsCarryPlainAttendeeAddresses) {
  sign_in();
  const int64_t start = 4'102'444'800'000;  // 2100-01-01: always ahead of now
  cloud.events(ScriptedResponse::json(
      200,
      json{
          {"events",
           json::array({json{
               {"id", "e1"},
               {"integration_id", "i1"},
               {"source", "google"},
               {"provider_event_id", "p1"},
               {"title", "Planning"},
               {"starts_at", "2100-01-01T00:00:00Z"},
               {"ends_at", "2100-01-01T01:00:00Z"},
               {"attendees", json::array()},
               {"attendees_detailed",
                json::array({{{"email", "zed@x.org"}, {"name", "Zed"}, {"status", "accepted"}},
                             {{"email", "amy@y.org"}, {"name", nullptr}, {"status", "declined"}}})},
               {"is_all_day", false}}})}}
          .dump()));
  // Sixty million minutes are about 114 years, which is enough for the window to reach an event in
  // 2100. The second request leaves the window out, to see the argument refused.
  auto run = program.converse({
      {request(1, "list_upcoming_calendar_events", {{"windowMinutes", 60'000'000}}), answered(1)},
      {request(2, "list_upcoming_calendar_events", json::object()), answered(2)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  const json events = run.answer(1)["ok"];
  ASSERT_EQ(events.size(), 1u) << run.answer(1);
  // The order is the cloud's and not alphabetical. The person who declined is kept, and a null
  // name does no harm.
  EXPECT_EQ(events[0]["attendees"], json::array({"zed@x.org", "amy@y.org"}));
  EXPECT_EQ(events[0]["starts_at_ms"], start);
  EXPECT_EQ(events[0]["title"], "Planning");
  // As written: the event's keys in their order, its absent texts as null.
  std::string line;
  for (const auto& raw : run.raw_lines)
    if (raw.starts_with(R"({"id":1,)")) line = raw;
  // The event id gains the prefix "cloud:", the integration's id is not passed on, and the end is
  // the start plus 3,600,000 milliseconds.
  EXPECT_EQ(line,
            R"({"id":1,"ok":[{"id":"cloud:e1","source":"google","provider_event_id":"p1",)"
            R"("integration_email":null,"starts_at_ms":4102444800000,"ends_at_ms":4102448400000,)"
            R"("title":"Planning","conferencing_url":null,"attendees":["zed@x.org","amy@y.org"],)"
            R"("organizer_email":null,"is_all_day":false}]})");
  EXPECT_EQ(run.answer(2)["err"],
            "invalid args `windowMinutes` for command `list_upcoming_calendar_events`: command "
            "list_upcoming_calendar_events missing required key windowMinutes");
}

TEST_F(CalendarCommandsProgram, SyncNowOrAConnectedCalendarLetsTheNextReadSeeWhatItHolds) {
  sign_in();
  // An hour ahead: inside the window, so that a cached answer is served too.
  const int64_t start_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() +
                           3'600'000;
  // Only the title differs between two answers. Id and times stay the same, so a changed title in
  // the program's reply can only come from a new request.
  auto answer = [start_ms](const std::string& title) {
    return json{{"events", json::array({json{{"id", "e1"},
                                             {"integration_id", "a"},
                                             {"source", "google"},
                                             {"provider_event_id", "p1"},
                                             {"title", title},
                                             {"starts_at", rfc3339(start_ms)},
                                             {"ends_at", rfc3339(start_ms + 3'600'000)},
                                             {"attendees", json::array()},
                                             {"is_all_day", false}}})}}
        .dump();
  };
  // The refresh needs an account to sync. This one has no scripted status, so its sync is accepted
  // with 202.
  const std::string one = R"({"integrations":[{"id":"a","provider":"google","email":"me@x.org",)"
                          R"("status":"active"}]})";
  // What the person does before the page reads again: Sync now, or connecting the calendar
  // in the browser, which comes back as a deep link.
  struct Case {
    const char* name;
    // A complete request line that already holds id 1, so the read that follows it must use
    // another id.
    std::string command;
  };
  const std::vector<Case> cases = {
      {"sync now", request(1, "refresh_calendar_now", json::object())},
      {"a calendar connected",
       request(1, "handle_integrations_deep_link",
               {{"url", "vellumio://integrations/connected?provider=google"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the events cached by the previous case. Otherwise its first read could be served the
    // renamed title where "Planning" is expected. sign_in() has already created the directory,
    // without which the iterator would throw.
    for (const auto& e : fs::recursive_directory_iterator(program.data_home()))
      if (e.path().filename() == "events.json") fs::remove(e.path());
    // The first read leaves its answer in the two-minute cache, which the second read would be
    // served from.
    cloud.events(ScriptedResponse::json(200, answer("Planning")));
    auto before = program.converse(
        {{request(1, "list_upcoming_calendar_events", {{"windowMinutes", 1440}}), answered(1)}});
    ASSERT_EQ(before.status, 0) << before.err;
    ASSERT_EQ(before.answer(1)["ok"].size(), 1u) << before.answer(1);
    EXPECT_EQ(before.answer(1)["ok"][0]["title"], "Planning");

    // Renamed on the web.
    cloud.events(ScriptedResponse::json(200, answer("Planning (moved to Friday)")));
    cloud.lists({ScriptedResponse::json(200, one)});
    // The same window of 1440 minutes as in the first read, so that the cached answer would fit
    // this question if the command before it had not made it stale.
    auto after = program.converse({
        {c.command, answered(1)},
        {request(2, "list_upcoming_calendar_events", {{"windowMinutes", 1440}}), answered(2)},
    });
    ASSERT_EQ(after.status, 0) << after.err;
    // Only the absence of an error is checked, because the two commands answer differently: the
    // refresh with null, the deep link with true.
    EXPECT_FALSE(after.answer(1).contains("err")) << after.answer(1);
    ASSERT_EQ(after.answer(2)["ok"].size(), 1u) << after.answer(2);
    EXPECT_EQ(after.answer(2)["ok"][0]["title"], "Planning (moved to Friday)");
  }
}

}  // namespace
}  // namespace vellumio::commands
