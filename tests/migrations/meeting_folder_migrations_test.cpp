// The three migrations that bring meeting folders up to the current file set: the meeting file
// rendered again, the transcript sidecar checked and rebuilt, and action items carried out of
// the session rows' metadata.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "migration_fixture.h"
#include "migrations/phase1_action_items.h"
#include "migrations/phase1_meeting_md_frontmatter.h"
#include "migrations/phase1_transcript_jsonl.h"
#include "util/log.h"
#include "vault/action_items.h"
#include "vault/markdown/transcript.h"

namespace vellumio::migrations {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

// Sessions made by the fixture are run through the three migrations, and the files in their
// folders are compared with what was there before or what the rows hold. The transcript migration
// accepts a loader as its third argument, which lets tests hand it fixed segments or a failure. A
// problem with one session is logged and skips that session, while a failing scope or session
// listing fails the run. The transcript and action item counts include sessions that needed no
// change, so the database's own row is added to most expected totals.
class MeetingFolderMigrationTest : public testing::MigrationTest {};

// A segment lasting 900 ms, so a start of 1000 gives an end of 1900. The confidence of 0.5 is
// exact in binary and prints as 0.5, which the byte comparison of the sidecar relies on.
vault::markdown::TranscriptSegment segment(std::string text, int64_t start, bool final = true) {
  vault::markdown::TranscriptSegment s;
  s.text = std::move(text);
  s.start_time_ms = start;
  s.end_time_ms = start + 900;
  s.speaker = "Ada";
  s.confidence = 0.5;
  s.channel = 1;
  s.is_final = final;
  // Word timings are set so the test can show that the rebuilt sidecar leaves them out.
  s.words = std::vector<vault::markdown::WordTiming>{{"w", 1, 2}};
  return s;
}

// One sidecar line with just four keys; line(0, "first") gives
// {"i":0,"start_ms":0,"end_ms":1,"text":"first"}. The text is not escaped, so it must hold no
// quotes or backslashes.
std::string line(uint64_t i, std::string_view text) {
  return fmt::format(R"({{"i":{},"start_ms":0,"end_ms":1,"text":"{}"}})", i, text);
}

// A sidecar is kept when its number of lines and its first and last texts match the loaded
// segments; otherwise the whole file is written again, numbered from 0.
TEST_F(MeetingFolderMigrationTest, SidecarsAreComparedByCountAndEndTextsAndRebuiltFromZero) {
  const std::vector<vault::markdown::TranscriptSegment> loaded = {
      segment("first", 0), segment("middle", 1000, false), segment("last", 2000)};
  struct Case {
    const char* name;
    std::optional<std::string> sidecar;  // none: no file
    bool rebuilt;
    // A missing file is written without being reported as drift, so this can differ from
    // `rebuilt`.
    bool drift_line;
  };
  // The first case differs from the segments in its middle text and its times and is still kept.
  // In "one line short" both end texts match, but 2 lines against 3 segments force the rebuild.
  const std::vector<Case> cases = {
      {"same count and ends, other middle",
       line(0, "first") + "\n" + line(1, "OTHER") + "\n" + line(2, "last") + "\n", false, false},
      {"empty but readable", std::string(), true, true},
      {"other last text",
       line(0, "first") + "\n" + line(1, "middle") + "\n" + line(2, "LAST") + "\n", true, true},
      {"one line short", line(0, "first") + "\n" + line(1, "last") + "\n", true, true},
      {"only unparsable lines", "not json\n{}\n", true, true},
      {"missing", std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in the vector makes the id, s-0 to s-5, so each round has a session and
    // folder of its own.
    std::string id = std::string("s-") + std::to_string(&c - cases.data());
    add_session(id, "Team/" + id);
    fs::path file = folder("Team/" + id) / "transcript.jsonl";
    if (c.sidecar) write_file(file, *c.sidecar);
    log::CaptureSink logs;
    auto count = phase1_transcript_jsonl(
        database(), scope(),
        [&](const db::MeetingDatabase&,
            std::string_view asked) -> Result<std::vector<vault::markdown::TranscriptSegment>> {
          // Sessions of earlier rounds are still in the table and are walked again; they get no
          // segments, so this round's session is the one under test.
          if (asked != id) return std::vector<vault::markdown::TranscriptSegment>{};
          return loaded;
        });
    ASSERT_TRUE(count) << count.error().message();
    // Each round adds one session and all of them count, whether rebuilt or not: in the round with
    // index 2 the total is 2 + 1 + 1 = 4.
    EXPECT_EQ(*count, static_cast<size_t>(&c - cases.data()) + 1 + testing::kOwnRows);
    EXPECT_EQ(
        logs.contains(log::Level::info, "[phase1-jsonl] " + id + " drifted, rebuilding sidecar"),
        c.drift_line);
    if (!c.rebuilt) {
      EXPECT_EQ(read_file(file), *c.sidecar);
      continue;
    }
    // Compared byte for byte, key order included. is_partial appears just on the middle segment,
    // the one that is not final.
    EXPECT_EQ(
        read_file(file),
        R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"Ada","text":"first","confidence":0.5,"channel":1})"
        "\n"
        R"({"i":1,"start_ms":1000,"end_ms":1900,"speaker":"Ada","text":"middle","confidence":0.5,"is_partial":true,"channel":1})"
        "\n"
        R"({"i":2,"start_ms":2000,"end_ms":2900,"speaker":"Ada","text":"last","confidence":0.5,"channel":1})"
        "\n");
  }
}

TEST_F(MeetingFolderMigrationTest, TranscriptSessionsWithoutSegmentsOrFolderCountAndFailuresDoNot) {
  add_session("no-folder");
  add_session("empty", "Team/empty");  // no transcript.jsonl: the loader gives no segment
  add_session("refused", "../outside");
  log::CaptureSink logs;
  // Without a third argument the migration uses its own loader, which reads the meeting folder.
  auto count = phase1_transcript_jsonl(database(), scope());
  ASSERT_TRUE(count);
  // no-folder, empty and the database's own row make 3; nothing to write counts as done.
  EXPECT_EQ(*count, 2 + testing::kOwnRows);
  EXPECT_FALSE(fs::exists(folder("Team/empty") / "transcript.jsonl"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[phase1-jsonl] refused skipped: "));

  // The run itself succeeds although each load fails. Sessions without a folder counted in the run
  // above and don't here, so segments are loaded before a missing folder can settle the matter.
  auto failing = phase1_transcript_jsonl(
      database(), scope(),
      [](const db::MeetingDatabase&, std::string_view)
          -> Result<std::vector<vault::markdown::TranscriptSegment>> { return fail("disk gone"); });
  ASSERT_TRUE(failing);
  EXPECT_EQ(*failing, 0u);  // the loader fails for every session
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[phase1-jsonl] empty skipped: loading transcript segments"));
}

TEST_F(MeetingFolderMigrationTest, ActionItemsComeOutOfTheMetadataOnlyWhereNoFileExists) {
  // The first item has no description and is passed over; the second carries a null due date and
  // an unknown key.
  add_session("example", "Team/example",
              R"({"action_items":[{"title":"only a title"},)"
              R"({"description":"Send the draft","assignee":"Ada","due":null,"extra":1}]})");
  // A description that is not a string gives no item, and with no items left no file is written.
  add_session("numeric", "Team/numeric", R"({"action_items":[{"description":42}]})");
  add_session("kept", "Team/kept", R"({"action_items":[{"description":"new"}]})");
  write_file(folder("Team/kept") / "action-items.yml", "user's own\n");
  // In order: no metadata, text that is not JSON, an array at the top, no action_items key, an
  // object where the list belongs, and an empty list.
  const std::vector<std::optional<std::string>> unusable = {std::nullopt,
                                                            "not json",
                                                            "[1,2]",
                                                            R"({"other":[]})",
                                                            R"({"action_items":{}})",
                                                            R"({"action_items":[]})"};
  for (size_t i = 0; i < unusable.size(); ++i)
    add_session("unusable" + std::to_string(i), "Team/u" + std::to_string(i), unusable[i]);
  add_session("no-folder");

  auto count = phase1_action_items(database(), scope());
  ASSERT_TRUE(count) << count.error().message();
  // Three named sessions, six unusable ones, no-folder and the database's own row make 11, though
  // just one file is written.
  EXPECT_EQ(*count, 3 + unusable.size() + 1 + testing::kOwnRows);

  auto file = vault::read_action_items(folder("Team/example"));
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_EQ(file->items.size(), 1u);
  const vault::ActionItem& item = file->items[0];
  // The number follows the item's place in the metadata list, so the second entry is a2 even
  // though the first was passed over.
  EXPECT_EQ(item.id, "a2");
  EXPECT_EQ(item.text, "Send the draft");
  EXPECT_EQ(item.assignee, "Ada");
  EXPECT_EQ(item.due, std::nullopt);
  EXPECT_EQ(item.status, vault::ActionStatus::Open);
  // The item takes over the time stored in its session's row.
  EXPECT_EQ(item.created_at, "2026-01-05T10:00:00+00:00");
  // The unknown key from the metadata is dropped, not carried along.
  EXPECT_TRUE(item.extra.empty());
  EXPECT_FALSE(fs::exists(folder("Team/numeric") / "action-items.yml"));
  EXPECT_EQ(read_file(folder("Team/kept") / "action-items.yml"), "user's own\n");
  for (size_t i = 0; i < unusable.size(); ++i)
    EXPECT_FALSE(fs::exists(folder("Team/u" + std::to_string(i)) / "action-items.yml")) << i;
}

TEST_F(MeetingFolderMigrationTest, EverySessionSkippedStillSucceedsWithZero) {
  // The database's own row goes too, as it has no folder and would otherwise be counted by two of
  // the migrations.
  sql("DELETE FROM sessions");
  add_session("a", "../a");
  add_session("b", "/abs");
  log::CaptureSink logs;
  for (auto run : {phase1_meeting_md_frontmatter, phase1_action_items}) {
    auto count = run(database(), scope());
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 0u);
  }
  // This loader returns a segment without looking at the folder, so the skip has to come from the
  // migration's own check of the folder id and not from a failed load.
  auto count = phase1_transcript_jsonl(
      database(), scope(), [](const db::MeetingDatabase&, std::string_view) {
        return Result<std::vector<vault::markdown::TranscriptSegment>>(
            std::vector<vault::markdown::TranscriptSegment>{segment("x", 0)});
      });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[phase1-md-frontmatter] a skipped: "));
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[phase1-action-items] b skipped: invalid folder_id: /abs"));
  // The closing line is logged even when nothing was rendered.
  EXPECT_TRUE(
      logs.contains(log::Level::info, "[phase1-md-frontmatter] re-rendered 0 meeting.md files"));
}

// This migration counts files it rendered, so unlike in the other two a session without a folder
// adds nothing and kOwnRows is not part of the total.
TEST_F(MeetingFolderMigrationTest, MeetingFilesAreRenderedAgainAndCounted) {
  add_session("a", "Team/a");
  add_session("b", "Team/b");
  auto count = phase1_meeting_md_frontmatter(database(), scope());
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 2u);  // the knowledge-chat row has no folder: skipped with its line
  // Looks for the title taken from the session's row instead of comparing the whole file, so other
  // frontmatter fields may change without breaking the test.
  EXPECT_NE(read_file(folder("Team/a") / "index.md").find("title: Meeting a"), std::string::npos);
}

TEST_F(MeetingFolderMigrationTest, ScopeAndListingFailuresFailTheMigration) {
  EXPECT_EQ(phase1_transcript_jsonl(database(), broken_scope()).error().message(),
            "app_data_dir: no home");
  EXPECT_EQ(phase1_action_items(database(), broken_scope()).error().message(),
            "app_data_dir: no home");
  // The object can be built with a broken scope; the error appears once the migration lists the
  // sessions, and the message names that step, not the cause beneath it.
  const db::MeetingDatabase unreachable(broken_scope());
  EXPECT_EQ(phase1_meeting_md_frontmatter(unreachable, scope()).error().message(),
            "listing session ids for Phase 1 frontmatter migration");
  EXPECT_EQ(phase1_transcript_jsonl(unreachable, scope()).error().message(),
            "listing session IDs for transcript backfill");
}

}  // namespace
}  // namespace vellumio::migrations
