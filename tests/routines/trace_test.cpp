/*
 * Converts a run's list of steps to JSON text and back, and checks both directions. Reading
 * accepts two forms: records that wrap a step with its time, duration, tokens and access, and bare
 * agent steps without that data. It has no error result, so text in neither form simply yields an
 * empty list. Writing produces the record form, and its output is read back to show that nothing
 * is lost.
 */
#include "routines/trace.h"

#include <gtest/gtest.h>

namespace vellumio::routines {
namespace {

using llm::agent::AgentStep;

TEST(RunStepList, Forms) {
  const AgentStep done{AgentStep::Done{"ok"}};
  const AgentStep fetch{AgentStep::ToolCall{"c1", "GMAIL_FETCH_EMAILS", "{}"}};
  const AgentStep sent{AgentStep::ToolResult{"c2", "GMAIL_SEND_EMAIL", true, "sent"}};
  // The arguments say "add", yet a bare step of this tool is expected as a read, because classing
  // looks at the name and not at the arguments.
  const AgentStep memory{AgentStep::ToolCall{"c3", "memory", R"({"action":"add"})"}};
  const AgentStep note{AgentStep::ToolCall{"c4", "create_note", "{}"}};
  // Classed as a read when it comes as a bare step, unlike create_note.
  const AgentStep tick{AgentStep::ToolResult{"c5", "complete_action_item", true, "done"}};
  constexpr auto kRead = ToolAccess::kRead;
  constexpr auto kWrite = ToolAccess::kWrite;
  // In the long bare list the last element, ["done","ok"], is a step written as an array: its type
  // first, then its fields. The refused rows show how strict reading is: an unknown access word, a
  // repeated "step" key, a missing step or text, an object in place of the list, or anything but
  // white space after the closing bracket empties the result.
  const std::pair<const char*, std::vector<RunStep>> cases[] = {
      {"[]", {}},
      {" [ ] \n", {}},
      // The current form: unknown keys ignored, null as absent.
      {R"([{"at":1700000000,"ms":12,"tokens_in":null,"tokens_out":3,"access":"read",)"
       R"("step":{"type":"tool_call","id":"c1","name":"GMAIL_FETCH_EMAILS","args":"{}"},"x":1}])",
       {RunStep{1700000000, 12, std::nullopt, 3, kRead, fetch}}},
      {R"([{"step":{"type":"done","text":"ok"}}])", {RunStep{.step = done}}},
      // Bare agent steps from before step records: no times or tokens; tool steps classed by
      // their tool's name alone (memory without its arguments reads as a read).
      {R"([{"type":"tool_call","id":"c1","name":"GMAIL_FETCH_EMAILS","args":"{}"},)"
       R"({"type":"tool_result","id":"c2","name":"GMAIL_SEND_EMAIL","ok":true,"preview":"sent"},)"
       R"({"type":"tool_call","id":"c3","name":"memory","args":"{\"action\":\"add\"}"},)"
       R"({"type":"tool_call","id":"c4","name":"create_note","args":"{}"},)"
       R"({"type":"tool_result","id":"c5","name":"complete_action_item","ok":true,)"
       R"("preview":"done"},["done","ok"]])",
       {RunStep{.access = kRead, .step = fetch}, RunStep{.access = kWrite, .step = sent},
        RunStep{.access = kRead, .step = memory}, RunStep{.access = kWrite, .step = note},
        RunStep{.access = kRead, .step = tick}, RunStep{.step = done}}},
      // Neither form: empty.
      {R"([{"access":"admin","step":{"type":"done","text":"ok"}}])", {}},
      {R"([{"step":{"type":"done","text":"ok"},"step":{"type":"done","text":"ok"}}])", {}},
      {R"([{"at":1}])", {}},
      {R"([{"type":"done"}])", {}},
      {R"({"step":{"type":"done","text":"ok"}})", {}},
      {"", {}},
      {"not json", {}},
      {R"([{"step":{"type":"done","text":"ok"}}] trailing)", {}},
      {R"([{"type":"done","text":"ok"}] trailing)", {}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(RunStep::deserialize_list(text), want);
  }
}

TEST(RunStepList, WrittenForm) {
  EXPECT_EQ(run_steps_to_json({}), "[]");

  // The last step sets nothing but the step itself, which covers a record whose other fields are
  // all absent.
  const std::vector<RunStep> steps = {
      RunStep{1700000000, 250, std::nullopt, std::nullopt, ToolAccess::kWrite,
              AgentStep{AgentStep::ToolCall{"c1", "create_note", R"({"title":"x"})"}}},
      RunStep{1700000001, std::nullopt, 1200, 80, std::nullopt, AgentStep{AgentStep::Done{"fine"}}},
      RunStep{.step = AgentStep{AgentStep::Usage{10, 2, 0}}},
  };
  const std::string text = run_steps_to_json(steps);
  // Compared as text, so key order counts. An absent value is written as null, not left out, and a
  // tool's arguments stay a string with their quotes escaped.
  EXPECT_EQ(text,
            R"([{"at":1700000000,"ms":250,"tokens_in":null,"tokens_out":null,"access":"write",)"
            R"("step":{"type":"tool_call","id":"c1","name":"create_note",)"
            R"("args":"{\"title\":\"x\"}"}},)"
            R"({"at":1700000001,"ms":null,"tokens_in":1200,"tokens_out":80,"access":null,)"
            R"("step":{"type":"done","text":"fine"}},)"
            R"({"at":null,"ms":null,"tokens_in":null,"tokens_out":null,"access":null,)"
            R"("step":{"type":"usage","input_tokens":10,"output_tokens":2,"cached_tokens":0}}])");
  EXPECT_EQ(RunStep::deserialize_list(text), steps);
}

// A preview cut in the middle of a character keeps its step: the bad bytes become U+FFFD.
TEST(RunStepList, BrokenUtf8IsRepairedNotDropped) {
  // 0xC3 opens a two-byte UTF-8 character whose second byte is missing, so the preview is not
  // valid UTF-8.
  const std::vector<RunStep> steps = {
      RunStep{.access = ToolAccess::kRead,
              .step = AgentStep{AgentStep::ToolResult{"c1", "read_note", true, "caf\xC3"}}}};
  const std::string text = run_steps_to_json(steps);
  // EF BF BD is U+FFFD in UTF-8. The repair happens on writing, so the stored text is already
  // valid.
  EXPECT_NE(text.find("caf\xEF\xBF\xBD"), std::string::npos) << text;
  auto back = RunStep::deserialize_list(text);
  // Stops before back[0] is read if the step was lost.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(std::get<AgentStep::ToolResult>(back[0].step.kind).preview, "caf\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vellumio::routines
