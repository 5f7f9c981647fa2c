/*
 * Reads calendar cache text, writes it back and compares the two, then tries the path, load and
 * write functions on real files. Reader rows are mostly built from one base event whose members
 * are swapped as raw JSON, so a row shows just what differs. The file tests run inside a temporary
 * data folder that the fixture sets before the test body and clears afterwards. Expected values
 * are compared as text, so member order matters throughout the reader and writer tests.
 */
#include "calendar/calendar_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace vellumio::calendar {
namespace {

namespace fs = std::filesystem;

// Members stand in the order in which the writer puts them out. Rows that compare text rely on
// that order.
constexpr const char* kBaseEvent =
    R"({"id":"e1","source":"google","provider_event_id":"p1","integration_email":null,)"
    R"("starts_at_ms":1000,"ends_at_ms":2000,"title":"T","conferencing_url":null,)"
    R"("attendees":[],"organizer_email":null,"is_all_day":false})";

// The base event with members replaced (raw JSON text), removed (empty text) or added at the end.
std::string ev(const std::map<std::string, std::string>& changes = {}) {
  // Parsing in order matters because nlohmann's default object type sorts its keys, which would
  // change the text that is compared later.
  auto base = json::parse_ordered(kBaseEvent).value();
  json::OrderedJson out = json::OrderedJson::object();
  for (auto& [k, v] : base.items()) {
    auto it = changes.find(k);
    if (it == changes.end()) {
      out[k] = v;
    } else if (!it->second.empty()) {
      // Replacements are JSON source, so a string needs its own quotes. For the title, "null"
      // gives a JSON null, while empty text leaves the member out. A replaced member keeps its
      // place in the object.
      out[k] = json::OrderedJson::parse(it->second);
    }
  }
  // Second pass for members the base event lacks. They go at the end, in the map's sorted key
  // order.
  for (const auto& [k, v] : changes)
    if (!base.contains(k) && !v.empty()) out[k] = json::OrderedJson::parse(v);
  return json::dump(out);
}

// Joined as plain text so that a row can contain things a JSON object could not hold, such as a
// repeated key. The extra text goes in after the events array and must bring its own leading
// comma.
std::string file(const std::string& events, int schema = 2, const std::string& extra = "") {
  return R"({"schema_version":)" + std::to_string(schema) +
         R"(,"cached_at_ms":5,"window_minutes":60,"events":)" + events + extra + "}";
}

// Each row: the file text, and the compact text it is written back as (empty: refused).
TEST(CalendarCache, ReaderTableWithWrittenForm) {
  const std::string one = "[" + ev() + "]";
  // Reading is lenient in some places and strict in others. A missing title comes back as null and
  // unknown keys are dropped, but a missing is_all_day or a repeated key refuses the whole file. A
  // plain string attendee is written back as an object, and a false is_self is left out. The
  // "repeated id" row cuts the opening brace off an event and puts another brace with its own id
  // in front, which gives one object two ids.
  struct Case {
    const char* name;
    std::string text;
    std::string back;
  } cases[] = {
      {"string attendee", file("[" + ev({{"attendees", R"(["a@x"])"}}) + "]"),
       file("[" + ev({{"attendees", R"([{"email":"a@x"}])"}}) + "]")},
      {"resource without is_self",
       file("[" + ev({{"attendees", R"([{"email":"r@x","resource":true,"is_self":false}])"}}) +
            "]"),
       file("[" + ev({{"attendees", R"([{"email":"r@x","resource":true}])"}}) + "]")},
      {"attendee with every field",
       file("[" +
            ev({{"attendees", R"([{"is_self":true,"status":"declined","name":null,)"
                              R"("email":"Me@X"}])"}}) +
            "]"),
       file("[" + ev({{"attendees", R"([{"email":"Me@X","status":"declined","is_self":true}])"}}) +
            "]")},
      {"attendee without email", file("[" + ev({{"attendees", R"([{"name":"N"}])"}}) + "]"), ""},
      {"attendee number", file("[" + ev({{"attendees", "[5]"}}) + "]"), ""},
      {"is_self null", file("[" + ev({{"attendees", R"([{"email":"a","is_self":null}])"}}) + "]"),
       ""},
      {"title null", file("[" + ev({{"title", "null"}}) + "]"),
       file("[" + ev({{"title", "null"}}) + "]")},
      {"title missing", file("[" + ev({{"title", ""}}) + "]"),
       file("[" + ev({{"title", "null"}}) + "]")},
      {"starts -1", file("[" + ev({{"starts_at_ms", "-1"}}) + "]"),
       file("[" + ev({{"starts_at_ms", "-1"}}) + "]")},
      {"starts 1.5", file("[" + ev({{"starts_at_ms", "1.5"}}) + "]"), ""},
      {"starts 1e3", file("[" + ev({{"starts_at_ms", "1e3"}}) + "]"), ""},
      {"end before start", file("[" + ev({{"ends_at_ms", "0"}}) + "]"),
       file("[" + ev({{"ends_at_ms", "0"}}) + "]")},
      {"source Google", file("[" + ev({{"source", R"("Google")"}}) + "]"), ""},
      {"source apple", file("[" + ev({{"source", R"("apple")"}}) + "]"),
       file("[" + ev({{"source", R"("apple")"}}) + "]")},
      {"unknown keys", file("[" + ev({{"location", R"({"room":[1,2]})"}}) + "]", 2, R"(,"x":null)"),
       file(one)},
      {"repeated id", file(R"([{"id":"e0",)" + ev().substr(1) + "]"), ""},
      {"repeated unknown key", file(one, 2, R"(,"x":1,"x":2)"), ""},
      {"is_all_day missing", file("[" + ev({{"is_all_day", ""}}) + "]"), ""},
      {"schema 1", file(one, 1), file(one, 1)},
      {"negative window",
       R"({"schema_version":2,"cached_at_ms":5,"window_minutes":-1,"events":[]})", ""},
      {"trailing object", file(one) + "{}", ""},
      {"trailing text", file(one) + " x", ""},
      {"trailing blank lines", file(one) + "\n\r\n \t\n", file(one)},
      {"empty events", file("[]"), file("[]")},
      {"empty file", "", ""},
      {"truncated", file(one).substr(0, 40), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_calendar_cache(c.text);
    // An ASSERT because the value is dereferenced further down; a mismatch here ends the test, and
    // later rows do not run.
    ASSERT_EQ(bool(read), !c.back.empty()) << (read ? "" : read.error().message());
    if (!read) continue;
    // The writer's output is indented, so it is parsed and dumped again in compact form. That
    // removes the whitespace differences but keeps the member order under test.
    auto written = json::parse_ordered(serialize_calendar_cache(*read));
    ASSERT_TRUE(written);
    EXPECT_EQ(json::dump(*written), c.back);
  }
}

// Pins the exact bytes: two-space indent, no newline at the end, "é" written as it is and the
// quote in the id escaped. An event's empty optionals are written as null, while an attendee's
// empty fields are left out.
TEST(CalendarCache, FileIsPrettyPrintedByteForByte) {
  CalendarEvent e{
      .id = "cloud:1",
      .source = CalendarSource::kMicrosoft,
      .provider_event_id = "p\"1",
      .starts_at_ms = -5,
      .ends_at_ms = 60000,
      .title = "Café",
      .attendees = {Attendee{.email = "a@x"},
                    Attendee{.email = "b@x", .name = "B", .resource = true}},
      .organizer_email = "o@x",
  };
  CalendarCacheFile f{.cached_at_ms = 1700000000000, .window_minutes = 30, .events = {e}};
  EXPECT_EQ(serialize_calendar_cache(f),
            "{\n"
            "  \"schema_version\": 2,\n"
            "  \"cached_at_ms\": 1700000000000,\n"
            "  \"window_minutes\": 30,\n"
            "  \"events\": [\n"
            "    {\n"
            "      \"id\": \"cloud:1\",\n"
            "      \"source\": \"microsoft\",\n"
            "      \"provider_event_id\": \"p\\\"1\",\n"
            "      \"integration_email\": null,\n"
            "      \"starts_at_ms\": -5,\n"
            "      \"ends_at_ms\": 60000,\n"
            "      \"title\": \"Café\",\n"
            "      \"conferencing_url\": null,\n"
            "      \"attendees\": [\n"
            "        {\n"
            "          \"email\": \"a@x\"\n"
            "        },\n"
            "        {\n"
            "          \"email\": \"b@x\",\n"
            "          \"name\": \"B\",\n"
            "          \"resource\": true\n"
            "        }\n"
            "      ],\n"
            "      \"organizer_email\": \"o@x\",\n"
            "      \"is_all_day\": false\n"
            "    }\n"
            "  ]\n"
            "}");
  // An empty list stays on one line as "[]". The schema version is not set here or above, so the 2
  // in the output is the struct's default.
  EXPECT_EQ(serialize_calendar_cache(CalendarCacheFile{.cached_at_ms = 1, .window_minutes = 0}),
            "{\n  \"schema_version\": 2,\n  \"cached_at_ms\": 1,\n  \"window_minutes\": 0,\n"
            "  \"events\": []\n}");
  // Fields left out of the text must read back as their defaults for this comparison to hold.
  auto back = read_calendar_cache(serialize_calendar_cache(f));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, f);
}

// Points the data folder into a temporary directory, so the tests do not touch a user's real
// cache.
class CalendarCachePath : public ::testing::Test {
 protected:
  void SetUp() override { portable::set_portable_data_dir(tmp_.path() / "data"); }
  // The setting lives outside the fixture object, so without this reset it would still point at
  // the temporary directory in later tests.
  void TearDown() override { portable::set_portable_data_dir(std::nullopt); }
  fs::path scope() const { return tmp_.path() / "data" / "users" / "anon"; }
  vellumio::testing::TempDir tmp_;
};

// The steps share one path and build on each other: the file is written, spoiled, replaced by a
// folder, and finally its parent folder is replaced by a file. Their order cannot be changed
// freely.
TEST_F(CalendarCachePath, WritesThroughTheCacheFolderAndReportsFailures) {
  // Asking for the path also creates the folder, as the directory check below shows, but not the
  // file itself.
  auto path = calendar_cache_path();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, scope() / "cache" / "calendar" / "events.json");
  EXPECT_TRUE(fs::is_directory(scope() / "cache" / "calendar"));
  EXPECT_FALSE(load_calendar_cache(*path));  // no file yet: no cache

  FakeClock clock;
  // A fixed wall time lets the test expect an exact cached_at_ms, since the write takes its
  // timestamp from the clock it is given.
  clock.set_wall(Clock::Wall(std::chrono::milliseconds(1'750'000'000'123)));
  CalendarEvent e{.id = "e", .starts_at_ms = 1, .ends_at_ms = 2};
  ASSERT_TRUE(write_calendar_cache(*path, 45, {e}, clock));
  auto loaded = load_calendar_cache(*path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (CalendarCacheFile{.schema_version = 2,
                                        .cached_at_ms = 1'750'000'000'123,
                                        .window_minutes = 45,
                                        .events = {e}}));

  // Garbage counts as no cache.
  vellumio::testing::write_file(*path, "{\"schema_version\":2}");
  // The text is valid JSON but lacks the other members. Loading gives no value, the same answer as
  // for a missing file, so a caller cannot tell the two apart.
  EXPECT_FALSE(load_calendar_cache(*path));

  // A folder where the file should be: the write fails and says why.
  fs::remove(*path);
  // The inner folder keeps the blocking one non-empty, so it cannot be removed or replaced the way
  // an empty folder might be.
  fs::create_directories(*path / "x");
  auto written = write_calendar_cache(*path, 45, {e}, clock);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("write cache: ")) << written.error().message();

  // A file where the cache folder should be: the folder cannot be created.
  fs::remove_all(scope() / "cache");
  // The name is free only because the whole cache folder was removed just before. With a plain
  // file under that name, no calendar folder can be created beneath it.
  vellumio::testing::write_file(scope() / "cache", "not a folder");
  auto blocked = calendar_cache_path();
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message().starts_with("create cache/calendar: "))
      << blocked.error().message();
}

}  // namespace
}  // namespace vellumio::calendar
