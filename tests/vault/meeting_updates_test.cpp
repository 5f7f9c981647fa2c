/*
 * Checks the operations that change a meeting's markdown file: replacing one section, editing the
 * frontmatter and exporting a whole session. Splicing goes from a session id through the database
 * to the file, so a test must add the session and write the file first. Frontmatter updates take a
 * path and need no session. Export writes into a meetings folder and records the file name in the
 * session's row. Summary normalization is plain text in and out, and is tested with a table.
 */
#include "vault/markdown/meeting_updates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "support/temp_dir.h"
#include "util/worker_pool.h"
#include "vault/markdown/meeting_file.h"
#include "vault/meeting_store_fixture.h"

namespace vellumio::vault::markdown {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::MeetingStoreTest;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

// Makes output with the current time comparable. The pattern needs a line break directly before
// the key, so an indented key of the same name is left alone.
std::string masked(const std::string& text) {
  static const std::regex kModified("\nmodified_at: [^\n]*\n");
  return std::regex_replace(text, kModified, "\nmodified_at: <now>\n");
}

// Cases come in pairs, with the starting file named "<case>.in.md" and the expected one
// "<case>.out.md".
std::string golden(const std::string& name) {
  return read_file(fs::path(VELLUMIO_TEST_DATA) / "meeting_splice" / name);
}

class SpliceTest : public MeetingStoreTest {
 protected:
  // Matches the default folder that session() gives, so sessions in these tests must keep that
  // default.
  fs::path meeting_file() const { return folder_dir() / "index.md"; }
};

TEST_F(SpliceTest, GoldenFiles) {
  add(session("s1"));
  struct Case {
    const char* name;
    const char* content;
  };
  // The append content has spaces and a line break around it, yet the next test reaches the same
  // golden file without them, so they must not get into the file.
  for (const Case& c : {Case{"append", "  New summary\n"}, Case{"replace", "New summary"},
                        Case{"lowercase", "New summary"}, Case{"blank", "  \n "},
                        Case{"fenced", "New summary"}, Case{"no_frontmatter", "New summary"}}) {
    SCOPED_TRACE(c.name);
    // Rewritten for each case, so no case sees the result of the one before.
    write_file(meeting_file(), golden(std::string(c.name) + ".in.md"));
    auto r = splice_meeting_section(db_, "s1", "Summary", c.content);
    ASSERT_TRUE(r) << r.error().full_message();
    // Compared without masking, which also shows that a splice does not stamp the current time.
    EXPECT_EQ(read_file(meeting_file()), golden(std::string(c.name) + ".out.md"));
  }
}

// The second call must find the section that the first one added, so the result equals a single
// append.
TEST_F(SpliceTest, AppendedThenReplacedInPlace) {
  add(session("s1"));
  write_file(meeting_file(), golden("append.in.md"));
  ASSERT_TRUE(splice_meeting_section(db_, "s1", "Summary", "First"));
  ASSERT_TRUE(splice_meeting_section(db_, "s1", "Summary", "New summary"));
  EXPECT_EQ(read_file(meeting_file()), golden("append.out.md"));
}

TEST_F(SpliceTest, MissingFileIsRefusedAndNotCreated) {
  add(session("s1"));
  auto r = splice_meeting_section(db_, "s1", "Summary", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "meeting.md does not exist for session 's1'; call write_meeting_file first");
  // The refusal must leave nothing behind, not even an empty file.
  EXPECT_FALSE(fs::exists(meeting_file()));
  EXPECT_FALSE(splice_meeting_section(db_, "nope", "Summary", "x"));
}

// Headings of level one and two become "###", which keeps them below the "## " sections of the
// meeting file; deeper ones stay. Seven hashes, or a hash with no space after it, do not make a
// heading. A fence around the whole reply is removed, but one inside the text stays and protects
// its lines.
TEST(NormalizeSummaryMarkdown, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      // A fenced reply with a language tag, a first "Summary" heading and "## " headings.
      {"```markdown\n# Summary\n\nIntro\n\n## Decisions\n- a\n```\n",
       "Intro\n\n### Decisions\n- a"},
      {"  \n## Summary::  \nText", "Text"},
      {"### summary\nText", "Text"},                         // any level, any case
      {"Text first\n# Summary", "Text first\n### Summary"},  // only the first line
      {"\n\n# Title\n## Sub\n### Three\n#### Four\n###### Six\n####### Seven",
       "### Title\n### Sub\n### Three\n#### Four\n###### Six\n####### Seven"},
      {"Intro\n  ## Indented\n#NoSpace", "Intro\n  ### Indented\n#NoSpace"},
      {"Intro\n```\n# not a heading\n## nor this\n```\n## After",
       "Intro\n```\n# not a heading\n"
       "## nor this\n```\n### After"},
      {"```\n```", ""},
      {"line one\r\nline two\r\n", "line one\nline two"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_summary_markdown(c.in), c.out) << c.in;
}

class FrontmatterUpdateTest : public MeetingStoreTest {
 protected:
  fs::path file() const { return root() / "m.md"; }
};

TEST_F(FrontmatterUpdateTest, FieldStampAndTranscriptHeading) {
  const std::string head =
      "---\ntitle: T\ntype: meeting\ndate: D\nduration: 0s\nmodified_at: M\n---\n";
  write_file(file(), head + "\n## Summary\n\nS\n");
  // The callback edits the parsed record in memory; the update then stamps modified_at, writes the
  // block and adds the Transcript heading this file lacks.
  ASSERT_TRUE(update_meeting_frontmatter(file(), [](Frontmatter& fm) {
    fm.related_meetings = {"[[a]]", "[[b]]"};
    fm.transcript_cleaned = true;
  }));
  std::string out = read_file(file());
  EXPECT_EQ(masked(out),
            "---\ntitle: T\ntype: meeting\ndate: D\nduration: 0s\nrelated_meetings:\n- '[[a]]'\n"
            "- '[[b]]'\ntranscript_cleaned: true\nmodified_at: <now>\n---\n\n## Summary\n\nS\n\n"
            "## Transcript\n\n\n");
  // Masking hid the time, so its shape is checked here: a UTC time with the offset written as
  // +00:00, quoted or not.
  EXPECT_THAT(out, ::testing::ContainsRegex("modified_at: '?20[0-9-]+T[0-9:.]+\\+00:00"));

  // A CRLF block is recognised, so the rewrite keeps exactly one block.
  write_file(file(),
             "---\r\ntitle: T\r\ntype: meeting\r\ndate: D\r\nduration: 0s\r\n"
             "modified_at: M\r\n---\r\n\r\n## Transcript\r\n\r\nline\r\n");
  ASSERT_TRUE(set_meeting_summary_variant(file(), "brief"));
  out = read_file(file());
  // The opening "---" and its line break take offsets 0 to 3, so the search from 4 finds the
  // closing line. It must also be the last one, or a second block was added.
  EXPECT_EQ(out.find("---", 4), out.rfind("---"));
  EXPECT_THAT(out, HasSubstr("summary_variant: brief\n"));
}

// The parse has to fail before anything is written, so the whole file is compared.
TEST_F(FrontmatterUpdateTest, InvalidYamlLeavesTheFileByteForByte) {
  const std::string bad = "---\ntitle: [unclosed\n---\n\n## Summary\n\nKeep\n";
  write_file(file(), bad);
  auto r = set_meeting_summary_variant(file(), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to parse frontmatter YAML");
  EXPECT_EQ(read_file(file()), bad);
}

class MarkdownExportTest : public MeetingStoreTest {
 protected:
  fs::path meetings() const { return root() / "meetings"; }
};

TEST_F(MarkdownExportTest, NewFileStoredRelativeToTheMeetingsFolderThenRewritten) {
  auto s = session("s1", std::nullopt);
  add(s);
  std::vector<TranscriptSegment> segments(1);
  segments[0].text = "Hello.";
  segments[0].speaker = "You";
  auto stored = write_meeting_markdown(db_, s, segments, meetings());
  ASSERT_TRUE(stored) << stored.error().full_message();
  // The name joins the day of started_at with the title in lower case and hyphens.
  EXPECT_EQ(*stored, "2024-05-01-weekly-sync.md");
  auto row = db_.get_session("s1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->file_path, *stored);
  EXPECT_THAT(read_file(meetings() / *stored), HasSubstr("**You** (00:00)\nHello.\n"));

  // Carries the stored name into the second call, which then rewrites that file instead of making
  // another.
  s.file_path = *stored;
  segments[0].text = "Changed.";
  auto again = write_meeting_markdown(db_, s, segments, meetings());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *stored);
  EXPECT_THAT(read_file(meetings() / *stored), HasSubstr("Changed."));
  // Counts the folder's entries, so a second export or a leftover temporary file would fail the
  // test.
  EXPECT_EQ(std::distance(fs::directory_iterator(meetings()), fs::directory_iterator()), 1);
}

TEST_F(MarkdownExportTest, OnlyMeetingsAndVoiceMemos) {
  struct Case {
    db::SessionKind kind;
    const char* name;
  };
  for (auto [kind, name] : {Case{db::SessionKind::kDictation, "Dictation"},
                            Case{db::SessionKind::kRecordedImport, "RecordedImport"},
                            Case{db::SessionKind::kRecording, "Recording"}}) {
    auto s = session("x", std::nullopt);
    s.kind = kind;
    auto r = write_meeting_markdown(db_, s, {}, meetings());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              fmt::format("Markdown export not supported for {} sessions", name));
  }
  // The kind is refused before the meetings folder is created.
  EXPECT_FALSE(fs::exists(meetings()));
}

TEST_F(MarkdownExportTest, WriteMeetingFileTaskRunsOnThePool) {
  add(session("s1"));
  WorkerPool pool(1, "test");
  // Waits for the worker to finish, so the database and the file are not touched by two threads at
  // once.
  auto status = write_meeting_file_task(pool, db_, "s1").get();
  ASSERT_TRUE(status) << status.error().full_message();
  EXPECT_TRUE(fs::exists(folder_dir() / "index.md"));
}

}  // namespace
}  // namespace vellumio::vault::markdown
