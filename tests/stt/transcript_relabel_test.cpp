// Diarized turns carried into a transcript: relabelling and splitting lines, carrying speakers
// without lines, finding the user's label.
#include "stt/speakers/transcript_relabel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/log.h"

namespace vellumio::stt {
namespace {

using vault::markdown::TranscriptSegment;
using vault::markdown::WordTiming;

// A null speaker leaves the label as the struct constructs it, which is how the cases below make
// an unlabelled turn. The check also keeps a null pointer from being assigned to a string.
EmbeddedSegment turn(const char* speaker, uint64_t start, uint64_t end) {
  EmbeddedSegment t;
  if (speaker) t.speaker = speaker;
  t.start_ms = start;
  t.end_ms = end;
  return t;
}

// Builds a line whose text follows from its words, so a case that lists words need not repeat them
// as text. The remaining fields get fixed values, which lets whole segments be compared and shows
// up a field lost on the way.
TranscriptSegment line(std::string id, int64_t start, int64_t end,
                       std::optional<std::string> speaker = {},
                       std::optional<std::vector<WordTiming>> words = {},
                       std::optional<int64_t> channel = {}) {
  TranscriptSegment s;
  s.id = std::move(id);
  s.session_id = "sess";
  s.speaker = std::move(speaker);
  s.start_time_ms = start;
  s.end_time_ms = end;
  s.confidence = 0.9;
  s.channel = channel;
  s.created_at = "2026-01-01T00:00:00Z";
  s.words = std::move(words);
  // The test is for a list being given, not for it holding words: an empty list gives an empty
  // text, while no list gives "text of x" for id x. The empty-word-list case below expects that
  // empty text back.
  if (s.words) {
    for (const auto& w : *s.words) s.text += (s.text.empty() ? "" : " ") + w.text;
  } else {
    s.text = "text of " + s.id;
  }
  return s;
}

// Reduces a transcript to its labels in line order, so one comparison covers both the number of
// lines and who has them. A line without a speaker shows as "-".
std::vector<std::string> speakers(const std::vector<TranscriptSegment>& t) {
  std::vector<std::string> out;
  for (const auto& s : t) out.push_back(s.speaker.value_or("-"));
  return out;
}

TEST(SegmentSplitting, CutsAtTheSpeakerChangeAlongTheWords) {
  log::CaptureSink sink;
  // The word midpoints are 450, 1450, 2550 and 3500, so the turn change at 2000 falls between b
  // and c. The line's own label is replaced in both halves.
  const std::vector<TranscriptSegment> in = {
      line("x", 0, 4000, "SPEAKER_1",
           std::vector<WordTiming>{
               {"a", 0, 900}, {"b", 1000, 1900}, {"c", 2100, 3000}, {"d", 3100, 3900}},
           1)};
  auto out =
      split_segments_at_turns(in, {turn("speaker_0", 0, 2000), turn("speaker_1", 2000, 5000)});
  ASSERT_EQ(out.size(), 2u);
  // Both expected halves start as copies of the input, so whatever is not set here, such as
  // channel 1, the confidence and the creation time, is expected to carry over unchanged.
  TranscriptSegment first = in[0];
  first.id = "x-s1";
  first.speaker = "speaker_0";
  first.text = "a b";
  first.end_time_ms = 1900;  // the cut lines leave the gap between the chunks uncovered
  first.words = std::vector<WordTiming>{{"a", 0, 900}, {"b", 1000, 1900}};
  TranscriptSegment second = in[0];
  second.id = "x-s2";
  second.speaker = "speaker_1";
  second.text = "c d";
  // The second half starts with its own first word, not at the turn change at 2000, and ends with
  // its last word at 3900, not with the line at 4000.
  second.start_time_ms = 2100;
  second.end_time_ms = 3900;
  second.words = std::vector<WordTiming>{{"c", 2100, 3000}, {"d", 3100, 3900}};
  EXPECT_EQ(out[0], first);
  EXPECT_EQ(out[1], second);
  EXPECT_TRUE(sink.contains(log::Level::info, "Segment splitting: 1 original → 2 split segments"));
}

TEST(SegmentSplitting, WordsAndPieces) {
  // The two turns share the instant 2000. A turn holds its start but not its end, so that instant
  // belongs to speaker_1.
  const std::vector<EmbeddedSegment> change_at_2000 = {turn("speaker_0", 0, 2000),
                                                       turn("speaker_1", 2000, 5000)};
  // The three expected lists run in parallel, with one entry for each line that comes out.
  struct Case {
    const char* name;
    std::vector<EmbeddedSegment> turns;
    TranscriptSegment seg;
    std::vector<std::string> ids, speakers, texts;
  };
  // With words, midpoints decide. In the nearest-piece row b has midpoint 1300, which is 300 from
  // the first turn and 700 from the second, so it joins speaker_0; c at 1700 is the mirror image.
  // In the row kept whole, the line runs 500 ms into speaker_1, yet both midpoints lie before
  // 2000. Without words, overlap decides: 1000 to 4000 shares 1000 ms with speaker_0 and 2000 ms
  // with speaker_1, while 1500 to 2200 shares 500 and 200. The unlabelled turn from 1200 to 1400
  // does not break up the speaker_1 piece around it.
  const std::vector<Case> cases = {
      {"a word with midpoint 2000 goes to the turn starting there",
       change_at_2000,
       line("x", 0, 4000, {}, std::vector<WordTiming>{{"a", 0, 900}, {"b", 1900, 2100}}),
       {"x-s1", "x-s2"},
       {"speaker_0", "speaker_1"},
       {"a", "b"}},
      {"three pieces, two of one label, stay apart",
       {turn("speaker_0", 0, 1000), turn("speaker_1", 1000, 2000), turn("speaker_0", 2000, 3000)},
       line("x", 0, 3000, {},
            std::vector<WordTiming>{
                {"a", 0, 400}, {"b", 500, 900}, {"c", 1100, 1900}, {"d", 2100, 2900}}),
       {"x-s1", "x-s2", "x-s3"},
       {"speaker_0", "speaker_1", "speaker_0"},
       {"a b", "c", "d"}},
      {"neighbouring turns of one label are one piece",
       {turn("speaker_1", 0, 1500), turn(nullptr, 1200, 1400), turn("speaker_1", 1500, 4000)},
       line("x", 0, 3000, "SPEAKER_1", std::vector<WordTiming>{{"a", 0, 1000}, {"b", 1600, 2900}}),
       {"x"},
       {"speaker_1"},
       {"a b"}},
      {"every word in one piece: the line is kept whole",
       change_at_2000,
       line("x", 0, 2500, {}, std::vector<WordTiming>{{"a", 0, 900}, {"b", 1000, 2000}}),
       {"x"},
       {"speaker_0"},
       {"a b"}},
      {"a word outside every piece goes to the nearest",
       {turn("speaker_0", 100, 1000), turn("speaker_1", 2000, 3000)},
       line("x", 0, 3000, {},
            std::vector<WordTiming>{{"a", 0, 100}, {"b", 1200, 1400}, {"c", 1600, 1800}}),
       {"x-s1", "x-s2"},
       {"speaker_0", "speaker_1"},
       {"a b", "c"}},
      {"no words: the longer piece",
       change_at_2000,
       line("x", 1000, 4000, "You"),
       {"x"},
       {"speaker_1"},
       {"text of x"}},
      {"no words, equal pieces: the later one",
       change_at_2000,
       line("x", 1000, 3000, "You"),
       {"x"},
       {"speaker_1"},
       {"text of x"}},
      {"empty word list counts as no words",
       change_at_2000,
       line("x", 1500, 2200, {}, std::vector<WordTiming>{}),
       {"x"},
       {"speaker_0"},
       {""}},
      {"no overlap: the nearest turn (gaps 500 and 200)",
       {turn("speaker_0", 0, 4500), turn("speaker_1", 6200, 7000)},
       line("x", 5000, 6000),
       {"x"},
       {"speaker_1"},
       {"text of x"}},
      {"no overlap, equal gaps: the first turn",
       {turn("speaker_0", 0, 4700), turn("speaker_1", 6300, 7000)},
       line("x", 5000, 6000),
       {"x"},
       {"speaker_0"},
       {"text of x"}},
      {"unlabelled turns are no turns",
       {turn(nullptr, 0, 9000)},
       line("x", 0, 1000, "You"),
       {"x"},
       {"You"},
       {"text of x"}},
      {"an empty line keeps its speaker",
       change_at_2000,
       line("x", 2000, 2000, "You"),
       {"x"},
       {"You"},
       {"text of x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One line goes in per call, so the piece numbers start at 1 in every case.
    auto out = split_segments_at_turns({c.seg}, c.turns);
    std::vector<std::string> ids, texts;
    for (const auto& s : out) {
      ids.push_back(s.id);
      texts.push_back(s.text);
      EXPECT_EQ(s.channel, c.seg.channel);
      EXPECT_EQ(s.session_id, c.seg.session_id);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(speakers(out), c.speakers);
    EXPECT_EQ(texts, c.texts);
    // A line that is not cut keeps its own times instead of shrinking to its words: the one kept
    // whole still ends at 2500 although its last word ends at 2000.
    if (out.size() == 1) {
      EXPECT_EQ(out[0].start_time_ms, c.seg.start_time_ms);
      EXPECT_EQ(out[0].words, c.seg.words);
    }
  }
}

TEST(SegmentSplitting, NumberingRunsAcrossTheCall) {
  log::CaptureSink sink;
  const std::vector<EmbeddedSegment> turns = {
      turn("speaker_0", 0, 1000), turn("speaker_1", 1000, 2000), turn("speaker_0", 2000, 3000)};
  // Word i runs from 100 to 900 ms within second i after the base, so its midpoint is the middle
  // of a one-second turn and each word falls to a different turn than its neighbour.
  auto words = [](uint64_t base, int n) {
    std::vector<WordTiming> w;
    for (int i = 0; i < n; ++i)
      w.push_back({"w" + std::to_string(i), base + i * 1000u + 100, base + i * 1000u + 900});
    return w;
  };
  const std::vector<TranscriptSegment> in = {line("a", 0, 2000, {}, words(0, 2)),
                                             line("m", 2000, 3000),
                                             line("b", 0, 3000, {}, words(0, 3))};
  auto out = split_segments_at_turns(in, turns);
  std::vector<std::string> ids;
  for (const auto& s : out) ids.push_back(s.id);
  // The piece counter belongs to the call, not to the line: a uses 1 and 2, and b goes on at 3.
  // The uncut m keeps its id and uses up no number.
  EXPECT_EQ(ids, (std::vector<std::string>{"a-s1", "a-s2", "m", "b-s3", "b-s4", "b-s5"}));
  EXPECT_TRUE(sink.contains(log::Level::info, "Segment splitting: 3 original → 6 split segments"));
}

TEST(CarryMissingSpeakers, HandsALineToASpeakerWithout) {
  // The two speaker_2 turns lie inside speaker_1's long one, and their overlaps with a line add
  // up: a line from 6000 to 8000 gets 500 + 800 = 1300 ms.
  const std::vector<EmbeddedSegment> turns = {
      turn("speaker_0", 0, 4000), turn("speaker_1", 4000, 9000), turn("speaker_2", 5000, 6500),
      turn("speaker_2", 7000, 7800)};
  struct Case {
    const char* name;
    std::vector<TranscriptSegment> lines;
    std::vector<std::string> after;
    bool carried;
  };
  const std::vector<Case> cases = {
      {"the line spoken over longest, its speaker keeping another",
       {line("1", 0, 4000, "speaker_0"), line("2", 4000, 6000, "speaker_1"),
        line("3", 6000, 8000, "speaker_1"), line("4", 8000, 9000, "speaker_1")},
       {"speaker_0", "speaker_1", "speaker_2", "speaker_1"},
       true},
      {"only microphone lines or lone lines",
       {line("1", 0, 4000, "speaker_0"), line("2", 5000, 6500, "You", {}, 0),
        line("3", 6500, 9000, "speaker_1", {}, 1)},
       {"speaker_0", "You", "speaker_1"},
       false},
      {"equal times: the later line",
       {line("1", 4000, 5800, "speaker_1"), line("2", 6500, 7800, "speaker_1", {}, 1),
        line("3", 0, 4000, "speaker_0")},
       {"speaker_1", "speaker_2", "speaker_0"},
       true},
      {"a line without a speaker competes too",
       {line("1", 0, 4000, "speaker_0"), line("2", 4000, 5050, "speaker_1"), line("3", 5050, 5150),
        line("4", 8000, 9000, "speaker_1")},
       {"speaker_0", "speaker_1", "speaker_2", "speaker_1"},
       true},
      {"nothing overlapped",
       {line("1", 0, 4000, "speaker_0"), line("2", 9000, 9500, "speaker_1"),
        line("3", 9500, 9900, "speaker_1")},
       {"speaker_0", "speaker_1", "speaker_1"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sink per case keeps a message logged by an earlier row from satisfying this one.
    log::CaptureSink sink;
    auto t = c.lines;
    carry_missing_speakers(t, turns);
    EXPECT_EQ(speakers(t), c.after);
    // The two messages exclude each other: the flag demands one and forbids the other, so a silent
    // failure to carry is caught as well.
    EXPECT_EQ(
        sink.contains(log::Level::info,
                      "[diarize] 'speaker_2' had no transcript lines; giving it the line it spoke"),
        c.carried);
    EXPECT_EQ(sink.contains(log::Level::warn,
                            "[diarize] 'speaker_2' has no transcript line it could take without "
                            "erasing someone else"),
              !c.carried);
  }
}

TEST(CarryMissingSpeakers, LabelsInByteOrderAndFreshCounts) {
  log::CaptureSink sink;
  // speaker_10 and speaker_2 both lack lines. speaker_10 goes first and takes the later of two
  // equal overlaps; speaker_1 then has one line left, which speaker_2 may not take (had
  // speaker_2 gone first, it would have taken the first line).
  const std::vector<EmbeddedSegment> turns = {
      turn("speaker_1", 0, 3000), turn("speaker_2", 0, 1000), turn("speaker_10", 1000, 2000)};
  std::vector<TranscriptSegment> t = {line("1", 0, 1500, "speaker_1"),
                                      line("2", 1500, 3000, "speaker_1")};
  carry_missing_speakers(t, turns);
  EXPECT_EQ(speakers(t), (std::vector<std::string>{"speaker_1", "speaker_10"}));
  EXPECT_TRUE(
      sink.contains(log::Level::info,
                    "'speaker_10' had no transcript lines; giving it the line it spoke 500 ms of"));
  EXPECT_TRUE(sink.contains(log::Level::warn, "'speaker_2' has no transcript line"));
  std::vector<std::string> order;
  // The prefix is 11 characters long, so the label starts at index 11 and runs up to the next
  // quote. This collects the labels in the order they were handled.
  for (const auto& l : sink.lines())
    if (l.text.starts_with("[diarize] '"))
      order.push_back(l.text.substr(11, l.text.find('\'', 11) - 11));
  EXPECT_EQ(order, (std::vector<std::string>{"speaker_10", "speaker_2"}));

  log::CaptureSink empty_sink;
  std::vector<TranscriptSegment> empty;
  carry_missing_speakers(empty, turns);
  // With no lines at all, each of the three labels in the turns lacks one and there is nothing to
  // hand over, so each gets its own warning.
  EXPECT_EQ(empty_sink.count("has no transcript line it could take"), 3u);
}

TEST(SelfIdentification, TheLabelOverlappingTheUserLongest) {
  struct Case {
    const char* name;
    std::vector<TranscriptSegment> lines;
    std::vector<UserSpan> spans;
    std::optional<std::string> user;
    std::vector<std::string> after;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"speaker_1 over 3000 ms; the system stem keeps its label",
       {line("1", 0, 3000, "speaker_1"), line("2", 5000, 6000, "speaker_0"),
        line("3", 7000, 8000, "speaker_1", {}, 1), line("4", 8000, 9000, "speaker_1", {}, 0)},
       {{0, 3000}, {5000, 6000}},
       {},
       {"You", "speaker_0", "speaker_1", "You"},
       "Diarization self-identification: 'speaker_1' maps to user 'You' (3000ms overlap)"},
      {"the whole line counts; touching counts nothing",
       {line("1", 0, 10000, "speaker_0"), line("2", 10000, 13000, "speaker_1"),
        line("3", 20000, 23000, "speaker_1")},
       {{9900, 10000}, {23000, 24000}},
       "Ada",
       {"Ada", "speaker_1", "speaker_1"},
       "'speaker_0' maps to user 'Ada' (10000ms overlap)"},
      {"equal totals: the first label in byte order",
       {line("1", 0, 1000, "speaker_2"), line("2", 1000, 2000, "speaker_10")},
       {{0, 2000}},
       {},
       {"speaker_2", "You"},
       "'speaker_10' maps to user 'You' (1000ms overlap)"},
      {"a line without a speaker adds nothing",
       {line("1", 0, 1000), line("2", 5000, 6000, "speaker_0")},
       {{0, 1000}},
       {},
       {"-", "speaker_0"},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::CaptureSink sink;
    auto t = c.lines;
    self_identify_user(t, c.spans, c.user);
    EXPECT_EQ(speakers(t), c.after);
    // A null log marks the row where nobody is identified; there the message must be absent
    // altogether, not just worded differently.
    if (c.log) {
      EXPECT_TRUE(sink.contains(log::Level::info, c.log));
    } else {
      EXPECT_EQ(sink.count("self-identification"), 0u);
    }
  }
}

}  // namespace
}  // namespace vellumio::stt
