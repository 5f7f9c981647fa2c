/*
 * Exercises the pure text functions and the free-name searches of the vault code. Most tests walk
 * a table of inputs and expected outputs with EXPECT, so one bad row does not hide the rows after
 * it, and the failing input is printed. The name searches run against a temporary folder that the
 * test fills step by step, because the answer depends on what exists on disk. The meeting file
 * tests belong together: splitting yields three parts, joining puts them back with normalised
 * blank lines, and the transcript heading decides where the body stops.
 */
#include "vault/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(Slugify, Table) {
  // Each run of characters that are neither letters nor digits becomes one "-", and those at the
  // ends are dropped: "  --Hello--World--  " gives "hello-world". If nothing is left, the result
  // is "untitled", so a caller gets a usable name even for empty input.
  const TextCase cases[] = {
      {"Weekly Sync: Q3 Planning!", "weekly-sync-q3-planning"},
      {"  --Hello--World--  ", "hello-world"},
      {"\xC3\x9Cn\xC3\xAF"
       "c\xC3\xB6"
       "d\xC3\xA9 Stra\xC3\x9F"
       "e",
       "\xC3\xBCn\xC3\xAF"
       "c\xC3\xB6"
       "d\xC3\xA9-stra\xC3\x9F"
       "e"},  // Ünïcödé Straße
      {"A & B / C", "a-b-c"},
      {"", "untitled"},
      {"?!... ---", "untitled"},
      {"\xF0\x9F\x8E\x89\xF0\x9F\x9A\x80", "untitled"},              // emoji only
      {"Plan \xF0\x9F\x9A\x80 launch", "plan-launch"},               // emoji run is one "-"
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                       // U+0130: two characters
      {"Room \xE2\x85\xA2 \xC2\xBD", "room-\xE2\x85\xB2-\xC2\xBD"},  // Ⅲ (Nl), ½ (No)
      {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x83"},                      // per character: σσ
      {"a\xFF"
       "b",
       "a-b"},  // ill-formed byte
      {"\xE2\x80\x83Tab\tand\xE3\x80\x80space\xE2\x80\x83", "tab-and-space"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.input), c.expected) << c.input;
}

TEST(Slugify, CutsAt180BytesOnACharacterBoundary) {
  // The limit counts bytes and not characters; plain ASCII makes the two equal, so 200 letters
  // shrink to exactly 180.
  EXPECT_EQ(slugify(std::string(200, 'a')), std::string(180, 'a'));
  // The two-byte character would end at byte 181.
  EXPECT_EQ(slugify(std::string(179, 'b') + "\xC3\xA9"), std::string(179, 'b'));
  // A cut that leaves "-" at the end loses it.
  EXPECT_EQ(slugify(std::string(179, 'c') + " dd"), std::string(179, 'c'));
  // The counterpart of the case above: 178 letters, "-" and "dd" make 181 bytes, and the cut at
  // 180 leaves "-d". The hyphen stays because it is no longer last.
  EXPECT_EQ(slugify(std::string(178, 'c') + " dd"), std::string(178, 'c') + "-d");
}

TEST(UniqueNoteFilename, SkipsFilesAndFoldersOfTheName) {
  TempDir dir;
  EXPECT_EQ(*unique_note_filename(dir.path(), "plan"), "plan.md");
  write_file(dir / "plan.md", "x");
  write_file(dir / "plan-1.md", "x");
  EXPECT_EQ(*unique_note_filename(dir.path(), "plan"), "plan-2.md");
  // Any kind of entry blocks a name, so a folder called "plan-2.md" pushes the search on to 3 just
  // as a file would.
  fs::create_directory(dir / "plan-2.md");
  EXPECT_EQ(*unique_note_filename(dir.path(), "plan"), "plan-3.md");
  fs::create_symlink(dir / "nowhere", dir / "plan-3.md");  // a dangling link is an entry too
  EXPECT_EQ(*unique_note_filename(dir.path(), "plan"), "plan-4.md");
  // A folder that does not exist holds no entries, so the first candidate is free and no error is
  // raised.
  EXPECT_EQ(*unique_note_filename(dir / "missing", "plan"), "plan.md");
}

TEST(UniqueNoteFilename, WarnsAtEveryFiftiethCollision) {
  TempDir dir;
  write_file(dir / "n.md", "x");
  // With "n.md" and the suffixes 1 to 100 all taken, the first free suffix is 101, and the search
  // passes both 50 and 100 on the way.
  for (int i = 1; i <= 100; ++i) write_file(dir / ("n-" + std::to_string(i) + ".md"), "x");
  log::CaptureSink logs;
  EXPECT_EQ(*unique_note_filename(dir.path(), "n"), "n-101.md");
  EXPECT_EQ(logs.count("unique_note_filename: 50 iterations on 'n' in " + dir.path().string()), 1);
  EXPECT_EQ(logs.count("unique_note_filename: 100 iterations on 'n' in "), 1);
  // Together with the two counts above, this proves that no other step of the search logs a
  // warning.
  EXPECT_EQ(logs.count("iterations on"), 2);
}

// A name the file system cuts short (at a NUL) makes every candidate look taken: the search
// gives up with an error instead of spinning for ever.
TEST(UniqueNoteFilename, GivesUpAfterItsBound) {
  TempDir dir;
  write_file(dir / "a", "the file every candidate resolves to");
  // The explicit length 3 keeps the NUL and the "b" in the string; without it the constructor
  // would stop at the NUL and pass a plain "a". The error message shows the NUL in escaped form.
  auto name = unique_note_filename(dir.path(), std::string("a\0b", 3));
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().message(),
            fmt::format("No free name for \"a\\u{{0}}b\" in {} after {} attempts",
                        dir.path().string(), kMaxUniqueNameAttempts));
  // The folder search has a bound too. Its first candidate already resolves to the existing file
  // "a", and so does each one with a suffix added after the NUL.
  EXPECT_FALSE(unique_folder_name(dir.path(), std::string("a\0", 2)));
}

TEST(UniqueFolderName, NeverChainsSuffixes) {
  TempDir dir;
  EXPECT_EQ(*unique_folder_name(dir.path(), "notes"), "notes");
  fs::create_directory(dir / "notes");
  // The suffix is added to the requested name and not to the last candidate: after "notes-1" comes
  // "notes-2", never "notes-1-1".
  EXPECT_EQ(*unique_folder_name(dir.path(), "notes"), "notes-1");
  write_file(dir / "notes-1", "a file takes the name too");
  EXPECT_EQ(*unique_folder_name(dir.path(), "notes"), "notes-2");
}

TEST(NormalizeGeneratedMarkdown, Table) {
  // In a converted table the first cell becomes the bold lead and the others follow as "header:
  // value". Empty cells are left out, a cell under an empty header shows its value alone, and a
  // lead with nothing after it is not bold, as in "- Docs". A row of only empty cells gives no
  // line at all.
  const TextCase cases[] = {
      {"---\ntitle: x\n---\n\nHello", "Hello"},
      {"  \n---\ntitle: x\n---  \n\nHello\n", "Hello"},  // the pass joins lines: final "\n" lost
      {"---\ntitle: x\nHello", "---\ntitle: x\nHello"},  // no closing line
      {"--- x\nHello\n---\n", "--- x\n## Hello\n"},      // not a block: the rule underlines
      {"Title\n=====\nText", "# Title\nText"},
      {"Sub\n---\n", "## Sub\n"},
      {"  Spaced  \n--  \n", "## Spaced\n"},
      {"\n---\nText", "\n---\nText"},            // under a blank line: a rule stays
      {"# Already\n===\n", "# Already\n===\n"},  // an ATX heading is not underlined
      {"a\r\nb\r\n", "a\nb\n"},
      {"Mixed\n=-=\n", "Mixed\n=-=\n"},
      {"| Name | Owner | Due |\n|---|:---:|---|\n| Ship | Ana | Fri |\n| Docs | | |\n\nParagraph",
       "- **Ship** \u2014 Owner: Ana \u00B7 Due: Fri\n- Docs\n\nParagraph"},
      {"Before\n| Name | Owner |\n| --- | --- |\nAfter\n", "Before\nAfter\n"},  // no body rows
      {"| Name | Owner | Due |\n|-|-|-|\n| | Ana | |", "- Owner: Ana"},
      {"| A | | C |\n|-|-|-|\n| x | y | z |\n| | | |", "- **x** \u2014 y \u00B7 C: z"},
      {"| a | b |\n| c | d |\n", "| a | b |\n| c | d |\n"},  // second row is no delimiter
      {"| a | b |\n| - | |\n| c | d |", "| a | b |\n| - | |\n| c | d |"},  // empty delimiter
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(normalize_generated_markdown(c.input), c.expected) << c.input;
}

TEST(ParseTableRow, Table) {
  using Cells = std::vector<std::string>;
  EXPECT_EQ(parse_table_row("| a | b |"), (Cells{"a", "b"}));
  // Runs of pipes at both ends are stripped together with the outer blanks, so doubled borders add
  // no empty cells.
  EXPECT_EQ(parse_table_row("  ||a|b||  "), (Cells{"a", "b"}));
  // An empty cell between two others is kept, since later cells would otherwise move under the
  // wrong header. The closing pipe is optional.
  EXPECT_EQ(parse_table_row("| a | | c"), (Cells{"a", "", "c"}));
  // Two pipes are the shortest row and hold one empty cell; a single pipe is no row, and neither
  // is a line that does not start with a pipe.
  EXPECT_EQ(parse_table_row("||"), (Cells{""}));
  EXPECT_EQ(parse_table_row("|"), std::nullopt);
  EXPECT_EQ(parse_table_row("a | b"), std::nullopt);
  EXPECT_EQ(parse_table_row(""), std::nullopt);
}

TEST(SplitMeetingFile, Table) {
  struct Case {
    std::string text;
    MeetingFileParts parts;
  };
  // Front matter counts only if the text, after any byte order marks, starts with "---" and a bare
  // line feed; with CRLF the block stays in the body. The body loses trailing blanks but keeps
  // leading ones, as "\nBody" shows. The transcript part includes its own heading, and a heading
  // inside a fence does not start it.
  const Case cases[] = {
      {"---\ntitle: A\n---\n\nBody\n\n## Transcript\nline\n",
       {"---\ntitle: A\n---\n", "\nBody", "## Transcript\nline\n"}},
      {"\xEF\xBB\xBF\xEF\xBB\xBF---\na: 1\n---\nB", {"---\na: 1\n---\n", "B", ""}},
      {"---\na: 1\n---", {"---\na: 1\n---", "", ""}},    // closing line without break
      {"---\n---\nbody\n", {"", "---\n---\nbody", ""}},  // closing search starts at byte 4
      {"---\r\na: 1\r\n---\r\nB", {"", "---\r\na: 1\r\n---\r\nB", ""}},
      {"Body only  \n\n", {"", "Body only", ""}},
      {"```\n## Transcript\n```\n## Transcript (raw)\nx",
       {"", "```\n## Transcript\n```", "## Transcript (raw)\nx"}},
      {"~~~\n## Transcript\n~~~\n", {"", "~~~\n## Transcript\n~~~", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_meeting_file(c.text), c.parts) << c.text;
}

TEST(JoinMeetingFile, NormalisesBlankLinesAroundTheBody) {
  // The front matter gets its missing final line break and the body is trimmed, while the
  // transcript is copied as it is: the case below without a final line feed stays without one.
  EXPECT_EQ(join_meeting_file("---\na: 1\n---", "  Body  ", "## Transcript\n"),
            "---\na: 1\n---\n\nBody\n\n## Transcript\n");
  EXPECT_EQ(join_meeting_file("", "", ""), "\n");
  // A body of blanks counts as absent, so one blank line separates front matter and transcript
  // instead of two.
  EXPECT_EQ(join_meeting_file("---\na: 1\n---\n", " \n ", "## Transcript"),
            "---\na: 1\n---\n\n## Transcript");
  std::string text = "---\na: 1\n---\n\n\n\nBody\n\n\n\n## Transcript\nx\n";
  MeetingFileParts p = split_meeting_file(text);
  // Splitting leaves the extra blank lines at the start of the body, and joining trims them, so a
  // round trip tidies spacing without touching the words.
  EXPECT_EQ(join_meeting_file(p.frontmatter, p.body, p.transcript),
            "---\na: 1\n---\n\nBody\n\n## Transcript\nx\n");
}

TEST(FindTranscriptHeading, Table) {
  // The expected values are byte offsets of the heading line. In the fence case, 4 bytes of
  // "~~~\n", 14 of the hidden heading and 4 of the closing line put the second heading at 22. Text
  // after the word needs a separator: " (raw)" matches, "Transcripts" does not.
  const std::pair<std::string, std::optional<size_t>> cases[] = {
      {"## Transcript", 0},
      {"a\n## Transcript (raw)\n", 2},
      {"a\r\n## Transcript\r\nx", 3},
      {"## Transcripts\n", std::nullopt},
      {"## transcript\n", std::nullopt},
      {"  ## Transcript\n", std::nullopt},
      {"~~~\n## Transcript\n```\n## Transcript\n", 22},  // ``` closes a ~~~ fence
      {"```\n```\n## Transcript\n", 8},
  };
  for (const auto& [text, at] : cases) EXPECT_EQ(find_transcript_heading(text), at) << text;
}

TEST(FindMarkdownSection, Table) {
  const std::string doc = "## Notes\nA\n### Sub\nB\n## Other\nC\n## Notes and links\nD";
  // A range is half open and runs from the heading to the next "## " line. "### Sub" does not end
  // it, so the section covers 9 + 2 + 8 + 2 = 21 bytes.
  EXPECT_EQ(find_markdown_section(doc, "## Notes"), (SectionRange{0, 21}));
  EXPECT_EQ(find_markdown_section(doc, "## Other"), (SectionRange{21, 32}));
  // The heading argument matches as a prefix of the line, and the last section reaches the end of
  // the text.
  EXPECT_EQ(find_markdown_section(doc, "## Notes and"), (SectionRange{32, doc.size()}));
  EXPECT_EQ(find_markdown_section(doc, "## Missing"), std::nullopt);
  // A level-one heading does not end a section either; the range runs on through all 30 bytes.
  EXPECT_EQ(find_markdown_section("# Top\n## Notes\nx\n# Not an end\n", "## Notes"),
            (SectionRange{6, 30}));
}

TEST(DemoteHeadings, Table) {
  using Lines = std::vector<std::string>;
  // Levels one and two both become level three, while deeper levels stay. "#C" has no blank after
  // the mark and "  # F" is indented, so neither counts as a heading.
  EXPECT_EQ(demote_headings("# A\r\n## B\n#C\n### D\n#### E\n  # F"),
            (Lines{"### A", "### B", "#C", "### D", "#### E", "  # F"}));
  // Only a backtick fence shields its lines here. After "~~~" headings are still demoted, unlike
  // in the transcript search, where "~~~" opens a fence.
  EXPECT_EQ(demote_headings("```\n# In\n```\n# Out\n~~~\n# Tilde\n"),
            (Lines{"```", "# In", "```", "### Out", "~~~", "### Tilde"}));
  EXPECT_EQ(demote_headings(""), Lines{});
}

TEST(LineOffsets, Table) {
  // Offsets count the bytes of the original text, including the "\r" that is removed from the line
  // itself: "b" starts at 3, not 2. A final line break does not add an empty last line.
  EXPECT_EQ(line_offsets("a\r\nb\n\nc"),
            (std::vector<LineOffset>{{0, "a"}, {3, "b"}, {5, ""}, {6, "c"}}));
  EXPECT_EQ(line_offsets("x\n"), (std::vector<LineOffset>{{0, "x"}}));
  EXPECT_EQ(line_offsets(""), std::vector<LineOffset>{});
}

TEST(SanitizeMarkerValue, DropsQuotesAndAngleBrackets) {
  // Only double quotes and angle brackets go. Without ">" the "-->" can no longer close an HTML
  // comment, while single quotes and hyphens are kept.
  EXPECT_EQ(sanitize_marker_value("a \"b\" <c> -->'d'"), "a b c --'d'");
}

}  // namespace
}  // namespace vellumio::vault
