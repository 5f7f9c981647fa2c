/*
 * Checks what a recording's page looks like on disk and what comes back when it is read again. The
 * layout tests build a document in memory, write it into a temporary folder and compare the file
 * byte for byte with expected text. That text is joined from two constants which match the values
 * the document helper fills in, so helper and constants must change together. The last test has
 * two threads update one file through different entry points and then checks that no update of
 * either was lost.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "support/temp_dir.h"
#include "vault/notes/notes.h"
#include "vault/notes/recording_note.h"

namespace vellumio::vault {
namespace {

using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Leaves duration_secs and doc_generated_at unset, so a plain document must write exactly kHead
// followed by kTail, with no line for an unset key.
RecordingDocument doc(std::string body) {
  RecordingDocument d;
  d.frontmatter.display_name = "Walkthrough";
  d.frontmatter.recorded_at = "2026-01-01T10:00:00Z";
  d.frontmatter.media = "audio";
  d.frontmatter.session_id = "s1";
  d.body = std::move(body);
  return d;
}

// Stops right after recorded_at, because duration_secs is written between it and media; a test
// puts its expected duration line between the two constants.
constexpr const char* kHead =
    "---\nkind: recording\ndisplay_name: Walkthrough\nrecorded_at: 2026-01-01T10:00:00Z\n";
constexpr const char* kTail = "media: audio\nsession_id: s1\n---\n";

TEST(RecordingDocument, GoldenLayouts) {
  struct Case {
    const char* name;
    RecordingDocument d;
    std::string want;
  } cases[] = {
      {"empty body", doc(""), std::string(kHead) + kTail},
      {"body without leading line feed", doc("# Notes\n"),
       std::string(kHead) + kTail + "\n# Notes\n"},
      {"body with leading line feed", doc("\n\nx"), std::string(kHead) + kTail + "\n\nx"},
  };
  // A duration that is not a number still gets a line, in YAML's spelling .nan, and is not treated
  // as unset.
  auto with_nan = doc("");
  with_nan.frontmatter.duration_secs = std::nan("");
  auto with_dur = doc("");
  with_dur.frontmatter.duration_secs = 61.5;
  with_dur.frontmatter.doc_generated_at = "g";
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // The folder r does not exist yet, so this also needs the writer to create the parent folder.
    ASSERT_TRUE(write_recording_index(tmp / "r/index.md", c.d));
    EXPECT_EQ(read_file(tmp / "r/index.md"), c.want);
  }
  TempDir tmp;
  ASSERT_TRUE(write_recording_index(tmp / "index.md", with_nan));
  EXPECT_EQ(read_file(tmp / "index.md"), std::string(kHead) + "duration_secs: .nan\n" + kTail);
  // Writes over the file from the step above; the exact comparison would show any text left from
  // the earlier content.
  ASSERT_TRUE(write_recording_index(tmp / "index.md", with_dur));
  EXPECT_EQ(read_file(tmp / "index.md"), std::string(kHead) + "duration_secs: 61.5\n" +
                                             "media: audio\nsession_id: s1\n" +
                                             "doc_generated_at: g\n---\n");
}

TEST(RecordingDocument, ExtraKeysSurviveAfterTheDeclaredOnes) {
  TempDir tmp;
  // kHead + 4 skips the opening "---\n", which is already written here ahead of the custom key.
  write_file(tmp / "index.md", std::string("---\ncustom: 7\n") + (kHead + 4) +
                                   "media: audio\nsession_id: s1\n---\nbody\n");
  auto d = read_recording_index(tmp.path());
  ASSERT_TRUE(d) << d.error().message();
  // A whole number of seconds is written as 2.0, so it keeps its fractional form. The body had no
  // empty line before it in the input and gains one on writing.
  d->frontmatter.duration_secs = 2.0;
  ASSERT_TRUE(write_recording_index(tmp / "index.md", *d));
  EXPECT_EQ(read_file(tmp / "index.md"), std::string(kHead) + "duration_secs: 2.0\n" +
                                             "media: audio\nsession_id: s1\ncustom: 7\n---\n" +
                                             "\nbody\n");
}

TEST(RecordingDocument, EveryReaderFailureNamesTheFolder) {
  TempDir tmp;
  auto missing = read_recording_index(tmp / "nope");
  ASSERT_FALSE(missing);
  // rfind with position 0 can match only at the start, so a result of 0 means the message begins
  // with this text.
  EXPECT_EQ(missing.error().message().rfind(
                "recording index.md not found in " + (tmp / "nope").string(), 0),
            0u);
  // The file exists but its YAML does not parse; the message still begins with the same "not
  // found" words.
  write_file(tmp / "bad/index.md", "---\n: [\n---\n");
  auto bad = read_recording_index(tmp / "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("recording index.md not found in ", 0), 0u);
}

// The page's saves and the program's own writes of a recording's page take turns: a save that
// reads the page while the program writes it (its length, its document, its title) lands after,
// on top of what the program wrote, never over it with an older copy; and the program's next
// write reads the saved text. Here the program counts in the frontmatter while the page saves.
TEST(RecordingDocument, PageSavesAndTheProgramsWritesTakeTurns) {
  TempDir tmp;
  const std::filesystem::path index =
      tmp.path() / "vault" / "folders" / "Inbox" / "rec" / kRecordingNoteFile;
  ASSERT_TRUE(write_recording_index(index, doc("## Notes\n")));
  constexpr int kRounds = 300;
  std::thread program([&] {
    for (int i = 0; i < kRounds; ++i) {
      auto counted = modify_recording_index(index, [](RecordingDocument& d) {
        // The first round starts from an unset duration, counted as 0. Each round adds 1 to what
        // it reads, so a write based on an older copy would leave the total below 300.
        d.frontmatter.duration_secs = d.frontmatter.duration_secs.value_or(0) + 1;
        return Status{};
      });
      ASSERT_TRUE(counted) << counted.error().full_message();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    auto saved = update_note_file_at(tmp.path(), index, "rec",
                                     fmt::format("## Notes\n\nline {}\n", i), std::nullopt);
    ASSERT_TRUE(saved) << saved.error().full_message();
  }
  program.join();
  auto after = read_recording_index(index.parent_path());
  ASSERT_TRUE(after) << after.error().full_message();
  EXPECT_EQ(after->frontmatter.duration_secs, kRounds);
  EXPECT_EQ(after->body, fmt::format("## Notes\n\nline {}\n", kRounds - 1));
}

}  // namespace
}  // namespace vellumio::vault
