#include <gtest/gtest.h>

#include <cmath>

#include "support/temp_dir.h"
#include "vault/notes/recording_note.h"

namespace vellumio::vault {
namespace {

using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

RecordingDocument doc(std::string body) {
  RecordingDocument d;
  d.frontmatter.display_name = "Walkthrough";
  d.frontmatter.recorded_at = "2026-01-01T10:00:00Z";
  d.frontmatter.media = "audio";
  d.frontmatter.session_id = "s1";
  d.body = std::move(body);
  return d;
}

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
  auto with_nan = doc("");
  with_nan.frontmatter.duration_secs = std::nan("");
  auto with_dur = doc("");
  with_dur.frontmatter.duration_secs = 61.5;
  with_dur.frontmatter.doc_generated_at = "g";
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ASSERT_TRUE(write_recording_index(tmp / "r/index.md", c.d));
    EXPECT_EQ(read_file(tmp / "r/index.md"), c.want);
  }
  TempDir tmp;
  ASSERT_TRUE(write_recording_index(tmp / "index.md", with_nan));
  EXPECT_EQ(read_file(tmp / "index.md"), std::string(kHead) + "duration_secs: .nan\n" + kTail);
  ASSERT_TRUE(write_recording_index(tmp / "index.md", with_dur));
  EXPECT_EQ(read_file(tmp / "index.md"), std::string(kHead) + "duration_secs: 61.5\n" +
                                             "media: audio\nsession_id: s1\n" +
                                             "doc_generated_at: g\n---\n");
}

TEST(RecordingDocument, ExtraKeysSurviveAfterTheDeclaredOnes) {
  TempDir tmp;
  write_file(tmp / "index.md", std::string("---\ncustom: 7\n") + (kHead + 4) +
                                   "media: audio\nsession_id: s1\n---\nbody\n");
  auto d = read_recording_index(tmp.path());
  ASSERT_TRUE(d) << d.error().message();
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
  EXPECT_EQ(missing.error().message().rfind(
                "recording index.md not found in " + (tmp / "nope").string(), 0),
            0u);
  write_file(tmp / "bad/index.md", "---\n: [\n---\n");
  auto bad = read_recording_index(tmp / "bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind("recording index.md not found in ", 0), 0u);
}

}  // namespace
}  // namespace vellumio::vault
