/*
 * Builds routine tool sets from many settings and checks which tool definitions are offered, in
 * what order, and which names wait for approval. The fixture replaces both tool sources with
 * fakes: a small in-memory catalogue and a connector fetch that serves fixed lists, records its
 * calls and can be told to fail. Run history goes into a database in a temporary folder, since the
 * trust a routine has earned is counted from its rows there. Fetch records and run rows pile up
 * over a test, so a test that builds several times clears the records or gives each routine its
 * own id. One test uses the program's own sources instead, and the last group checks the smaller
 * helpers without the fixture.
 */
#include "routines/toolset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "connectors/tool_cache.h"
#include "db/connection.h"
#include "db/meeting_database.h"
#include "support/temp_dir.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
using connectors::ConnectorToolSchema;
using nlohmann::json;
using Names = std::vector<std::string>;

// The name sits under "function", where the filters look for it. The description is derived from
// the name, so two definitions made from the same name compare equal, which the removal test
// relies on.
json tool(std::string_view name) {
  return json{{"type", "function"},
              {"function",
               {{"name", name},
                {"description", std::string(name) + " does things"},
                {"parameters", {{"type", "object"}, {"properties", json::object()}}}}}};
}

// Every name the filters treat specially, two tools no routine keeps unless named, and two
// definitions without a usable name.
std::vector<json> small_catalogue() {
  // The order here matters: the expected lists below repeat it, because a build keeps the
  // catalogue's order whatever order a routine names its tools in.
  std::vector<json> out;
  for (auto name :
       {"read_note", "search_meetings", "read_capture", "vault_info", "list_action_items",
        "upcoming_meetings", "open_commitments", "complete_action_item", "create_note",
        "create_folder", "update_note", "run_command", "memory", "clarify", "ask_user"})
    out.push_back(tool(name));
  // One definition has no name at all and the next has a number for one. Neither appears in the
  // expected lists, so a build has to drop both without failing.
  out.push_back(json{{"type", "function"}, {"function", {{"description", "nameless"}}}});
  out.push_back(json{{"type", "function"}, {"function", {{"name", 7}}}});
  return out;
}

// The third field becomes the offered description and the fourth is the parameter schema as JSON
// text, which the build parses.
ConnectorToolSchema connector(std::string slug) {
  return {slug, slug, slug + " action", R"({"type":"object","properties":{}})"};
}

// Connector lists as the cloud would give them (reads and writes mixed, in the cloud's order).
const std::map<std::string, std::vector<ConnectorToolSchema>> kLists = {
    {"GMAIL",
     {connector("GMAIL_SEND_EMAIL"), connector("GMAIL_FETCH_EMAILS"),
      connector("GMAIL_LIST_THREADS")}},
    {"NOTION", {connector("NOTION_SEARCH_NOTION_PAGE"), connector("NOTION_CREATE_NOTION_PAGE")}},
    {"OUTLOOK", {connector("OUTLOOK_LIST_MESSAGES"), connector("OUTLOOK_SEND_EMAIL")}},
};

// The name is dereferenced unchecked, so this is for built sets, where each definition is expected
// to have a string name. A hand-made set with a nameless entry must not be passed in.
Names names_of(const RoutineToolSet& set) {
  Names out;
  for (const auto& def : set.definitions) out.push_back(*tool_definition_name(def));
  return out;
}

class ToolsetTest : public ::testing::Test {
 protected:
  // The database resolver and the fake fetch both capture `this`, so neither may be used after the
  // fixture is gone. The resolver answers with the temporary folder, which is why the builds look
  // for the cache under root_.
  ToolsetTest()
      : app_(std::make_shared<app::HeadlessShell>(-1, -1), 2),
        db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return root_.path(); })) {
    sources_.catalogue = small_catalogue;
    sources_.toolkit_tools =
        [this](app::App&, const fs::path& cache_dir,
               std::string_view toolkit) -> Result<std::vector<ConnectorToolSchema>> {
      // Recorded before the failure check, so a fetch that fails still shows in fetched_.
      // FailingToolkitDropsOnlyItsTools depends on that.
      fetched_.emplace_back(toolkit);
      cache_dirs_.push_back(cache_dir);
      if (failing_.contains(std::string(toolkit))) return fail("not signed in");
      // at() throws for a toolkit that kLists lacks, so a test that names an unknown one breaks
      // loudly instead of seeing an empty list.
      return kLists.at(std::string(toolkit));
    };
  }

  // `n` succeeded runs of `routine` that reached a write decision.
  void earned_runs(const std::string& routine, int n) {
    // The asserts in here leave only this helper, not the calling test. With n = 0 no row is
    // written.
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    for (int i = 0; i < n; ++i) {
      // The counter is part of the row id, so repeated calls for one routine add rows instead of
      // clashing: two runs and then one more for "r" give r-0, r-1 and r-2.
      auto r = conn->execute(
          "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, "
          "finished_at, had_write_decision) VALUES (?1, ?2, 'succeeded', 'manual', 10, 20, 1)",
          routine + "-" + std::to_string(next_run_++), routine);
      ASSERT_TRUE(r) << r.error().message();
    }
  }

  // EXPECT is used because the ASSERT macros need a function returning void. On failure the caller
  // gets an empty set, so its comparisons fail in turn rather than reading a missing value.
  RoutineToolSet build(const RoutineFrontmatter& fm) {
    auto set = build_routine_toolset(app_, db_, fm, sources_);
    EXPECT_TRUE(set) << set.error().message();
    return set ? *set : RoutineToolSet{};
  }

  // Declared first on purpose: members are built in this order and destroyed in reverse, so the
  // folder exists before the database opens in it and outlasts the database.
  vellumio::testing::TempDir root_;
  app::App app_;
  db::MeetingDatabase db_;
  ToolsetSources sources_;
  // Toolkit names in the order they were asked for, failed attempts included. cache_dirs_ grows in
  // step with it, until a test clears this one alone.
  Names fetched_;
  std::vector<fs::path> cache_dirs_;
  // Toolkits whose fetch answers with an error. Fill it before building, since the fake reads it
  // at each call.
  std::set<std::string> failing_;
  int next_run_ = 0;
};

// The id is "r" for each caller. A test whose outcome depends on run history must either add runs
// for "r" or set another id, or its cases would share one count.
RoutineFrontmatter routine(SandboxMode sandbox, TrustMode trust, Names tools, Names grants = {}) {
  RoutineFrontmatter fm;
  fm.id = "r";
  fm.display_name = "R";
  fm.sandbox = sandbox;
  fm.trust = trust;
  fm.tools = std::move(tools);
  fm.autonomous_grants = std::move(grants);
  return fm;
}

// Table of settings against three results: the offered names in order, the approval set, and the
// toolkits fetched.
TEST_F(ToolsetTest, SettingsBecomeTheOfferedToolsAndTheApprovalSet) {
  using enum SandboxMode;
  using enum TrustMode;
  struct Case {
    const char* what;
    RoutineFrontmatter fm;
    // Runs with a write decision to insert before the build. Three is enough for declared autonomy
    // to hold.
    int earned;
    Names offered;
    // May hold names that are not offered: the set is worked out apart from the narrowing of the
    // tools.
    std::set<std::string> approval;
    Names fetched;
  };
  // What a routine that names no tools can read. Naming any tool narrows this: read_capture,
  // vault_info and open_commitments then go unless they are named themselves.
  const Names every_read = {"read_note",       "search_meetings",   "read_capture",
                            "vault_info",      "list_action_items", "upcoming_meetings",
                            "open_commitments"};
  // Takes the first list by value, so base and every_read stay unchanged for the rows that follow.
  auto plus = [](Names a, const Names& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The base routine tools of the small catalogue, in its order.
  const Names base = {"read_note",
                      "search_meetings",
                      "list_action_items",
                      "upcoming_meetings",
                      "create_note",
                      "create_folder",
                      "memory",
                      "write_meeting_section"};
  // Toolkits are derived from the named tools and fetched even when trust later removes the tool:
  // the autonomous row without grants offers no GMAIL tool yet still expects one GMAIL fetch. A
  // named catalogue tool returns to its catalogue place, so read_capture lands between
  // search_meetings and list_action_items. Naming run_command does not help a sandboxed routine.
  // In the last row three names give two fetches, NOTION then OUTLOOK, and OUTLOOK's tools come as
  // kLists has them, the list tool before the send tool.
  const Case cases[] = {
      {"no tools named, sandboxed, read only",
       routine(Sandboxed, ReadOnly, {}),
       0,
       plus(every_read, {"create_note", "create_folder", "memory", "write_meeting_section"}),
       {},
       {}},
      {"no tools named, unrestricted",
       routine(Unrestricted, ReadOnly, {}),
       0,
       plus(every_read,
            {"create_note", "create_folder", "run_command", "memory", "write_meeting_section"}),
       {},
       {}},
      {"run_command must be named once tools narrow",
       routine(Unrestricted, ReadOnly, {"GMAIL_FETCH_EMAILS"}),
       0,
       plus(base, {"GMAIL_FETCH_EMAILS"}),
       {},
       {"GMAIL"}},
      {"narrowed tools keep a named catalogue tool",
       routine(Sandboxed, ReadOnly, {"read_capture", "run_command"}),
       0,
       {"read_note", "search_meetings", "read_capture", "list_action_items", "upcoming_meetings",
        "create_note", "create_folder", "memory", "write_meeting_section"},
       {},
       {}},
      {"a gmail write under approval is offered and waits",
       routine(Sandboxed, Approval, {"GMAIL_SEND_EMAIL"}),
       0,
       plus(base, {"GMAIL_SEND_EMAIL"}),
       // update_note and complete_action_item need approval although narrowing drops them.
       {"GMAIL_SEND_EMAIL", "complete_action_item", "update_note"},
       {"GMAIL"}},
      {"a gmail write under read only is not offered",
       routine(Sandboxed, ReadOnly, {"GMAIL_SEND_EMAIL", "GMAIL_LIST_THREADS"}),
       0,
       plus(base, {"GMAIL_LIST_THREADS"}),
       {},
       {"GMAIL"}},
      {"a gmail write under earned autonomy without grants is not offered",
       routine(Sandboxed, Autonomous, {"GMAIL_SEND_EMAIL"}),
       3,
       base,
       {},
       {"GMAIL"}},
      {"granted writes under earned autonomy run without approval",
       routine(Sandboxed, Autonomous, {"GMAIL_SEND_EMAIL", "update_note"},
               {"GMAIL_SEND_EMAIL", "update_note"}),
       3,
       {"read_note", "search_meetings", "list_action_items", "upcoming_meetings", "create_note",
        "create_folder", "update_note", "memory", "write_meeting_section", "GMAIL_SEND_EMAIL"},
       {},
       {"GMAIL"}},
      {"update_note named under approval",
       routine(Sandboxed, Approval, {"update_note"}),
       0,
       {"read_note", "search_meetings", "list_action_items", "upcoming_meetings", "create_note",
        "create_folder", "update_note", "memory", "write_meeting_section"},
       {"complete_action_item", "update_note"},
       {}},
      {"toolkits in byte order, each fetched once, tools in the order received",
       routine(Sandboxed, Approval,
               {"OUTLOOK_SEND_EMAIL", "NOTION_SEARCH_NOTION_PAGE", "OUTLOOK_LIST_MESSAGES"}),
       0,
       plus(base, {"NOTION_SEARCH_NOTION_PAGE", "OUTLOOK_LIST_MESSAGES", "OUTLOOK_SEND_EMAIL"}),
       {"OUTLOOK_SEND_EMAIL", "complete_action_item", "update_note"},
       {"NOTION", "OUTLOOK"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record runs on from row to row, so without this a row would also see the fetches of the
    // rows before it. cache_dirs_ is left to grow, and the check after the loop covers every
    // build.
    fetched_.clear();
    earned_runs(c.what, c.earned);
    RoutineFrontmatter fm = c.fm;
    // Must be the id given to earned_runs above. Each row thus has its own history, and the three
    // runs of one row cannot lend autonomy to another.
    fm.id = c.what;
    auto set = build(fm);
    EXPECT_EQ(names_of(set), c.offered);
    EXPECT_EQ(set.needs_approval, c.approval);
    EXPECT_EQ(fetched_, c.fetched);
  }
  // Every fetch reads the user's cache folder.
  for (const auto& dir : cache_dirs_) EXPECT_EQ(dir, root_.path() / "cache");
}

// The catalogue fake has no such tool, so the definition comes from the build itself. Comparing
// parsed JSON ignores spacing and key order, but the texts and the order of the arrays must match
// exactly.
TEST_F(ToolsetTest, WriteMeetingSectionDefinitionIsExact) {
  auto set = build(routine(SandboxMode::Sandboxed, TrustMode::ReadOnly, {}));
  auto it = std::ranges::find_if(set.definitions, [](const json& d) {
    return tool_definition_name(d) == "write_meeting_section";
  });
  // Stops the test here when the tool is absent, because the next check dereferences the iterator.
  ASSERT_NE(it, set.definitions.end());
  EXPECT_EQ(*it, json::parse(R"j({"type":"function","function":{
    "name":"write_meeting_section",
    "description":"Write a managed section of a meeting's notes, replacing it if it already exists. Use this to deliver a briefing or follow-up into the meeting itself. Only 'Prep', 'Follow-up' and 'Research' can be written; summaries, notes and transcripts cannot.",
    "parameters":{"type":"object","properties":{
      "meeting_id":{"type":"string","description":"Meeting id (as given in the routine's context)"},
      "section":{"type":"string","enum":["Prep","Follow-up","Research"]},
      "content":{"type":"string","description":"Markdown body for the section"}},
      "required":["meeting_id","section","content"]}}})j"));
}

TEST_F(ToolsetTest, FailingToolkitDropsOnlyItsTools) {
  failing_ = {"GMAIL"};
  // Has to exist before the build for the warning to land in it.
  log::CaptureSink logs;
  auto set = build(routine(SandboxMode::Sandboxed, TrustMode::ReadOnly,
                           {"GMAIL_FETCH_EMAILS", "NOTION_SEARCH_NOTION_PAGE"}));
  Names names = names_of(set);
  // Connector tools follow the routine's own tool, so looking at the last two names shows that
  // NOTION's tool is there and that nothing from GMAIL stands between them.
  EXPECT_EQ(Names(names.end() - 2, names.end()),
            (Names{"write_meeting_section", "NOTION_SEARCH_NOTION_PAGE"}));
  // The failure does not stop the loop over toolkits: GMAIL is tried first, in byte order, and
  // NOTION is still fetched after it.
  EXPECT_EQ(fetched_, (Names{"GMAIL", "NOTION"}));
  EXPECT_EQ(logs.count("tools unavailable"), 1u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[routines] GMAIL tools unavailable: not signed in"));
}

TEST_F(ToolsetTest, UnresolvableDataFolderFailsTheBuild) {
  // Constructing the database succeeds even with a resolver that fails. The error appears when the
  // build asks for the data folder, and it does so although this routine names no connector tool.
  db::MeetingDatabase lost([]() -> Result<fs::path> { return fail("no home"); });
  auto set = build_routine_toolset(
      app_, lost, routine(SandboxMode::Sandboxed, TrustMode::ReadOnly, {}), sources_);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "Failed to resolve app data dir: no home");
}

// An empty result means "use the routine as declared", while a value is a copy reduced to
// approval. The boundary is at three runs: two are too few, and three or four let autonomy stand.
// Approval and read-only routines get no copy even with no runs.
TEST_F(ToolsetTest, EarnedAutonomy) {
  const Names grants = {"GMAIL_SEND_EMAIL"};
  struct Case {
    TrustMode trust;
    int earned;
    bool downgraded;
  };
  const Case cases[] = {
      {TrustMode::Autonomous, 0, true},  {TrustMode::Autonomous, 2, true},
      {TrustMode::Autonomous, 3, false}, {TrustMode::Autonomous, 4, false},
      {TrustMode::Approval, 0, false},   {TrustMode::ReadOnly, 0, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto fm = routine(SandboxMode::Sandboxed, c.trust, {"GMAIL_SEND_EMAIL"}, grants);
    // A fresh id per case keeps the counts apart. The third case becomes "r2" with three runs,
    // which the end of this test uses again.
    fm.id = "r" + std::to_string(n++);
    SCOPED_TRACE(fm.id);
    earned_runs(fm.id, c.earned);
    auto copy = apply_earned_autonomy(db_, fm);
    ASSERT_EQ(copy.has_value(), c.downgraded);
    if (!copy) continue;
    // Comparing the whole record shows that trust and grants are the two changes and that the
    // rest, such as the named tools, is carried over.
    auto want = fm;
    want.trust = TrustMode::Approval;
    want.autonomous_grants.clear();
    EXPECT_EQ(*copy, want);
  }
  // Only succeeded runs with a write decision count.
  {
    auto conn = db_.get_connection();
    // One row failed but has a write decision, the other succeeded without one. With the two good
    // runs added below there are four rows and a count of two. If either of these counted, the
    // total would reach three and no copy would be made.
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, "
        "had_write_decision) VALUES ('f1', 'mixed', 'failed', 'manual', 1, 1), "
        "('f2', 'mixed', 'succeeded', 'manual', 1, 0)"));
  }
  earned_runs("mixed", 2);
  EXPECT_TRUE(apply_earned_autonomy(db_, [&] {
    auto fm = routine(SandboxMode::Sandboxed, TrustMode::Autonomous, {}, grants);
    fm.id = "mixed";
    return fm;
  }()));

  // A count that cannot be read counts as none.
  db::MeetingDatabase broken([]() -> Result<fs::path> { return fail("no home"); });
  auto fm = routine(SandboxMode::Sandboxed, TrustMode::Autonomous, {}, grants);
  fm.id = "r2";  // has 3 runs in the real database
  // With the working database the same routine gets no copy, so the reduction here comes from the
  // failed read alone. An unreadable history therefore leads to more approval, not less.
  EXPECT_TRUE(apply_earned_autonomy(broken, fm));
}

// Builds the same routine twice, once as declared and once already reduced by hand, and expects
// equal results, order included. This shows that the build applies the earned-autonomy step itself
// and callers need not do it first.
TEST_F(ToolsetTest, UnearnedAutonomyBuildsTheApprovalSet) {
  earned_runs("r", 2);
  auto autonomous = routine(SandboxMode::Sandboxed, TrustMode::Autonomous,
                            {"GMAIL_SEND_EMAIL", "update_note"}, {"GMAIL_SEND_EMAIL"});
  auto approval = autonomous;
  approval.trust = TrustMode::Approval;
  // The reduction clears the grants as well as changing the trust, so the hand-made version must
  // do both to match.
  approval.autonomous_grants.clear();
  auto got = build(autonomous);
  auto want = build(approval);
  EXPECT_EQ(got.definitions, want.definitions);
  EXPECT_EQ(got.needs_approval, want.needs_approval);
  // Guards against the equality above holding merely because both approval sets are empty.
  EXPECT_TRUE(got.needs_approval.contains("GMAIL_SEND_EMAIL"));

  earned_runs("r", 1);  // third run: the declared trust holds
  auto earned = build(autonomous);
  EXPECT_TRUE(earned.needs_approval.empty());
  // Once earned, the granted write is offered without waiting, and it comes last because connector
  // tools follow the catalogue.
  EXPECT_EQ(names_of(earned).back(), "GMAIL_SEND_EMAIL");
}

// The program's own sources: the agent's catalogue and the connectors' cached fetch. GMAIL is in
// a fresh cache file; NOTION is not, and nobody is signed in.
TEST_F(ToolsetTest, ProgramSourcesServeTheRealCatalogueAndTheToolCache) {
  // The entry is stamped with the present time in seconds since the epoch, so that it counts as
  // fresh and is served without a fetch.
  connectors::ToolCacheFile cache;
  cache.toolkits["GMAIL"] = {uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()),
                             kLists.at("GMAIL")};
  // The file must lie in the "cache" folder under the database's data folder and be written before
  // the build reads it.
  vellumio::testing::write_file(root_ / "cache" / connectors::kToolCacheFile,
                                connectors::serialize_tool_cache(cache));
  log::CaptureSink logs;
  auto fm = routine(SandboxMode::Sandboxed, TrustMode::Approval,
                    {"GMAIL_SEND_EMAIL", "GMAIL_FETCH_EMAILS", "NOTION_SEARCH_NOTION_PAGE"});
  // Leaving out the last argument selects the program's own sources, so neither the fakes nor
  // fetched_ take part in this test.
  auto set = build_routine_toolset(app_, db_, fm);
  ASSERT_TRUE(set) << set.error().message();
  Names names = names_of(*set);
  // The first two are not routine tools, the next three were not named once tools narrowed, and
  // the NOTION tool is lost because its fetch fails.
  for (auto absent : {"clarify", "ask_user", "run_command", "update_note", "complete_action_item",
                      "NOTION_SEARCH_NOTION_PAGE"})
    EXPECT_EQ(std::ranges::count(names, absent), 0) << absent;
  // The 16 base tools of the catalogue, then the routine tool, then GMAIL in the cache's order.
  EXPECT_EQ(names.size(), 19u);
  EXPECT_EQ(Names(names.end() - 3, names.end()),
            (Names{"write_meeting_section", "GMAIL_SEND_EMAIL", "GMAIL_FETCH_EMAILS"}));
  // With the two GMAIL tools set aside, 17 names remain, write_meeting_section among them, and
  // each must pass the predicate. It and the build's narrowing have to agree.
  for (const auto& name : names)
    if (name != "GMAIL_SEND_EMAIL" && name != "GMAIL_FETCH_EMAILS")
      EXPECT_TRUE(is_base_routine_tool(name)) << name;
  EXPECT_EQ(set->needs_approval,
            (std::set<std::string>{"GMAIL_SEND_EMAIL", "complete_action_item", "update_note"}));
  // Matches the text up to the colon, so the check does not depend on the reason given after it.
  EXPECT_EQ(logs.count("[routines] NOTION tools unavailable: "), 1u);
}

// Follows schema text and descriptions through a build. Titles and examples are removed at any
// depth, long texts are cut, and unusable schemas get a plain empty one.
TEST(RoutineToolsetPieces, ConnectorDefinitionsAreSlimmed) {
  vellumio::testing::TempDir root;
  app::App app(std::make_shared<app::HeadlessShell>(-1, -1), 1);
  auto db = *db::MeetingDatabase::init([&]() -> Result<fs::path> { return root.path(); });
  // 399 letters, a space and one more letter: the cut at 400 leaves a trailing space.
  std::string long_desc = std::string(399, 'd') + " e";
  // One character over the 160 that a parameter's description may have. The tool's own description
  // has the larger limit of 400.
  std::string prop_desc = std::string(161, 'p');
  ToolsetSources sources;
  // With an empty catalogue the built set starts with write_meeting_section, so the connector
  // tools sit at indexes 1 to 4 and the total is five.
  sources.catalogue = [] { return std::vector<json>{}; };
  sources.toolkit_tools = [&](app::App&, const fs::path&,
                              std::string_view) -> Result<std::vector<ConnectorToolSchema>> {
    return std::vector<ConnectorToolSchema>{
        {"GMAIL_FETCH_EMAILS", "Fetch", long_desc,
         R"({"type":"object","title":"Fetch","properties":{"query":{"type":"string",)"
         R"("title":"Query","description":")" +
             prop_desc +
             R"(","examples":["from:me"],"items":{"anyOf":[{"example":1,"type":"integer"}]}}}})"},
        {"GMAIL_LIST_THREADS", "List", "short", "null"},
        {"GMAIL_LIST_LABELS", "Labels", "", "{}"},
        {"GMAIL_LIST_DRAFTS", "Drafts", "", "[1]"},
    };
  };
  auto fm = routine(
      SandboxMode::Sandboxed, TrustMode::ReadOnly,
      {"GMAIL_FETCH_EMAILS", "GMAIL_LIST_THREADS", "GMAIL_LIST_LABELS", "GMAIL_LIST_DRAFTS"});
  auto set = build_routine_toolset(app, db, fm, sources);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->definitions.size(), 5u);
  const json& fetch = set->definitions[1]["function"];
  // Only 399 letters remain: the cut at 400 ends in the space, which is stripped before the
  // ellipsis is added.
  EXPECT_EQ(fetch["description"], std::string(399, 'd') + "\u2026");
  EXPECT_EQ(
      fetch["parameters"], json::parse(R"({"type":"object","properties":{"query":{"type":"string",
              "description":")" + std::string(160, 'p') +
                                       "\u2026" + R"(",
              "items":{"anyOf":[{"type":"integer"}]}}}})"));
  // Stands in for null and for JSON that is not an object. An empty object is already an object,
  // so it passes through without gaining "type" or "properties".
  const json empty_schema = {{"type", "object"}, {"properties", json::object()}};
  EXPECT_EQ(set->definitions[2]["function"]["parameters"], empty_schema);    // null
  EXPECT_EQ(set->definitions[3]["function"]["parameters"], json::object());  // {}
  EXPECT_EQ(set->definitions[4]["function"]["parameters"], empty_schema);    // not an object
  EXPECT_EQ(set->definitions[2]["function"]["description"], "short");
}

TEST(RoutineToolsetPieces, TruncateChars) {
  struct Case {
    std::string text;
    size_t n;
    std::string want;
  };
  // A text of n characters or fewer is returned as it is. A longer one is cut to n, stripped of
  // trailing white space and given an ellipsis, which does not count towards n. For "ab  " with n
  // = 3 the cut is "ab ", so the result is "ab" and the ellipsis.
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc\u2026"},
      // Characters are scalar values, not bytes.
      {"\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"},
      {"\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9\u2026"},
      // Trailing Unicode white space of the cut goes (no-break and ideographic spaces too).
      {"ab \u00a0\u3000cd", 5, "ab\u2026"},
      {"ab  ", 3, "ab\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.text, c.n), c.want) << c.text;
}

// A description that is not a string is walked like any other value, so its own title goes and its
// other keys stay.
TEST(RoutineToolsetPieces, SlimKeepsNonStringDescriptionsAndScalars) {
  EXPECT_EQ(
      slim_parameter_schema(json::parse(R"({"description":{"title":"t","x":1},"examples":[]})")),
      json::parse(R"({"description":{"x":1}})"));
  EXPECT_EQ(slim_parameter_schema(json(5)), json(5));
  // "title" is removed as an object key. The same word as an array element is data and stays.
  EXPECT_EQ(slim_parameter_schema(json::parse(R"([{"title":1},"title"])")),
            json::parse(R"([{},"title"])"));
}

// Entries are matched by name, so one without a name is kept rather than dropped or tripped over.
TEST(RoutineToolsetPieces, RemoveNoteCreationTools) {
  RoutineToolSet set;
  set.definitions = {tool("create_note"), tool("read_note"), json{{"type", "function"}},
                     tool("create_folder")};
  set.needs_approval = {"create_note"};
  remove_note_creation_tools(set);
  EXPECT_EQ(set.definitions, (std::vector<json>{tool("read_note"), json{{"type", "function"}}}));
  // The approval set is left alone, so it may still name a tool that is no longer offered.
  EXPECT_EQ(set.needs_approval, (std::set<std::string>{"create_note"}));
}

}  // namespace
}  // namespace vellumio::routines
