// The command-line tool in process: parsing, the mapping onto tool calls, root resolution
// order and the printed forms.
#include "mcp_core/cli.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "mcp_core/cli_output.h"
#include "mcp_core/tools.h"
#include "util/json.h"

namespace vellumio::mcp_core {
namespace {

using Json = nlohmann::json;

struct Call {
  std::string vault, cache, tool, args;
  // Stays 0 when parsing or root resolution stops the run before the tool.
  int count = 0;
};

struct Run {
  int status;
  std::string out, err;
  Call call;
};

// Runs with the environment replaced by fixed roots and the tool by a recorder that answers
// `result` (an envelope) or fails with `error`.
Run run(std::vector<std::string> args, Result<Json> result = Json::object()) {
  // Value-initialised, so a run that never reaches the tool still has a zero count and empty
  // strings to compare against.
  Run r{};
  ConsoleHooks hooks;
  // Fixed roots keep the machine's own environment out of the tests; a test that sees /env/...
  // knows that no option replaced that root.
  hooks.vault_root = [] { return Result<std::filesystem::path>("/env/vault"); };
  hooks.cache_root = [] { return Result<std::filesystem::path>("/env/cache"); };
  // Captures by reference, which holds because run_cli returns before r and result go out of
  // scope.
  hooks.call = [&](const std::filesystem::path& v, const std::filesystem::path& c,
                   std::string_view tool, Json a) -> Result<Json> {
    // The braced value is built before the assignment, so r.call.count + 1 reads the old count and
    // a second call would show as 2.
    r.call = {v.string(), c.string(), std::string(tool), json::dump(a), r.call.count + 1};
    return result;
  };
  std::ostringstream out, err;
  r.status = run_cli(args, out, err, hooks);
  r.out = out.str();
  r.err = err.str();
  return r;
}

TEST(CliArgs, SubcommandsMapOntoToolCalls) {
  struct Case {
    std::vector<std::string> args;
    const char* tool;
    const char* json_args;
  };
  // Expected arguments have keys in sorted order and hold only the options given, so list-meetings
  // alone sends {}. Limits span the full unsigned 64-bit range: 0 is accepted, and so is
  // 18446744073709551615 with a leading plus. Strings reach the tool untouched, as with " x " and
  // "Done". Options may stand on either side of the positional value; after "--" a leading dash is
  // plain text, and a lone "-" is a value even without it.
  const Case cases[] = {
      {{"search", "budget review"}, "search_meetings", R"({"query":"budget review"})"},
      {{"search", "--limit", "0", "q"}, "search_meetings", R"({"limit":0,"query":"q"})"},
      {{"search", "q", "--limit=+18446744073709551615"},
       "search_meetings",
       R"({"limit":18446744073709551615,"query":"q"})"},
      {{"list-meetings"}, "list_meetings", "{}"},
      {{"list-meetings", "--limit", "5", "--date-after", "2026-01-01", "--date-before", " x ",
        "--attendee-email", "A@B"},
       "list_meetings",
       R"({"attendee_email":"A@B","date_after":"2026-01-01","date_before":" x ","limit":5})"},
      {{"read-meeting", "m1"}, "read_meeting", R"({"meeting_id":"m1"})"},
      {{"read-transcript", "m1", "--start-ms", "10"},
       "read_transcript",
       R"({"meeting_id":"m1","start_ms":10})"},
      {{"read-transcript", "--end-ms", "9", "m1"},
       "read_transcript",
       R"({"end_ms":9,"meeting_id":"m1"})"},
      {{"list-action-items", "--status", "Done", "--assignee", "sam"},
       "list_action_items",
       R"({"assignee":"sam","status":"Done"})"},
      {{"list-attendees"}, "list_attendees", "{}"},
      {{"list-attendees", "--meeting-id", "m1"}, "list_attendees", R"({"meeting_id":"m1"})"},
      {{"find-people", "kim"}, "find_people", R"({"query":"kim"})"},
      {{"read-person", "--", "-odd-slug"}, "read_person", R"({"slug":"-odd-slug"})"},
      {{"read-person", "-"}, "read_person", R"({"slug":"-"})"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    // Exactly one call per command, so a repeated or skipped call fails even when the arguments
    // match.
    EXPECT_EQ(r.call.count, 1);
    EXPECT_EQ(r.call.tool, c.tool);
    EXPECT_EQ(r.call.args, c.json_args);
  }
}

TEST(CliArgs, GlobalOptionsWorkBeforeAndAfterTheSubcommand) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json", "--vault", "/v", "--cache=/c", "list-meetings"},
           {"list-meetings", "--json", "--vault=/v", "--cache", "/c"},
           {"--vault", "/v", "list-meetings", "--cache", "/c", "--json"}}) {
    // The empty array tells the two output modes apart: the human form would print "No meetings."
    // where JSON prints [].
    auto r = run(args, tool_text_result(Json::array()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.call.vault, "/v");
    EXPECT_EQ(r.call.cache, "/c");
    EXPECT_EQ(r.out, "[]\n");  // --json took effect
  }
  // Without the options the environment's roots are used, each by itself.
  auto r = run({"--vault", "rel/v", "list-meetings"});
  // A relative path is handed on as typed, not made absolute.
  EXPECT_EQ(r.call.vault, "rel/v");
  EXPECT_EQ(r.call.cache, "/env/cache");
}

TEST(CliArgs, UsageErrorsExitWithTwoAndCallNothing) {
  // The numeric cases mark the edges of what a limit accepts: 18446744073709551616 is one past the
  // largest unsigned 64-bit value, and a sign of minus, a fraction, a leading space or an empty
  // string is refused rather than rounded or trimmed. Others cover a missing or surplus
  // positional, an option without its value, a repeated flag, a flag given a value, an option
  // belonging to another subcommand, and an argument that is not UTF-8.
  const std::vector<std::vector<std::string>> cases = {
      {"--json"},
      {"bogus"},
      {"search"},
      {"search", "a", "b"},
      {"search", "q", "--limit"},
      {"search", "q", "--limit", "-1"},
      {"search", "q", "--limit=-1"},
      {"search", "q", "--limit", "1.5"},
      {"search", "q", "--limit", " 1"},
      {"search", "q", "--limit", ""},
      {"search", "q", "--limit", "18446744073709551616"},
      {"read-transcript", "m", "--start-ms", "1.5"},
      {"read-meeting", "m", "--limit", "1"},
      {"list-meetings", "--vault"},
      {"list-meetings", "--json", "--json"},
      {"list-meetings", "--json=yes"},
      {"list-meetings", "-x"},
      {"read-meeting", "m", "--version"},
      {"help", "bogus"},
      {"find-people", "\xFF"},
  };
  for (const auto& args : cases) {
    auto r = run(args);
    // One case has a single argument and so does another, hence the size check before args[1] goes
    // into the message.
    EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_NE(r.err.find("Usage: vellumio"), std::string::npos) << r.err;
    // The recorder would have answered with success, so a zero count shows that the arguments were
    // rejected before any tool call.
    EXPECT_EQ(r.call.count, 0);
  }
}

// A query that begins with a dash reads as an unknown option; the error says how to pass it,
// and that way the query reaches the tool.
TEST(CliArgs, AQueryBeginningWithADashIsToldHowToPassIt) {
  auto r = run({"search", "-rc1"});
  EXPECT_EQ(r.status, 2);
  // Compared whole, because the wording, blank lines and the usage line of the subcommand are all
  // part of what the user sees.
  EXPECT_EQ(r.err,
            "error: unexpected argument '-rc1' found\n\n  tip: to pass '-rc1' as a value, use "
            "'-- -rc1'\n\nUsage: vellumio search [OPTIONS] <QUERY>\n\nFor more information, try "
            "'--help'.\n");
  auto passed = run({"search", "--", "-rc1"});
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_EQ(passed.call.args, R"({"query":"-rc1"})");
  // Where no value is wanted, no tip.
  EXPECT_EQ(run({"list-meetings", "-x"}).err.find("tip:"), std::string::npos);
  // The query slot is already filled by "q", so "-x" could not be meant as a value and the tip
  // would mislead.
  EXPECT_EQ(run({"search", "q", "-x"}).err.find("tip:"), std::string::npos);
}

TEST(CliArgs, NoArgumentsPrintsHelpAsAUsageError) {
  auto r = run({});
  // The same help text that --help prints, but with the usage status and on the error stream, so a
  // script reading standard output gets nothing.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Vellumio vault — read-only CLI\n")) << r.err;
  EXPECT_NE(r.err.find("  read-person        Print a person's profile\n"), std::string::npos);
}

TEST(CliArgs, HelpAndVersionGoToStandardOutput) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"help"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("Vellumio vault — read-only CLI\n")) << r.out;
    EXPECT_NE(r.out.find("--vault <VAULT>  Override the vault root (else $VELLUMIO_VAULT, else "
                         "the app-data default)"),
              std::string::npos);
  }
  // Both spellings must give the subcommand's own help, not the general one.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"help", "search"}, {"search", "--help"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(
        r.out.starts_with("Full-text search across meetings\n\nUsage: vellumio search "
                          "[OPTIONS] <QUERY>\n"))
        << r.out;
    EXPECT_NE(r.out.find("--limit <LIMIT>"), std::string::npos);
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{"-V"}, {"--version"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    // Pins the printed version, so this line has to change whenever the version does.
    EXPECT_EQ(r.out, "vellumio 1.11.16\n");
  }
}

// Builds its own hooks because run() supplies roots that always resolve. The counters show how far
// the run got.
TEST(CliRun, RootFailureExitsWithOneBeforeTheCache) {
  ConsoleHooks hooks;
  int cache_calls = 0, tool_calls = 0;
  hooks.vault_root = [] { return Result<std::filesystem::path>(fail("no data folder")); };
  hooks.cache_root = [&] {
    ++cache_calls;
    return Result<std::filesystem::path>("/c");
  };
  hooks.call = [&](const std::filesystem::path&, const std::filesystem::path&, std::string_view,
                   Json) -> Result<Json> {
    ++tool_calls;
    return Json();
  };
  std::ostringstream out, err;
  std::vector<std::string> args = {"list-meetings"};
  // Status 1 marks a failure while running, as opposed to 2 for a command line that could not be
  // understood.
  EXPECT_EQ(run_cli(args, out, err, hooks), 1);
  EXPECT_EQ(err.str(), "error: no data folder\n");
  EXPECT_EQ(out.str(), "");
  // The vault root is resolved first and its failure ends the run, so neither the cache root nor
  // the tool is asked.
  EXPECT_EQ(cache_calls, 0);
  EXPECT_EQ(tool_calls, 0);
}

TEST(CliRun, ToolErrorExitsWithOne) {
  auto r = run({"read-person", "../secrets"}, fail("person not found: ../secrets"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The tool's message is printed behind "error: " without the usage text, since the command line
  // itself was fine.
  EXPECT_EQ(r.err, "error: person not found: ../secrets\n");
}

// --- printed forms ---

std::string human(std::string_view tool, std::string_view rendered) {
  // Skips the envelope and the command line, so the cases below exercise only the layout for one
  // tool's data.
  return human_form(json::parse(rendered).value(), tool);
}

// A listing may come as a bare array or as an object holding the array under a name such as
// "results". An empty list, or a named field that is not a list, prints the tool's "No ..." line.
TEST(CliOutput, ListingForms) {
  struct Case {
    const char* tool;
    const char* rendered;
    // A std::string because some rows are built from std::string(25, ' '): a 24-wide name column
    // plus one separating space. Width counts characters, not bytes: "Zoë Ångström-Éclairs" has 20
    // characters and gets 4 spaces, though its 24 bytes would already fill the column. Longer
    // names are not cut; they push the next column right.
    std::string printed;
  };
  // For meetings, the date is the first ten bytes of started_at, and ten spaces stand in when it
  // is missing so titles stay aligned. In "2026-05-1éx" the tenth byte falls inside é, so the
  // value is printed whole instead of splitting the character. A missing title becomes
  // "(untitled)", while an empty one stays empty; a null id gives "()". Snippets are trimmed at
  // both ends, including the no-break space. A missing action status prints as "open", and a null
  // speaker as "?".
  const Case cases[] = {
      {"search_meetings", "[]", "No matches.\n"},
      {"search_meetings", R"({"results":[]})", "No matches.\n"},
      {"search_meetings",
       R"([{"snippet":"\n  budget \u00a0","path":"folders/a/m1"},{"path":"p2"}])",
       "budget\n    folders/a/m1\n\n    p2\n"},
      {"list_meetings", "[]", "No meetings.\n"},
      {"list_meetings",
       R"([{"started_at":"2026-05-11T09:00:00Z","title":"Standup","id":"m1"},)"
       R"({"title":"No date","id":"m2"},{"started_at":"2026-05-11","id":"m3"},)"
       R"({"started_at":"2026-05-11T","title":"","id":null},)"
       R"({"started_at":"2026-05-1\u00e9x","title":"t","id":"m5"}])",
       "2026-05-11  Standup  (m1)\n"
       "            No date  (m2)\n"
       "2026-05-11  (untitled)  (m3)\n"
       "2026-05-11    ()\n"
       "2026-05-1\u00e9x  t  (m5)\n"},
      {"read_transcript", R"({"segments":[]})", "No transcript.\n"},
      {"read_transcript", R"([{"speaker":"sam","text":"hi"},{"speaker":null,"text":"yo"}])",
       "sam: hi\n?: yo\n"},
      {"list_action_items", "[]", "No action items.\n"},
      {"list_action_items",
       R"([{"text":"Ship it","assignee":null,"meeting_id":"m1"},)"
       R"({"status":"cancelled","assignee":"a-very-long-assignee-name","text":"x"}])",
       "[open     ] -                Ship it  (m1)\n"
       "[cancelled] a-very-long-assignee-name x  ()\n"},
      {"list_attendees", R"({"attendees":[{"name":null,"email":"a@x"}]})",
       std::string(25, ' ') + "a@x\n"},
      {"list_attendees", R"([{"name":"Zoë Ångström-Éclairs","email":"z@x"}])",
       "Zoë Ångström-Éclairs"
       "    "
       " z@x\n"},
      {"find_people", R"([{"name":"ABCDEFGHIJKLMNOPQRSTUVWXYZ","slug":"abc"},5])",
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ abc\n" + std::string(25, ' ') + "\n"},
      {"find_people", R"({"people":"not a list"})", "No people.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(human(c.tool, c.rendered), c.printed) << c.rendered;
}

TEST(CliOutput, SingleRecordForms) {
  // The content already ends in a newline and one more is added, hence the blank line at the end.
  EXPECT_EQ(human("read_meeting", R"({"content":"---\ntitle: x\n---\nBody\n","path":"p"})"),
            "---\ntitle: x\n---\nBody\n\n");
  // Without content there is no text to show, so the whole record is printed as indented JSON.
  EXPECT_EQ(human("read_meeting", R"({"path":"p"})"), "{\n  \"path\": \"p\"\n}\n");
  // A heading with name and slug comes first, then the full record, so even an empty body stays
  // visible.
  EXPECT_EQ(human("read_person", R"({"slug":"sarah-kim","name":"Sarah Kim","body":""})"),
            "Sarah Kim (sarah-kim)\n{\n  \"body\": \"\",\n  \"name\": \"Sarah Kim\",\n  \"slug\": "
            "\"sarah-kim\"\n}\n");
  // A result that is not an object still prints: name and slug come out empty in the heading, and
  // the JSON follows.
  EXPECT_EQ(human("read_person", "[]"), " ()\n[]\n");
}

TEST(CliOutput, UnpacksTheEnvelopeOrKeepsTheWholeResult) {
  EXPECT_EQ(unpack_tool_result(tool_text_result(Json{{"b", 1}})), (Json{{"b", 1}}));
  // Each shape breaks one step of the unpacking: no first item, text that does not parse, text
  // that is not a string, content that is not an array, and a result that is not an object. The
  // input then comes back unchanged.
  for (const char* raw : {R"({"content":[]})", R"({"content":[{"text":"not json"}]})",
                          R"({"content":[{"text":5}]})", R"({"content":"x"})", R"([1])"}) {
    Json whole = json::parse(raw).value();
    EXPECT_EQ(unpack_tool_result(whole), whole) << raw;
  }
  // A text that is not JSON: the listing forms find no list.
  auto r =
      run({"list-meetings"}, json::parse(R"({"content":[{"type":"text","text":"oops"}]})").value());
  EXPECT_EQ(r.status, 0);
  // Unpacking falls back to the envelope object, which holds no meeting list, so this counts as an
  // empty listing and not as an error.
  EXPECT_EQ(r.out, "No meetings.\n");
}

// The flag prints the data inside the envelope, not the envelope itself, with two-space
// indentation. The input puts title first and the output puts attendee_count first, which shows
// the sorting.
TEST(CliOutput, JsonFlagPrintsPrettySortedJson) {
  auto r =
      run({"list-meetings", "--json"},
          tool_text_result(json::parse(R"([{"title":"T","id":"m1","attendee_count":2}])").value()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "[\n  {\n    \"attendee_count\": 2,\n    \"id\": \"m1\",\n    \"title\": \"T\"\n  }\n]\n");
}

TEST(CliOutput, TerminalSafeReplacesControlCharactersOnly) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string in, out;
  };
  // Tab and newline survive because the printed forms need them; the other control characters each
  // become one U+FFFD. The two-byte C2 9B is a single character and gives a single replacement,
  // while a bare 9B byte is invalid UTF-8 and is replaced too. Literals are split before "6n"
  // because a hex escape would otherwise take the 6 as another digit. The NUL case passes its
  // length, since a plain literal would end at the NUL.
  const Case cases[] = {
      {"Zoë \t tab\nline", "Zoë \t tab\nline"},
      {"\x1b[2Jwiped", bad + "[2Jwiped"},
      {"\x1b]52;c;cHduZWQ=\x07", bad + "]52;c;cHduZWQ=" + bad},
      {"over\rwrite\b", "over" + bad + "write" + bad},
      {std::string("nul\0", 4) + "\x7f", "nul" + bad + bad},
      {"\xC2\x9B"
       "6n C1 CSI",
       bad + "6n C1 CSI"},
      {"\xC2\xA0 no-break space, \xE2\x80\xA8 line separator",
       "\xC2\xA0 no-break space, \xE2\x80\xA8 line separator"},
      {"\x9b"
       "6n bare byte",
       bad + "6n bare byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal_safe(c.in), c.out) << json::dump(Json(c.out));
}

TEST(CliOutput, OnlyWhatATerminalShowsIsMadeSafe) {
  const Json listing = tool_text_result(
      json::parse(R"([{"started_at":"2026-05-11T09:00:00Z","title":"Standup\u001b[2J","id":"m1"}])")
          .value());
  // Fresh streams for every call, so two results can be compared without one leaking into the
  // other.
  auto print = [&](bool json_flag, CliTerminals terminals) {
    std::ostringstream out, err;
    EXPECT_EQ(print_cli_outcome(listing, "list_meetings", json_flag, out, err, terminals), 0);
    return out.str();
  };
  // With neither stream marked as a terminal the bytes pass through unchanged, so piped output
  // keeps the stored title exactly.
  EXPECT_EQ(print(false, {}), "2026-05-11  Standup\x1b[2J  (m1)\n");
  EXPECT_EQ(print(false, {.out = true}), "2026-05-11  Standup\xEF\xBF\xBD[2J  (m1)\n");
  // JSON escapes the character itself, so a terminal gets the same text as a pipe.
  EXPECT_EQ(print(true, {.out = true}), print(true, {}));

  std::ostringstream out, err;
  // Only err is marked as a terminal here: each stream has its own setting, and error messages are
  // cleaned as well as listings.
  EXPECT_EQ(print_cli_outcome(fail("no meeting \x1b[31mx"), "read_meeting", false, out, err,
                              {.err = true}),
            1);
  EXPECT_EQ(err.str(), "error: no meeting \xEF\xBF\xBD[31mx\n");
}

}  // namespace
}  // namespace vellumio::mcp_core
