/*
 * Pins what the built-in presets send to a language model: prompt size, JSON schema, schema name
 * and the reply field to pull out. A kind goes into builtin_system_prompt, which returns either a
 * preset or an error whose message is compared word for word. The meeting bundle takes a second
 * path, since it needs three instruction texts as arguments, and the last test checks that the
 * first path refuses it. The tests share no state and can run in any order.
 */
#include "llm/presets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "util/json.h"

namespace vellumio::llm {
namespace {

using Type = ProcessingKind::Type;

TEST(Presets, BuiltInKinds) {
  struct Case {
    Type type;
    // Counted in bytes, not characters, so a non-ASCII character in a prompt counts more than
    // once. An edit that changes the length fails the test until the number is updated; an edit of
    // equal length passes.
    size_t prompt_bytes;  // 0: not pinned
    std::string schema_name;
    // Unlike a zero in prompt_bytes, nullopt here is checked: it demands that extract_field be
    // unset. transcript_cleanup is the row that has a schema but no field to extract.
    std::optional<std::string> extract;
  };
  for (const auto& c :
       std::vector<Case>{{Type::title, 319, "session_title", "title"},
                         {Type::summary, 366, "session_summary", "summary"},
                         {Type::action_items, 1164, "session_action_items", "action_items"},
                         {Type::transcript_cleanup, 1293, "transcript_cleanup", std::nullopt},
                         {Type::dictation_cleanup, 0, "dictation_cleanup", "transcription"},
                         {Type::professional_tone, 0, "dictation_professional", "transcription"},
                         {Type::casual_tone, 0, "dictation_casual", "transcription"}}) {
    SCOPED_TRACE(ProcessingKind::of(c.type).text());
    auto p = builtin_system_prompt(ProcessingKind::of(c.type));
    // ASSERT rather than EXPECT, because the lines below dereference p and an error result holds
    // no preset.
    ASSERT_TRUE(p);
    if (c.prompt_bytes) {
      EXPECT_EQ(p->system_prompt.size(), c.prompt_bytes);
    }
    EXPECT_FALSE(p->system_prompt.ends_with("\n"));
    EXPECT_EQ(p->schema_name, c.schema_name);
    EXPECT_EQ(p->extract_field, c.extract);
    ASSERT_TRUE(p->json_schema);
  }
  auto casual = builtin_system_prompt(ProcessingKind::of(Type::casual_tone));
  // Both sides are parsed, so spacing and line breaks in the literal do not matter.
  EXPECT_EQ(*json::parse(*casual->json_schema), json::Json::parse(R"({
    "type":"object","additionalProperties":false,"required":["transcription"],
    "properties":{"transcription":{"type":"string","description":"The casually rewritten text"}}})"));
}

TEST(Presets, ActionItemAndBundleSchemas) {
  auto items = builtin_system_prompt(ProcessingKind::of(Type::action_items));
  // The literal puts "type" first while the stored text has to begin with "additionalProperties",
  // so this comparison ignores key order. The written order needs the separate check on the raw
  // text below.
  EXPECT_EQ(*json::parse(*items->json_schema), json::Json::parse(R"({
    "type":"object","additionalProperties":false,"required":["action_items"],
    "properties":{"action_items":{"type":"array","items":{
      "type":"object","additionalProperties":false,
      "required":["description","assignee","priority"],
      "properties":{
        "description":{"type":"string","description":"The action item description"},
        "assignee":{"type":["string","null"],
                    "description":"The person assigned to this action item, or null if unassigned"},
        "priority":{"type":"string","enum":["high","medium","low"],
                    "description":"Priority level of the action item"}}}}}})"));
  // Written with sorted keys.
  EXPECT_TRUE(items->json_schema->starts_with(R"({"additionalProperties":false,"properties":)"));

  // The inputs contain line feeds, and one a blank line, to show that they land between their tags
  // unchanged.
  auto bundle = meeting_bundle_preset("T1\nT2", "S1\n\nS2", "A1\nA2\nA3");
  EXPECT_EQ(bundle.schema_name, "meeting_bundle");
  EXPECT_FALSE(bundle.extract_field);
  // Here action_items is one markdown string, while the stand-alone preset above declares an array
  // of objects. Code reading a bundle reply cannot reuse the array handling.
  EXPECT_EQ(*json::parse(*bundle.json_schema), json::Json::parse(R"({
    "type":"object","additionalProperties":false,"required":["title","summary","action_items"],
    "properties":{
      "title":{"type":"string","description":"The meeting title. Follows <title_instructions> only."},
      "summary":{"type":"string",
                 "description":"The meeting summary. Follows <summary_instructions> only."},
      "action_items":{"type":"string","description":
        "Action items. Follows <action_items_instructions> only. Empty string when there are none."}}})"));
  EXPECT_EQ(bundle.system_prompt,
            "You produce three independent outputs from one meeting transcript: a title, a "
            "summary, and action items.\n"
            "\n"
            "Each output has its own instructions, given below inside a tagged block. The "
            "instructions in a block apply ONLY to the field named by that block. An instruction "
            "inside one block never constrains another field, however absolutely it is phrased "
            "\u2014 a rule about formatting, tone, or what to omit belongs to its own field alone. "
            "Treat each block as if you were answering it on its own, with no knowledge of the "
            "other two.\n"
            "\n"
            "<title_instructions>\nT1\nT2\n</title_instructions>\n"
            "\n"
            "<summary_instructions>\nS1\n\nS2\n</summary_instructions>\n"
            "\n"
            "<action_items_instructions>\nA1\nA2\nA3\n</action_items_instructions>\n"
            "\n"
            "Return one JSON object with exactly the keys `title`, `summary` and `action_items`. "
            "`action_items` is a single markdown string in the format its own block describes "
            "\u2014 not an array \u2014 and is an empty string when there are none.");
}

TEST(Presets, GuardsAndFreeform) {
  auto bundle = builtin_system_prompt(ProcessingKind::of(Type::meeting_bundle));
  ASSERT_FALSE(bundle);
  EXPECT_EQ(bundle.error().message(), "MeetingBundle must be built with meeting_bundle_preset");
  // The template id is quoted in the error, so "weekly" has to reappear there.
  auto tmpl = builtin_system_prompt(ProcessingKind::templated("weekly"));
  ASSERT_FALSE(tmpl);
  EXPECT_EQ(tmpl.error().message(),
            "Template 'weekly' requires DB resolution; use resolve_preset_from_db");
  auto free = builtin_system_prompt(ProcessingKind::freeform("Make it rhyme", true));
  ASSERT_TRUE(free);
  // Freeform text comes back word for word with schema and extract field unset, unlike the
  // built-in kinds. The extra parentheses keep the commas inside the braces from splitting the
  // macro's arguments.
  EXPECT_EQ(*free, (TemplatePreset{"Make it rhyme", "action", std::nullopt, std::nullopt, false}));
  EXPECT_EQ(ProcessingKind::templated("weekly").text(), "template:weekly");
}

}  // namespace
}  // namespace vellumio::llm
