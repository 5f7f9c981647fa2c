// The interactive agent run: the loop engine with the collecting step sink and the asking
// approval gate, driven by a scripted model (prepared replies or errors) and a recording tool
// runner. Approvals are answered, refused, cancelled or left to time out in virtual time.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "llm/agent/guards.h"
#include "llm/agent/interactive.h"
#include "llm/tool_budget.h"
#include "util/events.h"
#include "util/text.h"

namespace vellumio::llm::agent {
namespace {

using nlohmann::json;

// Replies in order; records what each call was sent.
class ScriptedTurns final : public AgentTurnSource {
 public:
  // The replies are copied into a deque, so taking them from the front leaves the const row they
  // came from as it was.
  explicit ScriptedTurns(std::vector<Result<AgentTurnReply>> replies)
      : replies_(replies.begin(), replies.end()) {}
  Result<AgentTurnReply> next_turn(const AgentTurnArgs& args) override {
    // Recorded before the check for an empty script, so a request beyond the prepared replies also
    // counts in sent and shows up in the size checks.
    sent.push_back(args);
    // A run that asks too often gets an ordinary error here, which the loop sees as a failed model
    // call.
    if (replies_.empty()) return fail("no more scripted replies");
    auto r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }
  std::vector<AgentTurnArgs> sent;

 private:
  std::deque<Result<AgentTurnReply>> replies_;
};

// args is raw text rather than json, so a row can hand the loop arguments that do not parse, such
// as {x}.
struct Call {
  std::string id, name, args;
};
// Content of nullopt and content of "" are different inputs here. The rows use both, since the
// loop has to treat either as blank.
Result<AgentTurnReply> reply(std::optional<std::string> content, std::vector<Call> calls = {},
                             std::optional<TokenUsage> usage = std::nullopt) {
  AgentTurnReply r;
  r.content = std::move(content);
  for (auto& c : calls) r.tool_calls.push_back(ToolCall{c.id, "function", {c.name, c.args}});
  r.usage = usage;
  return r;
}
// The rows expect this text unchanged in the error step and inside the note added to a partial
// answer.
Result<AgentTurnReply> provider_error() { return fail("API request failed with status 400"); }

json tool(std::string_view name) {
  return {{"type", "function"}, {"function", {{"name", name}, {"parameters", json::object()}}}};
}

// What one run gave.
struct Outcome {
  // A success with an empty text until run() overwrites it with what the loop returned.
  Result<std::string> result = std::string();
  std::vector<AgentStep> collected;
  std::vector<AgentStep> emitted;
  std::vector<json> permissions;
  // Calls that reached the tool runner, in order. Calls that were denied, unknown or malformed
  // must not appear here.
  std::vector<std::pair<std::string, json>> ran;
  std::vector<AgentTurnArgs> sent;
  // The "content" of the tool messages of the last request, in order.
  std::vector<std::string> last_tool_contents() const {
    // Needs at least one recorded request, because back() on an empty vector is undefined. Rows
    // that end with an error on the first call do not use it.
    std::vector<std::string> out;
    for (const auto& m : sent.back().messages)
      if (m["role"] == "tool") out.push_back(m["content"]);
    return out;
  }
  size_t count_in_last_request(std::string_view content) const {
    size_t n = 0;
    // The comparison yields 0 or 1, which is added to the count. It is a match of the whole text,
    // so a message that merely contains the content is not counted, and a null content never
    // matches.
    for (const auto& m : sent.back().messages) n += m["content"] == content;
    return n;
  }
};

// What the user does when asked: answer, refuse, cancel the run, or nothing (time-out).
enum class User { kApprove, kDeny, kCancel, kSilent };

// One scripted run. A null limits keeps the default limits and a null tool gives a generic
// success, so a row spells out only what it changes. check runs after the loop has ended and may
// also read the fixture.
struct Row {
  const char* name;
  std::vector<Result<AgentTurnReply>> replies;
  std::function<void(AgentLimits&)> limits;
  std::vector<User> user;  // one answer per permission request, in order
  std::function<AgentToolOutcome(std::string_view, const json&, AgentLimits&)> tool;
  std::function<void(const Outcome&)> check;
};

class InteractiveLoopTest : public ::testing::Test {
 protected:
  // Plays one row through the real loop and gathers what came out of it. The approval wait runs on
  // this same thread, inside the loop's call, so user actions happen at a fixed point and no row
  // has to sleep.
  Outcome run(const Row& row) {
    Outcome out;
    RecordingEventSink events;
    AgentLimits limits;
    // Set before the row's limits function runs, so that function can rely on both pointers being
    // there.
    limits.stop_flag = std::make_shared<std::atomic<bool>>(false);
    limits.image_queue = std::make_shared<AgentImageList>();
    if (row.limits) row.limits(limits);
    // Copied after the row has adjusted the limits. The copy holds the same shared pointers, so an
    // image that a tool pushes through tool_limits lands in the queue the loop reads.
    AgentLimits tool_limits = limits;  // the shared queue and flag
    InteractiveStepSink sink{events, "run-1", std::make_shared<StepCollector>()};
    size_t asked = 0;
    // Stands in the place where the gate would block. It acts as the user first and then reads the
    // channel, so an answer given here is already there when the receiver is polled.
    ApprovalWait wait = [&](OneShot<bool>::Receiver& answer, std::chrono::seconds limit) {
      EXPECT_EQ(limit, std::chrono::seconds(180));
      // Relies on the gate having emitted the permission request as its latest event before it
      // starts to wait. The request id is known only from that payload.
      const json request = json::parse(events.events().back().payload);
      const std::string id = request["request_id"];
      // A request beyond the row's list counts as silence, so an unexpected question ends in a
      // denial and not in an accidental approval.
      const User user = asked < row.user.size() ? row.user[asked] : User::kSilent;
      ++asked;
      if (user == User::kApprove || user == User::kDeny) {
        EXPECT_TRUE(approvals_.answer(id, user == User::kApprove));
      } else if (user == User::kCancel) {
        // Both steps happen before the wait returns: the gate receives a denial, and the loop then
        // finds the flag set. The flag is what makes this differ from a plain refusal, after which
        // the run goes on.
        limits.stop_flag->store(true);  // what cancelling the run does
        EXPECT_EQ(approvals_.deny_run("run-1"), 1u);
      }
      // The 180 seconds pass in no time: whatever arrived by now is the answer.
      auto got = answer.wait_for_or_close(std::chrono::seconds(0));
      // The id is kept so that the row can check, after the run, that the request has left the
      // registry.
      if (user == User::kSilent) {
        timed_out_ids_.push_back(id);
        EXPECT_TRUE(approvals_.contains(id));  // the gate removes it after this
      }
      return got;
    };
    // Notes the call before running it, so a call counts as run whatever its outcome. The name is
    // copied because a string_view does not own its text.
    AgentToolRunner runner = [&](std::string_view name, const json& args) {
      out.ran.emplace_back(std::string(name), args);
      return row.tool ? row.tool(name, args, tool_limits)
                      : AgentToolOutcome{true, "result of " + std::string(name)};
    };
    ScriptedTurns turns(row.replies);
    // The scripted turns, the wait and the registry are passed in explicitly, which is how the
    // loop comes to use this fixture's registry and the virtual wait.
    out.result = run_interactive_agent_loop(sink, AgentPermissionRequester{events, "run-1"}, runner,
                                            llm_, "System.", {}, "Hello.", tools_, limits, gated_,
                                            &turns, wait, &approvals_);
    out.collected = sink.collector->steps;
    out.sent = turns.sent;
    for (const auto& e : events.events()) {
      json payload = json::parse(e.payload);
      if (e.name == "agent://step") {
        EXPECT_EQ(payload["run_id"], "run-1");
        out.emitted.push_back(*AgentStep::from_json(payload["step"]));
        // As written: the run first, then the step in its direct form.
        EXPECT_EQ(e.payload, R"({"run_id":"run-1","step":)" + out.emitted.back().serialize() + "}");
      } else if (e.name == "agent://permission") {
        out.permissions.push_back(payload);
        // Checked on the raw text, because a parsed json object sorts its keys and would hide the
        // order in which they were written.
        EXPECT_TRUE(e.payload.starts_with(R"({"run_id":"run-1","request_id":")"));
      }
    }
    return out;
  }

  ChatLlm llm_{.provider = {}, .api_key = "k", .model = "m"};
  std::vector<json> tools_ = {tool("list_meetings"), tool("read_meeting"), tool("create_note"),
                              tool("connector_run")};
  // The names that may need an approval. For connector_run the decision also depends on the action
  // in its arguments, so being listed here does not mean that it asks every time.
  std::set<std::string> gated_ = {"create_note", "connector_run"};
  // Shared by all rows of the table, which also share the run id. A request left behind by an
  // earlier row would make deny_run count more than the one that the cancel case expects.
  AgentApprovalRegistry approvals_;
  std::vector<std::string> timed_out_ids_;
};

using S = AgentStep;
bool is_kind_done(const AgentStep& s) { return std::holds_alternative<S::Done>(s.kind); }

// Each row is a whole conversation: the replies fix what the model says, and check looks at the
// requests, steps and result that follow. After the row's own check, the loop at the end applies
// the rules that hold for every run.
TEST_F(InteractiveLoopTest, ScriptedRuns) {
  const std::string big(50'000, 'x');
  // Computed with the production function, so the expected text includes whatever that function
  // adds when it cuts.
  const std::string capped = *truncate_tool_result(big, 40'000);
  const std::string nudge(kEmptyReplyNudge), summary(kForcedSummaryRequest);
  const std::vector<Row> rows = {
      {"no turns at all: straight to the forced summary",
       {reply("Summary.")},
       [](AgentLimits& l) { l.max_iterations = 0; },
       {},
       nullptr,
       [&](const Outcome& o) {
         EXPECT_EQ(o.result, std::string("Summary."));
         ASSERT_EQ(o.sent.size(), 1u);
         // The summary request offers no tools, which leaves the model only a text answer.
         EXPECT_TRUE(o.sent[0].tools.empty());
         EXPECT_EQ(o.sent[0].messages.back()["content"], summary);
       }},
      {"a blank reply on the last turn gets no nudge",
       {reply(" "), reply("S.")},
       [](AgentLimits& l) { l.max_iterations = 1; },
       {},
       nullptr,
       [&](const Outcome& o) {
         // A nudge only makes sense if another turn can follow. With a limit of one turn the blank
         // reply leads straight to the summary request.
         EXPECT_EQ(o.count_in_last_request(nudge), 0u);
         EXPECT_EQ(o.sent.back().messages.back()["content"], summary);
       }},
      {"two blank replies: one nudge, then the summary; a blank reply is stored as (empty)",
       {reply(""), reply(std::nullopt), reply("S.")},
       nullptr,
       {},
       nullptr,
       [&](const Outcome& o) {
         ASSERT_EQ(o.sent.size(), 3u);
         EXPECT_EQ(o.count_in_last_request(nudge), 1u);
         // The empty string and the missing content are both stored this way, so the history holds
         // "(empty)", the nudge, "(empty)" and then the summary request.
         EXPECT_EQ(o.count_in_last_request("(empty)"), 2u);
         EXPECT_TRUE(o.sent[2].tools.empty());
       }},
      {"a reply with tool calls in between allows a new nudge",
       {reply(""), reply(std::nullopt, {{"c1", "list_meetings", "{}"}}), reply(""), reply(""),
        reply("S.")},
       nullptr,
       {},
       nullptr,
       [&](const Outcome& o) {
         // Traced: the first blank gets a nudge, the tool call makes a nudge available again, the
         // next blank gets the second one, and the blank right after it leads to the summary.
         EXPECT_EQ(o.count_in_last_request(nudge), 2u);
         EXPECT_EQ(o.sent.back().messages.back()["content"], summary);
       }},
      {"all-malformed replies re-rolled twice, the third committed with the error texts",
       {reply(std::nullopt, {{"a", "read_meeting", R"({"id":)"}, {"b", "read_meeting", "{x}"}}),
        reply(std::nullopt, {{"a", "read_meeting", R"({"id":)"}, {"b", "read_meeting", "{x}"}}),
        reply(std::nullopt, {{"a", "read_meeting", R"({"id":)"}, {"b", "read_meeting", "{x}"}}),
        reply("Done.")},
       nullptr,
       {},
       nullptr,
       [&](const Outcome& o) {
         // Three attempts at the same turn, then the request that carries the error texts.
         ASSERT_EQ(o.sent.size(), 4u);
         // A re-roll leaves no trace in the history: the third attempt is sent the same messages
         // as the first.
         EXPECT_EQ(o.sent[0].messages, o.sent[2].messages);
         auto results = o.last_tool_contents();
         ASSERT_EQ(results.size(), 2u);
         // The text {"id": stops before its value, so it is reported as cut off. The text {x} is
         // closed but invalid, so it gets the parse error instead.
         EXPECT_EQ(results[0], kCutOffArguments);
         // Only the start and the end are compared; the parser's own message stands between them.
         EXPECT_TRUE(results[1].starts_with("Error: Invalid JSON arguments. "));
         EXPECT_TRUE(results[1].ends_with(
             ". For tools with no required parameters, use an empty object: {}. Please retry "
             "with valid JSON."));
         EXPECT_TRUE(o.ran.empty());
       }},
      {"one unknown tool and one bad argument text are committed at once; blank arguments are {}",
       {reply(std::nullopt, {{"u", "fetch_weather", "{}"},
                             {"b", "read_meeting", "{x}"},
                             {"w", "list_meetings", " \n "}}),
        reply("Done.")},
       nullptr,
       {},
       nullptr,
       [&](const Outcome& o) {
         // The call with blank arguments is usable, so the turn is not re-rolled and one more
         // request is enough.
         ASSERT_EQ(o.sent.size(), 2u);
         auto results = o.last_tool_contents();
         // A refused call still gets a tool message, so three calls give three results, in the
         // order of the calls.
         ASSERT_EQ(results.size(), 3u);
         EXPECT_TRUE(results[0].starts_with("Tool 'fetch_weather' does not exist."));
         EXPECT_EQ(o.ran,
                   (std::vector<std::pair<std::string, json>>{{"list_meetings", json::object()}}));
       }},
      {"an unknown name close to a gated tool is never repaired into it",
       {reply(std::nullopt, {{"c", "create-notes", "{}"}}), reply("Done.")},
       nullptr,
       {User::kApprove},
       nullptr,
       [&](const Outcome& o) {
         EXPECT_TRUE(o.last_tool_contents()[0].starts_with("Tool 'create-notes' does not exist."));
         // The user in this row would approve. If the name were repaired into create_note, the
         // request would appear here and the call would show up in ran.
         EXPECT_TRUE(o.permissions.empty());
         EXPECT_TRUE(o.ran.empty());
       }},
      {"approved: the call runs",
       {reply(std::nullopt, {{"c", "create_note", R"({"title":"T"})"}}), reply("Made it.")},
       nullptr,
       {User::kApprove},
       nullptr,
       [&](const Outcome& o) {
         ASSERT_EQ(o.permissions.size(), 1u);
         EXPECT_EQ(o.permissions[0]["name"], "create_note");
         // The arguments travel as a string holding JSON text, not as a nested object.
         EXPECT_EQ(o.permissions[0]["args"], R"({"title":"T"})");
         EXPECT_EQ(o.ran.size(), 1u);
         EXPECT_EQ(o.last_tool_contents()[0], "result of create_note");
       }},
      {"denied twice: the second decline carries the warning",
       {reply(std::nullopt, {{"c1", "create_note", R"({"title":"T"})"}}),
        reply(std::nullopt, {{"c2", "create_note", R"({"title":"T"})"}}), reply("Fine.")},
       nullptr,
       {User::kDeny, User::kDeny},
       nullptr,
       [&](const Outcome& o) {
         auto results = o.last_tool_contents();
         ASSERT_EQ(results.size(), 2u);
         EXPECT_EQ(results[0], "Denied by user.");
         // The same call with the same arguments is refused twice. Only the start is compared; the
         // warning follows after the blank line.
         EXPECT_TRUE(results[1].starts_with("Denied by user.\n\n"));
         EXPECT_TRUE(o.ran.empty());
         EXPECT_EQ(o.collected[1],
                   (S{S::ToolResult{"c1", "create_note", false, "Denied by user."}}));
       }},
      {"no answer within 180 seconds: denied, the request gone",
       {reply(std::nullopt, {{"c", "create_note", "{}"}}), reply("Later.")},
       nullptr,
       {User::kSilent},
       nullptr,
       [&](const Outcome& o) {
         // Silence gives the model the same text as a refusal, so it cannot tell the two apart.
         EXPECT_EQ(o.last_tool_contents()[0], "Denied by user.");
         ASSERT_EQ(timed_out_ids_.size(), 1u);
         EXPECT_FALSE(approvals_.contains(timed_out_ids_[0]));
         // An approval that comes after the time-out finds no entry and fails with an error, so it
         // cannot start the call afterwards.
         auto late = approvals_.answer(timed_out_ids_[0], true);
         ASSERT_FALSE(late);
         EXPECT_EQ(late.error().message(), "No pending approval for request " + timed_out_ids_[0]);
         EXPECT_TRUE(o.ran.empty());
       }},
      {"cancelled during the wait, with a text: denied, the rest not run, Ok with the text",
       {reply("Writing it.", {{"c", "create_note", "{}"}, {"r", "list_meetings", "{}"}})},
       nullptr,
       {User::kCancel},
       nullptr,
       [&](const Outcome& o) {
         EXPECT_EQ(o.result, std::string("Writing it."));
         // No further request goes out after the cancel, not even one for a summary; the text
         // already received becomes the result.
         EXPECT_EQ(o.sent.size(), 1u);
         EXPECT_TRUE(o.ran.empty());
         EXPECT_EQ(o.collected[2],
                   (S{S::ToolResult{"c", "create_note", false, "Denied by user."}}));
         // list_meetings is not gated, so it is the stop flag and not the user that keeps it from
         // running. It still gets a result step, which leaves no call without an outcome.
         EXPECT_EQ(o.collected[4],
                   (S{S::ToolResult{"r", "list_meetings", false, std::string(kCancelledResult)}}));
       }},
      {"cancelled during the wait, no text: the cancelled error",
       {reply(std::nullopt, {{"c", "create_note", "{}"}})},
       nullptr,
       {User::kCancel},
       nullptr,
       [&](const Outcome& o) {
         ASSERT_FALSE(o.result);
         EXPECT_EQ(o.result.error().message(), "__cancelled__");
         // The error is emitted as the last step as well as returned, so a listener to the events
         // also learns how the run ended.
         EXPECT_EQ(o.emitted.back(), S{S::Error{"__cancelled__"}});
       }},
      {"connector_run: a read action runs unasked, a write action asks with the action as name",
       {reply(std::nullopt,
              {{"r", "connector_run",
                R"({"action":"GMAIL_FETCH_EMAILS","arguments":{"max_results":1}})"},
               {"w", "connector_run", R"({"action":"GMAIL_SEND_EMAIL","arguments":{"to":"a"}})"},
               {"n", "connector_run", R"({"action":"WEATHER_GET"})"}}),
        reply("Done.")},
       nullptr,
       {User::kDeny, User::kDeny},
       nullptr,
       [&](const Outcome& o) {
         // Three calls but two questions: the fetch passes unasked, while the send and the action
         // of the unknown toolkit both ask.
         ASSERT_EQ(o.permissions.size(), 2u);
         EXPECT_EQ(o.permissions[0]["name"], "GMAIL_SEND_EMAIL");
         EXPECT_EQ(o.permissions[0]["args"], R"({"to":"a"})");
         EXPECT_EQ(o.permissions[1]["name"], "WEATHER_GET");  // unknown toolkit: asks
         // That call has no "arguments" entry, so the request shows an empty object.
         EXPECT_EQ(o.permissions[1]["args"], "{}");
         ASSERT_EQ(o.ran.size(), 1u);
         // The runner receives the outer arguments with the action inside; the action replaces the
         // tool name only in the permission request.
         EXPECT_EQ(o.ran[0].second["action"], "GMAIL_FETCH_EMAILS");
       }},
      {"budgets: 50,000 characters capped at 40,000; once the run budget is spent, at 2,000",
       {reply(std::nullopt,
              {{"a", "read_meeting", R"({"id":"1"})"}, {"b", "read_meeting", R"({"id":"2"})"}}),
        reply(std::nullopt, {{"c", "read_meeting", R"({"id":"3"})"}}), reply("Done.")},
       // Both results of the first turn fit; after them 1,000 characters of budget are left.
       [&](AgentLimits& l) { l.run_budget_chars = 2 * char_size(capped) + 1'000; },
       {},
       [&](std::string_view, const json&, AgentLimits&) {
         return AgentToolOutcome{true, big};
       },
       [&](const Outcome& o) {
         auto results = o.last_tool_contents();
         ASSERT_EQ(results.size(), 3u);
         // Compared inside EXPECT_TRUE, so a mismatch does not print texts of 40,000 characters.
         EXPECT_TRUE(results[0] == capped && results[1] == capped);
         // Only 1,000 characters of budget remain here, yet 2,000 are granted: the reduced cap is
         // a floor and may exceed what is left.
         EXPECT_TRUE(results[2] == *truncate_tool_result(big, 2'000));
         // Previews stop at 600 characters and "…".
         const auto& preview = std::get<S::ToolResult>(o.collected[1].kind).preview;
         // 600 characters plus the ellipsis, which counts as one character although it takes three
         // bytes in UTF-8.
         EXPECT_EQ(text::char_count(preview), 601u);
         EXPECT_TRUE(preview.ends_with("…"));
       }},
      {"images: items without data are skipped; none with data, no image message",
       {reply(std::nullopt, {{"a", "read_meeting", "{}"}}), reply("Seen.")},
       nullptr,
       {},
       [](std::string_view, const json&, AgentLimits& l) {
         // The queue is shared with the loop's limits, and its mutex guards parts. The first item
         // pushed has no data key and the second has an empty one; both must be passed over.
         std::lock_guard lock(l.image_queue->m);
         l.image_queue->parts.push_back({{"mimeType", "image/png"}});
         l.image_queue->parts.push_back({{"data", ""}, {"filename", "x.png"}});
         return AgentToolOutcome{true, "viewed"};
       },
       [&](const Outcome& o) { EXPECT_EQ(o.sent.back().messages.back()["role"], "tool"); }},
      {"provider error after a text: Ok with the note",
       {reply("Looking.", {{"a", "list_meetings", "{}"}}), provider_error()},
       nullptr,
       {},
       nullptr,
       [&](const Outcome& o) {
         // A text from an earlier turn turns the failure into a success, with the provider's
         // message appended after a blank line.
         EXPECT_EQ(o.result, std::string("Looking.\n\n[Note: the run ended early due to a provider "
                                         "error: API request failed with status 400]"));
       }},
      {"provider error without a text: an error step and Err",
       {provider_error()},
       nullptr,
       {},
       nullptr,
       [&](const Outcome& o) {
         ASSERT_FALSE(o.result);
         EXPECT_EQ(o.collected,
                   (std::vector<S>{S{S::Error{"API request failed with status 400"}}}));
       }},
      {"a failing summary without a text names the configured turns",
       {reply(std::nullopt, {{"a", "nope", "{}"}}), reply(std::nullopt, {{"b", "nope", "{}"}}),
        reply(std::nullopt, {{"c", "nope", "{}"}}), provider_error()},
       nullptr,
       {},
       nullptr,
       [&](const Outcome& o) {
         ASSERT_FALSE(o.result);
         // The number is the configured limit, not the turns taken: this row keeps the default of
         // 20, while the loop gave up after three turns that called only an unknown tool.
         EXPECT_EQ(o.result.error().message(),
                   "Agent stopped after 20 turns without a final answer.");
         // Three turns plus the summary request that fails.
         EXPECT_EQ(o.sent.size(), 4u);
       }},
      {"usage carries three counts; done is emitted but not collected",
       {reply("Answer.", {}, TokenUsage{5, 2, 1})},
       nullptr,
       {},
       nullptr,
       [&](const Outcome& o) {
         EXPECT_EQ(o.collected, (std::vector<S>{S{S::Usage{5, 2, 1}}}));
         EXPECT_EQ(o.emitted, (std::vector<S>{S{S::Usage{5, 2, 1}}, S{S::Done{"Answer."}}}));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The fixture lives for the whole table, so ids from an earlier row would break the count in
    // the time-out case.
    timed_out_ids_.clear();
    Outcome o = run(row);
    row.check(o);
    // Every emitted step but the done step was collected, in order.
    std::vector<S> expected;
    // Emitted steps without the done step must equal the collected ones, which catches a step that
    // is lost, doubled or out of order on either route.
    for (const auto& s : o.emitted)
      if (!is_kind_done(s)) expected.push_back(s);
    EXPECT_EQ(o.collected, expected);
    EXPECT_TRUE(std::ranges::none_of(o.collected, is_kind_done));
  }
}

// Checks the two registries without a loop: cancelling reaches a run through its shared flag, and
// an approval reaches its waiting receiver through a one-shot channel.
TEST(AgentRegistries, CancelAndAnswers) {
  AgentRunRegistry runs;
  auto flag = std::make_shared<std::atomic<bool>>(false);
  runs.insert("r1", flag);
  // The return value says whether the id was known; an unknown id is no error.
  EXPECT_FALSE(runs.cancel("r2"));
  EXPECT_TRUE(runs.cancel("r1"));
  EXPECT_TRUE(flag->load());
  // A second run under the same id takes the entry; the first one ending leaves it there.
  auto second = std::make_shared<std::atomic<bool>>(false);
  runs.insert("r1", second);
  // Removal compares the flag as well as the id. Without that, the first run ending would drop the
  // second run's entry and make it impossible to cancel.
  runs.remove("r1", flag);
  EXPECT_TRUE(runs.cancel("r1"));
  EXPECT_TRUE(second->load());
  runs.remove("r1", second);
  EXPECT_FALSE(runs.cancel("r1"));

  AgentApprovalRegistry approvals;
  auto [s1, r1] = OneShot<bool>::make();
  auto [s2, r2] = OneShot<bool>::make();
  auto [s3, r3] = OneShot<bool>::make();
  approvals.insert("q1", "r1", std::move(s1));
  approvals.insert("q2", "r1", std::move(s2));
  approvals.insert("q3", "r2", std::move(s3));
  // Answering takes the request out of the registry and leaves the two of the other run waiting.
  EXPECT_TRUE(approvals.answer("q3", true));
  EXPECT_EQ(r3.try_recv(), true);
  // Denies by run id and returns how many requests were waiting, here q1 and q2.
  EXPECT_EQ(approvals.deny_run("r1"), 2u);
  EXPECT_EQ(r1.try_recv(), false);
  EXPECT_EQ(r2.try_recv(), false);
  // A denied request is gone, so a later approval cannot overturn it.
  auto none = approvals.answer("q1", true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No pending approval for request q1");
}

}  // namespace
}  // namespace vellumio::llm::agent
