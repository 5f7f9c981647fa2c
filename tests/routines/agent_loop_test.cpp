// The agent loop as a routine run drives it: the real provider client against a loopback
// chat-completions stand-in scripted turn by turn, the routine approval gate on a real meetings
// database, and a recording tool runner in place of the tool executor.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "db/meeting_database.h"
#include "llm/agent/guards.h"
#include "llm/agent/loop.h"
#include "llm/tool_budget.h"
#include "routines/claim.h"
#include "routines/tool_gate.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/events.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
using llm::agent::AgentStep;
using llm::agent::AgentToolOutcome;
using nlohmann::json;
using testing::HttpStandIn;
using testing::ScriptedResponse;

// arguments is the raw text sent by the model, not parsed JSON, so a script can hold blank,
// malformed or cut-off arguments.
struct Call {
  std::string id;
  std::string name;
  std::string arguments;
};

// One chat-completions answer: the assistant's content (none: null), its tool calls, and the
// usage when given.
std::string reply(std::optional<std::string> content, std::vector<Call> calls = {},
                  std::optional<std::array<int, 3>> usage = std::nullopt) {
  // No content is sent as an explicit null, which differs on the wire from an empty string. The
  // scripts use both.
  json message{{"role", "assistant"}, {"content", content ? json(*content) : json(nullptr)}};
  if (!calls.empty()) {
    json list = json::array();
    for (const Call& c : calls)
      list.push_back({{"id", c.id},
                      {"type", "function"},
                      {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
    // The key is left out altogether when there are no calls, rather than sent as an empty list.
    message["tool_calls"] = list;
  }
  // The inner json{} makes an object from the key and value, and json::array keeps the level
  // around it a list.
  json body{{"choices", json::array({json{{"message", message}}})}};
  // The order is prompt, completion, cached: {12, 3, 2} comes back as the step Usage{12, 3, 2}.
  if (usage)
    body["usage"] = {{"prompt_tokens", (*usage)[0]},
                     {"completion_tokens", (*usage)[1]},
                     {"prompt_tokens_details", {{"cached_tokens", (*usage)[2]}}}};
  return body.dump();
}
ScriptedResponse ok(std::string body) { return ScriptedResponse::json(200, std::move(body)); }
// The body is plain text, not JSON. The client does not retry a 400, so one scripted response is
// enough for one failed turn.
ScriptedResponse bad_request() { return ScriptedResponse::json(400, "bad model"); }
// The client's message for bad_request(): the status code with its reason phrase, then the
// response body.
const std::string kBadRequestError = "API request failed with status 400 Bad Request: bad model";

json tool_definition(std::string_view name) {
  return {
      {"type", "function"},
      {"function", {{"name", name}, {"description", ""}, {"parameters", {{"type", "object"}}}}}};
}

// Expected steps go through the same serializer as the recorded ones, so the comparisons check the
// kind and fields of a step, not its JSON layout.
std::string step_text(const AgentStep::Kind& kind) { return AgentStep{kind}.serialize(); }

// What one scripted run gives and what the test then looks at.
struct Outcome {
  Result<std::string> result = std::string();
  std::vector<std::string> steps;                 // serialized
  // Holds the calls that reached the runner. Denied, cancelled and malformed calls show up in
  // steps but not here.
  std::vector<std::pair<std::string, json>> ran;  // tool runner calls
  std::vector<json> requests;                     // request bodies sent to the model
};

// Joins a real database, approval gate and provider client to a scripted server. A test may call
// run() several times, since each Outcome reports the requests of its own run.
class RoutineAgentLoopTest : public ::testing::Test {
 protected:
  RoutineAgentLoopTest()
      : db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return root_.path(); })) {
    llm_.provider.id = "custom";
    llm_.provider.label = "Custom";
    llm_.provider.base_url = server_.url("/v1");
    llm_.api_key = "k";
    llm_.model = "m";
    // The gate records a parked call on a run row, so a run is claimed before any test can start
    // the loop.
    auto claim = claim_run(db_, "daily", "manual", std::nullopt);
    run_id_ = claim->value().run_id;
    // A transient failure would wait for real otherwise.
    turns_ = llm::agent::ProviderTurnSource(llm::AgentTurnEnv{
        .sleep = [](std::chrono::milliseconds, std::stop_token) { return true; }});
  }

  // The server gives out the script in order, one response per request, so a script needs an entry
  // for every turn and for a forced summary. park_seq tells the gate how often the run has parked
  // before. Without a tool, each call succeeds with "result of <name>".
  Outcome run(std::vector<ScriptedResponse> script, llm::agent::AgentLoopOptions options = {},
              uint32_t park_seq = 0,
              std::function<AgentToolOutcome(std::string_view, const json&)> tool = nullptr) {
    for (auto& r : script) server_.push(std::move(r));
    Outcome out;
    // The gate and the loop must hold the same flag. It is created before the gate takes its copy;
    // one made later would be unknown to the gate.
    if (!options.stop_flag) options.stop_flag = std::make_shared<std::atomic<bool>>(false);
    RoutineToolGate gate(run_id_, "Daily brief", db_, *events_, park_seq, options.stop_flag);
    // The call is recorded before the tool runs, with the name and arguments as the loop passes
    // them on, after any repair.
    auto runner = [&](std::string_view name, const json& args) {
      out.ran.emplace_back(std::string(name), args);
      return tool ? tool(name, args) : AgentToolOutcome{true, "result of " + std::string(name)};
    };
    auto sink = [&](AgentStep step) { out.steps.push_back(step.serialize()); };
    // The server keeps the requests of earlier runs as well, so this index marks where the new
    // ones start.
    const size_t before = server_.request_count();
    // The empty string becomes the system message and "Do the brief." the user message. options
    // can be moved here because the gate already has its copy of the stop flag.
    out.result = llm::agent::run_agent_loop(sink, gate, runner, llm_, "", {}, "Do the brief.",
                                            tools_, approval_, std::move(options), &turns_);
    auto requests = server_.requests();
    for (size_t i = before; i < requests.size(); ++i)
      out.requests.push_back(json::parse(requests[i].body));
    return out;
  }

  // The dereference unwraps the Result of the read; the optional that is left is empty when the
  // run has no row.
  std::optional<RoutineRun> row() { return *read_routine_run(db_, run_id_); }

  // Must stay declared above db_: members are built in declaration order, and the database is
  // opened in this folder.
  testing::TempDir root_;
  db::MeetingDatabase db_;
  HttpStandIn server_;
  // Held by pointer so that a test can put an empty recorder in its place between runs. run()
  // passes the current one to the gate.
  std::unique_ptr<RecordingEventSink> events_ = std::make_unique<RecordingEventSink>();
  llm::agent::ChatLlm llm_;
  llm::agent::ProviderTurnSource turns_;
  std::string run_id_;
  std::vector<json> tools_ = {tool_definition("list_meetings"), tool_definition("read_meeting"),
                              tool_definition("GMAIL_SEND_EMAIL")};
  // Calls to these names go to the approval gate first; the other tools run without asking.
  std::set<std::string> approval_ = {"GMAIL_SEND_EMAIL"};
};

// The last message of a request body.
json last_message(const json& request) { return request["messages"].back(); }

// Each case scripts the model's answers, may adjust the options or the tool, and checks the
// outcome. Checks that call row() or read events_ see the case just run, because the loop at the
// end renews run_id_ and events_ before each one.
TEST_F(RoutineAgentLoopTest, ScriptedRuns) {
  // Valid JSON up to the point where it breaks off, as when a reply hits its length limit. The
  // loop treats this differently from text that is simply malformed, such as {x}.
  const std::string cut = R"({"meeting_id":)";
  const std::string big(100'000, 'x');
  auto many_turns = [&] {
    // The ids run from c0 to c19 and the arguments from "0" to "19", so no turn repeats an earlier
    // call and the turn limit is what ends the run.
    std::vector<ScriptedResponse> s;
    for (int i = 0; i < 20; ++i)
      s.push_back(ok(reply(std::nullopt, {{"c" + std::to_string(i), "read_meeting",
                                           R"({"meeting_id":")" + std::to_string(i) + "\"}"}})));
    s.push_back(bad_request());  // the forced summary fails
    return s;
  };
  auto tool_turn_then_400 = [&](std::optional<std::string> text) {
    return std::vector<ScriptedResponse>{ok(reply(text, {{"c1", "list_meetings", "{}"}})),
                                         bad_request()};
  };
  // A null options keeps the loop's defaults, and a null tool keeps the default result of run().
  struct Case {
    const char* name;
    std::vector<ScriptedResponse> script;
    std::function<void(llm::agent::AgentLoopOptions&)> options;
    uint32_t park_seq = 0;
    std::function<AgentToolOutcome(std::string_view, const json&)> tool;
    std::function<void(const Outcome&)> check;
  };
  using S = AgentStep;
  const std::vector<Case> cases = {
      {"a repaired name with blank arguments, then the answer",
       {ok(reply("", {{"c1", "list-meetings", ""}}, std::array{12, 3, 2})), ok(reply("Done."))},
       nullptr,
       0,
       nullptr,
       [](const Outcome& o) {
         EXPECT_EQ(o.result, std::string("Done."));
         // The model's "list-meetings" is reported under the offered name "list_meetings", while
         // its blank arguments are shown as sent. The second reply has no usage and so adds no
         // Usage step.
         EXPECT_EQ(
             o.steps,
             (std::vector<std::string>{
                 step_text(S::Usage{12, 3, 2}), step_text(S::ToolCall{"c1", "list_meetings", ""}),
                 step_text(S::ToolResult{"c1", "list_meetings", true, "result of list_meetings"}),
                 step_text(S::Done{"Done."})}));
         ASSERT_EQ(o.ran.size(), 1u);
         // Blank arguments reach the runner as an empty object, not as a parse error.
         EXPECT_EQ(o.ran[0], (std::pair<std::string, json>{"list_meetings", json::object()}));
         ASSERT_EQ(o.requests.size(), 2u);
         // The conversation starts with an empty system message, then the user message; the
         // tool names are offered as given.
         EXPECT_EQ(o.requests[0]["messages"],
                   json::parse(R"([{"role":"system","content":""},)"
                               R"({"role":"user","content":"Do the brief."}])"));
         EXPECT_EQ(o.requests[0]["tools"].size(), 3u);
         EXPECT_EQ(last_message(o.requests[1]), json({{"role", "tool"},
                                                      {"tool_call_id", "c1"},
                                                      {"content", "result of list_meetings"}}));
       }},
      {"a blank reply twice: one nudge, then the forced summary",
       {ok(reply("  ")), ok(reply(std::nullopt)), ok(reply("Summary."))},
       nullptr,
       0,
       nullptr,
       [](const Outcome& o) {
         // Whitespace and null both count as blank. The first blank reply is answered with a
         // nudge, the second with the summary request, and neither leaves a step.
         EXPECT_EQ(o.result, std::string("Summary."));
         EXPECT_EQ(o.steps, std::vector<std::string>{step_text(S::Done{"Summary."})});
         ASSERT_EQ(o.requests.size(), 3u);
         // Index 2 follows the system and user messages. The blank reply is kept in the
         // conversation as "(empty)", with the nudge after it.
         EXPECT_EQ(o.requests[1]["messages"][2],
                   json({{"role", "assistant"}, {"content", "(empty)"}}));
         EXPECT_EQ(last_message(o.requests[1])["content"], llm::agent::kEmptyReplyNudge);
         EXPECT_EQ(last_message(o.requests[2])["content"], llm::agent::kForcedSummaryRequest);
         EXPECT_FALSE(o.requests[2].contains("tools"));  // the summary is offered no tools
       }},
      {"a blank reply on the last allowed turn: the summary at once",
       {ok(reply("")), ok(reply("<think>hmm</think>Sum."))},
       [](auto& opt) { opt.max_iterations = 1; },
       0,
       nullptr,
       [](const Outcome& o) {
         // With one turn allowed there is none left to answer a nudge, so the summary is requested
         // directly. That request does not count towards the limit, and the think block is removed
         // from its answer.
         EXPECT_EQ(o.result, std::string("Sum."));
         EXPECT_EQ(o.steps, std::vector<std::string>{step_text(S::Done{"Sum."})});
         ASSERT_EQ(o.requests.size(), 2u);
         EXPECT_EQ(o.requests[1]["messages"].size(), 4u);  // system, user, (empty), summary
         EXPECT_EQ(last_message(o.requests[1])["content"], llm::agent::kForcedSummaryRequest);
       }},
      {"all calls cut off: two silent re-rolls, the third kept",
       {ok(reply(std::nullopt, {{"a", "read_meeting", cut}, {"b", "read_meeting", cut}},
                 std::array{1, 1, 0})),
        ok(reply(std::nullopt, {{"a", "read_meeting", cut}, {"b", "read_meeting", cut}})),
        ok(reply(std::nullopt, {{"a", "read_meeting", cut}, {"b", "read_meeting", cut}})),
        ok(reply("Final."))},
       nullptr,
       0,
       nullptr,
       [&](const Outcome& o) {
         EXPECT_EQ(o.result, std::string("Final."));
         const std::string cut_text(llm::agent::kCutOffArguments);
         EXPECT_EQ(o.steps,
                   (std::vector<std::string>{
                       step_text(S::Usage{1, 1, 0}),  // a re-rolled turn reports only its usage
                       step_text(S::ToolCall{"a", "read_meeting", cut}),
                       step_text(S::ToolResult{"a", "read_meeting", false, cut_text}),
                       step_text(S::ToolCall{"b", "read_meeting", cut}),
                       step_text(S::ToolResult{"b", "read_meeting", false, cut_text}),
                       step_text(S::Done{"Final."})}));
         // Cut-off arguments do not reach the runner, not even in the reply that is kept; each
         // call is answered with the cut-off text instead.
         EXPECT_TRUE(o.ran.empty());
         ASSERT_EQ(o.requests.size(), 4u);
         // Equal message lists show that the first two replies were dropped and the same question
         // asked again.
         EXPECT_EQ(o.requests[0]["messages"], o.requests[1]["messages"]);
         EXPECT_EQ(o.requests[1]["messages"], o.requests[2]["messages"]);
         // Streak 1 does not end the tool phase: the fourth turn still offers the tools.
         EXPECT_TRUE(o.requests[3].contains("tools"));
         EXPECT_EQ(last_message(o.requests[3])["content"], cut_text);
       }},
      {"three kept turns with a malformed call: the forced summary",
       {ok(reply(std::nullopt, {{"a1", "read_meeting", "{x}"}, {"b1", "list_meetings", "{}"}})),
        ok(reply(std::nullopt, {{"a2", "read_meeting", "{x}"}, {"b2", "list_meetings", "{}"}})),
        ok(reply(std::nullopt, {{"a3", "read_meeting", "{x}"}, {"b3", "list_meetings", "{}"}})),
        ok(reply("Wrapped up."))},
       nullptr,
       0,
       [](std::string_view, const json&) {
         return AgentToolOutcome{true, "turn"};
       },
       [](const Outcome& o) {
         // In each turn one call is malformed and the other runs, so the turn is kept rather than
         // re-rolled. Three such turns in a row end the tool phase, and the fourth request asks
         // for the summary without tools.
         EXPECT_EQ(o.result, std::string("Wrapped up."));
         ASSERT_EQ(o.requests.size(), 4u);
         EXPECT_FALSE(o.requests[3].contains("tools"));
         EXPECT_EQ(last_message(o.requests[3])["content"], llm::agent::kForcedSummaryRequest);
         // Index 3 is the answer to a1, after system, user and assistant. A result of 0 from rfind
         // with position 0 means the text starts with this prefix.
         EXPECT_EQ(o.requests[1]["messages"][3]["content"].get<std::string>().rfind(
                       "Error: Invalid JSON arguments. ", 0),
                   0u);
       }},
      {"two approval calls with text: one park, then Done with the text",
       {ok(reply("Sending now.", {{"w1", "GMAIL_SEND_EMAIL", R"({"to": "a@b.c"})"},
                                  {"w2", "GMAIL_SEND_EMAIL", R"({"to":"d@e.f"})"}}))},
       nullptr,
       0,
       nullptr,
       [&](const Outcome& o) {
         EXPECT_EQ(o.result, std::string("Sending now."));
         // The first call parks the run, so the second is cancelled without being put to the user.
         // "Denied by user." is what the step reports for a parked call, although nobody has
         // decided yet. Since the reply had text, the run ends in Done with it.
         EXPECT_EQ(o.steps,
                   (std::vector<std::string>{
                       step_text(S::Message{"Sending now."}),
                       step_text(S::ToolCall{"w1", "GMAIL_SEND_EMAIL", R"({"to": "a@b.c"})"}),
                       step_text(S::ToolResult{"w1", "GMAIL_SEND_EMAIL", false, "Denied by user."}),
                       step_text(S::ToolCall{"w2", "GMAIL_SEND_EMAIL", R"({"to":"d@e.f"})"}),
                       step_text(S::ToolResult{"w2", "GMAIL_SEND_EMAIL", false,
                                               std::string(llm::agent::kCancelledResult)}),
                       step_text(S::Done{"Sending now."})}));
         EXPECT_TRUE(o.ran.empty());
         EXPECT_EQ(o.requests.size(), 1u);
         auto r = row();
         ASSERT_TRUE(r);
         EXPECT_EQ(r->state, RunState::kWaitingForUser);
         // The arguments are stored as a string exactly as the model wrote them; the space after
         // the colon would be lost if they were parsed and written again.
         EXPECT_EQ(r->pending_approval,
                   std::string(R"({"tool":"GMAIL_SEND_EMAIL","args":"{\"to\": \"a@b.c\"}"})"));
         EXPECT_TRUE(r->had_write_decision);
         // One event for two calls, as just the first of them parked the run.
         EXPECT_EQ(events_->events(),
                   (std::vector<RecordingEventSink::Event>{
                       {"routines://approval-needed",
                        R"({"run_id":")" + run_id_ +
                            R"(","tool":"GMAIL_SEND_EMAIL","routine_name":"Daily brief"})"}}));
       }},
      {"an approval call without text: the cancelled error",
       {ok(reply(std::nullopt, {{"w1", "GMAIL_SEND_EMAIL", "{}"}}))},
       nullptr,
       0,
       nullptr,
       [&](const Outcome& o) {
         // With no text to return, the run ends in an error. The row still waits for the user, so
         // this message marks a parked run and not a failed one.
         ASSERT_FALSE(o.result);
         EXPECT_EQ(o.result.error().message(), "__cancelled__");
         EXPECT_EQ(o.steps.back(), step_text(S::Error{"__cancelled__"}));
         EXPECT_EQ(row()->state, RunState::kWaitingForUser);
       }},
      {"parked five times already: no park, the call never runs, the run ends",
       {ok(reply("Trying again.",
                 {{"w1", "GMAIL_SEND_EMAIL", "{}"}, {"r1", "list_meetings", ""}}))},
       nullptr,
       5,
       nullptr,
       [&](const Outcome& o) {
         // Five earlier parks use up the allowance. The run ends with its own error even though
         // the reply had text, and the call that needs no approval is cancelled too.
         ASSERT_FALSE(o.result);
         EXPECT_EQ(o.result.error().message(), "routine asked for approval too many times");
         EXPECT_EQ(o.steps,
                   (std::vector<std::string>{
                       step_text(S::Message{"Trying again."}),
                       step_text(S::ToolCall{"w1", "GMAIL_SEND_EMAIL", "{}"}),
                       step_text(S::ToolResult{"w1", "GMAIL_SEND_EMAIL", false, "Denied by user."}),
                       step_text(S::ToolCall{"r1", "list_meetings", ""}),
                       step_text(S::ToolResult{"r1", "list_meetings", false,
                                               std::string(llm::agent::kCancelledResult)}),
                       step_text(S::Error{"routine asked for approval too many times"})}));
         EXPECT_TRUE(o.ran.empty());
         EXPECT_EQ(o.requests.size(), 1u);
         // The row keeps the state it had after claim_run(), with nothing pending and no event
         // sent.
         EXPECT_EQ(row()->state, RunState::kQueued);  // not parked
         EXPECT_EQ(row()->pending_approval, std::nullopt);
         EXPECT_TRUE(events_->events().empty());
       }},
      {"twenty tool turns and a failing summary without text", many_turns(), nullptr, 0,
       [](std::string_view, const json& args) {
         return AgentToolOutcome{true, "meeting " + args["meeting_id"].get<std::string>()};
       },
       [](const Outcome& o) {
         // The model gave no text in any turn, so there is nothing to fall back on when the
         // summary fails. The error names the turn limit, not the provider's 400.
         ASSERT_FALSE(o.result);
         EXPECT_EQ(o.result.error().message(),
                   "Agent stopped after 20 turns without a final answer.");
         EXPECT_EQ(o.steps.back(),
                   step_text(S::Error{"Agent stopped after 20 turns without a final answer."}));
         EXPECT_EQ(o.ran.size(), 20u);
         // Twenty tool turns plus the summary request, which is the last one, at index 20.
         ASSERT_EQ(o.requests.size(), 21u);
         EXPECT_FALSE(o.requests[20].contains("tools"));
       }},
      {"provider error on the first turn",
       {bad_request()},
       nullptr,
       0,
       nullptr,
       [&](const Outcome& o) {
         // Without any earlier text the provider's error becomes the result as it stands.
         ASSERT_FALSE(o.result);
         EXPECT_EQ(o.result.error().message(), kBadRequestError);
         EXPECT_EQ(o.steps, std::vector<std::string>{step_text(S::Error{kBadRequestError})});
       }},
      {"provider error after an assistant text", tool_turn_then_400("Looking it up."), nullptr, 0,
       nullptr,
       [&](const Outcome& o) {
         // Text from an earlier turn turns the same failure into a success: the answer is that
         // text with a note about the error, and the run ends in Done.
         const std::string answer =
             "Looking it up.\n\n[Note: the run ended early due to a "
             "provider error: " +
             kBadRequestError + "]";
         EXPECT_EQ(o.result, answer);
         EXPECT_EQ(o.steps.back(), step_text(S::Done{answer}));
       }},
      {"a 100,000-character result is cut to the per-result cap",
       {ok(reply(std::nullopt, {{"c1", "read_meeting", R"({"meeting_id":"m"})"}})),
        ok(reply("ok"))},
       [](auto& opt) { opt.turn_budget_chars = 30'000; },
       0,
       [&](std::string_view, const json&) {
         return AgentToolOutcome{true, big};
       },
       [&](const Outcome& o) {
         // Two cuts apply in order: 100,000 characters to the per-result cap of 40,000, then to
         // the turn budget of 30,000. The preview in the step is taken between them, while the
         // model gets the text after both.
         std::vector<std::string> expected = {*llm::truncate_tool_result(big, 40'000)};
         const std::string preview = llm::agent::tool_result_preview(expected[0]);
         llm::apply_turn_budget(expected, 30'000);
         // Index 1, because steps[0] is the ToolCall; the scripted reply carries no usage.
         EXPECT_EQ(o.steps[1], step_text(S::ToolResult{"c1", "read_meeting", true, preview}));
         ASSERT_EQ(o.requests.size(), 2u);
         EXPECT_EQ(last_message(o.requests[1])["content"], expected[0]);
         EXPECT_LE(llm::char_size(expected[0]), 30'000u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh run row and event record for every case.
    run_id_ = claim_run(db_, std::string("r-") + c.name, "manual", std::nullopt)->value().run_id;
    events_ = std::make_unique<RecordingEventSink>();
    llm::agent::AgentLoopOptions options;
    if (c.options) c.options(options);
    // The table is const and run() moves the responses out of its script, so it is given a copy.
    std::vector<ScriptedResponse> script = c.script;
    Outcome o = run(std::move(script), std::move(options), c.park_seq, c.tool);
    // A failed ASSERT inside a check leaves just that lambda; the checks below and the remaining
    // cases still run.
    c.check(o);
    // Exactly one Done or Error, and it comes last.
    int ends = 0;
    // Relies on the serializer writing "type" as the first key. Each match adds 1.
    for (const auto& s : o.steps)
      ends += s.starts_with(R"({"type":"done")") || s.starts_with(R"({"type":"error")");
    EXPECT_EQ(ends, 1);
    // Has to stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(o.steps.empty());
    EXPECT_TRUE(o.steps.back().starts_with(R"({"type":"done")") ||
                o.steps.back().starts_with(R"({"type":"error")"));
  }
}

// The conversation snapshot holds the conversation after every turn with tool calls, and the
// images the tools queued are shown to the model once, those without data left out.
TEST_F(RoutineAgentLoopTest, SnapshotAndImages) {
  llm::agent::AgentLoopOptions options;
  // run() takes the options by value, but the copies share these objects, so the test can inspect
  // both after the run.
  options.conversation_snapshot = std::make_shared<llm::agent::SharedConversation>();
  options.image_queue = std::make_shared<llm::agent::AgentImageList>();
  auto queue = options.image_queue;
  auto tool = [&](std::string_view, const json&) {
    // The loop uses the same queue, so the tool takes its mutex before adding to it.
    std::lock_guard lock(queue->m);
    queue->parts.push_back({{"data", "AAA"}, {"mimeType", "image/jpeg"}, {"filename", "a.jpg"}});
    queue->parts.push_back({{"data", ""}});
    queue->parts.push_back("not an object");
    queue->parts.push_back({{"data", "BBB"}});
    return AgentToolOutcome{true, "shown"};
  };
  auto o = run({ok(reply(std::nullopt, {{"c1", "list_meetings", "{}"}})), ok(reply("Seen."))},
               options, 0, tool);
  EXPECT_EQ(o.result, std::string("Seen."));
  ASSERT_EQ(o.requests.size(), 2u);
  // Two of the four queued parts survive, in their order. The one without a type is sent as
  // image/png, and having no file name it gets no text line before it.
  EXPECT_EQ(last_message(o.requests[1]), json::parse(R"({"role":"user","content":[
              {"type":"text","text":"Images you requested, in the order you named them:"},
              {"type":"text","text":"a.jpg"},
              {"type":"image_url","image_url":{"url":"data:image/jpeg;base64,AAA"}},
              {"type":"image_url","image_url":{"url":"data:image/png;base64,BBB"}}]})"));
  {
    std::lock_guard lock(options.conversation_snapshot->m);
    // system, user, assistant with the call, tool result: taken before the image message.
    ASSERT_EQ(options.conversation_snapshot->messages.size(), 4u);
    EXPECT_EQ(options.conversation_snapshot->messages[3]["role"], "tool");
  }
  // The queue is drained once its images are in the conversation; parts left behind would be shown
  // again in a later turn.
  EXPECT_TRUE(queue->parts.empty());

  // Items without data add no message at all.
  auto only_empty = [&](std::string_view, const json&) {
    std::lock_guard lock(queue->m);
    queue->parts.push_back({{"mimeType", "image/png"}});
    return AgentToolOutcome{true, "nothing"};
  };
  llm::agent::AgentLoopOptions again;
  // The drained queue is used again, so an image left over from the first run would turn up in
  // this one.
  again.image_queue = queue;
  o = run({ok(reply(std::nullopt, {{"c1", "list_meetings", "{}"}})), ok(reply("None."))}, again, 0,
          only_empty);
  // The tool result is still the last message: not even the introductory text is added when no
  // part has data.
  EXPECT_EQ(last_message(o.requests[1])["role"], "tool");
}

// A resumed run starts from the stored conversation as it is.
TEST_F(RoutineAgentLoopTest, ResumedRunStartsFromTheStoredConversation) {
  llm::agent::AgentLoopOptions options;
  const std::vector<json> stored = {json{{"role", "system"}, {"content", ""}},
                                    json{{"role", "user"}, {"content", "Earlier."}},
                                    json{{"role", "user"}, {"content", "The user approved."}}};
  // These messages take the place of the usual system and user pair, so nothing is rebuilt from
  // the prompt.
  options.initial_messages = stored;
  options.session_id = "routine-1";
  auto o = run({ok(reply("Resumed."))}, options);
  EXPECT_EQ(o.result, std::string("Resumed."));
  ASSERT_EQ(o.requests.size(), 1u);
  // The whole list has to match, which shows that the "Do the brief." passed by run() is not added
  // and that the two user messages in a row are not merged.
  EXPECT_EQ(o.requests[0]["messages"], json(stored));
}

}  // namespace
}  // namespace vellumio::routines
