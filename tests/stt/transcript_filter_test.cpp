#include "speech/transcript_filter.h"

#include <gtest/gtest.h>

#include "util/log.h"

namespace vellumio::speech {
namespace {

using vault::markdown::TranscriptSegment;

struct Seg {
  std::string text;
  int64_t start = -1;  // -1: 3 s after the previous segment
  int64_t duration = 1000;
};

std::vector<TranscriptSegment> make_segments(const std::vector<Seg>& specs) {
  std::vector<TranscriptSegment> out;
  int64_t next = 0;
  for (size_t i = 0; i < specs.size(); ++i) {
    TranscriptSegment s;
    s.id = "seg-" + std::to_string(i);
    s.session_id = "sess";
    s.text = specs[i].text;
    s.start_time_ms = specs[i].start >= 0 ? specs[i].start : next;
    s.end_time_ms = s.start_time_ms + specs[i].duration;
    next = s.start_time_ms + 3000;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> texts(const std::vector<TranscriptSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.text);
  return out;
}

TEST(CollapsePhraseRepetitions, KeepsTheFirstTwoCopiesOfARunawayPhrase) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"go go go go", "go go go go"},
      {"a b a b", "a b a b"},
      {"go go go go go", "go go"},
      {"I think that I think that I think that I think that I think that okay",
       "I think that I think that okay"},
      {"Hello, hello! HELLO hello. hello", "Hello, hello!"},
      {"line one\nline two\tthree  four five six", "line one\nline two\tthree  four five six"},
      {"so\nyes yes yes yes yes  done", "so yes yes done"},
      // Words of punctuation only never form a phrase.
      {"- - - - - - end", "- - - - - - end"},
      {"   ", "   "},
  };
  for (const auto& c : cases) EXPECT_EQ(collapse_phrase_repetitions(c.in), c.want) << c.in;
}

TEST(CollapsePhraseRepetitions, LogsWhatItDropped) {
  log::CaptureSink capture;
  collapse_phrase_repetitions("go go go go go");
  EXPECT_TRUE(capture.contains(log::Level::debug,
                               "collapse_phrase_repetitions: dropped 3 of 5 copies of 1-word "
                               "phrase 'go'"));
  collapse_phrase_repetitions(
      "I think that I think that I think that I think that I think that okay");
  EXPECT_TRUE(capture.contains(log::Level::debug,
                               "collapse_phrase_repetitions: dropped 3 of 5 copies of 3-word "
                               "phrase 'I think that'"));
  // Nothing dropped, nothing logged.
  EXPECT_EQ(capture.count("collapse_phrase_repetitions"), 2u);
  collapse_phrase_repetitions("go go go go");
  EXPECT_EQ(capture.count("collapse_phrase_repetitions"), 2u);
}

TEST(TranscriptFilter, HallucinationPhrasesArePinned) {
  const std::pair<std::string_view, size_t> want[] = {
      {"subtitles by the amara.org community", 36},
      {"subtitles by the amara", 22},
      {"amara.org community", 19},
      {"thanks for watching", 19},
      {"thank you for watching", 22},
      {"please subscribe", 16},
      {"like and subscribe", 18},
      {"see you in the next video", 25},
      {"see you next time", 17},
      {"subscribe to my channel", 23},
      {"www.mooji.org", 13},
      {"krishnamurti foundation trust", 29},
      {"transcription by eso", 20},
      {"sous-titres r\u00e9alis\u00e9s par", 26},
      {"sottotitoli e revisione a cura di", 33},
      {"sil", 3},
      {"bye.", 4},
      {"bye bye.", 8},
      {"the end.", 8},
      {"you", 3},
  };
  ASSERT_EQ(kHallucinationPhrases.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(kHallucinationPhrases[i], want[i].first) << i;
    EXPECT_EQ(kHallucinationPhrases[i].size(), want[i].second) << i;
  }
  EXPECT_EQ(std::string(kHallucinationPhrases[0]),
            "subtitles by the " + std::string(kHallucinationPhrases[2]));
}

TEST(TranscriptFilter, TextSimilarity) {
  EXPECT_DOUBLE_EQ(text_similarity("let's get started", "let's get started."), 17.0 / 18.0);
  EXPECT_DOUBLE_EQ(text_similarity("a b", "a b"), 1.0);
  EXPECT_DOUBLE_EQ(text_similarity("a b c", "b c d"), 0.5);
  EXPECT_DOUBLE_EQ(text_similarity("", ""), 1.0);
  EXPECT_EQ(normalize_filter_text("  Hello \t  WORLD!\n"), "hello world!");
}

// One row per step: the input, the texts kept and the counter the step adds to.
TEST(TranscriptFilter, EachStep) {
  using R = TranscriptFilterReport;
  const std::string cyrillic =
      "\u041F\u0440\u0438\u0432\u0435\u0442 \u043A\u0430\u043A "
      "\u0434\u0435\u043B\u0430 today";
  // A line woven between six different ones: at 0, 2, 4, 6, 8 (and 10).
  auto woven = [](bool sixth) {
    std::vector<Seg> v;
    for (int i = 0; i < 12; ++i) {
      bool copy = i % 2 == 0 && (sixth || i < 10);
      v.push_back({copy ? "I'll share my screen" : "point number " + std::to_string(i)});
    }
    return v;
  };
  std::vector<std::string> woven_kept = {"I'll share my screen"};
  for (int i = 1; i < 12; i += 2) woven_kept.push_back("point number " + std::to_string(i));
  std::vector<std::string> woven_all;
  for (const auto& s : woven(false)) woven_all.push_back(s.text);

  struct Case {
    const char* name;
    std::vector<Seg> in;
    std::optional<std::string> language;
    std::vector<std::string> want;
    size_t R::*counter;
    size_t count;
  } cases[] = {
      {"overlap within 1999 ms keeps the longer",
       {{"Let's get started", 0}, {"let's get started.", 1999}},
       "en",
       {"let's get started."},
       &R::overlap,
       1},
      {"overlap at 2000 ms keeps both",
       {{"Let's get started", 0}, {"let's get started.", 2000}},
       "en",
       {"Let's get started", "let's get started."},
       &R::overlap,
       0},
      {"overlap of equal length keeps the second",
       {{"Hello there", 0}, {"hello there", 500}},
       std::nullopt,
       {"hello there"},
       &R::overlap,
       1},
      {"five repeats keep two",
       {{"Thank you."}, {"Thank you."}, {"Thank you."}, {"Thank you."}, {"Thank you."}},
       std::nullopt,
       {"Thank you.", "Thank you."},
       &R::repeat,
       3},
      {"noise markers and punctuation",
       {{"[Music]"}, {"  ...  "}, {"\u266A\u266A"}, {" "}, {"[inaudible]"}, {"Fine."}},
       "en",
       {"Fine."},
       &R::noise,
       5},
      {"foreign script under en", {{cyrillic}, {"Fine."}}, "en", {"Fine."}, &R::script, 1},
      {"foreign script under en-US", {{cyrillic}}, "en-US", {}, &R::script, 1},
      {"foreign script under ru", {{cyrillic}}, "ru", {cyrillic}, &R::script, 0},
      {"foreign script without language", {{cyrillic}}, std::nullopt, {cyrillic}, &R::script, 0},
      {"short by time", {{"Yes", 0, 90}, {"Fine.", 3000}}, "en", {"Fine."}, &R::too_short, 1},
      {"short by length", {{"a", 0}, {"Fine.", 3000}}, "en", {"Fine."}, &R::too_short, 1},
      {"filler only",
       {{"okay yeah", 0, 300}, {"okay.", 3000, 300}},
       "en",
       {"okay."},
       &R::filler_only,
       1},
      {"interleaved six copies", woven(true), "en", woven_kept, &R::interleaved, 5},
      {"interleaved five copies", woven(false), "en", woven_all, &R::interleaved, 0},
      {"bracket run keeps two",
       {{"[laughs]"}, {"[applause]"}, {"[laughs]"}, {"[music playing]"}},
       "en",
       {"[laughs]", "[applause]"},
       &R::noise_collapse,
       2},
      {"timestamp breaks the bracket run",
       {{"[laughs]"}, {"[applause]"}, {"[00:12]"}, {"[laughs]"}, {"[music playing]"}},
       "en",
       {"[laughs]", "[applause]", "[00:12]", "[laughs]", "[music playing]"},
       &R::noise_collapse,
       0},
      {"five trailing outro segments",
       {{"Real content here."}, {"you"}, {"music"}, {"you"}, {"okay."}, {"yeah."}},
       "en",
       {"Real content here."},
       &R::trailing,
       5},
      {"four trailing outro segments pass",
       {{"Real content here."}, {"you"}, {"music"}, {"you"}, {"okay."}},
       "en",
       {"Real content here.", "music", "okay."},
       &R::trailing,
       0},
      {"four trailing outro segments lose their you",
       {{"Real content here."}, {"you"}, {"music"}, {"you"}, {"okay."}},
       "en",
       {"Real content here.", "music", "okay."},
       &R::hallucination,
       2},
      {"whole hallucinations",
       {{"Thanks for watching!"},
        {"Please subscribe to the newsletter"},
        {"Bye bye."},
        {"SIL"},
        {"Fine."}},
       "en",
       {"Fine."},
       &R::hallucination,
       4},
      {"trailing phrase cut",
       {{"Great meeting everyone. Thanks for watching!"},
        {"Great talk (C) thanks for watching."},
        {"Great talk \u00A9 Copyright Subtitles by the Amara.org community"},
        {"Notes follow. See you in the next video"}},
       "en",
       {"Great meeting everyone.", "Great talk", "Great talk", "Notes follow."},
       &R::trimmed_hallucination,
       4},
      {"two trailing voice commands",
       {{"Real content here."}, {"End the meeting."}, {"Stop the recording."}},
       "en",
       {"Real content here."},
       &R::voice_cmd,
       2},
      {"voice command with more words stays",
       {{"Real content here."}, {"stop recording now"}},
       "en",
       {"Real content here.", "stop recording now"},
       &R::voice_cmd,
       0},
      {"voice command not at the end stays",
       {{"End recording"}, {"Real content here."}},
       "en",
       {"End recording", "Real content here."},
       &R::voice_cmd,
       0},
  };
  for (const auto& c : cases) {
    auto [kept, report] = apply_transcript_filter(make_segments(c.in), c.language);
    EXPECT_EQ(texts(kept), c.want) << c.name;
    EXPECT_EQ(report.*c.counter, c.count) << c.name;
    EXPECT_EQ(report.in, c.in.size()) << c.name;
    EXPECT_EQ(report.out(), kept.size()) << c.name;
  }
}

TEST(TranscriptFilter, EmptyInputIsReturnedWithoutALogLine) {
  log::CaptureSink capture;
  auto [kept, report] = apply_transcript_filter({}, "en");
  EXPECT_TRUE(kept.empty());
  EXPECT_EQ(report, TranscriptFilterReport{});
  EXPECT_TRUE(capture.lines().empty());
}

TEST(TranscriptFilter, ReportLineForAMixedInput) {
  log::CaptureSink capture;
  auto segments = make_segments({
      {"Let's get started", 0},
      {"let's get started.", 1999},
      {"Thank you.", 6000},
      {"Thank you.", 9000},
      {"Thank you.", 12000},
      {"[music]", 15000},
      {"Yes", 18000, 90},
      {"Great meeting everyone. Thanks for watching!", 21000},
      {"go go go go go", 24000},
      {"Stop the recording.", 27000},
  });
  segments[7].speaker = "SPEAKER_1";
  segments[7].channel = 1;
  segments[7].confidence = 0.5;
  auto [kept, report] = apply_transcript_filter(segments, std::nullopt);

  const std::string line =
      "10 in → 5 out (dropped: overlap=1, repeat=1, noise=1, script=0, short=1, "
      "filler_only=0, interleaved=0, noise_collapse=0, trailing=0, hallucination=0, "
      "voice_cmd=1; trimmed: hallucination=1)";
  EXPECT_EQ(report.one_line(), line);
  EXPECT_TRUE(capture.contains(log::Level::info, "Transcript filter: " + line));
  EXPECT_TRUE(capture.contains(
      log::Level::info,
      "Filter: collapsed runaway phrase repetition in segment 'seg-8' (14 → 5 chars)"));
  EXPECT_TRUE(capture.contains(
      log::Level::info,
      "Filter: trimmed trailing hallucination from segment 'seg-7' (44 → 23 chars)"));

  EXPECT_EQ(texts(kept), (std::vector<std::string>{"let's get started.", "Thank you.", "Thank you.",
                                                   "Great meeting everyone.", "go go"}));
  // Everything but the text passes through.
  TranscriptSegment want = segments[7];
  want.text = "Great meeting everyone.";
  EXPECT_EQ(kept[3], want);
}

TEST(TranscriptFilter, OutCountSaturatesAtZero) {
  TranscriptFilterReport r;
  r.in = 1;
  r.noise = 2;
  EXPECT_EQ(r.out(), 0u);
}

}  // namespace
}  // namespace vellumio::speech
