/*
 * Checks how CalendarEvent is read from JSON and written back, since the same form is used for
 * stored events and session metadata. The reader takes an object or a positional array and is
 * strict about types, while the writer always gives the full object with null for absent texts.
 * Most tests therefore go through deserialize, then a writer, and compare the text or read it
 * again. event_with supplies the input by changing one member of a valid event.
 */
#include "calendar/calendar_event.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vellumio::calendar {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string event_with(std::string_view replace_key, std::string_view value) {
  // json sorts its keys, so the base and the text made from it are in alphabetical order. A
  // declared order in the written form can therefore come only from the writer.
  ordered_json base = json::parse(
      R"({"id":"e1","source":"google","provider_event_id":"p1","integration_email":null,)"
      R"("starts_at_ms":1000,"ends_at_ms":2000,"title":"T","conferencing_url":null,)"
      R"("attendees":[],"organizer_email":null,"is_all_day":false})");
  ordered_json out = ordered_json::object();
  for (auto& [k, v] : base.items()) {
    // The value is JSON text, so a string needs its own quotes. An empty value leaves the key out,
    // which is not the same as "null", which keeps it with a null value.
    if (k == replace_key) {
      if (!value.empty()) out[k] = ordered_json::parse(value);
    } else {
      out[k] = v;
    }
  }
  // A key the base lacks is added at the end; this is how the "unknown key" row gets its
  // "location".
  if (base.find(std::string(replace_key)) == base.end() && !value.empty())
    out[std::string(replace_key)] = ordered_json::parse(value);
  return out.dump();
}

TEST(CalendarEvent, ReaderTable) {
  // Times must be JSON integers: -1 is read, but 1.5 is not, nor 1e3, which the parser holds as a
  // floating-point number although it is whole. Sources are compared with their letter case. A
  // flag such as is_self may be missing but not null.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    // The plain address "a@x" is written back as {"email":"a@x"}: unlike the event, an attendee
    // leaves out what it does not have.
    std::string attendees_back = "[]";  // written form of the attendees when ok
  } cases[] = {
      {"string attendee", event_with("attendees", R"(["a@x"])"), true, R"([{"email":"a@x"}])"},
      {"resource without is_self", event_with("attendees", R"([{"email":"r@x","resource":true}])"),
       true, R"([{"email":"r@x","resource":true}])"},
      {"attendee without email", event_with("attendees", R"([{"name":"N"}])"), false},
      {"attendee null", event_with("attendees", R"([null])"), false},
      {"title missing", event_with("title", ""), true},
      {"starts -1", event_with("starts_at_ms", "-1"), true},
      {"starts 1.5", event_with("starts_at_ms", "1.5"), false},
      {"starts 1e3", event_with("starts_at_ms", "1e3"), false},
      {"source Google", event_with("source", R"("Google")"), false},
      {"source apple", event_with("source", R"("apple")"), true},
      {"unknown key", event_with("location", R"({"room":1})"), true},
      {"is_self null", event_with("attendees", R"([{"email":"a","is_self":null}])"), false},
      {"is_all_day missing", event_with("is_all_day", ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = CalendarEvent::deserialize(json::parse(c.text));
    ASSERT_EQ(bool(e), c.ok) << (e ? "" : e.error().message());
    if (!e) continue;
    ordered_json back = *e;
    EXPECT_EQ(back["attendees"].dump(), c.attendees_back);
    EXPECT_TRUE(back.contains("title"));  // absent texts are written as null
  }
}

TEST(CalendarEvent, WrittenFormKeepsDeclaredOrderAndNulls) {
  auto e = CalendarEvent::deserialize(json::parse(event_with("title", "null")));
  ASSERT_TRUE(e);
  ordered_json back = calendar_event_to_json(*e);
  EXPECT_EQ(back.dump(),
            R"({"id":"e1","source":"google","provider_event_id":"p1","integration_email":null,)"
            R"("starts_at_ms":1000,"ends_at_ms":2000,"title":null,"conferencing_url":null,)"
            R"("attendees":[],"organizer_email":null,"is_all_day":false})");
  // The list is all or nothing: the 5 makes it fail although the event before it is good.
  auto list = CalendarEvent::deserialize_list(json::array({json::parse(back.dump()), 5}));
  EXPECT_FALSE(list);
}

TEST(CalendarEvent, ArrayFormListsTheElevenFieldsInOrder) {
  // The array has no keys, so each position stands for one field and absent ones need an explicit
  // null to keep the rest in place.
  const char* text = R"(["e1","microsoft","p1","me@x.org",1000,2000,null,null,)"
                     R"([{"email":"a@x.org","status":"accepted"},"b@x.org"],"org@x.org",true])";
  auto e = CalendarEvent::deserialize(json::parse(text));
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->source, CalendarSource::kMicrosoft);
  EXPECT_EQ(e->integration_email, "me@x.org");
  EXPECT_EQ(e->ends_at_ms, 2000);
  EXPECT_FALSE(e->title);
  ASSERT_EQ(e->attendees.size(), 2u);
  EXPECT_EQ(e->attendees[1].email, "b@x.org");
  EXPECT_EQ(e->organizer_email, "org@x.org");
  EXPECT_TRUE(e->is_all_day);
  // The object written back reads to the same event.
  EXPECT_EQ(CalendarEvent::deserialize(to_json_value(*e)), *e);

  // A short array is refused and not filled up with defaults.
  EXPECT_FALSE(CalendarEvent::deserialize(json::parse(R"(["e1","google"])")));
  // "soon" stands in the fifth place, and the error still names starts_at_ms, though the input
  // holds no such key.
  auto wrong_type = CalendarEvent::deserialize(
      json::parse(R"(["e1","google","p1",null,"soon",2000,null,null,[],null,false])"));
  ASSERT_FALSE(wrong_type);
  EXPECT_NE(wrong_type.error().message().find("starts_at_ms"), std::string::npos);
}

// Session metadata keeps the event as a plain JSON value; it reads back to the same record.
TEST(CalendarEvent, MetadataValueRoundTrips) {
  // A time before 1970 and one far beyond 32 bits show that the full signed range survives the
  // trip.
  CalendarEvent e{.id = "cloud:1",
                  .source = CalendarSource::kApple,
                  .provider_event_id = "p",
                  .integration_email = "me@x",
                  .starts_at_ms = -1,
                  .ends_at_ms = 9'000'000'000'000,
                  .conferencing_url = "https://m",
                  .attendees = {Attendee{.email = "a", .status = "accepted", .is_self = true}},
                  .is_all_day = true};
  json value = to_json_value(e);
  EXPECT_TRUE(value["title"].is_null());
  // The keys are alphabetical here because the value is a plain json, not an ordered_json.
  EXPECT_EQ(value["attendees"].dump(), R"([{"email":"a","is_self":true,"status":"accepted"}])");
  auto back = CalendarEvent::deserialize(value);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, e);
  auto list = CalendarEvent::deserialize_list(json::array({value, value}));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
}

}  // namespace
}  // namespace vellumio::calendar
