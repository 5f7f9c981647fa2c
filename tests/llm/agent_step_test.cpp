/*
 * Pins the JSON form of AgentStep in both directions. Reading is table driven: a text goes through
 * Step::parse and must give either an equal step or an error whose whole message matches, and the
 * same text is then read by way of a parsed JSON value and Step::from_json, which holds both
 * readers to one behaviour. Writing is checked as exact text from serialize, which is parsed again
 * and must give back an equal step. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/agent/step.h"
#include "util/json.h"

namespace vellumio::llm::agent {
namespace {

using Step = AgentStep;

// The tail of the messages for an unknown tag and for a tag that is not a text. Messages are
// compared whole, so a tag added or moved in the reader's message has to change here too.
constexpr std::string_view kTagList =
    "expected one of `thinking`, `tool_call`, `tool_result`, `message`, `done`, `error`, "
    "`usage`";

// want decides how a row is judged: with a value, error is not looked at; without one, error has
// to be the full message.
struct ReadCase {
  const char* name;
  const char* text;
  std::optional<Step> want;  // nullopt: an error is expected
  std::string error = {};    // the whole error message
};

TEST(AgentStepReader, Cases) {
  // Positional rows put the tag first, and the length in an error counts what follows the tag:
  // ["tool_call","c1"] is reported as 1 against 3, and [] as 0. Token counts are unsigned 32-bit:
  // 4294967295 is taken, 4294967296 and -1 are invalid values, and 3.0 is an invalid type although
  // it is whole. Missing cached tokens read as 0 in both forms.
  const ReadCase cases[] = {
      {"type last reads like first",
       R"({"id":"c1","name":"read_meeting","ok":true,"preview":"p","type":"tool_result"})",
       Step{Step::ToolResult{"c1", "read_meeting", true, "p"}}},
      {"usage without cached tokens", R"({"type":"usage","input_tokens":10,"output_tokens":2})",
       Step{Step::Usage{10, 2, 0}}},
      {"usage without output tokens", R"({"type":"usage","input_tokens":10})", std::nullopt,
       "missing field `output_tokens`"},
      {"extra member ignored", R"({"type":"thinking","text":"hm","mood":{"x":[1]}})",
       Step{Step::Thinking{"hm"}}},
      {"repeated unknown member ignored", R"({"type":"done","x":1,"text":"a","x":2})",
       Step{Step::Done{"a"}}},
      {"tag differing in case", R"({"type":"Done","text":"a"})", std::nullopt,
       std::string("unknown variant `Done`, ") + std::string(kTagList)},
      {"missing type", R"({"text":"a"})", std::nullopt, "missing field `type`"},
      {"type not a text", R"({"type":3,"text":"a"})", std::nullopt,
       std::string("invalid type: integer `3`, ") + std::string(kTagList)},
      {"duplicate type", R"({"type":"done","text":"a","type":"done"})", std::nullopt,
       "duplicate field `type`"},
      {"duplicate field", R"({"type":"tool_call","id":"a","name":"n","args":"{}","id":"b"})",
       std::nullopt, "duplicate field `id`"},
      {"missing ok", R"({"type":"tool_result","id":"a","name":"n","preview":""})", std::nullopt,
       "missing field `ok`"},
      {"ok as text", R"({"type":"tool_result","id":"a","name":"n","ok":"true","preview":""})",
       std::nullopt, "invalid type: string \"true\", expected a boolean in field `ok`"},
      {"text as number", R"({"type":"error","message":7})", std::nullopt,
       "invalid type: integer `7`, expected a string in field `message`"},
      {"largest count", R"({"type":"usage","input_tokens":4294967295,"output_tokens":0})",
       Step{Step::Usage{4294967295u, 0, 0}}},
      {"count above 32 bits", R"({"type":"usage","input_tokens":4294967296,"output_tokens":0})",
       std::nullopt, "invalid value: integer `4294967296`, expected u32 in field `input_tokens`"},
      {"negative count", R"({"type":"usage","input_tokens":1,"output_tokens":-1})", std::nullopt,
       "invalid value: integer `-1`, expected u32 in field `output_tokens`"},
      {"fractional count", R"({"type":"usage","input_tokens":3.0,"output_tokens":1})", std::nullopt,
       "invalid type: floating point `3.0`, expected u32 in field `input_tokens`"},
      {"positional tool call", R"(["tool_call","c1","read_meeting","{\"id\":\"m\"}"])",
       Step{Step::ToolCall{"c1", "read_meeting", R"({"id":"m"})"}}},
      {"positional done", R"(["done","x"])", Step{Step::Done{"x"}}},
      {"positional usage without cached tokens", R"(["usage",5,1])", Step{Step::Usage{5, 1, 0}}},
      {"short positional", R"(["tool_call","c1"])", std::nullopt,
       "invalid length 1, expected the `ToolCall` variant of `AgentStep` with 3 elements"},
      {"long positional", R"(["message","a","b"])", std::nullopt,
       "invalid length 2, expected the `Message` variant of `AgentStep` with 1 elements"},
      {"empty positional", "[]", std::nullopt,
       "invalid length 0, expected the tag of an `AgentStep` first"},
      {"unknown positional tag", R"(["Done","x"])", std::nullopt,
       std::string("unknown variant `Done`, ") + std::string(kTagList)},
      {"a text", R"("done")", std::nullopt,
       "invalid type: string \"done\", expected an `AgentStep` object tagged by \"type\""},
      {"null", "null", std::nullopt,
       "invalid type: null, expected an `AgentStep` object tagged by \"type\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Step::parse(c.text);
    if (c.want) {
      // An ASSERT leaves the whole test, so rows after a wrong outcome do not run. It also keeps
      // the next line from reading a value that is not there.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << got->serialize();
      EXPECT_EQ(got.error().message(), c.error);
    }
    // A parsed value reads the same, except for what only text can hold (a repeated member).
    auto value = vellumio::json::parse(c.text);
    // A text that json::parse refuses is checked through Step::parse alone, so such a row says
    // nothing about from_json.
    if (value) {
      auto from_value = Step::from_json(*value);
      EXPECT_EQ(from_value.has_value(), got.has_value());
      // A mismatch above does not end the test, so both sides are tested again before either is
      // read.
      if (from_value && got) {
        EXPECT_EQ(*from_value, *got);
      }
      if (!from_value && !got) {
        EXPECT_EQ(from_value.error().message(), got.error().message());
      }
    }
  }
}

// The text stops where a value should begin. The wording is left open here; the error just has to
// carry some message.
TEST(AgentStepReader, BrokenTextIsAnError) {
  auto got = Step::parse(R"({"type":"done","text":)");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().message().empty());
}

// The order is part of the format. A plain nlohmann::json object sorts its keys and would put text
// before type, so the writer has to keep the order itself.
TEST(AgentStepWriter, TypeFirstFieldsInOrder) {
  const std::pair<Step, std::string> cases[] = {
      {Step{Step::Thinking{"hm"}}, R"({"type":"thinking","text":"hm"})"},
      {Step{Step::ToolCall{"c1", "search_meetings", R"({"query":"budget","limit":5})"}},
       R"({"type":"tool_call","id":"c1","name":"search_meetings","args":"{\"query\":\"budget\",\"limit\":5}"})"},
      {Step{Step::ToolResult{"c1", "search_meetings", false, "line\n\"q\" é"}},
       R"({"type":"tool_result","id":"c1","name":"search_meetings","ok":false,"preview":"line\n\"q\" é"})"},
      {Step{Step::Message{"interim"}}, R"({"type":"message","text":"interim"})"},
      {Step{Step::Done{"final"}}, R"({"type":"done","text":"final"})"},
      {Step{Step::Error{"boom"}}, R"({"type":"error","message":"boom"})"},
      {Step{Step::Usage{10, 2, 7}},
       R"({"type":"usage","input_tokens":10,"output_tokens":2,"cached_tokens":7})"},
  };
  for (const auto& [step, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(step.serialize(), text);
    // Every value comes back equal from its own text.
    auto back = Step::parse(step.serialize());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, step);
  }
}

// Reading and writing again is not lossless: mood is dropped on reading, and type moves from
// second place to first.
TEST(AgentStepWriter, ExtraMemberIsNotWrittenBack) {
  auto step = Step::parse(R"({"mood":"calm","type":"thinking","text":"hm"})");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->serialize(), R"({"type":"thinking","text":"hm"})");
}

TEST(AgentStepWriter, ToolCallArgumentsKeepTheirText) {
  // The model's own spacing and key order survive: the arguments are a text, not an object.
  std::string args = R"({ "limit": 5, "query" : "q3 budget" })";
  Step step{Step::ToolCall{"c9", "search_meetings", args}};
  auto value = vellumio::json::parse(step.serialize());
  ASSERT_TRUE(value);
  // Arguments written as an object would already have lost their spacing and would fail here,
  // before the round trip is tried.
  ASSERT_TRUE((*value)["args"].is_string());
  auto back = Step::parse(step.serialize());
  ASSERT_TRUE(back);
  // Compared as text, down to the space before the colon. std::get throws if the step came back as
  // another kind, which fails the test as well.
  EXPECT_EQ(std::get<Step::ToolCall>(back->kind).args, args);
}

}  // namespace
}  // namespace vellumio::llm::agent
