// The answer to a parked routine run: the readers of what the run stored, the conversation
// repair, the trace steps and the whole resolution over a real meetings database, with the tool
// executor, the agent and the user folders played by the test.
#include "routines/approval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "db/connection.h"
#include "db/meeting_database.h"
#include "support/temp_dir.h"
#include "util/events.h"
#include "util/json.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
using llm::agent::AgentStep;
using llm::agent::AgentToolOutcome;
using nlohmann::json;

// Checks how a user's yes or no to a parked run becomes a final run state, a stored answer, trace
// steps and events. The first tests hand text and JSON straight to the readers and helpers; the
// ResolveApproval fixture then drives resume_parked_run over a database in a temporary folder.
// Such a test parks a row, sets the fixture's outcome, agent or failure flags, calls resolve, and
// reads back the row, the recorded calls and the events. All of these pile up within one test, so
// loops park a new run id per case. The last test exercises the state-changing statements alone,
// under a fixed clock.
const std::string kDeclinedSend =
    "The user declined send_mail. Do not try it again \xE2\x80\x94 continue without it, and say "
    "what you could not do.";

// ---- Readers ------------------------------------------------------------------------------

TEST(PendingApproval, EveryKeyHasItsDefault) {
  struct Case {
    std::optional<std::string> text;
    std::string tool;
    json arguments;
    bool arguments_read;
    // Only the length is compared. None covers a missing key, a value that is no array and also an
    // empty array, which is why the case with "messages":[] expects none and not 0.
    std::optional<size_t> messages;
    uint32_t park_seq;
  };
  const json empty = json::object();
  // "args" has to be a string that itself holds JSON: an object placed there directly leaves the
  // arguments empty and unread, while the string "[1]" reads as an array. park_seq falls back to 0
  // for -1 and 1.5, and 99999999999 is held at the 32-bit maximum 4294967295. Message elements are
  // not checked, so [1,{"a":2}] counts as two, and of a repeated key the last one wins.
  const std::vector<Case> cases = {
      {std::nullopt, "", empty, false, std::nullopt, 0},
      {"not json", "", empty, false, std::nullopt, 0},
      {"[1,2]", "", empty, false, std::nullopt, 0},
      {R"({"tool":"send_mail","args":"{\"to\":\"a@b.c\"}"})",
       "send_mail",
       {{"to", "a@b.c"}},
       true,
       std::nullopt,
       0},
      {R"({"tool":7,"args":{"to":"x"},"messages":[],"park_seq":2})", "", empty, false, std::nullopt,
       2},
      {R"({"tool":"t","args":"{broken","messages":[{"role":"user"}],"park_seq":-1})", "t", empty,
       false, 1, 0},
      {R"({"tool":"t","args":"[1]","messages":"no","park_seq":1.5})", "t", json::array({1}), true,
       std::nullopt, 0},
      {R"({"tool":"t","messages":[1,{"a":2}],"park_seq":99999999999})", "t", empty, false, 2,
       4294967295u},
      {R"({"tool":"a","tool":"b","park_seq":3})", "b", empty, false, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    const PendingApproval p = read_pending_approval(c.text);
    const std::string what = c.text.value_or("(none)");
    EXPECT_EQ(p.tool, c.tool) << what;
    EXPECT_EQ(p.arguments, c.arguments) << what;
    EXPECT_EQ(p.arguments_read, c.arguments_read) << what;
    // Maps the list to its length while keeping "no list" apart, so both sides are optionals of a
    // size and a missing list cannot pass for a length.
    EXPECT_EQ(p.messages ? std::optional(p.messages->size()) : std::nullopt, c.messages) << what;
    EXPECT_EQ(p.park_seq, c.park_seq) << what;
  }
}

// A context reads either from an object, in any key order and with unknown keys passed over, or
// from an array of exactly four values in the order meeting id, title, start, attendees. In the
// object form attendees is the one key that must be there, and it may not be repeated; the others
// may be absent or null.
TEST(TriggerContextReader, ObjectsArraysAndRefusals) {
  TriggerContext full;
  full.meeting_id = "2025/standup";
  full.event_title = "Standup";
  full.event_starts_at_ms = 1741080000000;
  full.attendees = {"a@x.io", "b@y.io"};
  const TriggerContext empty{};
  TriggerContext only_people;
  only_people.attendees = {"a@x.io"};

  struct Case {
    std::string text;
    std::optional<TriggerContext> read;  // none: refused with `message`
    // Left empty for a refusal whose wording is not checked, such as trailing text or a value of
    // the wrong type; there the test asks only that parsing fails.
    std::string message;
  };
  const std::vector<Case> cases = {
      {full.to_json_text(), full, ""},
      {R"( {"attendees":["a@x.io","b@y.io"],"event_starts_at_ms":1741080000000,"extra":{"x":1},)"
       R"("event_title":"Standup","meeting_id":"2025/standup"} )",
       full, ""},
      {R"(["2025/standup","Standup",1741080000000,["a@x.io","b@y.io"]])", full, ""},
      {"\t{\"attendees\":[\"a@x.io\"]}\r\n", only_people, ""},
      {R"({"meeting_id":null,"event_title":null,"event_starts_at_ms":null,"attendees":[]})", empty,
       ""},
      {R"({"attendees":[],"attendees":[]})", std::nullopt, "duplicate field `attendees`"},
      {R"({"meeting_id":"m"})", std::nullopt, "missing field `attendees`"},
      {R"(["m",null,5])", std::nullopt,
       "invalid length 3, expected struct TriggerContext with 4 elements"},
      {R"([null,null,null,[],5])", std::nullopt,
       "invalid length 5, expected struct TriggerContext with 4 elements"},
      {R"({"attendees":[]} x)", std::nullopt, ""},
      {R"({"attendees":"a@x.io"})", std::nullopt, ""},
      {R"({"attendees":[],"event_starts_at_ms":"soon"})", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    auto read = TriggerContext::parse(c.text);
    if (c.read) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message();
      EXPECT_EQ(*read, *c.read) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      // The expected text is a prefix that ends with " at line ", so the wording is fixed but the
      // position that follows it is not.
      if (!c.message.empty())
        EXPECT_TRUE(read.error().message().starts_with(c.message + " at line "))
            << c.text << ": " << read.error().message();
    }
    // A context that does not read counts as none at all.
    EXPECT_EQ(TriggerContext::parse_or_empty(c.text), c.read.value_or(empty)) << c.text;
  }
  // No stored text at all gives the same empty context as text that does not parse, so callers of
  // parse_or_empty cannot tell the two apart.
  EXPECT_EQ(TriggerContext::parse_or_empty(std::nullopt), empty);
}

// ---- The conversation repair and the recorded steps ---------------------------------------

json assistant_calls(std::vector<json> calls) {
  return {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", std::move(calls)}};
}
// The id is taken as JSON and not as a string so that a case can pass a number. A null leaves the
// key out altogether, which is a different shape from an id that is present and null.
json call(json id, std::string_view name) {
  json c{{"type", "function"}, {"function", {{"name", name}, {"arguments", "{}"}}}};
  if (!id.is_null()) c["id"] = std::move(id);
  return c;
}
// The tool_call_id is what ties this message to a call built by call(); the repair finds the
// message to rewrite through that pair.
json tool_message(std::string_view id, std::string_view content) {
  return {{"role", "tool"}, {"tool_call_id", id}, {"content", content}};
}

// The repair looks for the last call of the named tool that has a string id, starting from the
// latest message, and rewrites the content of the tool message with that id. If no such call or no
// such tool message exists, it appends a user message that carries the result instead, so the
// result reaches the conversation either way.
TEST(AnswerParkedCall, ReplacesTheCallsToolMessageOrAddsAUserMessage) {
  const json appended{{"role", "user"}, {"content", "Result of send_mail: sent"}};
  struct Case {
    std::string what;
    std::vector<json> messages;
    std::vector<json> expected;
  };
  const json user{{"role", "user"}, {"content", "go"}};
  // In the second case c2 and c3 both call send_mail within one message, so c3 is the one
  // answered: its "y" becomes "sent" while "old" and "x" stay. In the third case the later calls
  // have no id or the number 9, so the search goes back to c1. Entries that are not objects, such
  // as "odd" and 3, must survive untouched.
  const std::vector<Case> cases = {
      {"the parked call's tool message",
       {user, assistant_calls({call("c1", "send_mail")}), tool_message("c1", "denied")},
       {user, assistant_calls({call("c1", "send_mail")}), tool_message("c1", "sent")}},
      {"the latest call of the tool, in the latest message that has one",
       {assistant_calls({call("c1", "send_mail")}), tool_message("c1", "old"),
        assistant_calls({call("c2", "send_mail"), call("c3", "send_mail"), call("c4", "other")}),
        tool_message("c2", "x"), tool_message("c3", "y"), json{{"role", "assistant"}}},
       {assistant_calls({call("c1", "send_mail")}), tool_message("c1", "old"),
        assistant_calls({call("c2", "send_mail"), call("c3", "send_mail"), call("c4", "other")}),
        tool_message("c2", "x"), tool_message("c3", "sent"), json{{"role", "assistant"}}}},
      {"a call without a string id is passed over",
       {assistant_calls({call("c1", "send_mail")}), tool_message("c1", "old"),
        assistant_calls({call(nullptr, "send_mail"), call(9, "send_mail")})},
       {assistant_calls({call("c1", "send_mail")}), tool_message("c1", "sent"),
        assistant_calls({call(nullptr, "send_mail"), call(9, "send_mail")})}},
      {"no tool message for the call",
       {user, assistant_calls({call("c1", "send_mail")})},
       {user, assistant_calls({call("c1", "send_mail")}), appended}},
      {"no call of the tool",
       {user, assistant_calls({call("c1", "other")}), tool_message("c1", "denied"), "odd", 3},
       {user, assistant_calls({call("c1", "other")}), tool_message("c1", "denied"), "odd", 3,
        appended}},
  };
  for (const Case& c : cases) {
    // answer_parked_call edits the list in place, so each case works on a copy and the table stays
    // constant.
    std::vector<json> messages = c.messages;
    answer_parked_call(messages, "send_mail", "sent");
    EXPECT_EQ(json(messages), json(c.expected)) << c.what;
  }
}

// The agent reads this sentence as the tool's result, and ConversationResumesWithTheCallsResult
// expects the very same text in the resumed conversation. The dash is spelled as its UTF-8 bytes.
TEST(AnswerParkedCall, DeclineTextIsExact) {
  EXPECT_EQ(declined_call_result("send_mail"), kDeclinedSend);
}

// An answered call is recorded as a pair of steps, the call and then its result. Both carry the id
// "approved-" plus the run id, and that shared id is what links them in the trace.
TEST(ResolvedCallSteps, TwoStepsWithTheCutResult) {
  PendingApproval pending = read_pending_approval(
      std::string(R"({"tool":"memory","args":"{\"action\":\"add\",\"content\":\"x\"}"})"));
  // 700 two-byte characters: the preview keeps 600 of them, not 600 bytes.
  std::string result;
  for (int i = 0; i < 700; ++i) result += "\xC3\xA9";
  const auto steps = resolved_call_steps("r1", pending, true, result, 1234);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].at, 1234);
  EXPECT_EQ(steps[0].ms, std::nullopt);
  EXPECT_EQ(steps[0].tokens_in, std::nullopt);
  EXPECT_EQ(steps[0].access, ToolAccess::kWrite);  // memory with a writing action
  // The arguments are written out as compact JSON text from the parsed value, not copied as an
  // object. The extra parentheses keep the commas inside the braces from being taken as further
  // macro arguments.
  EXPECT_EQ(steps[0].step, (AgentStep{AgentStep::ToolCall{"approved-r1", "memory",
                                                          R"({"action":"add","content":"x"})"}}));
  EXPECT_EQ(steps[1].access, ToolAccess::kRead);  // the tool alone
  const auto* r = std::get_if<AgentStep::ToolResult>(&steps[1].step.kind);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->id, "approved-r1");
  EXPECT_TRUE(r->ok);
  // At two bytes a character the 600 kept ones fill 1200 bytes of the 1400, so this substr ends on
  // a character boundary. A cut counted in bytes would leave only 300 characters here, and could
  // split one in other texts.
  EXPECT_EQ(r->preview, result.substr(0, 1200));

  // The stored arguments are broken JSON, so the reader falls back to an empty object and the call
  // step shows "{}". The step still counts as a write, because create_note is one whatever its
  // arguments are.
  pending = read_pending_approval(std::string(R"({"tool":"create_note","args":"{oops"})"));
  const auto unreadable = resolved_call_steps("r2", pending, false, "no", 5);
  EXPECT_EQ(unreadable[0].step,
            (AgentStep{AgentStep::ToolCall{"approved-r2", "create_note", "{}"}}));
  EXPECT_EQ(unreadable[0].access, ToolAccess::kWrite);
}

// ---- The resolution -----------------------------------------------------------------------

struct Row {
  std::string state;
  std::optional<std::string> error;
  std::optional<std::string> answer;
  std::optional<std::string> pending;
  std::optional<std::string> claim_token;
  // Whether finished_at is set at all; its value comes from the clock and is not compared.
  bool finished = false;
  int64_t tool_calls = 0;
  int64_t writes = 0;
  int64_t had_write_decision = 0;
  std::optional<std::string> steps;
};

// Each test gets its own fixture and with it a new folder and database. The constructor also puts
// the routine "daily" on disk, since the resolution reads the routine's file for its display name,
// its delivery and to learn whether it still exists.
class ResolveApproval : public ::testing::Test {
 protected:
  ResolveApproval()
      : app_(std::make_shared<app::HeadlessShell>(-1, -1), 2),
        db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return root_.path(); })) {
    write_routine("daily", "trust: approval\n");
  }

  fs::path vault() const { return root_.path() / "vault"; }
  // more_yaml goes in just before the closing "---", so it has to end with a newline and start at
  // the top level. Calling this again for the same id replaces the file, which is how the meeting
  // delivery test changes "daily".
  void write_routine(std::string_view id, std::string_view more_yaml) {
    fs::path file = vault() / ".routines" / std::string(id) / "routine.md";
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a resolution can read it.
    std::ofstream(file) << "---\nid: " << id << "\ndisplay_name: Daily brief\ntrigger:\n"
                        << "  kind: manual\n"
                        << more_yaml << "---\n\nBrief me.\n";
  }

  // A parked run of "daily" holding `pending` (JSON text).
  void park(std::string_view id, std::optional<std::string> pending,
            std::string_view state = "waiting_for_user",
            std::optional<std::string> context = std::nullopt,
            std::optional<std::string> steps = std::nullopt) {
    // The row starts with 2 tool calls and 1 write. Later checks for 3 calls or 2 writes therefore
    // mean exactly one more than was there when the run was parked.
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    // The values are bound by position, and context comes before pending here although the
    // function takes them the other way round. had_write_decision is left to its default, which
    // the tests read as 0 until an answer is accepted.
    auto r = conn->execute(
        "INSERT INTO routine_runs (id, routine_id, state, claim_token, claim_expires_at, "
        "trigger_kind, trigger_context, pending_approval, queued_at, started_at, steps, "
        "tool_calls, writes) VALUES (?1, 'daily', ?2, 'tok', 9000000000, 'manual', ?3, ?4, 100, "
        "101, ?5, 2, 1)",
        id, state, context, pending, steps);
    ASSERT_TRUE(r) << r.error().message();
  }

  // Without a "messages" key there is no conversation to continue, so an answer ends the run on
  // the spot. The arguments are passed as JSON text, the only form that the reader accepts.
  static std::string legacy(std::string_view tool, std::string_view args = "{}") {
    return json{{"tool", tool}, {"args", args}}.dump();
  }
  // With a non-empty message list the answer is put into the conversation and the agent runs
  // again. park_seq tells the agent call which parking this was, and it goes up by one when the
  // run parks anew.
  static std::string conversation(std::string_view tool, std::vector<json> messages,
                                  uint32_t park_seq = 1) {
    return json{{"tool", tool},
                {"args", "{\"to\":\"a@b.c\"}"},
                {"messages", messages},
                {"park_seq", park_seq}}
        .dump();
  }
  // The tool message comes last, at index 3, and holds the provisional refusal that an answer must
  // overwrite. Tests rely on both that index and the id "c1".
  static std::vector<json> parked_messages(std::string_view tool) {
    return {json{{"role", "system"}, {"content", "rules"}},
            json{{"role", "user"}, {"content", "Brief me."}}, assistant_calls({call("c1", tool)}),
            tool_message("c1", "denied for now")};
  }

  Row row(std::string_view id) {
    auto conn = db_.get_connection();
    auto st = conn->prepare(
        "SELECT state, error, answer, pending_approval, claim_token, finished_at IS NOT NULL, "
        "tool_calls, writes, had_write_decision, steps FROM routine_runs WHERE id = ?1");
    // These are EXPECT checks because an ASSERT cannot be used in a function that returns a value.
    // A missing row is reported here, though the reads below still run.
    EXPECT_TRUE(st && st->bind_all(id) && *st->step());
    // Keeps SQL null apart from empty text, so a test can tell that a column was cleared and not
    // merely emptied.
    auto text = [&](int i) {
      return st->is_null(i) ? std::nullopt : std::optional(st->column_text(i));
    };
    return Row{st->column_text(0),
               text(1),
               text(2),
               text(3),
               text(4),
               st->column_int64(5) == 1,
               st->column_int64(6),
               st->column_int64(7),
               st->column_int64(8),
               text(9)};
  }
  std::vector<RunStep> trace(std::string_view id) {
    auto steps = row(id).steps;
    return steps ? RunStep::deserialize_list(*steps) : std::vector<RunStep>{};
  }
  // The events since the last forget_events().
  std::vector<RecordingEventSink::Event> events() const {
    // The sink keeps its whole history, so this copies it and drops what was seen before the mark.
    // The min keeps the start from passing the end of the list.
    auto all = events_.events();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(seen_events_, all.size())),
            all.end()};
  }
  void forget_events() { seen_events_ = events_.events().size(); }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.name);
    return out;
  }
  // Returns the first event of that name since the mark. An event that never came gives an empty
  // string, which then fails the caller's comparison.
  std::string payload(std::string_view name) const {
    for (const auto& e : events())
      if (e.name == name) return e.payload;
    return "";
  }

  // Wires the services to the fixture for one answer. The callbacks capture the fixture itself, so
  // outcome_, agent_ and the failure flags are read when a callback runs, and a test may change
  // them between two calls.
  Status resolve(std::string_view id, bool approved) {
    ApprovalServices services{
        .app = app_,
        .db = db_,
        .events = events_,
        .run_agent = [this](const RoutineAgentCall& c) -> Result<std::string> {
          // The call is recorded before agent_ runs, so it is kept even when the agent fails or
          // parks the run again. A call without resume messages is stored as an empty list.
          agent_calls_.push_back(AgentCallSeen{std::string(c.run_id),
                                               c.prompt,
                                               c.conversation_id,
                                               c.resume_messages.value_or(std::vector<json>{}),
                                               c.park_seq,
                                               {}});
          for (const auto& def : c.toolset.definitions)
            agent_calls_.back().tools.push_back(*tool_definition_name(def));
          return agent_ ? agent_(c) : Result<std::string>(std::string("All done."));
        },
        .run_call =
            [this](const fs::path& vault, const fs::path& cache, std::string_view tool,
                   const json& args) {
              calls_.push_back({std::string(tool), args});
              // Both folders are compared because they have the same type: passing them in the
              // wrong order would compile.
              EXPECT_EQ(vault, root_.path() / "vault");
              EXPECT_EQ(cache, root_.path() / "cache");
              return outcome_;
            },
        .vault_root = [this]() -> Result<fs::path> {
          if (vault_fails_) return fail("Failed to resolve app data dir: no home");
          return root_.path() / "vault";
        },
        .cache_root = [this]() -> Result<fs::path> {
          if (cache_fails_) return fail("Failed to resolve app data dir: no cache");
          return root_.path() / "cache";
        },
        .toolset_sources =
            {.catalogue =
                 [] {
                   // Bare names are enough, as the tests look only at which tools are left.
                   // write_meeting_section is not listed here, so when it shows up in a toolset it
                   // was added while the toolset was built.
                   std::vector<json> out;
                   for (auto n : {"read_note", "create_note", "create_folder", "update_note"})
                     out.push_back({{"type", "function"}, {"function", {{"name", n}}}});
                   return out;
                 },
             .toolkit_tools = {}}};
    return resume_parked_run(services, id, approved);
  }

  struct AgentCallSeen {
    std::string run_id;
    std::string prompt;
    std::string conversation_id;
    std::vector<json> messages;
    uint32_t park_seq;
    std::vector<std::string> tools;
  };

  // Members are built in this order, so the folder must come before db_, whose initialiser
  // captures this and takes its path from root_. It also means that the folder is destroyed after
  // the database object.
  vellumio::testing::TempDir root_;
  app::App app_;
  db::MeetingDatabase db_;
  RecordingEventSink events_;
  size_t seen_events_ = 0;
  AgentToolOutcome outcome_{true, "done it"};
  std::vector<std::pair<std::string, json>> calls_;
  std::vector<AgentCallSeen> agent_calls_;
  // When this is empty the agent succeeds with "All done.". A test sets it to fail, or to change
  // the run's row while the agent is still at work.
  std::function<Result<std::string>(const RoutineAgentCall&)> agent_;
  bool vault_fails_ = false;
  bool cache_fails_ = false;
};

// An id without a row is an error, unlike a run that exists but no longer waits, which resolves
// with success and no effect.
TEST_F(ResolveApproval, UnknownRunFails) {
  auto r = resolve("nope", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "That run no longer exists.");
  EXPECT_TRUE(events().empty());
}

// Either answer to a run in one of these states reports success and changes nothing, so a late or
// repeated answer does no harm. The parked call stays stored too, which shows that the state
// decides and not the presence of a pending call.
TEST_F(ResolveApproval, RunsNoLongerWaitingAreLeftAlone) {
  for (std::string_view state : {"queued", "running", "succeeded", "failed", "cancelled"}) {
    const std::string id = "r-" + std::string(state);
    park(id, legacy("create_note"), state);
    const Row before = row(id);
    for (bool approved : {true, false}) EXPECT_TRUE(resolve(id, approved)) << state;
    const Row after = row(id);
    EXPECT_EQ(after.state, before.state);
    EXPECT_EQ(after.pending, before.pending);
    EXPECT_EQ(after.tool_calls, before.tool_calls);
    EXPECT_EQ(after.had_write_decision, 0) << state;
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(ResolveApproval, LegacyApprovalEndsTheRunWithTheCallsResult) {
  struct Case {
    std::string tool;
    AgentToolOutcome outcome;
    std::string state;
    std::string answer;
    std::optional<std::string> error;
    // What the answer adds to the one write the row starts with. It takes both a writing tool and
    // success: read_note adds 0, a created note 1, and a create_note that fails 0.
    int64_t writes_added;
  };
  const std::vector<Case> cases = {
      {"read_note",
       {true, "the note"},
       "succeeded",
       "You approved read_note. the note",
       std::nullopt,
       0},
      {"create_note",
       {true, "Created note"},
       "succeeded",
       "You approved create_note. Created note",
       std::nullopt,
       1},
      {"create_note",
       {false, "disk full"},
       "failed",
       "create_note failed after you approved it: disk full",
       "disk full",
       0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "legacy-" + std::to_string(n++);
    park(id, legacy(c.tool, R"({"title":"T"})"));
    outcome_ = c.outcome;
    forget_events();
    ASSERT_TRUE(resolve(id, true)) << id;
    const Row r = row(id);
    EXPECT_EQ(r.state, c.state) << id;
    EXPECT_EQ(r.answer, c.answer) << id;
    EXPECT_EQ(r.error, c.error) << id;
    EXPECT_TRUE(r.finished) << id;
    EXPECT_EQ(r.claim_token, std::nullopt) << id;
    EXPECT_EQ(r.pending, std::nullopt) << id;
    EXPECT_EQ(r.had_write_decision, 1) << id;
    // The failed call counts here as well, so all three cases go from 2 to 3, while the write
    // count below moves only on a successful write.
    EXPECT_EQ(r.tool_calls, 3) << id;
    EXPECT_EQ(r.writes, 1 + c.writes_added) << id;
    ASSERT_EQ(trace(id).size(), 2u) << id;
    EXPECT_EQ(calls_.back(), (std::pair<std::string, json>{c.tool, {{"title", "T"}}}));
    // The order matters: the answer is announced before the end of the run.
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"routines://approval-resolved", "routines://run"}));
    // A json object keeps its keys sorted, so dump gives one fixed text whatever order the fields
    // were set in, and payloads can be compared as strings.
    const json ended{{"error", c.error ? json(*c.error) : json(nullptr)},
                     {"routine_id", "daily"},
                     {"routine_name", "Daily brief"},
                     {"run_id", id},
                     {"state", c.state}};
    EXPECT_EQ(payload("routines://run"), ended.dump());
  }
  EXPECT_TRUE(agent_calls_.empty());  // the legacy form never resumes the agent
}

TEST_F(ResolveApproval, LegacyDenialCancelsTheRun) {
  // An empty conversation is the legacy form too.
  park("r1", json{{"tool", "send_mail"}, {"args", "{}"}, {"messages", json::array()}}.dump());
  ASSERT_TRUE(resolve("r1", false));
  const Row r = row("r1");
  EXPECT_EQ(r.state, "cancelled");
  // The reason is stored only in the row. The run event for the same denial carries a null error,
  // since a declined call cancels the run and does not count as a failure.
  EXPECT_EQ(r.error, "You declined send_mail.");
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.claim_token, std::nullopt);
  EXPECT_EQ(r.had_write_decision, 1);
  // Still the 2 from parking: in the legacy form a denied call is neither made nor counted.
  EXPECT_EQ(r.tool_calls, 2);
  EXPECT_EQ(r.steps, std::nullopt);  // nothing recorded
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(payload("routines://approval-resolved"), R"({"approved":false,"run_id":"r1"})");
  EXPECT_EQ(payload("routines://run"),
            R"({"error":null,"routine_id":"daily","routine_name":"Daily brief","run_id":"r1",)"
            R"("state":"cancelled"})");
}

// A stored trace that is not JSON must not block the answer: the new list holds just the two steps
// of the call. Removing the routines folder first means that no display name can be read, so the
// event uses the routine id.
TEST_F(ResolveApproval, UnreadableTraceIsReplacedAndTheNameFallsBackToTheId) {
  park("r1", legacy("read_note"), "waiting_for_user", std::nullopt, "not json at all");
  fs::remove_all(vault() / ".routines");
  ASSERT_TRUE(resolve("r1", true));
  const auto steps = trace("r1");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(std::get<AgentStep::ToolCall>(steps[0].step.kind).id, "approved-r1");
  EXPECT_EQ(std::get<AgentStep::ToolResult>(steps[1].step.kind).preview, "done it");
  EXPECT_NE(payload("routines://run").find(R"("routine_name":"daily")"), std::string::npos);
}

// The user's approval must not be lost to a folder that cannot be resolved: the run stays
// parked, the call is not made, and the user can answer again.
TEST_F(ResolveApproval, UnresolvableFoldersLeaveTheRunParked) {
  const std::string pending_legacy = legacy("create_note");
  const std::string pending_talk = conversation("send_mail", parked_messages("send_mail"));
  struct Case {
    std::string pending;
    // True makes the vault folder fail and false the cache folder, so exactly one of the two fails
    // in each case and the message shows which.
    bool vault_fails;
    std::string message;
  };
  const std::vector<Case> cases = {
      {pending_legacy, true, "Failed to resolve app data dir: no home"},
      {pending_legacy, false, "Failed to resolve app data dir: no cache"},
      {pending_talk, true, "Failed to resolve app data dir: no home"},
      {pending_talk, false, "Failed to resolve app data dir: no cache"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "r" + std::to_string(n++);
    park(id, c.pending);
    vault_fails_ = c.vault_fails;
    cache_fails_ = !c.vault_fails;
    auto r = resolve(id, true);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message(), c.message) << id;
    const Row after = row(id);
    EXPECT_EQ(after.state, "waiting_for_user") << id;
    EXPECT_EQ(after.pending, c.pending) << id;
    // With the flag still 0 and the token still "tok", the row reads as it did when it was parked,
    // which is what allows a second answer.
    EXPECT_EQ(after.had_write_decision, 0) << id;
    EXPECT_EQ(after.claim_token, "tok") << id;
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(agent_calls_.empty());
  EXPECT_TRUE(events().empty());

  // Once the folders resolve again, the same approval goes through.
  vault_fails_ = cache_fails_ = false;
  ASSERT_TRUE(resolve("r0", true));
  EXPECT_EQ(row("r0").state, "succeeded");
  // One call in total, made by this last answer, confirms that none of the four failed attempts
  // reached the tool.
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(ResolveApproval, ConversationResumesWithTheCallsResult) {
  struct Case {
    bool approved;
    std::string content;  // what the parked call's tool message then holds
    bool ok;
  };
  // A denial resumes the agent just as an approval does; it only swaps the tool's result for the
  // decline text and makes no tool call.
  for (const Case& c : {Case{true, "done it", true}, Case{false, kDeclinedSend, false}}) {
    const std::string id = c.approved ? "yes" : "no";
    park(id, conversation("send_mail", parked_messages("send_mail"), 2));
    forget_events();
    const size_t calls_before = calls_.size();
    ASSERT_TRUE(resolve(id, c.approved));
    ASSERT_FALSE(agent_calls_.empty());
    const AgentCallSeen& seen = agent_calls_.back();
    // The prompt is empty because the resumed messages already hold the user's request; a prompt
    // here would ask for it twice.
    EXPECT_EQ(seen.prompt, "");
    EXPECT_EQ(seen.conversation_id, "routine-" + id);
    EXPECT_EQ(seen.park_seq, 2u);
    ASSERT_EQ(seen.messages.size(), 4u);
    EXPECT_EQ(seen.messages[3], tool_message("c1", c.content));
    // calls_ grows over both rounds, so only the difference tells whether this answer ran the
    // tool.
    EXPECT_EQ(calls_.size() - calls_before, c.approved ? 1u : 0u);

    const Row r = row(id);
    EXPECT_EQ(r.state, "succeeded");
    EXPECT_EQ(r.answer, "All done.");
    EXPECT_EQ(r.error, std::nullopt);
    // Three for the denial too. A declined call in a conversation is recorded and counted, whereas
    // the legacy denial leaves count and trace alone.
    EXPECT_EQ(r.tool_calls, 3);
    EXPECT_EQ(r.writes, 1);  // send_mail is no write of its own kind
    const auto steps = trace(id);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(std::get<AgentStep::ToolResult>(steps[1].step.kind).ok, c.ok);
    // The result event comes first because the agent runs to its end within the resolution, and
    // its answer is stored before the approval is announced as resolved.
    EXPECT_EQ(event_names(),
              (std::vector<std::string>{"routines://result", "routines://approval-resolved",
                                        "routines://run"}));
    const json resolved{{"approved", c.approved}, {"run_id", id}};
    EXPECT_EQ(payload("routines://approval-resolved"), resolved.dump());
  }
}

// The stored conversation has no assistant call of create_note, so there is no tool message to
// rewrite and the result is appended as a user message.
TEST_F(ResolveApproval, ConversationWithoutToolMessageGetsAUserMessage) {
  park("r1", conversation("create_note", {json{{"role", "user"}, {"content", "Brief me."}}}));
  outcome_ = {true, "Created note 'T'"};
  ASSERT_TRUE(resolve("r1", true));
  ASSERT_EQ(agent_calls_.size(), 1u);
  EXPECT_EQ(agent_calls_[0].messages.back(),
            (json{{"role", "user"}, {"content", "Result of create_note: Created note 'T'"}}));
  EXPECT_EQ(row("r1").writes, 2);  // a write that succeeded counts
}

// While resumed, the agent asks for another approval and parks the run itself. The resolution then
// has to leave the row waiting: it stores no answer, drops the text "waiting" and sends neither a
// result nor a run event. The new park_seq is 2, one above the 1 that the agent was handed.
TEST_F(ResolveApproval, ParkingAgainEmitsOnlyTheResolution) {
  park("r1", conversation("send_mail", parked_messages("send_mail"), 1));
  agent_ = [this](const RoutineAgentCall& c) -> Result<std::string> {
    EXPECT_TRUE(park_run_for_approval(
        db_, c.run_id,
        conversation("update_note", parked_messages("update_note"), c.park_seq + 1)));
    return std::string("waiting");
  };
  ASSERT_TRUE(resolve("r1", true));
  const Row r = row("r1");
  EXPECT_EQ(r.state, "waiting_for_user");
  EXPECT_EQ(read_pending_approval(r.pending).park_seq, 2u);
  EXPECT_EQ(r.answer, std::nullopt);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"routines://approval-resolved"}));
}

TEST_F(ResolveApproval, AgentFailureFailsTheRunWithItsWholeChain) {
  park("r1", conversation("send_mail", parked_messages("send_mail")));
  agent_ = [](const RoutineAgentCall&) -> Result<std::string> {
    return fail(Error("provider down").context("routine agent run"));
  };
  // The answer itself went through, so resolve reports success; the agent's failure ends up in the
  // row and in the run event. The stored text joins the context and the cause, outermost first.
  ASSERT_TRUE(resolve("r1", false));
  const Row r = row("r1");
  EXPECT_EQ(r.state, "failed");
  EXPECT_EQ(r.error, "routine agent run: provider down");
  EXPECT_NE(payload("routines://run").find(R"("error":"routine agent run: provider down")"),
            std::string::npos);
}

// The approved call is still made once although there is no routine left to resume. Its result
// becomes the answer as it stands, without the "You approved" wording of the legacy form, and the
// agent is not run.
TEST_F(ResolveApproval, RoutineDeletedMeanwhileEndsWithTheCallsResult) {
  park("r1", conversation("send_mail", parked_messages("send_mail")));
  fs::remove_all(vault() / ".routines" / "daily");
  outcome_ = {true, "sent it"};
  ASSERT_TRUE(resolve("r1", true));
  const Row r = row("r1");
  EXPECT_EQ(r.state, "succeeded");
  EXPECT_EQ(r.answer, "sent it");
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_TRUE(agent_calls_.empty());
  EXPECT_EQ(payload("routines://run"),
            R"({"error":null,"routine_id":"daily","routine_name":"daily","run_id":"r1",)"
            R"("state":"succeeded"})");
}

// With a meeting id in the context, create_note and create_folder are taken away, so the output
// goes into the meeting's own section. If the context is missing or unreadable no meeting is known
// and both tools stay. write_meeting_section is offered in all three cases, as it follows from the
// routine's delivery setting.
TEST_F(ResolveApproval, MeetingDeliveryDropsNoteCreationOnlyForAReadableMeetingContext) {
  write_routine("daily", "trust: approval\ndelivery:\n  into_meeting: true\n");
  TriggerContext meeting;
  meeting.meeting_id = "2025/standup";
  struct Case {
    std::optional<std::string> context;
    std::vector<std::string> tools;
  };
  const std::vector<std::string> all = {"read_note", "create_note", "create_folder", "update_note",
                                        "write_meeting_section"};
  const std::vector<Case> cases = {
      {meeting.to_json_text(), {"read_note", "update_note", "write_meeting_section"}},
      {"{not json", all},
      {std::nullopt, all},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "r" + std::to_string(n++);
    park(id, conversation("send_mail", parked_messages("send_mail")), "waiting_for_user",
         c.context);
    // Denying is enough here: it resumes the agent, and so builds the toolset, without a tool
    // call.
    ASSERT_TRUE(resolve(id, false));
    EXPECT_EQ(agent_calls_.back().tools, c.tools) << c.context.value_or("(none)");
  }
}

// The run is cancelled while the agent works, and the answer that arrives afterwards must not
// overwrite that. The late text is dropped and no result event is sent, but the run event still
// goes out with the state that the row really has.
TEST_F(ResolveApproval, CancelledWhileResumedKeepsTheCancellation) {
  park("r1", conversation("send_mail", parked_messages("send_mail")));
  agent_ = [this](const RoutineAgentCall& c) -> Result<std::string> {
    EXPECT_TRUE(finish_run(db_, c.run_id, RunState::kCancelled, "Cancelled"));
    return std::string("late answer");
  };
  ASSERT_TRUE(resolve("r1", true));
  const Row r = row("r1");
  EXPECT_EQ(r.state, "cancelled");
  EXPECT_EQ(r.answer, std::nullopt);
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"routines://approval-resolved", "routines://run"}));
  EXPECT_NE(payload("routines://run").find(R"("state":"cancelled")"), std::string::npos);
}

// The first answer takes the run out of waiting, so the two that follow succeed without effect.
// The tool ran once, and the two events both belong to the first answer.
TEST_F(ResolveApproval, SecondAnswerFindsNothingToDo) {
  park("r1", legacy("create_note"));
  ASSERT_TRUE(resolve("r1", true));
  ASSERT_TRUE(resolve("r1", true));
  ASSERT_TRUE(resolve("r1", false));
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_EQ(row("r1").state, "succeeded");
  EXPECT_EQ(event_names().size(), 2u);
}

TEST(ResumeStatements, ResumeOnlyFromWaiting) {
  vellumio::testing::TempDir root;
  auto db = *db::MeetingDatabase::init([&]() -> Result<fs::path> { return root.path(); });
  auto conn = db.get_connection();
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, "
      "pending_approval, claim_expires_at) VALUES "
      "('w', 'x', 'waiting_for_user', 'manual', 1, '{}', 5), "
      "('r', 'x', 'running', 'manual', 1, '{}', 5);"));
  FakeClock clock;
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1000)));
  // The change is made only if the row is still waiting, and the return value says whether this
  // caller made it. Of two answers to one run a single one gets true; a running row or an unknown
  // id gives false and not an error.
  EXPECT_EQ(resume_run_from_approval(db, "w", clock), true);
  EXPECT_EQ(resume_run_from_approval(db, "w", clock), false);
  EXPECT_EQ(resume_run_from_approval(db, "r", clock), false);
  EXPECT_EQ(resume_run_from_approval(db, "gone", clock), false);
  {
    // Sorting by id puts "r" before "w", which the reads below depend on. The inner block destroys
    // the statement before the writes that follow it.
    auto st = conn->prepare(
        "SELECT state, pending_approval IS NULL, had_write_decision, claim_expires_at "
        "FROM routine_runs ORDER BY id");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(st->column_text(0), "running");  // r, untouched
    EXPECT_EQ(st->column_int64(1), 0);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_text(0), "running");  // w
    EXPECT_EQ(st->column_int64(1), 1);
    EXPECT_EQ(st->column_int64(2), 1);
    // The clock stands at 1000 s, so the new expiry is 1000 + 600 = 1600 and replaces the 5 that
    // was inserted.
    EXPECT_EQ(st->column_int64(3), 1600);  // a fresh lease of 600 s
  }

  ASSERT_TRUE(set_run_answer(db, "w", "hello"));
  // Each record replaces the stored steps, so "[1]" is what remains at the end, and each adds one
  // tool call, giving 2. The last argument says whether the call counts as a write, so only the
  // first of the two raises writes to 1.
  ASSERT_TRUE(record_approved_call(db, "w", "[]", true));
  ASSERT_TRUE(record_approved_call(db, "w", "[1]", false));
  auto after = *read_routine_run(db, "w");
  EXPECT_EQ(after->answer, "hello");
  EXPECT_EQ(after->tool_calls, 2u);
  EXPECT_EQ(after->writes, 1u);
  EXPECT_EQ(*read_run_steps(db, "w"), "[1]");
}

}  // namespace
}  // namespace vellumio::routines
