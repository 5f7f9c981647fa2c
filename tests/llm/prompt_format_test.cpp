/*
 * Checks how transcripts and side material become the text of a prompt. Segments turn into lines
 * of time, speaker label and text, and a result above 100,000 bytes keeps its end rather than its
 * start. The last test covers the joining step, where optional notes and screen text are wrapped
 * around the input or left out when blank. Expected strings are compared exactly, so a changed
 * space or line feed fails.
 */
#include "llm/prompt_format.h"

#include <gtest/gtest.h>

#include "util/text.h"
#include "vault/markdown/transcript.h"

namespace vellumio::llm {
namespace {

vault::markdown::TranscriptSegment seg(int64_t start_ms, std::optional<std::string> speaker,
                                       std::string text) {
  vault::markdown::TranscriptSegment s;
  s.start_time_ms = start_ms;
  s.speaker = std::move(speaker);
  s.text = std::move(text);
  return s;
}

TEST(PromptFormat, SpeakerLabels) {
  struct Case {
    std::optional<std::string> speaker;
    std::string label;
  };
  // A numeric suffix is raised by one, so SPEAKER_0 becomes "Speaker 1". The result stops at
  // 4294967295, the largest 32-bit unsigned value, which is why the last two suffixes in that
  // range share a label. A suffix that does not parse or fit, such as -1 or 99999999999, leaves
  // the name as it was. The prefix matches in all upper or all lower case, but not as "Speaker_".
  for (const auto& c : std::vector<Case>{{std::nullopt, "Unknown"},
                                         {"  ", "Unknown"},
                                         {"SPEAKER_0", "Speaker 1"},
                                         {"speaker_2", "Speaker 3"},
                                         {"SPEAKER_+7", "Speaker 8"},
                                         {"SPEAKER_-1", "SPEAKER_-1"},
                                         {"SPEAKER_99999999999", "SPEAKER_99999999999"},
                                         {"SPEAKER_4294967295", "Speaker 4294967295"},
                                         {"SPEAKER_4294967294", "Speaker 4294967295"},
                                         {"SPEAKER_", "SPEAKER_"},
                                         {"SPEAKER_ab", "SPEAKER_ab"},
                                         {"SPEAKER_ 1", "SPEAKER_ 1"},
                                         {"Speaker_1", "Speaker_1"},
                                         {"  Ada Lovelace ", "Ada Lovelace"},
                                         {"You", "You"}}) {
    EXPECT_EQ(speaker_prompt_label(c.speaker), c.label) << c.speaker.value_or("<none>");
  }
}

TEST(PromptFormat, TranscriptLines) {
  EXPECT_EQ(format_transcript_for_prompt({}), (PromptTranscript{"", 0, false}));
  // Minutes do not roll over into hours and part seconds are dropped: 3,725,000 ms is 3,725 s, or
  // 62:05, and 4,503,999 ms is 4,503 s, or 75:03. Speaker names are trimmed, but the segment text
  // keeps its spaces.
  auto t = format_transcript_for_prompt({seg(0, "SPEAKER_0", "Hi"),
                                         seg(3'725'000, std::nullopt, " spaced "),
                                         seg(4'503'999, " Bo ", "x")});
  EXPECT_EQ(t.text, "[00:00] Speaker 1: Hi\n[62:05] Unknown:  spaced \n[75:03] Bo: x");
  EXPECT_EQ(t.segment_count, 3u);
  EXPECT_FALSE(t.truncated);
}

TEST(PromptFormat, SizeCap) {
  // Segments whose text comes to 100,001 bytes: cut after the first line feed of the last
  // 100,000 bytes.
  std::vector<vault::markdown::TranscriptSegment> segs;
  std::string line_text(9'979, 'a');  // "[00:00] You: " is 13 bytes: 9,992 a line, plus "\n"
  for (int i = 0; i < 10; ++i) segs.push_back(seg(0, "You", line_text));
  // Ten full lines take 99,930 bytes with their line feeds. The last adds 13 bytes of prefix and
  // 58 of text, which makes 100,001, one over the cap.
  segs.push_back(seg(0, "You", std::string(100'001 - 10 * 9'993 - 13, 'b')));
  auto t = format_transcript_for_prompt(segs);
  ASSERT_TRUE(t.truncated);
  // The count covers the segments passed in, not the lines kept: the first line is cut away, yet
  // 11 is reported.
  EXPECT_EQ(t.segment_count, 11u);
  EXPECT_EQ(t.text.size(), 100'001u - 9'993u);
  EXPECT_TRUE(t.text.starts_with("[00:00] You: aaa"));

  struct Case {
    std::string name;
    std::string input;
    std::string want;
    bool truncated;
  };
  std::string no_lf = std::string(50'000, 'x') + std::string(100'000, 'y');
  // 100,002 bytes: the cut point (byte 2) lands on the second byte of the "é".
  std::string split = "zé" + std::string(99'999, 'y');
  // Four bytes come before the 99,998 "y", so the cut again falls at byte 2. The rest of the "é"
  // goes, then the line feed at byte 3, and the kept text starts at byte 4.
  std::string split_lf = "zé\n" + std::string(99'998, 'y');
  for (const auto& c : std::vector<Case>{
           {"exactly the cap", std::string(100'000, 'q'), std::string(100'000, 'q'), false},
           {"150,000 bytes without a line feed", no_lf, std::string(100'000, 'y'), true},
           {"only white space", " \n\t ", "", false},
           {"trimmed first", "  hi  ", "hi", false},
           {"cut inside a character", split, std::string(99'999, 'y'), true},
           {"cut inside a character before a line feed", split_lf, std::string(99'998, 'y'), true},
       }) {
    SCOPED_TRACE(c.name);
    auto r = format_text_for_prompt(c.input);
    EXPECT_EQ(r.segment_count, 1u);
    EXPECT_EQ(r.truncated, c.truncated);
    EXPECT_LE(r.text.size(), 100'000u);
    // A cut that left half a character at the start would fail here even if the size were right.
    EXPECT_TRUE(text::is_valid_utf8(r.text));
    EXPECT_EQ(r.text, c.want);
  }
}

TEST(PromptFormat, UserContentAndPromptBlocks) {
  // A blank section disappears together with its heading, and with both gone the input stands
  // alone, without "## Transcript". The next line shows that the input itself is not trimmed.
  EXPECT_EQ(compose_user_content(" \n", "[00:00] You: hi", "\t"), "[00:00] You: hi");
  EXPECT_EQ(compose_user_content(std::nullopt, " input ", std::nullopt), " input ");
  EXPECT_EQ(compose_user_content(" notes ", "IN", " slide 1 "),
            "## Reference Knowledge Base\n\nThe following excerpts come from the user's notes "
            "and prior meetings. Use them when relevant; cite headings if you do.\n\nnotes\n\n"
            "## Transcript\n\nIN\n\n## On Screen\n\nText visible on the participant's screen "
            "during the meeting (slide OCR), grouped by slide. Supporting context only \u2014 "
            "the transcript is the primary source.\n\nslide 1");
  // The block is trimmed and set off by one blank line; a blank or missing block returns the base
  // unchanged.
  EXPECT_EQ(append_prompt_block("Base", "  extra "), "Base\n\nextra");
  EXPECT_EQ(append_prompt_block("Base", " "), "Base");
  EXPECT_EQ(append_prompt_block("Base", std::nullopt), "Base");
}

}  // namespace
}  // namespace vellumio::llm
