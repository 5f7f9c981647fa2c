/*
 * Checks how routine frontmatter is read from JSON and written back. Text is parsed first and then
 * handed to routine_frontmatter_from_json, which yields either a frontmatter or an error whose
 * exact wording is compared. One test covers refused input, one the looser shapes that are
 * accepted, and two take the result on through wire::to_ordered_json and json::dump to fix the
 * defaults, the key order and the round trip. The tests share only the two text helpers and keep
 * no state between them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/routines/definition_json.h"
#include "util/json.h"
#include "util/wire_json.h"

namespace vellumio::routines {
namespace {

using json::Json;

// The result is dereferenced unchecked, so the text has to be well-formed JSON; the errors under
// test come from the frontmatter reader, not the parser.
Json parse(std::string_view text) { return *json::parse(text); }

// One field of a manual routine changed (the text spliced after the required keys).
std::string manual_with(std::string_view extra) {
  // Doubled braces are fmt's escape for literal ones. The comma is added only when there is
  // something to splice: "model":"" gives ...,"trigger":{"kind":"manual"},"model":""}, while an
  // empty extra leaves a valid object.
  return fmt::format(R"({{"id":"r","display_name":"R","trigger":{{"kind":"manual"}}{}{}}})",
                     extra.empty() ? "" : ",", extra);
}

TEST(RoutineDefinitionJson, ReaderMessages) {
  // The text is an owning string because many cases are built by manual_with, whose result is a
  // temporary.
  struct Case {
    std::string text;
    const char* error;
  };
  // The reader stops at its first error, so a case with two bad values shows which key was visited
  // first: with id 7 and display_name 5, the message names 5. With several required fields absent,
  // id is reported before display_name, and that before trigger.
  const Case cases[] = {
      {"{}", "missing field `id`"},
      {R"({"id":"r"})", "missing field `display_name`"},
      {R"({"id":"r","display_name":"R"})", "missing field `trigger`"},
      {R"("r")", R"(invalid type: string "r", expected struct RoutineFrontmatter)"},
      // Keys are visited in byte order: display_name before id, enabled before trigger.
      {R"({"id":7,"display_name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"trigger":{"kind":"nope"},"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"r","display_name":"R","trigger":{}})", "missing field `kind`"},
      {R"({"id":"r","display_name":"R","trigger":null})",
       "invalid type: null, expected struct Trigger"},
      {manual_with(R"("action":"agent")"),
       R"(invalid type: string "agent", expected internally tagged enum Action)"},
      {manual_with(R"("action":null)"),
       "invalid type: null, expected internally tagged enum Action"},
      {manual_with(R"("action":{"kind":"note"})"),
       "unknown variant `note`, expected `agent` or `webhook`"},
      {manual_with(R"("action":{"url":"https://x"})"), "missing field `kind`"},
      {manual_with(R"("action":{"kind":"webhook"})"), "missing field `url`"},
      {manual_with(R"("action":{"kind":"webhook","url":"https://x","include":null})"),
       "invalid type: null, expected a sequence"},
      {manual_with(R"("action":{"kind":"webhook","url":"https://x","include":[0]})"),
       "invalid type: integer `0`, expected string or map"},
      {manual_with(R"("action":{"kind":"webhook","url":"https://x","include":["link"]})"),
       "unknown variant `link`, expected one of `summary`, `action_items`, `attendees`, "
       "`transcript`, `notes`, `links`"},
      {manual_with(R"("sandbox":{})"), "invalid value: map, expected map with a single key"},
      {manual_with(R"("sandbox":{"sandboxed":null,"unrestricted":null})"),
       "invalid value: map, expected map with a single key"},
      {manual_with(R"("sandbox":true)"), "invalid type: boolean `true`, expected string or map"},
      {manual_with(R"("trust":"full")"),
       "unknown variant `full`, expected one of `read_only`, `approval`, `autonomous`"},
      {manual_with(R"("on_failure":null)"), "invalid type: null, expected string or map"},
      {R"({"id":"r","display_name":"R","trigger":{"kind":"event_upcoming","lead_minutes":-5}})",
       "invalid value: integer `-5`, expected u32"},
      {R"({"id":"r","display_name":"R","trigger":{"kind":"manual","lead_minutes":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"r","display_name":"R","trigger":{"kind":"manual","min_gap_minutes":12.5}})",
       "invalid type: floating point `12.5`, expected u32"},
      {R"({"id":"r","display_name":"R","trigger":{"kind":"manual","quiet_hours":{"start":"1"}}})",
       "missing field `end`"},
      {R"({"id":"r","display_name":"R","trigger":{"kind":"manual","filters":null}})",
       "invalid type: null, expected struct EventFilters"},
      {R"({"id":"r","display_name":"R","trigger":{"kind":"manual","filters":{"calendars":[1]}}})",
       "invalid type: integer `1`, expected a string"},
      {manual_with(R"("timezone":null)"), "invalid type: null, expected a string"},
      {manual_with(R"("tools":null)"), "invalid type: null, expected a sequence"},
      {manual_with(R"("delivery":null)"), "invalid type: null, expected struct Delivery"},
      {manual_with(R"("delivery":{"notify":"yes"})"),
       R"(invalid type: string "yes", expected a boolean)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = routine_frontmatter_from_json(parse(c.text));
    // Stops the whole test at the first input that is wrongly accepted, since a successful result
    // has no error to read on the next line.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(RoutineDefinitionJson, AcceptedShapes) {
  // A fatal assertion needs a void function, so a refused text is recorded as a failure and a
  // default frontmatter is returned; the checks after it then run against defaults.
  auto read = [](std::string_view text) {
    auto got = routine_frontmatter_from_json(parse(text));
    EXPECT_TRUE(got) << text << ": " << got.error().message();
    return got ? *got : RoutineFrontmatter{};
  };
  // A plain variant may also be written as a one-key map with null as its content. The same holds
  // for the trigger kind below.
  RoutineFrontmatter fm = read(manual_with(R"("sandbox":{"unrestricted":null})"));
  EXPECT_EQ(fm.sandbox, SandboxMode::Unrestricted);
  fm = read(R"({"id":"r","display_name":"R","trigger":{"kind":{"manual":null}}})");
  EXPECT_EQ(fm.trigger.kind, TriggerKind::Manual);
  fm = read(manual_with(R"("action":{"kind":"agent","url":"https://x"})"));
  EXPECT_TRUE(std::holds_alternative<AgentAction>(fm.action));
  // Mixes the three accepted spellings of a part: a bare string, a map holding an empty object and
  // a map holding null. The order given is kept.
  fm = read(manual_with(
      R"("action":{"kind":"webhook","url":"https://x","include":["summary",{"links":{}},{"notes":null}]})"));
  ASSERT_NE(fm.webhook(), nullptr);
  EXPECT_EQ(
      fm.webhook()->include,
      (std::vector<PayloadPart>{PayloadPart::Summary, PayloadPart::Links, PayloadPart::Notes}));
  EXPECT_EQ(fm.webhook()->secret_ref, std::nullopt);
  // Zero passes here because the reader checks only the type and the u32 range; the limit of 1
  // minute to 24 hours is applied when a routine is saved.
  fm =
      read(R"({"id":"r","display_name":"R","trigger":{"kind":"event_upcoming","lead_minutes":0}})");
  EXPECT_EQ(fm.trigger.lead_minutes, 0u);
  // Null means "not set" for these optional fields, unlike timezone or tools, where ReaderMessages
  // expects null to be refused.
  fm = read(manual_with(R"("model":null,"schedule":null,"shortcut":null)"));
  EXPECT_EQ(fm.model, std::nullopt);
  fm = read(manual_with(R"("model":"")"));
  EXPECT_EQ(fm.model, "");  // an empty override is a value
  // Unknown keys are ignored at every level.
  fm = read(R"({"colour":1,"id":"r","display_name":"R",
                "trigger":{"kind":"manual","colour":[],"filters":{"colour":{}}},
                "action":{"kind":"webhook","url":"https://x","colour":null},
                "delivery":{"colour":"red","meeting_doc":true}})");
  EXPECT_TRUE(fm.delivery.meeting_doc);
}

TEST(RoutineDefinitionJson, MinimalObjectDefaultsAndWrittenForm) {
  auto fm = routine_frontmatter_from_json(
      parse(R"({"id":"","display_name":"Brief","trigger":{"kind":"manual"}})"));
  ASSERT_TRUE(fm) << fm.error().message();
  // Only the name is set, so each omitted key has to read as the struct's own default.
  RoutineFrontmatter want;
  want.display_name = "Brief";
  EXPECT_EQ(*fm, want);
  EXPECT_EQ(fm->timezone, "UTC");
  // Comparing the whole string fixes the key order as well, and shows that unset optionals are
  // written as null instead of being left out.
  EXPECT_EQ(json::dump(wire::to_ordered_json(*fm)),
            R"({"id":"","display_name":"Brief","enabled":true,"trigger":{"kind":"manual",)"
            R"("lead_minutes":null,"filters":{"external_guests_only":false,)"
            R"("requires_conferencing_url":false,"title_matches":null,"calendars":[],)"
            R"("skip_declined":false},"quiet_hours":null,"min_gap_minutes":null},)"
            R"("action":{"kind":"agent"},"schedule":null,"timezone":"UTC","tools":[],)"
            R"("sandbox":"sandboxed","trust":"read_only","autonomous_grants":[],"model":null,)"
            R"("delivery":{"notify":true,"save_note_folder":null,"quiet_when_empty":true,)"
            R"("into_meeting":true,"meeting_doc":false},"on_failure":"retry_twice_then_tell",)"
            R"("shortcut":null})");
}

// Each field gets a value other than its default, so one that the writer or reader drops comes
// back different and fails the final comparison.
TEST(RoutineDefinitionJson, EveryFieldSurvivesTheRoundTrip) {
  RoutineFrontmatter fm;
  fm.id = "prep";
  fm.display_name = "Prep \"notes\"";
  fm.enabled = false;
  fm.trigger.kind = TriggerKind::EventUpcoming;
  fm.trigger.lead_minutes = 15;
  fm.trigger.filters = {true, true, std::string("Stand-up"), {"me@example.com"}, true};
  fm.trigger.quiet_hours = QuietHours{"20:00", "07:00"};
  // The largest u32; one more, 4294967296, is refused in ReaderMessages.
  fm.trigger.min_gap_minutes = 4294967295u;
  fm.action = WebhookAction{"https://hooks.example.com/x",
                            std::string("prep"),
                            {PayloadPart::Transcript, PayloadPart::ActionItems}};
  fm.schedule = "0 9 * * 1-5";
  fm.timezone = "Europe/Berlin";
  fm.tools = {"search_meetings"};
  fm.sandbox = SandboxMode::Unrestricted;
  fm.trust = TrustMode::Autonomous;
  fm.autonomous_grants = {"GMAIL_SEND_EMAIL"};
  fm.model = "gpt-4o";
  fm.delivery = {false, std::string("Inbox"), false, false, true};
  fm.on_failure = FailurePolicy::StayQuiet;
  fm.shortcut = "alt+1";
  const std::string text = json::dump(wire::to_ordered_json(fm));
  // Looks at the text itself, because a mistake made alike in writer and reader would cancel out
  // in the round trip.
  EXPECT_NE(text.find(R"("action":{"kind":"webhook","url":"https://hooks.example.com/x",)"
                      R"("secret_ref":"prep","include":["transcript","action_items"]})"),
            std::string::npos)
      << text;
  auto back = routine_frontmatter_from_json(parse(text));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, fm);
}

}  // namespace
}  // namespace vellumio::routines
