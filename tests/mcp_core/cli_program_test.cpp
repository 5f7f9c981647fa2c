// The built vellumio-cli (and, for the tools it does not carry, vellumio-mcp) run on a fixture
// vault whose cache indexes are built by the real index builders: every subcommand's text and
// JSON output, the exit statuses, and that nothing in the vault changes.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "mcp_core/tools.h"
#include "support/temp_dir.h"
#include "util/image.h"
#include "util/json.h"
#include "util/process.h"
#include "util/text.h"
#include "vault/cache/rebuild.h"

namespace vellumio::mcp_core {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Session s1. Bob has neither name nor person, which exercises the empty name column and the null
// members. The text is compared byte for byte by ReadMeeting.
constexpr std::string_view kStandup =
    "---\n"
    "title: Weekly standup\n"
    "type: meeting\n"
    "date: 2026-05-11T09:00:00Z\n"
    "duration: 00:30:00\n"
    "status: completed\n"
    "folder: Work\n"
    "attendees:\n"
    "  - email: ada@example.com\n"
    "    name: Ada Lovelace\n"
    "    is_organizer: true\n"
    "    person: ada-lovelace\n"
    "  - email: bob@example.com\n"
    "tags: [standup]\n"
    "modified_at: 2026-05-11T10:00:00Z\n"
    "session_id: s1\n"
    "---\n"
    "\n"
    "## Summary\n"
    "Budget approved for the offsite.\n";

// Session s2, with no transcript and no action items. The attendee's accented name tells padding
// by characters from padding by bytes.
constexpr std::string_view kReview =
    "---\n"
    "title: Client review\n"
    "type: meeting\n"
    "date: 2026-05-12T15:00:00Z\n"
    "duration: 01:00:00\n"
    "attendees:\n"
    "  - email: zoe@example.com\n"
    "    name: Zoë Ångström-Éclairs\n"
    "modified_at: 2026-05-12T16:00:00Z\n"
    "session_id: s2\n"
    "---\n"
    "\n"
    "Notes.\n";

// The middle line has no speaker and is printed with "?". The times adjoin, so a range inside 4000
// to 9000 picks that line alone.
constexpr std::string_view kTranscript =
    R"({"i":0,"start_ms":0,"end_ms":4000,"speaker":"ada-lovelace","text":"Morning all."})"
    "\n"
    R"({"i":1,"start_ms":4000,"end_ms":9000,"text":"Budget looks fine."})"
    "\n"
    R"({"i":2,"start_ms":9000,"end_ms":12000,"speaker":"bob","text":"Agreed."})"
    "\n";

// One open item without an assignee and one done item with one, so the status and assignee filters
// can each tell them apart.
constexpr std::string_view kActionItems =
    "schema_version: 1\n"
    "items:\n"
    "  - id: a1\n"
    "    text: Send the notes\n"
    "    status: open\n"
    "    created_at: 2026-05-11T10:00:00Z\n"
    "  - id: a2\n"
    "    text: Book the room\n"
    "    status: done\n"
    "    assignee: Bob\n"
    "    created_at: 2026-05-11T10:00:00Z\n"
    "    completed_at: 2026-05-12T10:00:00Z\n";

constexpr std::string_view kAda =
    "---\n"
    "kind: person\n"
    "schema_version: 1\n"
    "slug: ada-lovelace\n"
    "name: Ada Lovelace\n"
    "emails: [ada@example.com]\n"
    "created_at: 2026-01-01T00:00:00+00:00\n"
    "updated_at: 2026-01-02T00:00:00+00:00\n"
    "---\n"
    "\n"
    "Mathematician.\n";

// Has no body and shares its e-mail address with the attendee of the review.
constexpr std::string_view kZoe =
    "---\n"
    "kind: person\n"
    "schema_version: 1\n"
    "slug: zoe\n"
    "name: Zoë Ångström-Éclairs\n"
    "emails: [zoe@example.com]\n"
    "created_at: 2026-01-01T00:00:00+00:00\n"
    "updated_at: 2026-01-01T00:00:00+00:00\n"
    "---\n";

constexpr std::string_view kCapture =
    "---\n"
    "kind: capture\n"
    "display_name: Pricing page\n"
    "source_type: web\n"
    "captured_at: 2026-05-01T10:00:00Z\n"
    "---\n"
    "\n"
    "Plans from 10 a month.\n";

constexpr std::string_view kRecording =
    "---\n"
    "kind: recording\n"
    "display_name: Call with Sam\n"
    "recorded_at: 2026-05-02T10:00:00Z\n"
    "media: audio\n"
    "session_id: r1\n"
    "---\n"
    "\n"
    "Call notes.\n";

// One grey byte for each pixel. The cast makes the product a size_t before it is used as the
// buffer's size.
std::string png(uint32_t width, uint32_t height) {
  image::Image img{width, height, 1, std::vector<uint8_t>(size_t(width) * height, 128)};
  return image::encode_png(img).value();
}

// Every file of a tree with its bytes, to show that a run changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keyed by relative path. Folders are entered with a marker, so a new empty folder shows up as a
  // difference too.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    files[fs::relative(entry.path(), root).string()] =
        entry.is_regular_file() ? read_file(entry.path()) : "<dir>";
  return files;
}

// Lets expected JSON be written loosely: it is parsed and printed again in the program's layout,
// plus the newline that ends the output. Malformed text makes value() throw.
std::string pretty(std::string_view json_text) {
  return pretty_json(json::parse(json_text).value()) + "\n";
}

// Builds the vault and its indexes once for the whole suite, because the tests only read them.
// Each test is then checked against the first snapshot, so a write is pinned on the test that
// caused it.
class CliProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir();
    const fs::path v = vault();
    write_file(v / "folders/Work/2026-05-11-standup/index.md", kStandup);
    write_file(v / "folders/Work/2026-05-11-standup/transcript.jsonl", kTranscript);
    write_file(v / "folders/Work/2026-05-11-standup/action-items.yml", kActionItems);
    write_file(v / "folders/Clients/2026-05-12-review/index.md", kReview);
    write_file(v / "people/ada-lovelace.md", kAda);
    write_file(v / "people/zoe.md", kZoe);
    write_file(v / "folders/Research/pricing.md", kCapture);
    write_file(v / "folders/Calls/sam/index.md", kRecording);
    // The long runs on both sides of the phrase are longer than an excerpt, so the excerpt has to
    // be cut at both ends.
    write_file(v / "folders/loose.md", "# Offsite\n\n" + std::string(300, '.') +
                                           " the OFFSITE agenda " + std::string(300, '-') + "\n");
    // Both images are wider than the size returned by the image tool; the second is so flat that
    // its scaled height would round to nothing.
    write_file(v / "folders/Shots/big.png", png(4000, 3000));
    write_file(v / "folders/Shots/wide.png", png(10000, 2));
    vault::cache::rebuild_cache_indexes(v, cache());
    // The snapshot on the next line comes after the index build, so it records the state that each
    // test must leave behind.
    before_ = new std::map<std::string, std::string>(snapshot(v));
  }
  static void TearDownTestSuite() {
    delete before_;
    delete tmp_;
  }
  // Runs after each test, also after one that has failed.
  void TearDown() override { EXPECT_EQ(snapshot(vault()), *before_) << "the vault was written"; }

  static fs::path vault() { return tmp_->path() / "vault"; }
  static fs::path cache() { return tmp_->path() / "cache"; }

  // Runs a program with the fixture's roots in the environment, away from the user's data.
  static process::RunResult run(std::vector<std::string> argv, std::string input = {},
                                std::vector<std::pair<std::string, std::string>> env = {}) {
    process::RunOptions options;
    options.argv = std::move(argv);
    options.env = {{"XDG_DATA_HOME", (tmp_->path() / "data").string()},
                   {"VELLUMIO_VAULT", vault().string()},
                   {"VELLUMIO_CACHE", cache().string()}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    options.stdin_data = std::move(input);
    // A program that hangs ends as a failed run and does not stall the suite.
    options.timeout = std::chrono::seconds(120);
    auto result = process::run(options);
    EXPECT_TRUE(result) << (result ? "" : result.error().message());
    // When the program could not be run, the failure is already recorded and the caller goes on
    // with an empty result.
    return result ? std::move(*result) : process::RunResult{};
  }
  static process::RunResult cli(std::vector<std::string> args) {
    args.insert(args.begin(), VELLUMIO_CLI_BIN);
    return run(std::move(args));
  }
  // Output of a run that must succeed quietly.
  static std::string ok(std::vector<std::string> args) {
    // cli gets a copy, so args[0] is still the subcommand in the messages below. The list must
    // therefore not be empty.
    auto r = cli(args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.stderr_bytes;
    EXPECT_EQ(r.stderr_bytes, "") << args[0];
    return r.stdout_bytes;
  }

  // Pointers, so that the fixture is made and removed at the suite's set-up and tear-down and not
  // during static initialisation.
  static TempDir* tmp_;
  static std::map<std::string, std::string>* before_;
};

TempDir* CliProgramTest::tmp_ = nullptr;
std::map<std::string, std::string>* CliProgramTest::before_ = nullptr;

// Covers order, filters, the empty result in both formats, and the members of one JSON entry.
TEST_F(CliProgramTest, ListMeetings) {
  EXPECT_EQ(ok({"list-meetings"}),
            "2026-05-12  Client review  (s2)\n"
            "2026-05-11  Weekly standup  (s1)\n");
  // A leading plus sign is accepted in a number.
  EXPECT_EQ(ok({"list-meetings", "--limit", "+1"}), "2026-05-12  Client review  (s2)\n");
  // The filter matches part of an address without regard to case.
  EXPECT_EQ(ok({"list-meetings", "--attendee-email", "ADA@"}),
            "2026-05-11  Weekly standup  (s1)\n");
  // A bare year works as a date bound. Finding nothing is a success: a sentence in text, an empty
  // array in JSON.
  EXPECT_EQ(ok({"list-meetings", "--date-after", "2099"}), "No meetings.\n");
  EXPECT_EQ(ok({"list-meetings", "--date-after", "2099", "--json"}), "[]\n");

  // The flag works ahead of the subcommand too. The bound leaves out the review, which takes place
  // later on the day named.
  std::string out = ok({"--json", "list-meetings", "--date-before", "2026-05-12"});
  Json meetings = json::parse(out).value();
  EXPECT_EQ(out, pretty_json(meetings) + "\n");  // pretty, members in byte order
  ASSERT_EQ(meetings.size(), 1u);
  EXPECT_EQ(meetings[0]["id"], "s1");
  EXPECT_EQ(meetings[0]["title"], "Weekly standup");
  EXPECT_EQ(meetings[0]["attendee_emails"], Json::array({"ada@example.com", "bob@example.com"}));
  // The done item counts as well as the open one.
  EXPECT_EQ(meetings[0]["action_item_count"], 2);
  EXPECT_EQ(meetings[0]["folder"], "Work");
}

TEST_F(CliProgramTest, ReadMeeting) {
  // The file ends with a newline, so the output ends with an empty line.
  EXPECT_EQ(ok({"read-meeting", "s1"}), std::string(kStandup) + "\n");
  // A meeting can be named by its folder as well as by its session id.
  EXPECT_EQ(ok({"read-meeting", "2026-05-12-review"}), std::string(kReview) + "\n");
  EXPECT_EQ(ok({"read-meeting", "s1", "--json"}),
            pretty_json(Json{{"content", kStandup}, {"meeting_id", "s1"}}) + "\n");
}

TEST_F(CliProgramTest, ReadTranscript) {
  EXPECT_EQ(ok({"read-transcript", "s1"}),
            "ada-lovelace: Morning all.\n"
            "?: Budget looks fine.\n"
            "bob: Agreed.\n");
  // Options may stand on either side of the id. Only the line from 4000 to 9000 overlaps 5000 to
  // 8000: the first ended at 4000 and the third starts at 9000.
  EXPECT_EQ(ok({"read-transcript", "--start-ms", "5000", "s1", "--end-ms", "8000"}),
            "?: Budget looks fine.\n");
  // The line runs from 9000 to 12000 and is kept although it began before the bound, so overlap
  // counts and not the start time.
  EXPECT_EQ(ok({"read-transcript", "s1", "--start-ms", "10000", "--json"}),
            pretty(R"([{"end_ms":12000,"i":2,"speaker":"bob","start_ms":9000,"text":"Agreed."}])"));
  // A meeting without a transcript is no error, unlike an unknown meeting.
  EXPECT_EQ(ok({"read-transcript", "s2"}), "No transcript.\n");
  EXPECT_EQ(ok({"read-transcript", "s2", "--json"}), "[]\n");
}

TEST_F(CliProgramTest, ListActionItems) {
  // An item without an assignee shows "-". The last column is the meeting's folder name, not its
  // session id.
  EXPECT_EQ(ok({"list-action-items"}),
            "[open     ] -                Send the notes  (2026-05-11-standup)\n"
            "[done     ] Bob              Book the room  (2026-05-11-standup)\n");
  // "Done" matches the stored "done" and "bo" is enough for Bob. The item without an assignee
  // drops out.
  EXPECT_EQ(ok({"list-action-items", "--status", "Done", "--assignee", "bo"}),
            "[done     ] Bob              Book the room  (2026-05-11-standup)\n");
  // An unknown status is not a usage error; it simply matches nothing.
  EXPECT_EQ(ok({"list-action-items", "--status", "closed"}), "No action items.\n");
  // Absent fields are written as null, so an entry keeps the same members whether or not they are
  // set.
  EXPECT_EQ(ok({"list-action-items", "--limit", "1", "--json"}),
            pretty(R"([{"assignee":null,"completed_at":null,"created_at":"2026-05-11T10:00:00Z",
                "due":null,"id":"a1","meeting_id":"2026-05-11-standup","status":"open",
                "text":"Send the notes"}])"));
}

// The name column is 24 characters and a space. Ada Lovelace has 12 characters and gets 13 spaces,
// and the nameless attendee gets 25. Padding by bytes would give the accented name no padding at
// all and put its address out of line.
TEST_F(CliProgramTest, ListAttendeesPadsByCharacters) {
  // "Zoë Ångström-Éclairs" is 20 characters but 24 bytes: four spaces of padding.
  EXPECT_EQ(ok({"list-attendees"}), "Ada Lovelace             ada@example.com\n" +
                                        std::string(25, ' ') +
                                        "bob@example.com\n"
                                        "Zoë Ångström-Éclairs     zoe@example.com\n");
  EXPECT_EQ(
      ok({"list-attendees", "--meeting-id", "s1"}),
      "Ada Lovelace             ada@example.com\n" + std::string(25, ' ') + "bob@example.com\n");
  // JSON tells a missing name from an empty one, and is_organizer is written out even when the
  // file does not mention it.
  EXPECT_EQ(ok({"list-attendees", "--meeting-id", "s1", "--json"}), pretty(R"({"attendees":[
                {"email":"ada@example.com","is_organizer":true,"name":"Ada Lovelace",
                 "person":"ada-lovelace"},
                {"email":"bob@example.com","is_organizer":false,"name":null,"person":null}],
                "meeting_id":"s1"})"));
  // The person stays null although people/zoe.md has this address: the link comes from the
  // meeting's own front matter and is not looked up.
  EXPECT_EQ(ok({"list-attendees", "--meeting-id", "s2", "--json"}),
            pretty(R"({"attendees":[{"email":"zoe@example.com","is_organizer":false,
                "name":"Zoë Ångström-Éclairs","person":null}],"meeting_id":"s2"})"));
}

TEST_F(CliProgramTest, FindAndReadPeople) {
  // The query matches part of the name in any case; the next line shows that it matches part of an
  // e-mail address too.
  EXPECT_EQ(ok({"find-people", "LOVE"}), "Ada Lovelace             ada-lovelace\n");
  EXPECT_EQ(ok({"find-people", "zoe@"}), "Zoë Ångström-Éclairs     zoe\n");
  EXPECT_EQ(ok({"find-people", "nobody"}), "No people.\n");
  EXPECT_EQ(ok({"find-people", "nobody", "--json"}), "[]\n");
  // An empty query matches everybody, here both people in the vault.
  EXPECT_EQ(json::parse(ok({"find-people", "", "--json"})).value().size(), 2u);

  // Shared by both formats: the text form is a heading line followed by the same JSON. The blank
  // line after the front matter is not part of the body.
  const std::string ada =
      pretty(R"({"body":"Mathematician.\n","created_at":"2026-01-01T00:00:00+00:00",
      "emails":["ada@example.com"],"name":"Ada Lovelace","slug":"ada-lovelace",
      "updated_at":"2026-01-02T00:00:00+00:00"})");
  EXPECT_EQ(ok({"read-person", "ada-lovelace"}), "Ada Lovelace (ada-lovelace)\n" + ada);
  EXPECT_EQ(ok({"read-person", "ada-lovelace", "--json"}), ada);
}

TEST_F(CliProgramTest, SearchPrintsSnippetThenIndentedPath) {
  std::string json_out = ok({"search", "offsite", "--json"});
  Json hits = json::parse(json_out).value();
  EXPECT_EQ(json_out, pretty_json(hits) + "\n");
  ASSERT_FALSE(hits.empty());
  // The expected text is built from the JSON hits, so the test fixes neither the ranking nor the
  // snippets, only that both formats show the same hits in the same order.
  std::string want;
  bool loose = false;
  for (const auto& hit : hits) {
    // The snippet is trimmed for the text form, so white space at its ends cannot break the
    // two-line layout.
    want += std::string(text::trim(hit["snippet"].get<std::string>())) + "\n    " +
            hit["path"].get<std::string>() + "\n";
    loose |= hit["path"] == "folders/loose.md";
  }
  EXPECT_TRUE(loose) << json_out;
  EXPECT_EQ(ok({"search", "offsite"}), want);
  EXPECT_EQ(json::parse(ok({"search", "offsite", "--limit", "1", "--json"})).value().size(), 1u);
  EXPECT_EQ(ok({"search", "zzqqxx"}), "No matches.\n");
  EXPECT_EQ(ok({"search", "zzqqxx", "--json"}), "[]\n");
}

// The full-text engine is a plugin found beside the program. One that cannot be loaded fails
// the search with its reason, and leaves the index where it is: it says nothing of the index.
TEST_F(CliProgramTest, SearchWithoutItsEngineFailsAndKeepsTheIndex) {
  ok({"search", "offsite"});  // the index exists
  // The copy gets a folder of its own because the engine is looked for beside the program: here it
  // finds the junk library and not the built one.
  TempDir elsewhere;
  const fs::path program = elsewhere.path() / "vellumio-cli";
  fs::copy_file(VELLUMIO_CLI_BIN, program);
  fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
  write_file(elsewhere.path() / "libvellumio-fulltext.so", "not a library");

  // Calls run directly, since cli would start the built program. The vault and cache are still the
  // fixture's.
  auto r = run({program.string(), "search", "offsite"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.stdout_bytes, "");
  EXPECT_NE(r.stderr_bytes.find("the full-text engine could not be loaded"), std::string::npos)
      << r.stderr_bytes;
  // The names are collected once for two checks: the index is there under its own name, and it was
  // not set aside under another.
  std::vector<std::string> cache_entries;
  for (const auto& entry : fs::directory_iterator(cache()))
    cache_entries.push_back(entry.path().filename().string());
  EXPECT_EQ(std::count(cache_entries.begin(), cache_entries.end(), "fts.idx"), 1);
  for (const std::string& name : cache_entries)
    EXPECT_FALSE(name.starts_with("fts.idx.unusable")) << name;
  EXPECT_FALSE(ok({"search", "offsite"}).empty());  // the real program still finds it
}

// Status 2 means that the command line was wrong, 1 that a well-formed request failed, and 0
// success, which includes help and version.
TEST_F(CliProgramTest, ExitStatuses) {
  auto none = cli({});
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.stdout_bytes, "");
  EXPECT_TRUE(none.stderr_bytes.starts_with("Vellumio vault — read-only CLI\n"));

  // An unknown subcommand, a missing query, and numbers that are negative, fractional or
  // hexadecimal. None of them may print to standard output.
  const std::vector<std::vector<std::string>> usage_errors = {
      {"bogus"},
      {"search"},
      {"search", "q", "--limit", "-1"},
      {"read-transcript", "s1", "--start-ms", "1.5"},
      {"list-meetings", "--limit", "0x10"}};
  for (const auto& args : usage_errors) {
    auto r = cli(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_EQ(r.stdout_bytes, "");
    EXPECT_TRUE(r.stderr_bytes.starts_with("error: ")) << r.stderr_bytes;
  }

  auto help = cli({"list-meetings", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.stdout_bytes.starts_with("List meetings, newest first\n")) << help.stdout_bytes;
  auto version = cli({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // The number is spelled out, so this line has to change along with the program's version.
  EXPECT_EQ(version.stdout_bytes, "vellumio 1.11.16\n");

  struct Failure {
    std::vector<std::string> args;
    std::string err;
  };
  // The second row spells a path that would lead to an existing person file, yet it is treated as
  // an unknown slug. The third shows that --json does not change the form of an error.
  for (const auto& f :
       {Failure{{"read-person", "nobody"}, "error: person not found: nobody\n"},
        Failure{{"read-person", "../people/zoe"}, "error: person not found: ../people/zoe\n"},
        Failure{{"read-meeting", "nope", "--json"}, "error: meeting not found: nope\n"},
        Failure{{"list-attendees", "--meeting-id", "nope"}, "error: meeting not found: nope\n"}}) {
    auto r = cli(f.args);
    EXPECT_EQ(r.exit_code, 1) << f.args[0];
    EXPECT_EQ(r.stdout_bytes, "");
    EXPECT_EQ(r.stderr_bytes, f.err);
  }
}

// The variables point to a folder that does not exist, so the first run can succeed only through
// its options, one of which stands after the subcommand.
TEST_F(CliProgramTest, RootsFromOptionsEnvironmentOrDefault) {
  // The options win over the environment, before or after the subcommand.
  auto r = run({VELLUMIO_CLI_BIN, "--vault", vault().string(), "find-people", "LOVE", "--cache",
                cache().string()},
               {}, {{"VELLUMIO_VAULT", "/nonexistent"}, {"VELLUMIO_CACHE", "/nonexistent"}});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
  EXPECT_EQ(r.stdout_bytes, "Ada Lovelace             ada-lovelace\n");

  // Without options or variables: the signed-out user's folder under the data home.
  const fs::path data = tmp_->path() / "default-data";
  // Written beside the fixture's vault and not inside it, so the check after the test still holds.
  write_file(data / "com.vellumio.desktop/users/anon/vault/people/kim.md",
             "---\nschema_version: 1\nslug: kim\nname: Kim\nemails: []\ncreated_at: x\nupdated_at: "
             "y\n---\n");
  // run sets both variables, so env removes them again and replaces the data home before it starts
  // the tool.
  r = run({"/usr/bin/env", "-u", "VELLUMIO_VAULT", "-u", "VELLUMIO_CACHE",
           "XDG_DATA_HOME=" + data.string(), VELLUMIO_CLI_BIN, "find-people", ""});
  EXPECT_EQ(r.exit_code, 0) << r.stderr_bytes;
  // An empty query lists everybody, so finding Kim alone shows that the fixture's vault was not
  // used.
  EXPECT_EQ(r.stdout_bytes, "Kim                      kim\n");
}

// The tools the command-line tool does not carry, through the MCP server on the same vault.
TEST_F(CliProgramTest, NoteFolderAndImageToolsThroughTheMcpServer) {
  // Makes one JSON-RPC call on a single line; the newline separates it from the next.
  auto request = [](int id, std::string_view tool, Json args) {
    Json call = {{"jsonrpc", "2.0"},
                 {"id", id},
                 {"method", "tools/call"},
                 {"params", {{"name", tool}, {"arguments", std::move(args)}}}};
    return json::dump(call) + "\n";
  };
  auto r =
      run({VELLUMIO_MCP_BIN},
          request(1, "list_folders", Json::object()) +
              request(2, "search_notes", {{"query", "offsite agenda"}}) +
              request(3, "view_image",
                      {{"dir", "Shots"}, {"filenames", Json::array({"big.png", "wide.png"})}}) +
              request(4, "list_notes", {{"folder_id", "research"}}));
  // The server has to end by itself, with success, once its input is used up.
  ASSERT_EQ(r.exit_code, 0) << r.stderr_bytes;
  std::vector<Json> replies;
  // Replies are separated by newlines. Each line is parsed without its newline and then removed
  // together with it.
  for (std::string_view rest = r.stdout_bytes; !rest.empty();) {
    size_t nl = rest.find('\n');
    replies.push_back(json::parse(rest.substr(0, nl)).value());
    rest.remove_prefix(nl + 1);
  }
  ASSERT_EQ(replies.size(), 4u) << r.stdout_bytes;
  // A tool's result is itself JSON written into a text member, so it has to be parsed a second
  // time. Replies are picked by position, in the order of the requests.
  auto text_of = [&](size_t i) {
    return json::parse(replies[i]["result"]["content"][0]["text"].get<std::string>()).value();
  };

  // Images count as neither notes nor meetings, so Shots shows two zeros. The recording in
  // Calls/sam is a note of Calls, and its own folder is not listed.
  EXPECT_EQ(text_of(0), json::parse(R"j({"folders":[
      {"folder_id":"","meetings":0,"name":"(root)","notes":1},
      {"folder_id":"Calls","meetings":0,"name":"Calls","notes":1},
      {"folder_id":"Clients","meetings":1,"name":"Clients","notes":0},
      {"folder_id":"Research","meetings":0,"name":"Research","notes":1},
      {"folder_id":"Shots","meetings":0,"name":"Shots","notes":0},
      {"folder_id":"Work","meetings":1,"name":"Work","notes":0}]})j")
                            .value());

  // The lower-case query finds "OFFSITE agenda". The standup mentions the offsite too, but it is a
  // meeting and not a note.
  Json found = text_of(1);
  ASSERT_EQ(found["total"], 1);
  EXPECT_EQ(found["notes"][0]["slug"], "loose");
  // A note at the root has a null folder. In the excerpt below, 76 dots and the 5 characters of "
  // the " make 81; "OFFSITE agenda " takes 15 of the 200 that follow, which leaves 185 dashes.
  EXPECT_TRUE(found["notes"][0]["folder"].is_null());
  // 81 characters before the match, 200 from it.
  EXPECT_EQ(found["notes"][0]["excerpt"],
            std::string(76, '.') + " the OFFSITE agenda " + std::string(200 - 15, '-'));

  const Json& content = replies[2]["result"]["content"];
  // One leading entry, then the two images in the order asked for.
  ASSERT_EQ(content.size(), 3u);
  EXPECT_EQ(content[1]["filename"], "big.png");
  // The longer side is brought down to 1568 and the other follows in proportion: 3000 × 1568 /
  // 4000 = 1176.
  EXPECT_EQ(content[1]["width"], 1568);
  EXPECT_EQ(content[1]["height"], 1176);
  EXPECT_EQ(content[2]["filename"], "wide.png");
  // In proportion the height would be 2 × 1568 / 10000, about 0.3, so it is held at one pixel.
  EXPECT_EQ(content[2]["width"], 1568);
  EXPECT_EQ(content[2]["height"], 1);

  // The request wrote the folder in lower case and still reaches Research.
  Json research = text_of(3);
  ASSERT_EQ(research["total"], 1);
  EXPECT_EQ(research["notes"][0]["kind"], "capture");
  EXPECT_EQ(research["notes"][0]["title"], "Pricing page");
}

// Runs the command-line tool with its standard output and error on a terminal, as from a
// person's shell (a raw one, so that the line feeds come through as written); all it wrote.
std::string on_terminal(std::vector<std::string> args,
                        const std::vector<std::string>& environment) {
  args.insert(args.begin(), VELLUMIO_CLI_BIN);
  // execve wants null-terminated arrays of writable pointers. They point into args and env, so
  // neither vector may change after this.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A copy, because the parameter is const. It becomes the program's whole environment; nothing is
  // inherited from the test.
  std::vector<std::string> env = environment;
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Raw mode switches off output processing, which would otherwise turn each line feed into a
  // carriage return and a line feed.
  termios raw{};
  ::cfmakeraw(&raw);
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error, while the parent
  // reads what appears on it through the other end.
  const pid_t pid = ::forkpty(&terminal, nullptr, &raw, nullptr);
  // The child does nothing but start the program, with arrays made before the fork. If that fails,
  // _exit leaves without running the test process's own exit handlers.
  if (pid == 0) {
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  EXPECT_GT(pid, 0) << std::strerror(errno);
  // A failed fork has no child to read from or wait for.
  if (pid <= 0) return {};
  std::string shown;
  char chunk[4096];
  // Reads to the end before waiting for the child: a program with more output than the terminal
  // buffers would otherwise block on writing and never exit.
  for (;;) {
    const ssize_t n = ::read(terminal, chunk, sizeof chunk);
    if (n > 0) {
      shown.append(chunk, size_t(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has ended and closed its side
    }
  }
  ::close(terminal);
  int status = 0;
  // Tries again when a signal interrupts the wait, so the child is collected and its status is
  // valid below.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Asks for a normal exit, not for status 0; the callers judge the run by what it showed.
  EXPECT_TRUE(WIFEXITED(status));
  return shown;
}

// A meeting whose text came from someone else (a shared folder, an invitation, an imported
// transcript) carries terminal control sequences: on a person's terminal they are shown as
// U+FFFD instead of clearing the screen, retitling the window or writing the clipboard; a pipe
// gets the file's bytes unchanged.
TEST(CliTerminalTest, ControlSequencesFromTheVaultDoNotReachATerminal) {
  TempDir tmp;
  const fs::path vault = tmp.path() / "vault";
  const fs::path cache = tmp.path() / "cache";
  // Begins with an escape character and ends with a bell, the two control characters that the
  // output must not carry.
  const std::string clipboard = "\x1b]52;c;ZWNobyBwd25lZA==\x07";
  const std::string meeting =
      "---\ntitle: Sync\ntype: meeting\ndate: 2026-05-11T09:00:00Z\nduration: 00:30:00\n"
      "modified_at: 2026-05-11T10:00:00Z\nsession_id: s1\n---\n\n"
      "Agenda\x1b[2J\x1b[H" +
      clipboard + "\n";
  write_file(vault / "folders/Work/2026-05-11-sync/index.md", meeting);
  write_file(
      vault / "folders/Work/2026-05-11-sync/transcript.jsonl",
      R"({"i":0,"start_ms":0,"end_ms":1000,"speaker":"sam","text":"Hi\u001b]0;pwned\u0007 all"})"
      "\n");
  vault::cache::rebuild_cache_indexes(vault, cache);
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + (tmp.path() / "data").string(),
                                        "VELLUMIO_VAULT=" + vault.string(),
                                        "VELLUMIO_CACHE=" + cache.string()};
  // U+FFFD in UTF-8.
  const std::string bad = "\xEF\xBF\xBD";

  const std::string read = on_terminal({"read-meeting", "s1"}, env);
  EXPECT_EQ(read.find('\x1b'), std::string::npos) << read;
  // Each control character becomes one replacement and the printable rest of its sequence stays
  // readable: three escapes and one bell give four. The line feed passes through unchanged.
  EXPECT_NE(
      read.find("Agenda" + bad + "[2J" + bad + "[H" + bad + "]52;c;ZWNobyBwd25lZA==" + bad + "\n"),
      std::string::npos)
      << read;
  const std::string transcript = on_terminal({"read-transcript", "s1"}, env);
  // The whole output is compared, so neither a carriage return nor a stray byte may appear.
  EXPECT_EQ(transcript, "sam: Hi" + bad + "]0;pwned" + bad + " all\n");

  // The same command with its output captured by process::run and no terminal attached.
  process::RunOptions piped;
  piped.argv = {VELLUMIO_CLI_BIN, "read-meeting", "s1"};
  piped.env = {{"XDG_DATA_HOME", (tmp.path() / "data").string()},
               {"VELLUMIO_VAULT", vault.string()},
               {"VELLUMIO_CACHE", cache.string()}};
  piped.timeout = std::chrono::seconds(120);
  auto r = process::run(piped);
  ASSERT_TRUE(r) << r.error().message();
  // The last newline is the one the tool adds after the file's own.
  EXPECT_EQ(r->stdout_bytes, meeting + "\n") << r->stderr_bytes;
}

}  // namespace
}  // namespace vellumio::mcp_core
