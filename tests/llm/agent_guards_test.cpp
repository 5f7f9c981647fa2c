/*
 * Exercises the guards around an agent's tool calls, from reading raw argument text to setting a
 * flag on a routine's run row. At the centre are two calls that share one AgentToolState:
 * tool_scope_gate rewrites the arguments and lets the call through, refuses it or halts the run,
 * and record_tool_outcome then counts failures, repeated results and empty results for the gate to
 * judge the next call by. The counter tests therefore drive both in turn on a single state. Many
 * expected messages are compared in full, so a change of wording or of a threshold shows up here.
 */
#include <gtest/gtest.h>

#include <regex>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "llm/agent/guards.h"
#include "llm/tool_budget.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/text.h"

namespace vellumio::llm::agent {
namespace {

using nlohmann::json;

// Dereferences the parse result unchecked, so callers may pass valid JSON only.
json parse(std::string_view text) { return *vellumio::json::parse(text); }

// ---- Arguments ----------------------------------------------------------------------------

TEST(ParseToolArguments, Cases) {
  // A kCutOff row has nothing to compare beyond its kind, so its want stays empty.
  struct Case {
    const char* text;
    enum { kParsed, kCutOff, kInvalid } kind;
    std::string want;  // Parsed: the value's JSON; Invalid: the position suffix
  };
  // Blank text counts as a call with no arguments and becomes {}. In these rows broken text that
  // ends in a closing bracket is invalid, while broken text ending in anything else is taken as
  // cut off, even "trailing" after a complete object. Position example: in {"a":1}} the object
  // closes at column 7 and the surplus brace is reported at column 8.
  const Case cases[] = {
      {"", Case::kParsed, "{}"},
      {"  \n\t ", Case::kParsed, "{}"},
      {R"( {"b":1,"a":[true]} )", Case::kParsed, R"({"a":[true],"b":1})"},
      {"[1,2]", Case::kParsed, "[1,2]"},
      {"7", Case::kParsed, "7"},
      {R"({"query":"budget")", Case::kCutOff, ""},
      {R"({"query":"bud)", Case::kCutOff, ""},
      {R"({"a":1} trailing)", Case::kCutOff, ""},
      {R"({"a": })", Case::kInvalid, " at line 1 column 7"},
      {R"({"a":1}})", Case::kInvalid, " at line 1 column 8"},
      // Columns count characters of the trimmed text, not bytes.
      {"  {\n\"é\": }", Case::kInvalid, " at line 2 column 6"},
      {"[1,,2]", Case::kInvalid, " at line 1 column 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_tool_arguments(c.text);
    switch (c.kind) {
      case Case::kParsed: {
        // get_if yields null for another outcome. The assertion then leaves the whole test, so the
        // rows after a mismatch are not run.
        auto* p = std::get_if<ParsedToolArguments::Parsed>(&got.outcome);
        ASSERT_TRUE(p);
        // dump writes object keys in ascending order, which is why the row given as b, a expects
        // a, b.
        EXPECT_EQ(vellumio::json::dump(p->value), c.want);
        break;
      }
      case Case::kCutOff:
        EXPECT_TRUE(std::holds_alternative<ParsedToolArguments::CutOff>(got.outcome));
        break;
      case Case::kInvalid: {
        auto* p = std::get_if<ParsedToolArguments::Invalid>(&got.outcome);
        ASSERT_TRUE(p);
        // The reader's own description, then the position.
        ASSERT_GT(p->message.size(), c.want.size());
        EXPECT_TRUE(p->message.ends_with(c.want)) << p->message;
        // regex_match has to cover the whole message: it must start with a non-blank character,
        // stay on one line, since "." matches no line break, and end with the position.
        EXPECT_TRUE(std::regex_match(p->message, std::regex(R"(\S.* at line \d+ column \d+)")));
        break;
      }
    }
  }
}

// ---- Names --------------------------------------------------------------------------------

TEST(RepairToolName, Cases) {
  const std::vector<std::string> tools = {"delete_note", "list_meetings",   "read_meeting",
                                          "read_person", "search_meetings", "update_note"};
  const std::set<std::string> known(tools.begin(), tools.end());
  const std::set<std::string> approval = {"delete_note", "update_note"};
  // The rows move from the exact name through changes of case and separator and dropped endings to
  // near spellings. read_meeting_function_tool loses two endings, so one removal is not enough. A
  // near spelling is repaired only if the tool found needs no approval: read_meetng becomes
  // read_meeting, while delete_notee, just as close to delete_note, yields nothing.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"read_meeting", "read_meeting"},
      {"ReadMeeting", "read_meeting"},
      {"read-meeting", "read_meeting"},
      {"read.meeting", "read_meeting"},
      {"  Read_Meeting ", "read_meeting"},  // no second "_" for a capital after "_"
      {"read _meeting", "read_meeting"},    // "__" collapsed
      {"READ_MEETING", "read_meeting"},     // capitals after capitals open no word
      {"searchMeetingsTool", "search_meetings"},
      {"list meetings function", "list_meetings"},
      {"read_meeting_function_tool", "read_meeting"},
      {"read_meetng", "read_meeting"},
      {"ReadPersn", "read_person"},
      {"delete_notee", std::nullopt},  // one letter off a tool that needs approval
      {"update_notes", std::nullopt},
      {"rea", std::nullopt},         // too short to guess at
      {"send_email", std::nullopt},  // nothing near enough
      {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(repair_tool_name(name, tools, known, approval), want);
  }
  // Ties go to the earlier name of the sorted list.
  const std::vector<std::string> twins = {"read_alpha", "read_alphz"};
  // read_alphq is one letter away from both names, so only list order can decide between them.
  EXPECT_EQ(repair_tool_name("read_alphq", twins, {twins.begin(), twins.end()}, {}), "read_alpha");
  // With no tools to compare against, even a plausible name stays unrepaired.
  EXPECT_EQ(repair_tool_name("read_meetng", {}, {}, {}), std::nullopt);
}

TEST(RejectEmptyToolName, Texts) {
  // A name made of blanks counts as empty. Length, start and end are checked instead of the full
  // text, so a rewording has to update the count below.
  std::string empty = reject_empty_tool_name("   ", {"a", "b"});
  EXPECT_EQ(text::char_count(empty), 245u);
  EXPECT_TRUE(empty.starts_with("Tool call rejected: the tool name was empty."));
  EXPECT_TRUE(empty.ends_with("otherwise reply in plain text."));
  // A name with text in it gets the other message, which quotes the name as given and lists the
  // tools that exist.
  EXPECT_EQ(reject_empty_tool_name("sendMail", {"list_meetings", "read_meeting"}),
            "Tool 'sendMail' does not exist. Available tools: list_meetings, read_meeting");
}

// ---- Scope --------------------------------------------------------------------------------

AgentToolState state_with(ToolScope scope) {
  // The rules are put in after construction. Passing an empty scope gives a gate that rewrites
  // nothing, which the duplicate test relies on.
  auto state = new_agent_tool_state({}, kPerResultCapChars, kRunBudgetChars);
  state.scope_rules = std::move(scope);
  return state;
}

TEST(ToolScopeGate, Rewrites) {
  // The rows for upcoming_meetings, open_commitments and GMAIL_FETCH_EMAILS depend on the limits
  // routine_scope_ceiling supplies; the next two lines add rules for two other tools on top.
  ToolScope scope = routine_scope_ceiling();
  scope["search_meetings"].ceilings["limit"] = 20;
  scope["read_meeting"].forced_flags["include_transcript"] = false;
  struct Case {
    const char* tool;
    const char* args;
    const char* want_args;
    std::optional<std::string> note;
  };
  // A whole number from 0 up to the ceiling is kept, and a negative one is raised to the ceiling
  // rather than to 0, so hours -3 becomes 24. A value that is missing, a string, a fraction type
  // such as 20.0, or too big for a signed 64-bit integer is reported as unset and replaced by the
  // ceiling. Arguments that are no object are replaced by one holding just the limits. A flag that
  // already has its forced value produces no note.
  const Case cases[] = {
      {"upcoming_meetings", R"({"hours":10000})", R"({"hours":24})",
       "Scope applied to upcoming_meetings: hours 10000 -> 24."},
      {"upcoming_meetings", R"({"hours":-3})", R"({"hours":24})",
       "Scope applied to upcoming_meetings: hours -3 -> 24."},
      {"upcoming_meetings", R"({"hours":0})", R"({"hours":0})", std::nullopt},
      {"search_meetings", R"({"limit":50,"query":"q"})", R"({"limit":20,"query":"q"})",
       "Scope applied to search_meetings: limit 50 -> 20."},
      {"search_meetings", R"({"query":"q"})", R"({"limit":20,"query":"q"})",
       "Scope applied to search_meetings: limit unset -> 20."},
      {"search_meetings", R"({"limit":5})", R"({"limit":5})", std::nullopt},
      {"search_meetings", R"({"limit":"5"})", R"({"limit":20})",
       "Scope applied to search_meetings: limit unset -> 20."},
      {"search_meetings", R"({"limit":20.0})", R"({"limit":20})",
       "Scope applied to search_meetings: limit unset -> 20."},
      {"search_meetings", R"({"limit":18446744073709551615})", R"({"limit":20})",
       "Scope applied to search_meetings: limit unset -> 20."},
      {"search_meetings", R"(["not","an","object"])", R"({"limit":20})",
       "Scope applied to search_meetings: limit unset -> 20."},
      // Changes of one group in ascending argument name.
      {"open_commitments", "{}", R"({"limit":25,"max_age_days":90})",
       "Scope applied to open_commitments: limit unset -> 25, max_age_days unset -> 90."},
      {"GMAIL_FETCH_EMAILS", R"({"max_results":5,"include_payload":true})",
       R"({"include_payload":false,"max_results":5})",
       "Scope applied to GMAIL_FETCH_EMAILS: include_payload -> false (max_results is 5; "
       "allowed only at 3 or fewer — re-request it for the specific items you need)."},
      {"GMAIL_FETCH_EMAILS", R"({"max_results":3,"include_payload":true})",
       R"({"include_payload":true,"max_results":3})", std::nullopt},
      // The ceiling runs first: 100 becomes 25, still above 3.
      {"GMAIL_FETCH_EMAILS", R"({"max_results":100,"include_payload":true})",
       R"({"include_payload":false,"max_results":25})",
       "Scope applied to GMAIL_FETCH_EMAILS: max_results 100 -> 25, include_payload -> false "
       "(max_results is 25; allowed only at 3 or fewer — re-request it for the specific items "
       "you need)."},
      {"read_meeting", R"({"id":"m1"})", R"({"id":"m1","include_transcript":false})",
       "Scope applied to read_meeting: include_transcript -> false."},
      {"read_meeting", R"({"id":"m1","include_transcript":false})",
       R"({"id":"m1","include_transcript":false})", std::nullopt},
      // No rule: the arguments run as they came, whatever their kind.
      {"list_meetings", "[1]", "[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.args);
    // Each row needs its own state, because notes left by earlier rows would break the check that
    // scope_notes is empty.
    auto state = state_with(scope);
    json args = parse(c.args);
    auto got = tool_scope_gate(state, c.tool, args);
    auto* p = std::get_if<ToolGateOutcome::Proceed>(&got.outcome);
    ASSERT_TRUE(p);
    EXPECT_EQ(vellumio::json::dump(p->args), c.want_args);
    // The note is filed under the key of the rewritten arguments. Looking it up with the original
    // ones would miss exactly those calls that were changed.
    auto note = state.scope_notes.find(call_key(c.tool, p->args));
    if (c.note) {
      ASSERT_NE(note, state.scope_notes.end());
      EXPECT_EQ(note->second, *c.note);
    } else {
      EXPECT_TRUE(state.scope_notes.empty());
    }
  }
}

TEST(ToolScopeGate, CallKeyIgnoresKeyOrder) {
  // Sorting reaches nested objects too: c comes before d inside a. The tool name leads the key, so
  // equal arguments to two tools stay apart.
  EXPECT_EQ(call_key("t", parse(R"({"b":1,"a":{"d":2,"c":3}})")), R"(t:{"a":{"c":3,"d":2},"b":1})");
}

TEST(ToolScopeGate, DuplicateInOneTurn) {
  auto state = state_with({});
  json args = parse(R"({"query":"q"})");
  // Differs from args in blanks alone, which parsing drops, so both count as the same call.
  json reordered = parse(R"({ "query" : "q" })");
  EXPECT_TRUE(std::holds_alternative<ToolGateOutcome::Proceed>(
      tool_scope_gate(state, "search_meetings", args).outcome));
  // No outcome was recorded in between: the gate itself remembers a call when it lets it through.
  auto again = tool_scope_gate(state, "search_meetings", reordered);
  auto* refused = std::get_if<ToolGateOutcome::Refuse>(&again.outcome);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text,
            "Duplicate of a previous call in this turn — not re-executed. See that call's "
            "outcome.");
  // Without this reset between replies, a repeat in a later reply would still be refused as a
  // duplicate.
  state.calls_this_turn.clear();  // the next model reply
  EXPECT_TRUE(std::holds_alternative<ToolGateOutcome::Proceed>(
      tool_scope_gate(state, "search_meetings", args).outcome));
}

// ---- Counters -----------------------------------------------------------------------------

// Runs one call through the gate and records its outcome, as the loop does once per reply.
struct LoopRun {
  // Lives across calls so that counts build up; a test that wants them at zero makes a new
  // LoopRun.
  AgentToolState state = new_agent_tool_state({}, kPerResultCapChars, kRunBudgetChars);

  // The gate's refusal or halt text, or the warning of the recorded outcome ("" for none).
  std::string call(std::string_view tool, const json& args, bool ok, std::string_view text) {
    // Treats every call as a new reply. Otherwise a repeated call would meet the duplicate refusal
    // before any counter could be observed.
    state.calls_this_turn.clear();
    auto gate = tool_scope_gate(state, tool, args);
    // A refused or halted call returns here without being recorded, so it raises no count.
    if (auto* r = std::get_if<ToolGateOutcome::Refuse>(&gate.outcome)) return "REFUSE " + r->text;
    if (auto* h = std::get_if<ToolGateOutcome::Halt>(&gate.outcome)) return "HALT " + h->text;
    // Records the arguments as passed in, not as the gate returned them, which is right only while
    // no scope rule rewrites them.
    return record_tool_outcome(state, tool, args, ok, text).value_or("");
  }
};

// c includes the failure just recorded: the first failure is silent and the second gives count=2.
std::string repeated_failure(int c) {
  return fmt::format(
      "\n\n[Tool loop warning: repeated-failure; count={}; this exact call keeps failing — "
      "change the arguments or try a different tool instead of retrying it unchanged.]",
      c);
}

TEST(ToolCounters, SameCallFailing) {
  LoopRun run;
  json args = parse(R"({"id":"m1"})");
  EXPECT_EQ(run.call("read_meeting", args, false, "not found"), "");
  // Failures 2 to 5 still run and only warn. The fifth fills the limit, so the gate stops the
  // sixth attempt before it runs.
  for (int c = 2; c <= 5; ++c)
    EXPECT_EQ(run.call("read_meeting", args, false, "x"), repeated_failure(c));
  EXPECT_EQ(run.call("read_meeting", args, false, "x"),
            "REFUSE Blocked: this exact read_meeting call has already failed or been declined 5 "
            "times. Do not repeat it — change the arguments or try a different tool.");
  // Other arguments still run; a success clears the counts of the call and of the tool.
  LoopRun fresh;
  EXPECT_EQ(fresh.call("read_meeting", args, false, "x"), "");
  EXPECT_EQ(fresh.call("read_meeting", args, false, "x"), repeated_failure(2));
  EXPECT_EQ(fresh.call("read_meeting", args, true, "found"), "");
  EXPECT_EQ(fresh.call("read_meeting", args, false, "x"), "");
  EXPECT_EQ(fresh.call("read_meeting", args, false, "x"), repeated_failure(2));
}

TEST(ToolCounters, SameToolFailingWithOtherArguments) {
  LoopRun run;
  // Every index gives a different call key, so no exact call repeats and only the count for the
  // tool grows.
  auto args = [](int i) { return json{{"id", fmt::format("m{}", i)}}; };
  EXPECT_EQ(run.call("read_meeting", args(1), false, "x"), "");
  EXPECT_EQ(run.call("read_meeting", args(2), false, "x"), "");
  // Two failures are silent, and the third to the eighth warn.
  for (int t = 3; t <= 8; ++t)
    EXPECT_EQ(run.call("read_meeting", args(t), false, "x"),
              fmt::format("\n\n[Tool loop warning: same-tool-failure; count={}; 'read_meeting' "
                          "keeps failing with different arguments — consider a different tool "
                          "or report what you found so far.]",
                          t));
  // The eighth failure halts the run at the tool's next call, whatever its arguments.
  EXPECT_EQ(run.call("read_meeting", args(99), true, "found"),
            "HALT Tool 'read_meeting' has failed or been declined 8 times this run. Stopping — "
            "give the user your best final answer from what you have already gathered.");
  // The halt belongs to the failing tool: another tool still passes on the same state.
  EXPECT_EQ(run.call("list_meetings", json::object(), true, "[1]"), "");
}

TEST(ToolCounters, Declines) {
  auto state = new_agent_tool_state({"delete_note"}, kPerResultCapChars, kRunBudgetChars);
  json args = parse(R"({"id":"n1"})");
  EXPECT_EQ(record_tool_decline(state, "delete_note", args), std::nullopt);
  EXPECT_EQ(record_tool_decline(state, "delete_note", args),
            "\n\n[Tool loop warning: user-declined; count=2; the user has declined this action 2 "
            "times. Stop requesting it and continue the task without it.]");
  // A decline also raises the tool's failure count, so declines bring the tool closer to its halt.
  EXPECT_EQ(state.failures_by_tool["delete_note"], 2u);
  // Declines count with failures towards the gate's refusal.
  record_tool_outcome(state, "delete_note", args, false, "x");
  record_tool_outcome(state, "delete_note", args, false, "x");
  record_tool_outcome(state, "delete_note", args, false, "x");
  // Two declines and three failures add up to five, the count at which the gate refuses this exact
  // call.
  auto gate = tool_scope_gate(state, "delete_note", args);
  EXPECT_TRUE(std::holds_alternative<ToolGateOutcome::Refuse>(gate.outcome));
}

TEST(ToolCounters, SameResultOfAReadCall) {
  LoopRun run;
  json args = parse(R"({"query":"budget"})");
  auto no_progress = [](int n) {
    return fmt::format(
        "\n\n[Tool loop warning: no-progress; count={}; search_meetings returned the same "
        "result {} times. Use the result already provided or change the query instead of "
        "repeating it unchanged.]",
        n, n);
  };
  EXPECT_EQ(run.call("search_meetings", args, true, "[\"m1\"]"), "");
  // The first result is silent and the second to fifth identical ones warn, with n appearing both
  // as the count and in the sentence.
  for (int n = 2; n <= 5; ++n)
    EXPECT_EQ(run.call("search_meetings", args, true, "[\"m1\"]"), no_progress(n));
  // The refusal comes before the tool runs, so fresh data could not lift it on this call.
  EXPECT_EQ(run.call("search_meetings", args, true, "[\"m1\"]"),
            "REFUSE Blocked: this exact search_meetings call has already returned the same "
            "result 5 times. Use the result you already have or change the query.");
  // A changed result starts the count again; a failure forgets it.
  LoopRun other;
  EXPECT_EQ(other.call("search_meetings", args, true, "a"), "");
  EXPECT_EQ(other.call("search_meetings", args, true, "a"), no_progress(2));
  EXPECT_EQ(other.call("search_meetings", args, true, "b"), "");
  EXPECT_EQ(other.call("search_meetings", args, true, "b"), no_progress(2));
  EXPECT_EQ(other.call("search_meetings", args, false, "boom"), "");
  // Had the failure not cleared the count, this would be the third "b" in a row and would warn.
  EXPECT_EQ(other.call("search_meetings", args, true, "b"), "");
}

TEST(ToolCounters, ReadCalls) {
  // For memory the action argument decides, and a missing action does not count as a read.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"read_transcript", "{}", true},
      {"list_action_items", "{}", true},
      {"memory", R"({"action":"read"})", true},
      {"memory", R"({"action":"write","text":"x"})", false},
      {"memory", "{}", false},
      {"create_note", "{}", false},
  };
  for (const auto& [tool, args, want] : cases) {
    SCOPED_TRACE(std::string(tool) + args);
    EXPECT_EQ(is_read_call(tool, parse(args)), want);
  }
  // A write tool repeating its result draws no warning.
  LoopRun run;
  // Since create_note is no read call, its repeated "ok" is not taken as lack of progress.
  json args = parse(R"({"title":"t"})");
  EXPECT_EQ(run.call("create_note", args, true, "ok"), "");
  EXPECT_EQ(run.call("create_note", args, true, "ok"), "");
}

TEST(ToolCounters, EmptyResults) {
  // Surrounding blanks are ignored, but the known sentences must match to the final full stop:
  // without it, "No open commitments found" counts as data.
  const std::pair<const char*, bool> empties[] = {
      {"", true},
      {"  \n", true},
      {" [] ", true},
      {"{}", true},
      {"No calendar events in the next 24 hours.", true},
      {"No open commitments found.", true},
      {"No open commitments found", false},
      {"[1]", false},
      {"none", false},
  };
  for (const auto& [text, want] : empties) EXPECT_EQ(is_empty_tool_result(text), want) << text;

  LoopRun run;
  // Each query is different, so the repeated "[]" does not set off the no-progress warning and
  // only the streak shows.
  auto args = [](int i) { return json{{"query", fmt::format("q{}", i)}}; };
  auto streak = [](int n) {
    return fmt::format(
        "\n\n[Tool loop warning: empty-streak; count={}; the last {} calls all returned no "
        "data. The vault simply doesn't contain this — stop searching and give the user an "
        "honest answer now.]",
        n, n);
  };
  // Three empty results in a row are tolerated; the warnings begin with the fourth.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(run.call("search_meetings", args(i), true, "[]"), "");
  // A failure leaves the streak as it is.
  EXPECT_EQ(run.call("read_meeting", args(0), false, "boom"), "");
  // Starts at 4 although a failed call came in between, which shows that the failure neither
  // extended nor cleared the streak.
  for (int i = 4; i <= 8; ++i)
    EXPECT_EQ(run.call("search_meetings", args(i), true, "[]"), streak(i));
  // This call would bring data, yet eight empty results already stand and the gate halts before
  // the tool runs.
  EXPECT_EQ(run.call("search_meetings", args(9), true, "[\"m\"]"),
            "HALT 8 consecutive tool calls returned no data — the information does not exist in "
            "the vault. Stopping the search: tell the user honestly that nothing was found and, "
            "if relevant, that recording a meeting will give you data to work with.");
  // A result with data resets the streak.
  LoopRun reset;
  for (int i = 1; i <= 3; ++i) reset.call("search_meetings", args(i), true, "[]");
  // A fourth empty result would have warned here; data brings the streak back to 0 instead.
  EXPECT_EQ(reset.call("search_meetings", args(4), true, "[\"m\"]"), "");
  EXPECT_EQ(reset.state.empty_streak, 0u);
}

TEST(ToolCounters, RefusalDropsTheScopeNote) {
  auto state = state_with(routine_scope_ceiling());
  json args = parse(R"({"hours":100})");
  json scoped = parse(R"({"hours":24})");
  // Recorded directly, not through the gate, so scope_notes and calls_this_turn are still empty
  // when the gate is called below.
  for (int i = 0; i < 5; ++i) record_tool_outcome(state, "upcoming_meetings", scoped, false, "x");
  // The gate cuts hours 100 to 24 first and then finds five failures for the rewritten call.
  // Checking the original arguments would find none and let the call pass.
  auto gate = tool_scope_gate(state, "upcoming_meetings", args);
  EXPECT_TRUE(std::holds_alternative<ToolGateOutcome::Refuse>(gate.outcome));
  EXPECT_TRUE(state.scope_notes.empty());
  // A refused call must leave neither a note nor an entry among the turn's calls, since it never
  // ran.
  EXPECT_TRUE(state.calls_this_turn.empty());
}

// ---- Preview ------------------------------------------------------------------------------

TEST(ToolResultPreview, Cases) {
  std::string six_hundred(600, 'a');
  // 600 characters is the longest text returned unchanged; one more and the first 600 are kept
  // with an ellipsis added.
  EXPECT_EQ(tool_result_preview(six_hundred), six_hundred);
  EXPECT_EQ(tool_result_preview(six_hundred + "b"), six_hundred + "…");
  EXPECT_EQ(tool_result_preview(""), "");
  std::string wide;
  // "é" takes two bytes in UTF-8, so this is 601 characters but 1202 bytes.
  for (int i = 0; i < 601; ++i) wide += "é";
  std::string cut = tool_result_preview(wide);
  // 600 letters plus the ellipsis. A cut at 600 bytes would keep just 300 letters and still be
  // valid UTF-8, so it is this count that tells the two apart.
  EXPECT_EQ(text::char_count(cut), 601u);
  EXPECT_TRUE(text::is_valid_utf8(cut));
  EXPECT_TRUE(cut.ends_with("é…"));
}

// ---- Write decision -----------------------------------------------------------------------

TEST(MarkWriteDecision, Database) {
  vellumio::testing::TempDir tmp;
  auto root = tmp.path() / "user";
  auto db = db::MeetingDatabase::init([root]() -> Result<std::filesystem::path> { return root; });
  ASSERT_TRUE(db);
  {
    // The inner block ends this connection's life before the later steps ask db for theirs.
    auto conn = db->get_connection();
    ASSERT_TRUE(conn);
    // had_write_decision is left out of the insert, so the first flag() check below also covers
    // the column's default of 0.
    ASSERT_TRUE(
        conn->execute("INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at) "
                      "VALUES (?1, 'r', 'running', 'manual', 0)",
                      "run-1"));
  }
  auto flag = [&]() {
    auto conn = db->get_connection();
    auto st = conn->prepare("SELECT had_write_decision FROM routine_runs WHERE id = 'run-1'");
    // EXPECT is used because a fatal ASSERT returns without a value, which a lambda returning one
    // does not allow. The step must also deliver a row, so a missing run fails here.
    EXPECT_TRUE(st && *st->step());
    return st->column_int64(0);
  };
  EXPECT_EQ(flag(), 0);
  ASSERT_TRUE(mark_write_decision(*db, "run-1"));
  EXPECT_EQ(flag(), 1);
  // Marking twice has to succeed and leave the flag at 1, so callers may repeat it for every
  // decision in a run.
  ASSERT_TRUE(mark_write_decision(*db, "run-1"));
  EXPECT_EQ(flag(), 1);
  // An id without a row is no error either, so success alone does not prove that a row was marked.
  EXPECT_TRUE(mark_write_decision(*db, "no-such-run"));
}

TEST(MarkWriteDecision, DatabaseThatCannotBeOpened) {
  vellumio::testing::TempDir tmp;
  auto root = tmp.path() / "user";
  // A folder where the database file should be.
  std::filesystem::create_directories(root / "meetings.db");
  // The constructor hands back no Result, so the trouble with the file comes out through
  // mark_write_decision.
  db::MeetingDatabase db([root]() -> Result<std::filesystem::path> { return root; });
  auto r = mark_write_decision(db, "run-1");
  ASSERT_FALSE(r);
  // The outer message names the step that failed, while the underlying error must survive in
  // causes().
  EXPECT_EQ(r.error().message(), "mark write decision");
  EXPECT_FALSE(r.error().causes().empty());
}

}  // namespace
}  // namespace vellumio::llm::agent
