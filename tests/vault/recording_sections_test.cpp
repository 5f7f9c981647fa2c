// The generated sections of a recording note: times, the section writer, chapter lines, the
// merge of a new outline with an old one, and where the chapters section goes.
#include "vault/notes/recording_sections.h"

#include <gtest/gtest.h>

namespace vellumio::vault {
namespace {

// Rounding comes before the split into fields, so 59.5 becomes 60 seconds and shows as "01:00",
// never "00:60". The hour field appears from 3600 on and is not padded: 3725 is 1 hour, 2 minutes
// and 5 seconds, "1:02:05". Below that, minutes and seconds have two digits each. Negative times
// show as zero.
TEST(RecordingSections, TimesRoundToWholeSecondsAndGrowAnHourField) {
  struct Case {
    double secs;
    const char* text;
  } cases[] = {{0, "00:00"},      {75.4, "01:15"},   {59.5, "01:00"},
               {3599.4, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"},
               {-3, "00:00"},     {-0.4, "00:00"},   {36000, "10:00:00"}};
  for (const auto& c : cases) EXPECT_EQ(format_recording_time(c.secs), c.text) << c.secs;
}

// An existing section is replaced where it stands, from its heading up to the next "## " heading
// or the end of the body. Without one, the section goes before the first "## " heading, and
// without any such heading it is appended. Trailing spaces and line feeds of the body are trimmed
// only in the append case, to leave exactly one empty line.
TEST(RecordingSections, UpsertReplacesInsertsBeforeTheFirstHeadingOrAppends) {
  struct Case {
    const char* name;
    const char* body;
    const char* expected;
  } cases[] = {
      {"notes only: the new section goes first", "## Notes\n", "## Doc\n\nNew text\n\n## Notes\n"},
      {"existing section replaced, neighbours kept",
       "Intro\n## Doc\n\nold\nolder\n## Notes\nmine\n",
       "Intro\n## Doc\n\nNew text\n\n## Notes\nmine\n"},
      {"section at the end replaced", "## Notes\n\nx\n\n## Doc\n\nold",
       "## Notes\n\nx\n\n## Doc\n\nNew text\n\n"},
      {"before the first heading after text", "Some words\n\n## Notes\n",
       "Some words\n\n## Doc\n\nNew text\n\n## Notes\n"},
      {"no heading: one empty line after the body", "Just words  \n\n",
       "Just words\n\n## Doc\n\nNew text\n"},
      {"deeper headings do not count", "### Deep\ntext", "### Deep\ntext\n\n## Doc\n\nNew text\n"},
  };
  // The text is passed with spaces and a line feed around it, so each case also checks that it is
  // trimmed. A replaced section at the end of the body finishes with an empty line, while an
  // appended one finishes with a single line feed.
  for (const auto& c : cases)
    EXPECT_EQ(upsert_markdown_section(c.body, kDocHeading, "  New text \n"), c.expected) << c.name;
}

// Times need two or three fields, read from the right as seconds, minutes and hours: "1:02:05" is
// 3600 + 120 + 5 = 3725 and "2:03.5" is 123.5. A lone number, four fields, an empty field or
// letters reject the line, as does a missing title. Spaces around the line and a trailing carriage
// return are dropped, so files with Windows line ends still read.
TEST(RecordingSections, ChapterLinesReadBackOrAreRejected) {
  struct Case {
    const char* line;
    std::optional<ChapterEntry> expected;
  } cases[] = {
      {"- [00:00] Intro", ChapterEntry{"Intro", 0}},
      {"  - [01:15]   The plan  \r", ChapterEntry{"The plan", 75}},
      {"- [1:02:05] Deep dive", ChapterEntry{"Deep dive", 3725}},
      {"- [2:03.5] Half", ChapterEntry{"Half", 123.5}},
      {"- [00:00]", std::nullopt},
      {"- [00:00]    ", std::nullopt},
      {"* [00:00] Star", std::nullopt},
      {"- [00:00 Intro", std::nullopt},
      {"- [75] Seconds only", std::nullopt},
      {"- [1:2:3:4] Too many", std::nullopt},
      {"- [aa:10] Letters", std::nullopt},
      {"- [:10] Empty part", std::nullopt},
      {"## Chapters", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_chapter_line(c.line), c.expected) << c.line;
}

// New chapters are all kept; an old one survives only when it is at least 30 seconds from every
// new one. The result is ordered by start time.
TEST(RecordingSections, MergeDropsOldChaptersNearNewOnesAndSorts) {
  // "Old edge" stands after "Old five" although it starts earlier, so the expected order can't
  // come from just keeping the input order.
  const std::vector<ChapterEntry> existing = {
      {"Old start", 0}, {"Old one minute", 60}, {"Old five", 300}, {"Old edge", 122}};
  const std::vector<ChapterEntry> fresh = {{"New", 62}, {"New late", 500}, {"New first", 20}};
  // 0 s is 20 s from "New first" and 60 s is 2 s from "New": both dropped; 122 s (60 s from
  // "New") and 300 s are far from every new chapter.
  EXPECT_EQ(merge_chapters(fresh, existing), (std::vector<ChapterEntry>{{"New first", 20},
                                                                        {"New", 62},
                                                                        {"Old edge", 122},
                                                                        {"Old five", 300},
                                                                        {"New late", 500}}));
  // Exactly 30 s away is far enough; new chapters with equal starts keep their order.
  EXPECT_EQ(merge_chapters({{"A", 30}, {"B", 90}, {"B2", 90}}, {{"C", 0}, {"D", 120}}),
            (std::vector<ChapterEntry>{{"C", 0}, {"A", 30}, {"B", 90}, {"B2", 90}, {"D", 120}}));
}

// Going through text costs precision: 75.4 is written as "01:15" and read back as 75, so chapters
// taken from a body hold whole seconds here.
TEST(RecordingSections, ChaptersSectionReadsBackFromABody) {
  const std::string section =
      chapters_section_text({{"Intro", 0}, {"Plan", 75.4}, {"Deep dive", 3725}});
  EXPECT_EQ(section, "## Chapters\n\n- [00:00] Intro\n- [01:15] Plan\n- [1:02:05] Deep dive\n");
  // The line under Notes has the form of a chapter but must not be read, because reading stops
  // where the chapters section ends.
  const std::string body =
      "## Doc\n\nText\n\n" + section + "\n## Notes\n\n- [09:00] not a chapter\n";
  EXPECT_EQ(chapters_in_body(body),
            (std::vector<ChapterEntry>{{"Intro", 0}, {"Plan", 75}, {"Deep dive", 3725}}));
  // A body without the section gives an empty list, not an error.
  EXPECT_TRUE(chapters_in_body("## Doc\n\nText\n").empty());
}

// The place is chosen in this order: over an old chapters section, then right after the doc
// section, then before the notes, and last at the end of the body. An empty line follows the
// section in all but the last case, where it ends with one line feed.
TEST(RecordingSections, ChaptersGoAfterDocBeforeNotesOrInPlace) {
  const std::string section = "## Chapters\n\n- [00:00] Intro\n";
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  } cases[] = {
      {"after doc, before notes", "## Doc\n\nText\n\n## Notes\n",
       "## Doc\n\nText\n\n## Chapters\n\n- [00:00] Intro\n\n## Notes\n"},
      {"doc at the end", "## Notes\n\nmine\n\n## Doc\n\nText\n\n",
       "## Notes\n\nmine\n\n## Doc\n\nText\n\n## Chapters\n\n- [00:00] Intro\n\n"},
      {"doc at the end without a line break", "## Doc\n\nText",
       "## Doc\n\nText\n## Chapters\n\n- [00:00] Intro\n\n"},
      {"replaces the old section", "## Doc\n\nT\n\n## Chapters\n\n- [09:00] Old\n\n## Notes\n",
       "## Doc\n\nT\n\n## Chapters\n\n- [00:00] Intro\n\n## Notes\n"},
      {"before notes without doc", "Intro words\n## Notes\n",
       "Intro words\n## Chapters\n\n- [00:00] Intro\n\n## Notes\n"},
      {"no section to lean on", "words\n\n\n", "words\n\n## Chapters\n\n- [00:00] Intro\n"},
  };
  // A doc section that ends without a line break gets just one, so the chapters heading can't run
  // into its last line; no empty line is added before it. In the append case the three line feeds
  // after "words" shrink to one empty line.
  for (const auto& c : cases)
    EXPECT_EQ(place_chapters_section(c.body, section), c.expected) << c.name;
}

}  // namespace
}  // namespace vellumio::vault
