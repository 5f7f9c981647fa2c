/*
 * Tests how a meeting gets links to related meetings: its title and summary become a search query,
 * and the hits become wiki links to other folders. The two steps are first checked alone, on plain
 * strings and hand-made hits. The fixture tests then run the whole path against a session database
 * and a vault on disk, first with a substitute search that records its calls, later with the real
 * index. Those last tests must write the transcripts before indexing, since the search answers
 * from what was indexed.
 */
#include "vault/search/related.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "meeting_store_fixture.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using vellumio::testing::write_file;

// The query text joins title and summary with one space and leaves out a part that is unset or
// blank; with neither there is no query at all. The sanitiser then removes characters without
// putting a space in their place, so "Q3:" becomes "Q3" and words joined only by a dash run
// together.
TEST(RelatedQuery, PartsAndSanitiser) {
  EXPECT_EQ(related_query_text("Q3: budget (review)", std::nullopt), "Q3: budget (review)");
  EXPECT_EQ(sanitize_related_query("Q3: budget (review)"), "Q3 budget review");
  EXPECT_EQ(related_query_text("  ", " sum "), " sum ");  // kept untrimmed
  EXPECT_EQ(related_query_text("T", "S"), "T S");
  EXPECT_EQ(related_query_text(std::nullopt, "\t"), std::nullopt);

  // Letters and numbers of any script, white space and "-" stay; "½" is a number.
  EXPECT_EQ(sanitize_related_query("  Größe—café ½ x-y! "), "Größecafé ½ x-y");
  // 300 kept characters at most; dropped ones do not count.
  std::string long_query = "!!" + std::string(299, 'a') + "é" + "bcd";
  // The 299 letters and "é" make 300 characters but 301 bytes in UTF-8, so the limit counts
  // characters, not bytes. The two leading "!" use none of it, and "bcd" falls past the end.
  EXPECT_EQ(sanitize_related_query(long_query), std::string(299, 'a') + "é");
}

TEST(RelatedLinks, OnlyMeetingFilesOfOtherFoldersAtMostFive) {
  // A hit counts only when its kind is transcript and its file is one of the meeting's own files,
  // which screen.jsonl is not. Folders are compared by their last segment, so "Mine" under Home is
  // dropped as well. A, B, C, D and E remain, in order of first appearance.
  std::vector<SearchHit> hits = {
      {"note", "notes/a/index.md"},
      {"transcript", "folders/Work/Other/screen.jsonl"},
      {"transcript", "index.md"},                      // no folder segment
      {"transcript", "folders/Work/Mine/index.md"},    // the meeting itself
      {"transcript", "folders/Home/Mine/meeting.md"},  // same leaf name elsewhere
      {"transcript", "folders/Work/A/index.md"},
      {"transcript", "folders/Work/B/meeting.md"},
      {"transcript", "folders/Work/A/transcript.jsonl"},  // linked once
      {"transcript", "folders/Work/C/transcript.jsonl"},
      {"transcript", "folders/Work/D/index.md"},
      {"transcript", "folders/Work/E/index.md"},
  };
  EXPECT_THAT(related_links_from_hits(hits, "Mine"),
              ElementsAre("[[A]]", "[[B]]", "[[C]]", "[[D]]", "[[E]]"));
  // The file name would qualify here, but the kind is screen, so no link comes out even with no
  // own folder to exclude.
  EXPECT_THAT(related_links_from_hits({{"screen", "folders/X/index.md"}}, std::nullopt),
              ElementsAre());
}

class FindRelatedTest : public vault::markdown::testing::MeetingStoreTest {
 protected:
  // A search that records its call and answers `hits`.
  RelatedSearch recording(std::vector<SearchHit> hits) {
    // The hits are captured by copy because the parameter is gone once this function returns. The
    // fixture is captured by pointer, so the search must not be used after the test ends.
    return [this, hits](const fs::path& cache, std::string_view query,
                        size_t limit) -> Result<std::vector<SearchHit>> {
      // The query arrives as a view that may not outlive the call, so its text is copied for the
      // checks made later.
      calls.push_back({cache, std::string(query), limit});
      return hits;
    };
  }
  struct Call {
    fs::path cache;
    std::string query;
    size_t limit;
  };
  std::vector<Call> calls;
};

TEST_F(FindRelatedTest, QueriesWithTitleAndSummaryAndSkipsItsOwnFolder) {
  auto s = session("s1", "Work/Mine");
  s.title = "Q3: budget (review)";
  add(s);
  // Longer than the whole query limit, so the cut is sure to fall inside the summary.
  std::string summary(600, 'x');
  write_file(folder_dir("Work/Mine") / "index.md",
             "---\ntitle: T\ntype: meeting\ndate: 2024-05-01\nduration: 0s\nmodified_at: "
             "'2024-05-01T10:00:00+00:00'\n---\n\n## Summary\n\n" +
                 summary + "\n\n## Transcript\n\nhi\n");
  {
    // Makes sure the file parses and has a summary before the search runs; otherwise a mistake in
    // the test's own text would look like a wrong query.
    auto parsed = vault::markdown::read_meeting_file(folder_dir("Work/Mine") / "index.md");
    ASSERT_TRUE(parsed) << parsed.error().message();
    ASSERT_TRUE(parsed->summary);
  }
  // The folder must exist for the link to appear, as hits in folders that are gone are dropped. An
  // empty folder is enough.
  fs::create_directories(folder_dir("Work/Other"));
  auto links = find_related_meetings(db_, "s1",
                                     recording({{"transcript", "folders/Work/Mine/index.md"},
                                                {"transcript", "folders/Work/Other/index.md"}}));
  EXPECT_THAT(links, ElementsAre("[[Other]]"));
  ASSERT_EQ(calls.size(), 1u);
  // "Q3 budget review " takes 17 characters, which leaves 283 of the 300 for the summary.
  EXPECT_EQ(calls[0].query, "Q3 budget review " + std::string(283, 'x'));  // 300 kept
  EXPECT_EQ(calls[0].limit, 10u);
  // The search is handed the cache folder beside the vault, the same one where the tests below
  // build their index.
  EXPECT_EQ(calls[0].cache, root() / "cache");
}

TEST_F(FindRelatedTest, NothingToAskOrAFailedSearchGivesNoLinks) {
  // The row's title is blank and the file has no summary section. The title T in the file's
  // frontmatter does not stand in for the row's title.
  auto blank = session("blank", "Work/Blank");
  blank.title = "  ";
  add(blank);
  write_file(folder_dir("Work/Blank") / "index.md", "---\ntitle: T\n---\n\n## Notes\n\nn\n");
  log::CaptureSink logs;
  EXPECT_TRUE(find_related_meetings(db_, "blank", recording({})).empty());
  EXPECT_TRUE(find_related_meetings(db_, "missing", recording({})).empty());
  // Neither the blank session nor the unknown id got as far as the search.
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(logs.contains(log::Level::info, "[related] no title/summary for blank, skipping"));

  add(session("s2", "Work/Two"));
  RelatedSearch failing = [](const fs::path&, std::string_view,
                             size_t) -> Result<std::vector<SearchHit>> {
    return fail("the full-text query failed: boom");
  };
  // A failed search is not passed on to the caller: it gives an empty list, and the error text
  // goes to the log as a warning.
  EXPECT_TRUE(find_related_meetings(db_, "s2", failing).empty());
  EXPECT_TRUE(logs.contains(log::Level::warn, "[related] the full-text query failed: boom"));
}

TEST_F(FindRelatedTest, TheRealIndexFindsOtherMeetingsByTheirTranscripts) {
  // The index answers with one hit per transcript segment: two matching segments of one
  // meeting give one link, and the meeting's own transcript gives none.
  auto mine = session("s1", "Work/Mine");
  mine.title = "Weekly sync";
  add(mine);
  add(session("s2", "Work/Other"));
  write_file(
      folder_dir("Work/Other") / "transcript.jsonl",
      R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"You","text":"Weekly sync notes"})"
      "\n"
      R"({"i":1,"start_ms":900,"end_ms":1800,"speaker":"You","text":"the weekly sync again"})"
      "\n");
  // The meeting's own transcript matches its title too, so it has to be left out by folder and not
  // for lack of a match.
  write_file(folder_dir("Work/Mine") / "transcript.jsonl",
             R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"You","text":"weekly sync"})"
             "\n");
  auto index = open_or_create(root() / "cache");
  ASSERT_TRUE(index);
  // The callback supplies no documents, so the matches have to come from the transcript files.
  ASSERT_TRUE(reindex_vault(*index, root() / "vault",
                            [](const fs::path&) { return std::vector<VaultDocument>{}; }));
  log::CaptureSink logs;
  // No search is passed, so this call uses the default one, which reads the index just built.
  EXPECT_THAT(find_related_meetings(db_, "s1"), ElementsAre("[[Other]]"));
  EXPECT_TRUE(logs.contains(log::Level::info, "[related] 1 related meetings for session s1"));
}

// A meeting titled after its recording: its folder was renamed from the placeholder after the
// index had filed its transcript there. Neither the old name (which would link the meeting to
// itself) nor any other folder that no longer exists becomes a link.
TEST_F(FindRelatedTest, FoldersRenamedSinceIndexingAreNeverLinked) {
  auto mine = session("s1", "Work/meeting-2026-12-18-0144");
  mine.title = "Bluebird launch plan";
  add(mine);
  add(session("s2", "Work/Bluebird kickoff"));
  add(session("s3", "Work/meeting-2026-12-17-0900"));
  const std::string line =
      R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"You","text":"the Bluebird launch plan"})"
      "\n";
  // All three folders get the same line, so each one matches the title and only the folder checks
  // decide which become links.
  for (const char* f :
       {"Work/meeting-2026-12-18-0144", "Work/Bluebird kickoff", "Work/meeting-2026-12-17-0900"})
    write_file(folder_dir(f) / "transcript.jsonl", line);
  auto index = open_or_create(root() / "cache");
  ASSERT_TRUE(index);
  ASSERT_TRUE(reindex_vault(*index, root() / "vault",
                            [](const fs::path&) { return std::vector<VaultDocument>{}; }));
  // Both placeholders are renamed after indexing; this meeting's row follows its folder.
  fs::rename(folder_dir("Work/meeting-2026-12-18-0144"), folder_dir("Work/Bluebird launch plan"));
  // The index still files this transcript under the placeholder name. That folder is gone, so the
  // hit is dropped, and the new name "Budget review" is not linked either until the vault is
  // indexed again.
  fs::rename(folder_dir("Work/meeting-2026-12-17-0900"), folder_dir("Work/Budget review"));
  // After this the meeting's own folder name is the new one and no longer equals the indexed
  // placeholder. Comparing names alone would therefore let the old folder through; the check that
  // the folder exists is what stops it.
  ASSERT_TRUE(db_.get_connection()->execute("UPDATE sessions SET folder_id = ?2 WHERE id = ?1",
                                            std::string("s1"),
                                            std::string("Work/Bluebird launch plan")));
  EXPECT_THAT(find_related_meetings(db_, "s1"), ElementsAre("[[Bluebird kickoff]]"));
}

}  // namespace
}  // namespace vellumio::vault
