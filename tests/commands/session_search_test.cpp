/*
 * Runs search_sessions and its argument decoder against a database, a vault folder and a full-text
 * index on disk. A test fills these stores through the fixture: session and artifact rows, sidecar
 * files below the vault, then both indexes in the cache folder. A search matches titles and
 * artifacts in the database, while a hit in the full-text index is tied to its session by its
 * folder, through the meetings index. Sidecars have to be written before build_indexes runs,
 * because that call is what reads them into the full-text index.
 */
#include "commands/session/session_search.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "db/db_fixture.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/cache/meetings_index.h"
#include "vault/search/search.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::write_file;

// Keeps the order of the groups, so comparing the result with a list checks their ranking as well
// as their membership.
std::vector<std::string> session_ids(const std::vector<SearchResultGroup>& groups) {
  std::vector<std::string> ids;
  for (const auto& g : groups) ids.push_back(g.session_id);
  return ids;
}

class SessionSearchTest : public db::testing::DbTest {
 protected:
  void SetUp() override { db_ = init_db(); }

  // This only names the path and creates nothing. BlankQueryTouchesNothing relies on that when it
  // expects no cache folder after its searches, and UnopenableIndexIsLoggedAndSkipped puts a plain
  // file at this very path.
  fs::path cache() const { return root() / "cache"; }
  fs::path vault() const { return tmp_.path() / "vault"; }

  // A deleted session is an ordinary row with `deleted_at` set, so it still matches by title
  // unless the search filters it out. A failed ASSERT_ in this and the other helpers ends only the
  // helper: the calling test runs on, and its later failures may just follow from the first one.
  void add_session(const std::string& id, std::optional<std::string> title,
                   const std::string& started_at, bool deleted = false) {
    db::MeetingSession s;
    s.id = id;
    s.title = std::move(title);
    s.started_at = started_at;
    s.created_at = s.updated_at = started_at;
    if (deleted) s.deleted_at = "2025-02-01 00:00:00";
    auto r = db_.insert_session(s);
    ASSERT_TRUE(r) << r.error().full_message();
  }

  void add_artifact(const std::string& id, const std::string& session_id,
                    const std::string& content) {
    // Artifacts are written with plain SQL over a connection of their own, next to the handle in
    // `db_` that the search uses. Values are bound by position, so the order of the arguments has
    // to follow ?1 to ?4.
    db::Connection conn = connect();
    auto r = conn.execute(
        "INSERT INTO session_artifacts (id, session_id, kind, content) VALUES (?1, ?2, ?3, ?4)", id,
        session_id, "summary", content);
    ASSERT_TRUE(r) << r.error().full_message();
  }

  // A meeting folder below "<vault>/folders" holding one sidecar line per text.
  void add_sidecar(const std::string& folder, bool screen, const std::vector<std::string>& texts) {
    // The two sidecar formats differ in shape. A transcript line holds its text at the top level,
    // while a screen line holds a `lines` array of text boxes, here with a single box. A folder
    // such as "Work/a" produces nested directories.
    std::string body;
    for (const std::string& t : texts) {
      json line =
          screen
              ? json{{"t_ms", 0},
                     {"source", "s"},
                     {"frame_hash", "h"},
                     {"lines", json::array({{{"text", t}, {"bbox", {0, 0, 1, 1}}, {"conf", 1}}})}}
              : json{{"text", t}, {"start_ms", 0}};
      body += line.dump() + "\n";
    }
    write_file(
        vault() / "folders" / folder / (screen ? "screen-context.jsonl" : "transcript.jsonl"),
        body);
  }

  // Writes the meetings index ({id, folder path}) and builds the full-text index, with one
  // page document "notes/page.md".
  void build_indexes(const std::vector<std::pair<std::string, fs::path>>& meetings,
                     const std::string& page_text = "") {
    vault::cache::MeetingsIndex index_file;
    // The fixed time keeps the file's bytes dependent on the entries alone. Two calls with ids of
    // equal length and the same path therefore write files of equal length, which
    // AMeetingsIndexWrittenAgainIsReadAgain needs.
    index_file.rebuilt_at = "2025-01-01T00:00:00+00:00";
    index_file.vault_root = vault();
    for (const auto& [id, path] : meetings) {
      vault::cache::MeetingSummary summary;
      summary.id = id;
      summary.path = path;
      index_file.meetings.push_back(std::move(summary));
    }
    ASSERT_TRUE(vault::cache::write_meetings_index(cache(), index_file));
    // The page is written even when its text is empty, because the lister below names it
    // unconditionally.
    write_file(vault() / "notes" / "page.md", page_text);
    auto index = vault::open_or_create(cache());
    ASSERT_TRUE(index) << index.error().full_message();
    // The callback lists just the page, yet tests find sidecar texts after this call:
    // reindex_vault collects the sidecars below the vault by itself.
    auto n = vault::reindex_vault(*index, vault(), [](const fs::path& root) {
      return std::vector<vault::VaultDocument>{{root / "notes" / "page.md", vault::DocKind::Page}};
    });
    ASSERT_TRUE(n) << n.error().full_message();
  }

  Result<std::vector<SearchResultGroup>> search(std::string query,
                                                std::optional<uint64_t> limit = std::nullopt,
                                                const TrackEvent& track = {}) {
    // The arguments are built directly here, without decode_search_sessions_args, which has its
    // own test at the end.
    return search_sessions(db_, cache(), {std::move(query), limit}, track);
  }

  db::MeetingDatabase db_;
};

// Each store gets a decoy beside its real matches: a deleted session with a matching title,
// artifact and sidecar, a folder with no entry in the meetings index, an entry whose path lies
// outside the vault root, and a matching page that belongs to no meeting. None of them may add a
// group or a match.
TEST_F(SessionSearchTest, GroupsTitleArtifactsAndIndexHitsLeavingDeletedSessionsOut) {
  add_session("s-del", "Budget (old)", "2025-01-01T09:00:00Z", /*deleted=*/true);
  add_session("s1", "Budget review", "2025-01-02T10:00:00Z");
  add_session("s2", "Planning", "2025-01-03T10:00:00Z");
  add_session("s3", "Team BUDGET", "2025-01-04T10:00:00Z");
  add_artifact("a0", "s-del", "budget of a deleted meeting");
  add_artifact("a1", "s1", "The budget summary");
  add_artifact("a2", "s2", "no match here");
  add_artifact("a3", "s1", "budget action items");
  add_sidecar("m1", false, {"we went over the budget", "unrelated chatter"});
  add_sidecar("m2", true, {"Budget slide"});
  add_sidecar("gone", false, {"budget talk of the deleted meeting"});
  add_sidecar("orphan", false, {"budget in a folder the meetings index lacks"});
  add_sidecar("elsewhere", false, {"budget under an entry outside the vault root"});
  build_indexes({{"s1", vault() / "folders" / "m1"},
                 {"s2", vault() / "folders" / "m2"},
                 {"s-del", vault() / "folders" / "gone"},
                 {"outside", tmp_.path() / "other" / "folders" / "elsewhere"}},
                "a budget page");

  // The blanks around the word must be trimmed, or the literal text "  budget \t" would match
  // nothing.
  auto groups = search("  budget \t");
  ASSERT_TRUE(groups) << groups.error().full_message();
  // The comparison is on the dumped string, so the order of keys counts too, and ordered_json
  // keeps it as written here. Groups stand in the order of their first hit: s1 and s3 by title,
  // then s2, which only the index found. The artifact and transcript matches of s1 join its
  // existing group. A null `source_id` is written out, whereas `folder_id` is left out for s3,
  // which has no folder.
  EXPECT_EQ(search_results_json(*groups), nlohmann::ordered_json::parse(R"([
    {"session_id": "s1", "session_title": "Budget review",
     "session_started_at": "2025-01-02T10:00:00Z", "matches": [
       {"source": "title", "matched_text": "Budget review", "source_id": null},
       {"source": "artifact", "matched_text": "The budget summary", "source_id": "a1"},
       {"source": "artifact", "matched_text": "budget action items", "source_id": "a3"},
       {"source": "transcript", "matched_text": "we went over the budget", "source_id": null}],
     "folder_id": "m1"},
    {"session_id": "s3", "session_title": "Team BUDGET",
     "session_started_at": "2025-01-04T10:00:00Z", "matches": [
       {"source": "title", "matched_text": "Team BUDGET", "source_id": null}]},
    {"session_id": "s2", "session_title": "Planning",
     "session_started_at": "2025-01-03T10:00:00Z", "matches": [
       {"source": "screen", "matched_text": "Budget slide", "source_id": null}],
     "folder_id": "m2"}
  ])")
                                              .dump());
}

TEST_F(SessionSearchTest, LimitCapsDatabaseRowsAndIndexHitsSeparately) {
  add_session("s-del", "Alpha deleted", "2025-01-01T00:00:00Z", /*deleted=*/true);
  add_session("a1", "Alpha one", "2025-01-02T00:00:00Z");
  add_session("a2", "Alpha two", "2025-01-03T00:00:00Z");
  add_session("a3", "Alpha three", "2025-01-04T00:00:00Z");
  add_session("b1", "Beta", "2025-01-05T00:00:00Z");
  add_sidecar("mb", false, {"alpha mentioned once"});
  build_indexes({{"b1", vault() / "folders" / "mb"}});

  auto groups = search("alpha", 2);
  ASSERT_TRUE(groups) << groups.error().full_message();
  // Two title rows (the deleted session takes no slot), then the index's own group: three
  // groups for a limit of two.
  EXPECT_EQ(session_ids(*groups), (std::vector<std::string>{"a1", "a2", "b1"}));

  // Zero is a real limit and not a way to say "no limit": the search succeeds with no groups,
  // although titles and a transcript match.
  auto none = search("alpha", 0);
  ASSERT_TRUE(none) << none.error().full_message();
  EXPECT_TRUE(none->empty());
}

// Sessions come in pairs where the second would match only if a character of the query had a
// special meaning in an SQL LIKE pattern. As a wildcard, the % in "50%" would also let "500 items"
// through, and the _ in "e_a" would accept "fileXa". A backslash taken as an escape would turn
// "C:\t" into "C:t" and find "C:temp". Case is still ignored, so "FILE" finds both file names.
TEST_F(SessionSearchTest, QueryIsMatchedLiterally) {
  add_session("p1", "50% off", "2025-01-01T00:00:00Z");
  add_session("p2", "500 items", "2025-01-01T00:00:00Z");
  add_session("u1", "file_a", "2025-01-01T00:00:00Z");
  add_session("u2", "fileXa", "2025-01-01T00:00:00Z");
  add_session("b1", "C:\\temp", "2025-01-01T00:00:00Z");
  add_session("b2", "C:temp", "2025-01-01T00:00:00Z");
  struct Case {
    std::string query;
    std::vector<std::string> ids;
  };
  for (const Case& c : {Case{"50%", {"p1"}}, Case{"%", {"p1"}}, Case{"e_a", {"u1"}},
                        Case{"C:\\t", {"b1"}}, Case{"FILE", {"u1", "u2"}}}) {
    auto groups = search(c.query);
    ASSERT_TRUE(groups) << groups.error().full_message();
    EXPECT_EQ(session_ids(*groups), c.ids) << c.query;
  }
}

TEST_F(SessionSearchTest, BlankQueryTouchesNothing) {
  std::vector<std::string> events;
  TrackEvent track = [&](std::string_view name, const json&) { events.emplace_back(name); };
  // A database handle that fails on any use: a blank query must not need it.
  db::MeetingDatabase broken([]() -> Result<fs::path> { return fail("no user"); });
  // Empty, spaces only, and tab with newline all count as blank. The answer is an empty success,
  // not an error, and it comes before tracking, the database and the creation of the cache folder.
  for (std::string q : {"", "   ", "\t\n"}) {
    auto groups = search_sessions(broken, cache(), {q, std::nullopt}, track);
    ASSERT_TRUE(groups) << groups.error().full_message();
    EXPECT_TRUE(groups->empty());
  }
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(fs::exists(cache()));
}

// Each search sends two events under one name: first the length of the query, then the outcome.
// The query's text is in neither of them.
TEST_F(SessionSearchTest, TracksQueryLengthAndResultCount) {
  add_session("s1", "Résumé", "2025-01-01T00:00:00Z");
  std::vector<std::pair<std::string, std::string>> events;
  TrackEvent track = [&](std::string_view name, const json& attrs) {
    events.emplace_back(name, attrs.dump());
  };
  ASSERT_TRUE(search(" Résumé ", std::nullopt, track));
  ASSERT_TRUE(search("nothing", std::nullopt, track));
  using E = std::pair<std::string, std::string>;
  // The length is counted in characters after trimming: " Résumé " gives 6, although the word
  // takes 8 bytes in UTF-8. The keys of a dumped json object are sorted, which is why `found`
  // stands before `result_count`.
  EXPECT_EQ(events, (std::vector<E>{
                        E{"search_performed", R"({"query_len":6})"},
                        E{"search_performed", R"({"found":true,"result_count":1})"},
                        E{"search_performed", R"({"query_len":7})"},
                        E{"search_performed", R"({"found":false,"result_count":0})"},
                    }));
}

// The handle's path resolver fails, so the first use of the database does too. Unlike an index
// that cannot be opened, this fails the whole search, and the message keeps the inner cause behind
// the prefix.
TEST_F(SessionSearchTest, DatabaseFailureIsSearchFailed) {
  db::MeetingDatabase broken([]() -> Result<fs::path> { return fail("no user"); });
  auto groups = search_sessions(broken, cache(), {"x", std::nullopt});
  ASSERT_FALSE(groups);
  EXPECT_EQ(groups.error().full_message(),
            "Search failed: Failed to resolve app data dir: no user");
}

// No build_indexes call here, so the search itself has to create the index folder. The title match
// must come through all the same.
TEST_F(SessionSearchTest, MissingIndexIsCreatedEmpty) {
  add_session("s1", "Kickoff", "2025-01-01T00:00:00Z");
  auto groups = search("kick");
  ASSERT_TRUE(groups) << groups.error().full_message();
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ((*groups)[0].session_id, "s1");
  EXPECT_TRUE(fs::is_directory(cache() / vault::kSearchIndexDirName));
}

TEST_F(SessionSearchTest, UnopenableIndexIsLoggedAndSkipped) {
  add_session("s1", "Kickoff", "2025-01-01T00:00:00Z");
  // A regular file at this path keeps the index directory from being created below it, which makes
  // opening the index fail.
  write_file(cache(), "a file where the cache folder should be");
  // The sink has to exist before the search runs in order to catch its warning.
  log::CaptureSink logs;
  auto groups = search("kick");
  ASSERT_TRUE(groups) << groups.error().full_message();
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[search] failed to open vault search index: "));
}

TEST_F(SessionSearchTest, IndexHitsNeedAReadableMeetingsIndex) {
  add_sidecar("m1", false, {"zebra crossing"});
  build_indexes({{"legacy-1", vault() / "folders" / "m1"}});

  // A meeting of the index without a session row keeps its matches; its file has no title.
  auto groups = search("zebra");
  ASSERT_TRUE(groups) << groups.error().full_message();
  EXPECT_EQ(*groups,
            (std::vector<SearchResultGroup>{{"legacy-1",
                                             std::nullopt,
                                             std::nullopt,
                                             {{"transcript", "zebra crossing", std::nullopt}},
                                             "m1"}}));

  // Only the meetings index is damaged; the full-text index still holds the text. Its hit can no
  // longer be tied to a meeting, so it is dropped and the search still succeeds.
  write_file(cache() / "meetings-index.json", "{not json");
  groups = search("zebra");
  ASSERT_TRUE(groups) << groups.error().full_message();
  EXPECT_TRUE(groups->empty());
}

// The meetings index is kept between searches while its file stays the same; each time it is
// written again, even to the same length, the next search reads it again.
TEST_F(SessionSearchTest, AMeetingsIndexWrittenAgainIsReadAgain) {
  add_sidecar("m1", false, {"zebra crossing"});
  // All ids are eight characters long, so the file's size never gives the change away. "first-id"
  // comes back later with the same content as before, and the inner loop repeats each search on an
  // unchanged file.
  for (const char* id : {"first-id", "other-id", "first-id", "last-id!"}) {
    build_indexes({{id, vault() / "folders" / "m1"}});
    for (int again = 0; again < 2; ++again) {
      auto groups = search("zebra");
      ASSERT_TRUE(groups) << groups.error().full_message();
      ASSERT_EQ(groups->size(), 1u) << id;
      EXPECT_EQ((*groups)[0].session_id, id);
    }
  }
}

// A hit belongs to the meeting whose path in the meetings index names the hit's folder under the
// index's vault root, however that path is written; a path outside the root names no folder.
TEST_F(SessionSearchTest, AHitsMeetingIsFoundByItsFolderHoweverItsPathIsWritten) {
  add_sidecar("m1", false, {"zebra crossing"});
  // Two paths are joined as strings because the / operator of fs::path would let a right side
  // starting with a slash replace the vault path. The refused ones end in the right folders under
  // another root, are relative and so not resolved against the vault, or stop at "folders" without
  // naming a meeting.
  const std::pair<fs::path, bool> cases[] = {
      {vault() / "folders" / "m1", true},
      {fs::path(vault().native() + "/folders/m1/"), true},
      {fs::path(vault().native() + "/./folders//m1"), true},
      {fs::path("/elsewhere/folders/m1"), false},
      {fs::path("folders/m1"), false},
      {vault() / "folders", false},
  };
  for (const auto& [path, found] : cases) {
    build_indexes({{"the-id", path}});
    auto groups = search("zebra");
    ASSERT_TRUE(groups) << groups.error().full_message();
    EXPECT_EQ(groups->size(), found ? 1u : 0u) << path;
    if (found && groups->size() == 1) EXPECT_EQ((*groups)[0].session_id, "the-id") << path;
  }
}

TEST_F(SessionSearchTest, MeetingFilesWithoutSessionsAreOneResultEachTitledByTheirFile) {
  // Meetings that came as files: two without a session id, one whose id the database does not
  // know, one the database knows under another title.
  const std::string lead(120, 'x');
  // The text of Work/b has "pilings" at offset 134: 120 filler characters plus the 14 of " and
  // then the ". That is far enough in for the checks at the end to tell a shortened excerpt from
  // the full segment.
  add_sidecar("Work/a", false, {"pilings at the dock", "more pilings"});
  add_sidecar("Work/b", false, {lead + " and then the pilings came up late in a long segment"});
  add_sidecar("c", false, {"pilings again"});
  add_sidecar("d", false, {"the pilings of d"});
  add_session("s-d", "Title in the database", "2025-03-04T10:00:00Z");
  struct File {
    std::string id, folder, title, date;
  };
  // Work/a and Work/b share the empty id, so grouping by id alone would merge them into one
  // result; the folder has to keep them apart. For d the database and the file disagree about
  // title and date, and the database wins.
  const std::vector<File> files = {{"", "Work/a", "Dock survey", "2025-03-01"},
                                   {"", "Work/b", "Harbour review", "2025-03-02"},
                                   {"s-c", "c", "Pier notes", "2025-03-03"},
                                   {"s-d", "d", "Title in the file", "2025-03-04"}};
  vault::cache::MeetingsIndex index_file;
  index_file.vault_root = vault();
  for (const File& f : files) {
    vault::cache::MeetingSummary summary;
    summary.id = f.id;
    summary.path = vault() / "folders" / f.folder;
    summary.title = f.title;
    summary.started_at = f.date;
    index_file.meetings.push_back(std::move(summary));
  }
  ASSERT_TRUE(vault::cache::write_meetings_index(cache(), index_file));
  auto index = vault::open_or_create(cache());
  ASSERT_TRUE(index);
  ASSERT_TRUE(vault::reindex_vault(
      *index, vault(), [](const fs::path&) { return std::vector<vault::VaultDocument>{}; }));

  auto groups = search("pilings");
  ASSERT_TRUE(groups) << groups.error().full_message();
  ASSERT_EQ(groups->size(), 4u);
  // The map points into `groups`, which therefore has to stay unchanged until the last check.
  std::map<std::string, const SearchResultGroup*> by_folder;
  for (const SearchResultGroup& g : *groups) {
    ASSERT_TRUE(g.folder_id);
    by_folder[*g.folder_id] = &g;
  }
  struct Want {
    std::string folder, session_id, title, started_at;
    size_t matches;
  };
  for (const Want& w : {Want{"Work/a", "", "Dock survey", "2025-03-01", 2},
                        Want{"Work/b", "", "Harbour review", "2025-03-02", 1},
                        Want{"c", "s-c", "Pier notes", "2025-03-03", 1},
                        Want{"d", "s-d", "Title in the database", "2025-03-04T10:00:00Z", 1}}) {
    // This check comes first because operator[] on an absent folder would insert a null pointer,
    // which the next line would dereference.
    ASSERT_TRUE(by_folder.count(w.folder)) << w.folder;
    const SearchResultGroup& g = *by_folder[w.folder];
    EXPECT_EQ(g.session_id, w.session_id) << w.folder;
    EXPECT_EQ(g.session_title, w.title) << w.folder;
    EXPECT_EQ(g.session_started_at, w.started_at) << w.folder;
    EXPECT_EQ(g.matches.size(), w.matches) << w.folder;
  }
  // The match deep in a long segment is shown with the words around it.
  const std::string& shown = by_folder["Work/b"]->matches.at(0).matched_text;
  EXPECT_TRUE(shown.starts_with("\u2026")) << shown;
  EXPECT_NE(shown.find("pilings came up"), std::string::npos) << shown;
  // The offset is in bytes and includes the three of the ellipsis. In the full segment it would be
  // 134, so staying below 60 proves that the front was cut.
  EXPECT_LT(shown.find("pilings"), 60u) << shown;
}

TEST(SessionSearchArgs, Decoding) {
  struct Case {
    const char* args;
    bool ok;
    std::optional<uint64_t> limit;
  };
  // A null limit means the same as none, while 0 is kept as a value. 2.0 is refused although it is
  // a whole number, since the JSON parser reads it as floating point. The limit given in refused
  // cases is never compared.
  for (const Case& c :
       {Case{R"({"query":"x"})", true, std::nullopt},
        Case{R"({"query":"x","limit":null})", true, std::nullopt},
        Case{R"({"query":"x","limit":7})", true, 7}, Case{R"({"query":"x","limit":0})", true, 0},
        Case{R"({"query":"x","limit":-1})", false, {}},
        Case{R"({"query":"x","limit":1.5})", false, {}},
        Case{R"({"query":"x","limit":2.0})", false, {}},
        Case{R"({"query":"x","limit":"5"})", false, {}}, Case{R"({"limit":5})", false, {}},
        Case{R"({"query":null})", false, {}}}) {
    auto args = decode_search_sessions_args(json::parse(c.args));
    ASSERT_EQ(args.has_value(), c.ok) << c.args;
    if (c.ok) {
      EXPECT_EQ(args->query, "x");
      EXPECT_EQ(args->limit, c.limit) << c.args;
    }
  }
}

}  // namespace
}  // namespace vellumio::commands
