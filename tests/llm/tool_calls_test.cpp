/*
 * Feeds small JSON bodies through the local `parse` helper into the readers for tool calls, reply
 * messages and token counts, and compares what comes back. Where a capturing log sink is
 * installed, it shows which inputs were reported. The two kinds of bad input differ: a malformed
 * entry inside a tool-call list is dropped with a logged line while its neighbours survive,
 * whereas a message field of the wrong type just counts as absent.
 */
#include "llm/tool_calls.h"

#include <gtest/gtest.h>

#include "util/json.h"
#include "util/log.h"

namespace vellumio::llm {
namespace {

using nlohmann::json;

// Dereferences the parse result without a check, so the text has to be valid JSON. The full
// qualification is needed because plain `json` names the nlohmann type here.
json parse(std::string_view text) { return *vellumio::json::parse(text); }

TEST(ToolCalls, Entries) {
  log::CaptureSink logs;
  auto calls = parse_tool_calls(parse(R"([
    {"function":{"name":"search","arguments":"{\"q\":1}"}},
    {"id":"x","function":{"name":"bad","arguments":{"q":1}}},
    {"id":"  ","type":"custom","function":{"name":"open"}},
    {"id":" keep ","type":null,"function":{"name":"typed_null"}},
    {"id":"y"},
    {"id":"z","function":{"arguments":"{}"}},
    {"id":" spaced ","function":{"name":"ok","arguments":""},"extra":1},
    "not an object"
  ])"));
  // A missing or blank id becomes `call_` plus the entry's position in the input, dropped ones
  // included: `open` is third in the array and gets call_2, though it is the second one kept.
  // Other ids keep their spaces.
  std::vector<ToolCall> want = {
      {"call_0", "function", {"search", "{\"q\":1}"}},
      {"call_2", "custom", {"open", ""}},
      {" spaced ", "function", {"ok", ""}},
  };
  EXPECT_EQ(calls, want);
  // Five of the eight entries go: object arguments, null type, no function, no name, and the bare
  // string.
  EXPECT_EQ(logs.count("[llm] Dropping malformed tool_call entry: "), 5u);
  EXPECT_TRUE(logs.contains("Dropping malformed tool_call entry: missing field `function`"));
  EXPECT_TRUE(logs.contains("Dropping malformed tool_call entry: missing field `name`"));
  EXPECT_TRUE(logs.contains("invalid type for `arguments`"));
  EXPECT_TRUE(logs.contains("invalid type for `type`"));
}

TEST(ToolCalls, ReplyMessage) {
  struct Case {
    std::string message;
    std::optional<std::string> content, reasoning;
    size_t calls;
  };
  log::CaptureSink logs;
  // A `reasoning` key that is present, even as null, stops the fallback to `reasoning_content`:
  // the second message yields no reasoning, the third yields "rc".
  for (const auto& c : std::vector<Case>{
           {R"({"content":"hi","reasoning":"r"})", "hi", "r", 0},
           {R"({"content":"","reasoning":null,"reasoning_content":"rc"})", std::nullopt,
            std::nullopt, 0},
           {R"({"content":null,"reasoning_content":"rc"})", std::nullopt, "rc", 0},
           {R"({"content":5,"reasoning":""})", std::nullopt, std::nullopt, 0},
           {R"({"tool_calls":null})", std::nullopt, std::nullopt, 0},
           {R"({"tool_calls":"x"})", std::nullopt, std::nullopt, 0},
           {R"({"tool_calls":[{"function":{"name":"a"}}]})", std::nullopt, std::nullopt, 1},
           {R"("just text")", std::nullopt, std::nullopt, 0},
       }) {
    auto r = parse_agent_reply_message(parse(c.message));
    EXPECT_EQ(r.content, c.content) << c.message;
    EXPECT_EQ(r.reasoning, c.reasoning) << c.message;
    EXPECT_EQ(r.tool_calls.size(), c.calls) << c.message;
  }
  EXPECT_FALSE(logs.contains("Dropping"));
}

TEST(TokenUsageTest, Shapes) {
  struct Case {
    std::string body;
    std::optional<TokenUsage> usage;
  };
  // Cached tokens are cut to the input count, so 9 becomes 7. Where both naming styles appear the
  // larger number wins: 3 and 12 give 12, 9 and 1 give 9, 2 and 5 give 5.
  for (
      const auto& c : std::vector<Case>{
          {R"({"token_usage":{"input":7,"output":3,"cached":9}})", TokenUsage{7, 3, 7}},
          {R"({"token_usage":{"input":0,"output":0},"usage":{"prompt_tokens":4,"completion_tokens":2}})",
           TokenUsage{4, 2, 0}},
          {R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"prompt_tokens_details":{"cached_tokens":20}}})",
           TokenUsage{10, 5, 10}},
          {R"({"usage":{"input_tokens":12,"output_tokens":6,"cache_read_input_tokens":4}})",
           TokenUsage{12, 6, 4}},
          {R"({"usage":{"prompt_tokens":3,"input_tokens":12,"completion_tokens":9,"output_tokens":1,"prompt_tokens_details":{"cached_tokens":2},"cache_read_input_tokens":5}})",
           TokenUsage{12, 9, 5}},
          {R"({"usage":{"prompt_tokens_details":{"cached_tokens":20}}})", std::nullopt},
          {R"({"usage":{"prompt_tokens":-1,"completion_tokens":2.5}})", std::nullopt},
          {R"({"usage":"none"})", std::nullopt},
          {R"([1])", std::nullopt},
      }) {
    EXPECT_EQ(parse_token_usage(parse(c.body)), c.usage) << c.body;
  }
}

TEST(TokenUsageTest, MissingUsageWarning) {
  log::CaptureSink logs;
  // The keys come out sorted, not in the body's order; a body that is no object gives two empty
  // lists.
  warn_missing_usage("openai", parse(R"({"id":"x","choices":[],"usage":{"total":1,"extra":0}})"));
  warn_missing_usage("managed proxy", parse(R"("text")"));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[llm] openai reported no token usage; response keys [\"choices\", "
                            "\"id\", \"usage\"], usage keys [\"extra\", \"total\"]"));
  EXPECT_TRUE(logs.contains(
      "[llm] managed proxy reported no token usage; response keys [], usage keys []"));
}

}  // namespace
}  // namespace vellumio::llm
