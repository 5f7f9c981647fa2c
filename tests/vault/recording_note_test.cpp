/*
 * Covers the path from a recording note's text to typed frontmatter and back, and from a relative
 * path to the note's file. The first tests feed text straight to the parser and check defaults,
 * nulls, key order and error wording. The later ones resolve relative paths against a vault root
 * and then read real files through read_recording, which adds the relative path to errors met
 * while reading. Messages are compared as text, so a change of wording in the parser or the reader
 * shows up here.
 */
#include "vault/notes/recording_note.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vellumio::vault {
namespace {

using ::testing::HasSubstr;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_file;

// Joins the general frontmatter parser with the recording's own YAML conversion, so the tests can
// check both stages without a file.
Result<RecordingNote> parse(std::string_view text) {
  return parse_frontmatter(text, &RecordingFrontmatter::from_yaml);
}

TEST(RecordingNote, ReadsAndWritesInTableOrderWithKeptKeys) {
  // Declared keys out of order, unknown keys among them: the write puts the declared keys in
  // table order and the kept ones after media_evicted_at, in the order read.
  constexpr std::string_view kText =
      "---\n"
      "media_evicted_at: 2025-04-01T00:00:00Z\n"
      "mood: calm\n"
      "session_id: s-1\n"
      "display_name: Standup\n"
      "tags:\n- a\n- b\n"
      "recorded_at: 2025-03-01T10:15:00Z\n"
      "duration_secs: 61.5\n"
      "media: video\n"
      "doc_generated_at: 2025-03-01T11:00:00Z\n"
      "kind: recording\n"
      "---\n\n## Notes\n";
  auto note = parse(kText);
  ASSERT_TRUE(note) << note.error().full_message();
  EXPECT_EQ(note->frontmatter.duration_secs, 61.5);
  // The empty line between the closing delimiter and the text is not part of the body; the writer
  // puts it back, which is why the file below has it again.
  EXPECT_EQ(note->body, "## Notes\n");
  // The two kept keys are mood and tags; the list under tags counts as one entry and is written
  // back whole.
  ASSERT_EQ(note->frontmatter.extra.size(), 2u);

  TempDir dir;
  ASSERT_TRUE(write_recording_note(dir / "r/index.md", note->frontmatter, note->body));
  EXPECT_EQ(read_file(dir / "r/index.md"),
            "---\n"
            "kind: recording\n"
            "display_name: Standup\n"
            "recorded_at: 2025-03-01T10:15:00Z\n"
            "duration_secs: 61.5\n"
            "media: video\n"
            "session_id: s-1\n"
            "doc_generated_at: 2025-03-01T11:00:00Z\n"
            "media_evicted_at: 2025-04-01T00:00:00Z\n"
            "mood: calm\n"
            "tags:\n- a\n- b\n"
            "---\n\n## Notes\n");
}

TEST(RecordingNote, DefaultsNullsAndIntegerDuration) {
  // Holds the four required keys in the order they are written, so the emitted YAML further down
  // can be compared with this same string after a kind line.
  constexpr std::string_view kRequired =
      "display_name: R\nrecorded_at: t\nmedia: audio\nsession_id: s\n";
  // A missing kind falls back to "recording", and a file that ends at the closing delimiter gives
  // an empty body, not an error.
  auto no_kind = parse(fmt::format("---\n{}---\n", kRequired));
  ASSERT_TRUE(no_kind) << no_kind.error().full_message();
  EXPECT_EQ(no_kind->frontmatter.kind, "recording");
  EXPECT_EQ(no_kind->body, "");

  // Another kind is kept as read; parsing does not refuse it, so a caller that needs a recording
  // can't rely on the parser for that.
  auto other_kind = parse(fmt::format("---\nkind: page\n{}---\n", kRequired));
  ASSERT_TRUE(other_kind);
  EXPECT_EQ(other_kind->frontmatter.kind, "page");

  // YAML reads 90 as an integer, and the conversion must accept it for a field that holds a
  // double.
  auto whole = parse(fmt::format("---\n{}duration_secs: 90\n---\n", kRequired));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->frontmatter.duration_secs, 90.0);

  // All three spellings of null, "~", "null" and an empty value, leave the optional field unset.
  // Emitting then drops those keys instead of writing them as null.
  auto nulls = parse(fmt::format(
      "---\n{}duration_secs: ~\ndoc_generated_at: null\nmedia_evicted_at:\n---\n", kRequired));
  ASSERT_TRUE(nulls) << nulls.error().full_message();
  EXPECT_FALSE(nulls->frontmatter.duration_secs);
  EXPECT_FALSE(nulls->frontmatter.doc_generated_at);
  EXPECT_FALSE(nulls->frontmatter.media_evicted_at);
  auto yaml = yaml::emit(nulls->frontmatter.to_yaml());
  EXPECT_EQ(*yaml, "kind: recording\n" + std::string(kRequired));
}

TEST(RecordingNote, RequiredKeysAreCheckedInOrder) {
  // The first case lacks all four required keys and reports display_name, which shows that it is
  // checked first. The others each lack just one key, and their input order differs from the table
  // order.
  struct Case {
    std::string_view yaml;
    std::string_view missing;
  } cases[] = {
      {"\n", "display_name"},
      {"kind: recording\nsession_id: s\nmedia: a\nrecorded_at: t\n", "display_name"},
      {"display_name: R\nsession_id: s\nmedia: a\n", "recorded_at"},
      {"display_name: R\nrecorded_at: t\nsession_id: s\n", "media"},
      {"display_name: R\nrecorded_at: t\nmedia: a\n", "session_id"},
  };
  for (const auto& c : cases) {
    auto r = parse(fmt::format("---\n{}\n---\n", c.yaml));
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_THAT(r.error().full_message(),
                StartsWith(fmt::format("parsing YAML frontmatter: missing field `{}`", c.missing)));
  }
  // recorded_at, media and session_id are missing here too, yet the repeated key is what gets
  // reported.
  auto twice = parse("---\ndisplay_name: R\ndisplay_name: S\n---\n");
  ASSERT_FALSE(twice);
  EXPECT_THAT(twice.error().full_message(), HasSubstr("duplicate field `display_name`"));
}

TEST(RecordingNote, ResolvesRelPaths) {
  std::filesystem::path root = "/vault";
  // Backslashes count as separators on every platform, and empty or "." segments vanish. Only a
  // last segment spelled exactly index.md is taken as the file, so INDEX.md is treated as a folder
  // and gets index.md added. Empty, rooted, drive-prefixed and ".." paths are refused;
  // "folders/../rec" is refused even though it would stay inside the root.
  struct Case {
    std::string_view rel;
    std::string_view path;  // "" when refused
  } cases[] = {
      {"folders/Inbox/recording-2025-03-01-1015",
       "/vault/folders/Inbox/recording-2025-03-01-1015/index.md"},
      {"folders/Inbox/recording-2025-03-01-1015/index.md",
       "/vault/folders/Inbox/recording-2025-03-01-1015/index.md"},
      {"folders\\Inbox\\rec\\index.md", "/vault/folders/Inbox/rec/index.md"},
      {"folders/rec/INDEX.md", "/vault/folders/rec/INDEX.md/index.md"},
      {"folders//rec/./", "/vault/folders/rec/index.md"},
      {"", ""},
      {"/folders/rec", ""},
      {"\\folders\\rec", ""},
      {"\\\\server\\share\\rec", ""},
      {"C:\\vault\\rec", ""},
      {"c:rec", ""},
      {"folders/../rec", ""},
      {"folders\\..\\rec", ""},
      {"..", ""},
  };
  for (const auto& c : cases) {
    auto r = resolve_recording_note_path(root, c.rel);
    if (c.path.empty()) {
      ASSERT_FALSE(r) << c.rel;
      // The message quotes the path as it was passed in, with its backslashes, not a normalised
      // form.
      EXPECT_EQ(r.error().full_message(), fmt::format("invalid recording rel_path '{}'", c.rel));
    } else {
      ASSERT_TRUE(r) << c.rel << ": " << r.error().full_message();
      EXPECT_EQ(r->string(), c.path) << c.rel;
    }
  }
}

TEST(RecordingNote, ReadRecordingAddsItsContext) {
  TempDir vault;
  write_file(vault / "folders/rec/index.md",
             "---\ndisplay_name: R\nrecorded_at: t\nmedia: audio\nsession_id: s\n---\n## Notes\n");
  // The folder and its index.md name the same note, so both must give the same result.
  for (std::string_view rel : {"folders/rec", "folders/rec/index.md"}) {
    auto r = read_recording(vault.path(), rel);
    ASSERT_TRUE(r) << r.error().full_message();
    EXPECT_EQ(r->frontmatter.session_id, "s");
    EXPECT_EQ(r->body, "## Notes\n");
  }

  // A refused path fails before any reading, so its message lacks the "read recording" prefix that
  // the cases below have.
  auto refused = read_recording(vault.path(), "../x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_message(), "invalid recording rel_path '../x'");

  auto missing = read_recording(vault.path(), "folders/none");
  ASSERT_FALSE(missing);
  // The text after the last colon comes from the system and can differ between platforms, so the
  // match stops there.
  EXPECT_THAT(missing.error().full_message(),
              HasSubstr("read recording folders/none: reading frontmatter file " +
                        (vault / "folders/none/index.md").string() + ": "));

  // With only display_name given, recorded_at is the next required key in order and the one named.
  write_file(vault / "folders/bad/index.md", "---\ndisplay_name: R\n---\n");
  auto bad = read_recording(vault.path(), "folders/bad");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().full_message(),
              StartsWith("read recording folders/bad: parsing YAML frontmatter: missing field "
                         "`recorded_at`"));

  // The prefix repeats the caller's path unchanged, here with index.md at its end.
  write_file(vault / "folders/plain/index.md", "# no block\n");
  auto plain = read_recording(vault.path(), "folders/plain/index.md");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().full_message(),
            "read recording folders/plain/index.md: missing leading --- frontmatter delimiter");
}

}  // namespace
}  // namespace vellumio::vault
