#include "calendar/calendar_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "auth/service.h"
#include "calendar/calendar_cache.h"
#include "portable/portable.h"
#include "settings/scoped_env.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::calendar {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

// This is 2027-01-15T08:00:00Z, which ties the clock to the ISO times in the answers: the 09:00
// end that raw_event writes is kNow + 3,600,000.
constexpr int64_t kNow = 1'800'000'000'000;  // the fixture clock's wall time, in ms
constexpr int64_t kMinute = 60'000;

// One event of the cloud's answer, with `extra` members (JSON text after a leading comma).
std::string raw_event(const std::string& id, const std::string& starts_at,
                      const std::string& extra = "", const std::string& source = "google") {
  // The parts are joined without escaping, so an id or source must not hold quotes or backslashes.
  // The end time is fixed whatever the start is, and the empty attendees list is the first "[]" in
  // the text, which the "attendees null" row relies on when it swaps it.
  return R"({"id":")" + id + R"(","integration_id":"i1","provider_event_id":"p-)" + id +
         R"(","source":")" + source + R"(","title":"T )" + id + R"(","starts_at":")" + starts_at +
         R"(","ends_at":"2027-01-15T09:00:00Z","attendees":[],"is_all_day":false)" + extra + "}";
}

// A comma goes before each event but the first, so an empty vector still gives valid JSON:
// {"events":[]}.
std::string answer(const std::vector<std::string>& events) {
  std::string out = R"({"events":[)";
  for (size_t i = 0; i < events.size(); ++i) out += (i ? "," : "") + events[i];
  return out + "]}";
}

// Keeps the order of the events, so that one comparison checks both which events came back and how
// they were sorted.
std::vector<std::string> ids(const std::vector<CalendarEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.id);
  return out;
}

// The id is taken as it stands, without the "cloud:" prefix that converted events carry. The event
// lasts one minute, so one that starts an hour before kNow has long ended.
CalendarEvent cached(std::string id, int64_t starts_at_ms) {
  return CalendarEvent{
      .id = std::move(id), .starts_at_ms = starts_at_ms, .ends_at_ms = starts_at_ms + kMinute};
}

using settings::testing::ScopedEnv;

// Members are built in declaration order and destroyed in reverse, and several depend on earlier
// ones: api_ needs the URL of cloud_, and app_ needs null_fd_. Keep that order when adding a
// member.
class CalendarClientTest : public ::testing::Test {
 protected:
  // The data folder must be redirected before a fetch runs, since the cache path is derived from
  // it. Managing auth_ in app_ is what lets the client find the session.
  CalendarClientTest() {
    clock_.set_wall(Clock::Wall(std::chrono::milliseconds(kNow)));
    portable::set_portable_data_dir(tmp_.path() / "data");
    app_.manage(auth_);
  }
  // The pool is stopped first, so that no task is still running when the data folder setting is
  // cleared and the descriptor given to the shell is closed. Clearing the setting keeps the next
  // test from using this test's folder.
  ~CalendarClientTest() override {
    app_.pool().shutdown();
    portable::set_portable_data_dir(std::nullopt);
    ::close(null_fd_);
  }

  // A session without an expiry: its token is served as it is, no refresh is tried.
  static auth::AuthSession session(std::string token) {
    return auth::AuthSession{std::move(token), std::nullopt, std::nullopt, auth::UserInfo{"u1"}};
  }
  // Swaps the session inside the AuthService that app_ already manages, so the next fetch sees the
  // change without a new App.
  void sign_in(std::string token) { auth_->replace_session(session(std::move(token))); }
  void sign_out() { auth_->replace_session(std::nullopt); }

  // The folder is "anon" although the session's user is u1. Tests both plant files here and read
  // back what the client wrote, so this path has to equal the client's own.
  fs::path cache_file() const {
    return tmp_.path() / "data" / "users" / "anon" / "cache" / "calendar" / "events.json";
  }
  // Writes through the client's own serializer, so a schema other than 2 yields a well-formed file
  // that is refused for its version alone.
  void write_cache(int64_t cached_at_ms, uint32_t window, std::vector<CalendarEvent> events,
                   uint32_t schema = 2) {
    fs::create_directories(cache_file().parent_path());
    vellumio::testing::write_file(
        cache_file(), serialize_calendar_cache({schema, cached_at_ms, window, std::move(events)}));
  }

  Result<std::vector<CalendarEvent>> fetch(
      uint32_t window, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // Only the total time limit is replaced; the other options stay those of
    // calendar_client_options. Each call builds a new client, so a short limit in one call does
    // not carry over to the next.
    http::ClientOptions options = calendar_client_options();
    options.timeouts.total = timeout;
    http::Client client(std::move(options));
    return fetch_upcoming_events(client, app_, window, clock_);
  }

  vellumio::testing::TempDir tmp_;
  FakeClock clock_;
  HttpStandIn cloud_;
  ScopedEnv api_{"VELLUMIO_API_URL", cloud_.url("/")};
  // Tests start signed in with tok-1; those that need another state call sign_out or sign_in.
  std::shared_ptr<auth::AuthService> auth_ =
      std::make_shared<auth::AuthService>(nullptr, nullptr, session("tok-1"), nullptr);
  int null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  app::App app_{std::make_shared<app::HeadlessShell>(null_fd_, null_fd_), 1};
};

// What the two-minute cache serves and when it asks the cloud instead.
TEST_F(CalendarClientTest, FreshnessTable) {
  // Unsorted in the file; "past" has already ended.
  const std::vector<CalendarEvent> events = {
      cached("w60", kNow + 60 * kMinute), cached("past", kNow - 60 * kMinute),
      cached("w30+1", kNow + 30 * kMinute + 1), cached("now", kNow),
      cached("w30", kNow + 30 * kMinute)};
  using Ids = std::vector<std::string>;
  // Conversion puts "cloud:" before the raw id, so the queued event "net" comes back as
  // "cloud:net". No cached event has that id, which makes this list the mark of a request.
  const Ids fetched = {"cloud:net"};
  // A file answers only if its schema is 2, its age is from 0 up to but not including 120,000 ms,
  // and its window is at least the asked one. Served events are sorted by start and cut at now
  // plus the asked window, inclusive: for 30 minutes "w30" stays and "w30+1", one millisecond
  // later, goes. There is no lower cut, so "past" is served too.
  struct Case {
    const char* name;
    int64_t cached_at_ms;
    // The window the file was fetched for; a file for 60 minutes cannot know what starts between
    // 60 and 90.
    uint32_t cache_window;
    uint32_t window;
    uint32_t schema;
    bool signed_in;
    Ids expected;  // fetched: a request was made
  } cases[] = {
      {"age 119,999", kNow - 119'999, 60, 60, 2, true, {"past", "now", "w30", "w30+1", "w60"}},
      {"age 120,000", kNow - 120'000, 60, 60, 2, true, fetched},
      // Written while the clock ran ahead, since set back: stale, or it would answer for as
      // long as the clock had been ahead.
      {"written in the future", kNow + 10 * kMinute, 60, 60, 2, true, fetched},
      {"written 1 ms in the future", kNow + 1, 60, 60, 2, true, fetched},
      {"age 0", kNow, 60, 60, 2, true, {"past", "now", "w30", "w30+1", "w60"}},
      {"window 60 serves 30", kNow, 60, 30, 2, true, {"past", "now", "w30"}},
      {"window 60 does not serve 90", kNow, 60, 90, 2, true, fetched},
      {"window 0", kNow - 1, 60, 0, 2, true, {"past", "now"}},
      {"fresh while signed out", kNow, 60, 60, 2, false, {"past", "now", "w30", "w30+1", "w60"}},
      {"schema 1", kNow, 60, 60, 1, true, fetched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_cache(c.cached_at_ms, c.cache_window, events, c.schema);
    // A fresh file is served without a session, because the cache is consulted before the token.
    if (!c.signed_in) sign_out();
    size_t before = cloud_.request_count();
    // An answer is queued even for rows that must not ask, so that a wrong request shows up as a
    // wrong id and a count of 1. The queued answers are all alike, so one left over from a cached
    // row does no harm in a later one.
    cloud_.push(ScriptedResponse::json(200, answer({raw_event("net", "2027-01-15T08:00:00Z")})));

    auto got = fetch(c.window);
    ASSERT_TRUE(got) << got.error().full_message();
    EXPECT_EQ(ids(*got), c.expected);
    // Derived from the expected ids, so a row cannot state a result and a request count that
    // contradict each other.
    const bool requested = c.expected == fetched;
    ASSERT_EQ(cloud_.request_count() - before, requested ? 1u : 0u);
    if (requested) {
      // The latest request is this row's own, as the count above has just grown by exactly one.
      auto sent = cloud_.requests().back();
      EXPECT_EQ(sent.method, "GET");
      EXPECT_EQ(sent.target,
                "/api/integrations/upcoming-events?window_minutes=" + std::to_string(c.window));
      EXPECT_EQ(sent.header("Authorization"), "Bearer tok-1");
      // The fetched answer replaces the file: schema 2, now, the asked window, unfiltered.
      auto file = load_calendar_cache(cache_file());
      ASSERT_TRUE(file);
      EXPECT_EQ(file->schema_version, 2u);
      EXPECT_EQ(file->cached_at_ms, kNow);
      EXPECT_EQ(file->window_minutes, c.window);
      EXPECT_EQ(ids(file->events), fetched);
    }
    // Undoes the sign-out of a row, so that the next one starts with the token the header check
    // expects.
    sign_in("tok-1");
  }
}

TEST_F(CalendarClientTest, FailuresAgainstTheCloud) {
  // Ten minutes is well past the two-minute limit, so each fetch has to go to the cloud. The text
  // is kept to compare the file byte for byte later.
  const std::string stale =
      serialize_calendar_cache({2, kNow - 10 * kMinute, 60, {cached("old", kNow)}});
  // The rows fall into three kinds: no connection, an error status, and a body that does not
  // decode. One badly formed event fails the whole answer, as the "attendees_detailed null" row
  // shows with a good event before it. That differs from an event with an unusable date or source,
  // which is dropped alone during conversion.
  struct Case {
    const char* name;
    std::optional<ScriptedResponse> response;  // none: the service is unreachable
    // The outermost message only. For an error status it includes the body, so 599 with an empty
    // body ends in a colon and a space.
    std::string message;
  } cases[] = {
      {"unreachable", std::nullopt, "upcoming-events request"},
      {"204", ScriptedResponse::text(204, ""), "decode upcoming-events"},
      {"not JSON", ScriptedResponse::json(200, "<html>"), "decode upcoming-events"},
      {"trailing text", ScriptedResponse::json(200, answer({}) + "x"), "decode upcoming-events"},
      {"repeated key", ScriptedResponse::json(200, R"({"events":[],"events":[]})"),
       "decode upcoming-events"},
      {"401", ScriptedResponse::text(401, "token expired"),
       "upcoming-events 401 Unauthorized: token expired"},
      {"599", ScriptedResponse::text(599, ""), "upcoming-events 599 <unknown status code>: "},
      {"is_all_day missing",
       ScriptedResponse::json(200,
                              answer({R"({"id":"a","integration_id":"i","provider_event_id":"p",)"
                                      R"("source":"google","starts_at":"2027-01-01T00:00:00Z",)"
                                      R"("ends_at":"2027-01-01T01:00:00Z","attendees":[]})"})),
       "decode upcoming-events"},
      {"attendees null",
       ScriptedResponse::json(
           200,
           answer({raw_event("a", "2027-01-01T00:00:00Z")
                       .replace(raw_event("a", "2027-01-01T00:00:00Z").find("[]"), 2, "null")})),
       "decode upcoming-events"},
      {"attendees_detailed null",
       ScriptedResponse::json(
           200, answer({raw_event("ok", "2027-01-01T00:00:00Z"),
                        raw_event("a", "2027-01-01T00:00:00Z", R"(,"attendees_detailed":null)")})),
       "decode upcoming-events"},
      {"attendee in neither form",
       ScriptedResponse::json(200, answer({raw_event("a", "2027-01-01T00:00:00Z",
                                                     R"(,"attendees_detailed":[{"name":"N"}])")})),
       "decode upcoming-events"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    vellumio::testing::write_file(cache_file(), stale);
    std::optional<ScopedEnv> away;
    if (!c.response) {
      away.emplace("VELLUMIO_API_URL", HttpStandIn::unreachable_url());
    } else {
      cloud_.push(*c.response);
    }
    auto got = fetch(60);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    // A stale cache is never served in place of the answer, and stays as it was.
    EXPECT_EQ(vellumio::testing::read_file(cache_file()), stale);
  }
  // The transport's and the decoder's reasons are kept as causes.
  cloud_.push(ScriptedResponse::json(200, R"({"events":5})"));
  auto decode = fetch(60);
  ASSERT_FALSE(decode);
  // The message is the same fixed text for each decoding failure; what was wrong, here a number
  // where a list belongs, is found only in the causes.
  EXPECT_FALSE(decode.error().causes().empty());
}

TEST_F(CalendarClientTest, SignedOutAskesNothingAndATimeOutIsATransportFailure) {
  const std::string stale =
      serialize_calendar_cache({2, kNow - 10 * kMinute, 60, {cached("old", kNow)}});
  vellumio::testing::write_file(cache_file(), stale);
  sign_out();
  // Being signed out is no error: with a stale file and no token the result is a success holding
  // an empty list. Nothing is written either, since an empty list in the cache would hide the
  // events after the next sign-in.
  auto none = fetch(60);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(cloud_.request_count(), 0u);
  EXPECT_EQ(vellumio::testing::read_file(cache_file()), stale);

  EXPECT_FALSE(calendar_access_token(app_).has_value());
  // No account service at all counts as signed out too.
  app::App bare(std::make_shared<app::HeadlessShell>(null_fd_, null_fd_), 1);
  EXPECT_FALSE(calendar_access_token(bare).has_value());
  sign_in("tok-1");
  EXPECT_EQ(calendar_access_token(app_), "tok-1");

  ScriptedResponse stall;
  stall.stall = true;
  cloud_.push(stall);
  // The file is still the stale one from above; a fresh one would be served at once and the limit
  // of 300 ms would never be reached.
  auto timed_out = fetch(60, std::chrono::milliseconds(300));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message(), "upcoming-events request");
}

TEST_F(CalendarClientTest, ConvertsKeepsGoodEventsAndSortsThem) {
  cloud_.push(ScriptedResponse::json(
      200,
      answer({
          raw_event("late", "2027-01-15T10:00:00+02:00"),  // 08:00Z
          raw_event("apple", "2027-01-15T07:00:00Z", "", "apple"),
          raw_event("Google", "2027-01-15T07:00:00Z", "", "Google"),
          raw_event("empty", "2027-01-15T07:00:00Z", "", ""),
          raw_event("bare", "2027-01-15"),
          raw_event("early", "2027-01-15 07:00:00.9999z", R"(,"unknown":{"a":[1]})", "microsoft"),
          raw_event("tie", "2027-01-15t08:00:00Z",
                    R"(,"attendees_detailed":["s@x",{"email":"d@x","is_self":true}])"),
      })));
  auto got = fetch(60);
  ASSERT_TRUE(got) << got.error().full_message();
  // Four of the seven are dropped one by one: sources "apple", "Google" and the empty text are not
  // accepted from the cloud, and "bare" has a date without a time. "late" is 10:00 at +02:00, so
  // it starts at 08:00Z together with "tie", and the two come back in the answer's order.
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"cloud:early", "cloud:late", "cloud:tie"}));
  const CalendarEvent& early = (*got)[0];
  EXPECT_EQ(early.source, CalendarSource::kMicrosoft);
  // 07:00Z is 1,799,996,400,000, and the fraction .9999 is cut to 999 ms; rounding would give the
  // next full second. The space instead of T and the small z are accepted as well.
  EXPECT_EQ(early.starts_at_ms, 1'799'996'400'999);
  EXPECT_EQ(early.ends_at_ms, 1'800'003'600'000);
  EXPECT_EQ(early.provider_event_id, "p-early");
  EXPECT_EQ(early.title, "T early");
  // One list may mix plain addresses and objects; a plain address becomes an attendee with nothing
  // but its email.
  EXPECT_EQ((*got)[2].attendees,
            (std::vector<Attendee>{{.email = "s@x"}, {.email = "d@x", .is_self = true}}));
}

TEST_F(CalendarClientTest, CacheFolderProblems) {
  // Collects log lines from here on, so it has to exist before the first fetch.
  log::CaptureSink logs;
  // A file where the cache folder should be: warned at both steps, events returned uncached.
  vellumio::testing::write_file(tmp_.path() / "data" / "users" / "anon" / "cache", "x");
  cloud_.push(ScriptedResponse::json(200, answer({raw_event("a", "2027-01-15T08:00:00Z")})));
  auto uncached = fetch(60);
  ASSERT_TRUE(uncached) << uncached.error().full_message();
  EXPECT_EQ(ids(*uncached), std::vector<std::string>{"cloud:a"});
  // Two, because the path is worked out once to read the cache and again to store the answer.
  // Neither failure stops the fetch.
  EXPECT_EQ(logs.count("[calendar-cache] cache_path failed: create cache/calendar: "), 2u);

  // A folder where the cache file should be: the answer is lost with the failed write.
  fs::remove(tmp_.path() / "data" / "users" / "anon" / "cache");
  // Makes events.json itself a folder with something in it. The cache path now resolves, so the
  // failure moves to the write, which is returned as an error and not just logged.
  fs::create_directories(cache_file() / "sub");
  cloud_.push(ScriptedResponse::json(200, answer({raw_event("a", "2027-01-15T08:00:00Z")})));
  auto lost = fetch(60);
  ASSERT_FALSE(lost);
  // Only the start is compared, as the rest is the reason for the failed write.
  EXPECT_TRUE(lost.error().message().starts_with("write cache: ")) << lost.error().message();
}

// The command's wrapper: the outermost message alone, whole where it carries its cause.
TEST_F(CalendarClientTest, WrapperGivesTheOuterMessageOnly) {
  // Valid JSON, but a list where an object with "events" is needed.
  cloud_.push(ScriptedResponse::json(200, "[]"));
  EXPECT_EQ(build_calendar_client(app_, 15).error(), "decode upcoming-events");
  cloud_.push(ScriptedResponse::text(401, "bad token"));
  EXPECT_EQ(build_calendar_client(app_, 15).error(), "upcoming-events 401 Unauthorized: bad token");
  cloud_.push(ScriptedResponse::json(200, answer({raw_event("b", "2027-01-15T08:00:00Z"),
                                                  raw_event("a", "2027-01-15T07:00:00Z")})));
  // The failed calls above stored nothing, so this call has to ask the cloud and gets the third
  // answer, sorted by start.
  auto events = build_calendar_client(app_, 15);
  ASSERT_TRUE(events) << events.error();
  EXPECT_EQ(ids(*events), (std::vector<std::string>{"cloud:a", "cloud:b"}));
}

TEST(CalendarConversion, AttendeesComeFromOneListOnly) {
  RawEvent raw{.id = "x",
               .source = "google",
               .starts_at = "2027-01-15T08:00:00Z",
               .ends_at = "2027-01-15T09:00:00Z",
               .attendees = {"plain@x", "Plain2@X"}};
  // With no detailed list, each plain address becomes an attendee, its letter case kept.
  auto plain = convert_raw_event(raw);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->attendees, (std::vector<Attendee>{{.email = "plain@x"}, {.email = "Plain2@X"}}));
  EXPECT_FALSE(plain->title);  // no title is made up

  // The plain list stays filled on purpose: once the detailed list has entries it is used alone,
  // and the two are not merged.
  raw.attendees_detailed = {Attendee{.email = "d@x", .name = "D", .status = "declined"}};
  auto detailed = convert_raw_event(raw);
  ASSERT_TRUE(detailed);
  EXPECT_EQ(detailed->attendees, raw.attendees_detailed);

  raw.ends_at = "2027-01-15";  // a bad end drops the event as a bad start does
  EXPECT_FALSE(convert_raw_event(raw));
}

TEST(CalendarMeetingLink, ExtractionTable) {
  using Opt = std::optional<std::string>;
  struct Case {
    const char* name;
    Opt conferencing_url, location, description;
    Opt link;
  } cases[] = {
      {"https kept as given", "https://meet.example/a b", "https://loc", std::nullopt,
       "https://meet.example/a b"},
      {"http kept", "http://x", std::nullopt, std::nullopt, "http://x"},
      {"other scheme: location", "zoommtg://join?x", "Room 1 https://loc.example/j, floor 2",
       "https://desc", "https://loc.example/j"},
      {"upper case: description", "HTTPS://UP.example", "Room 1", "Join: https://d.example/x)",
       "https://d.example/x"},
      {"nothing anywhere", "tel:123", "Room 1", "no link", std::nullopt},
      {"ends before a line break", std::nullopt, std::nullopt, "https://a.example/x\nnext",
       "https://a.example/x"},
      {"full stop kept", std::nullopt, std::nullopt, "see https://a.example/x.",
       "https://a.example/x."},
      {"apostrophe and brace kept", std::nullopt, std::nullopt, "'https://a.example/x'}",
       "https://a.example/x'}"},
      {"each delimiter", std::nullopt, std::nullopt, "<https://a/1>\"", "https://a/1"},
      {"bracket", std::nullopt, std::nullopt, "[https://a/2]", "https://a/2"},
      {"quote", std::nullopt, std::nullopt, "\"https://a/3\"", "https://a/3"},
      {"no-break space ends it", std::nullopt, std::nullopt, "https://a/4\u00a0x", "https://a/4"},
      {"ideographic space ends it", std::nullopt, std::nullopt, "https://a/5\u3000x",
       "https://a/5"},
      {"non-space letter kept", std::nullopt, std::nullopt, "https://a/caf\u00e9 x",
       "https://a/caf\u00e9"},
      {"plain before secure", std::nullopt, std::nullopt, "old http://a/p new https://a/s",
       "http://a/p"},
      {"secure before plain", std::nullopt, std::nullopt, "https://a/s http://a/p", "https://a/s"},
      {"prefix at the very end", std::nullopt, std::nullopt, "go https://", "https://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new record for each row, so no field is left over from the row before.
    RawEvent raw;
    raw.conferencing_url = c.conferencing_url;
    raw.location = c.location;
    raw.description = c.description;
    EXPECT_EQ(meeting_link(raw), c.link);
  }
}

}  // namespace
}  // namespace vellumio::calendar
