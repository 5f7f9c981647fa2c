/*
 * Checks how a stored assistant line becomes the message given to the front end, and how agent
 * steps turn into JSON and back. A step has two forms with the same members: serialize() puts the
 * type first, while to_json() dumps with sorted keys. Reading the steps is all or nothing: one bad
 * step drops the whole list and logs the reason, while the other fields of the message survive.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "llm/agent/chat_message.h"
#include "util/json.h"
#include "util/log.h"
#include "vault/chat/chat.h"

namespace vellumio::llm::agent {
namespace {

using Step = AgentStep;

// The extras hold raw JSON text, which is why "agent" carries its own quotes and the steps go in
// unparsed. Passing nullopt leaves the key out altogether, which is a different input from the
// text "null".
vault::ChatMessage line(std::optional<std::string> steps) {
  vault::ChatMessage m{.id = "chat-1-0",
                       .role = "assistant",
                       .content = "answer",
                       .model = "m1",
                       .provider_id = "p",
                       .created_at = "2026-01-02T03:04:05.678Z"};
  m.extra.emplace_back("source", R"("agent")");
  if (steps) m.extra.emplace_back("steps", *steps);
  return m;
}

TEST(AgentChatMessage, StepsReadAsAWholeOrNotAtAll) {
  using Steps = std::optional<std::vector<Step>>;
  // An empty array reads as a present but empty list, while a refused list reads as nullopt.
  // Counts must be whole numbers in 32 bits: 4294967296 is 2^32, one past the largest, and 3.0 is
  // refused for being written as a fraction. A step may also come as an array with its type first.
  const std::tuple<const char*, std::optional<std::string>, Steps> cases[] = {
      {"cached tokens missing", R"([{"type":"usage","input_tokens":10,"output_tokens":2}])",
       std::vector<Step>{Step{Step::Usage{10, 2, 0}}}},
      {"unknown type anywhere",
       R"([{"type":"done","text":"a"},{"type":"Done","text":"b"},{"type":"done","text":"c"}])",
       std::nullopt},
      {"extra key ignored", R"([{"type":"message","text":"hi","extra":{"a":1}}])",
       std::vector<Step>{Step{Step::Message{"hi"}}}},
      {"empty array", "[]", std::vector<Step>{}},
      {"null", "null", std::nullopt},
      {"an object", R"({"type":"done","text":"a"})", std::nullopt},
      {"a text", R"("[]")", std::nullopt},
      {"tool result without ok",
       R"([{"type":"tool_call","id":"c","name":"n","args":"{}"},{"type":"tool_result","id":"c","name":"n","preview":"p"}])",
       std::nullopt},
      {"token count above 32 bits",
       R"([{"type":"usage","input_tokens":4294967296,"output_tokens":1}])", std::nullopt},
      {"negative token count", R"([{"type":"usage","input_tokens":1,"output_tokens":-1}])",
       std::nullopt},
      {"fractional token count", R"([{"type":"usage","input_tokens":3.0,"output_tokens":1}])",
       std::nullopt},
      {"duplicate type", R"([{"type":"done","text":"a","type":"done"}])", std::nullopt},
      {"positional done", R"([["done","x"]])", std::vector<Step>{Step{Step::Done{"x"}}}},
      {"element neither object nor array", R"([{"type":"done","text":"a"},5])", std::nullopt},
      {"no steps", std::nullopt, std::nullopt},
  };
  for (const auto& [name, steps, want] : cases) {
    SCOPED_TRACE(name);
    auto m = AgentChatMessage::from_stored(line(steps));
    EXPECT_EQ(m.steps, want);
    // The message itself always comes back.
    EXPECT_EQ(m.id, "chat-1-0");
    EXPECT_EQ(m.role, "assistant");
    EXPECT_EQ(m.content, "answer");
    EXPECT_EQ(m.model, "m1");
    EXPECT_EQ(m.created_at, "2026-01-02T03:04:05.678Z");
  }
}

TEST(AgentChatMessage, DroppedListIsLoggedAtDebug) {
  // The sink has to exist before from_stored runs, since the line is logged during that call.
  log::CaptureSink logs;
  auto m = AgentChatMessage::from_stored(line(R"([{"type":"Done","text":"b"}])"));
  EXPECT_FALSE(m.steps);
  EXPECT_TRUE(logs.contains(log::Level::debug,
                            "[agent-chats] dropped the steps of message "
                            "chat-1-0: step 0: unknown variant `Done`"));
}

TEST(AgentChatMessage, UserLineWithoutSteps) {
  // No model is set here, and the expected text shows that absent values are written as null
  // instead of being left out.
  vault::ChatMessage user{.id = "u1", .role = "user", .content = "hi", .created_at = "t"};
  auto m = AgentChatMessage::from_stored(user);
  EXPECT_FALSE(m.steps);
  EXPECT_EQ(
      m.serialize(),
      R"({"id":"u1","role":"user","content":"hi","model":null,"created_at":"t","steps":null})");
}

TEST(AgentChatMessage, FrontEndFormKeepsKeyOrderAndDirectSteps) {
  // The stored step has its keys sorted, with the type last; the output moves the type to the
  // front. The provider id and the "source" extra set by line() do not appear in it.
  auto m = AgentChatMessage::from_stored(
      line(R"([{"args":"{}","id":"c1","name":"read_meeting","type":"tool_call"}])"));
  EXPECT_EQ(m.serialize(),
            R"({"id":"chat-1-0","role":"assistant","content":"answer","model":"m1",)"
            R"("created_at":"2026-01-02T03:04:05.678Z","steps":[{"type":"tool_call","id":"c1",)"
            R"("name":"read_meeting","args":"{}"}]})");
}

TEST(AgentStepForms, DirectAndStoredCarryTheSameMembers) {
  Step call{Step::ToolCall{"c1", "search_meetings", R"({"query":"q3"})"}};
  std::string direct = call.serialize();
  std::string stored = vellumio::json::dump(call.to_json());
  EXPECT_TRUE(direct.starts_with(R"({"type":"tool_call")")) << direct;
  EXPECT_TRUE(stored.ends_with(R"("type":"tool_call"})")) << stored;
  // Comparing the parsed values takes key order out of the question, so this checks the members
  // alone.
  EXPECT_EQ(*vellumio::json::parse(direct), *vellumio::json::parse(stored));
  // Every kind: the stored form reads back to the same step.
  const Step all[] = {Step{Step::Thinking{"t"}},
                      call,
                      Step{Step::ToolResult{"c1", "n", true, "p"}},
                      Step{Step::Message{"m"}},
                      Step{Step::Done{"d"}},
                      Step{Step::Error{"e"}},
                      Step{Step::Usage{1, 2, 3}}};
  for (const auto& s : all) {
    SCOPED_TRACE(s.serialize());
    EXPECT_EQ(*vellumio::json::parse(s.serialize()), s.to_json());
    // Goes through the stored form, the one that from_stored has to read again later.
    auto back = Step::from_json(s.to_json());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  // Sorting puts cached_tokens first although it is the third member of Usage, so the 3 leads the
  // text.
  EXPECT_EQ(vellumio::json::dump(Step{Step::Usage{1, 2, 3}}.to_json()),
            R"({"cached_tokens":3,"input_tokens":1,"output_tokens":2,"type":"usage"})");
}

}  // namespace
}  // namespace vellumio::llm::agent
