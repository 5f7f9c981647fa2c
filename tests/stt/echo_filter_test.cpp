#include "stt/filters/echo_filter.h"

#include <gtest/gtest.h>

namespace vellumio::stt {
namespace {

using Kind = EchoDecision::Kind;

constexpr std::optional<int64_t> kMic = 0;
constexpr std::optional<int64_t> kSys = 1;

EchoFilter batch_filter() {
  return EchoFilter(kBatchEchoThreshold, kEchoHistoryCapacity, kEchoTimeToleranceMs);
}

TEST(NormalizeEchoText, LowercasesAndSplitsAtEveryNonAlphanumeric) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Hello, World!", "hello world"},
      {"it's", "it s"},
      {"", ""},
      {"...!?", ""},
      // Digits of other scripts are numbers (category N): Arabic-Indic digits, a Roman numeral
      // (lower-cased too).
      {"Room \u0663\u0664, floor \u216B", "room \u0663\u0664 floor \u217B"},
      // Non-Latin alphabetic scripts are words too; lower-casing is Unicode-wide.
      {"\u041F\u0420\u0418\u0412\u0415\u0422 \u043C\u0438\u0440!",
       "\u043F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440"},
      {"  a--b  ", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_echo_text(c.in), c.want) << c.in;
}

TEST(EchoText, WordSetsSentencesAndJaccard) {
  EXPECT_EQ(word_set("the cat the hat"), (std::set<std::string>{"cat", "hat", "the"}));
  // Stop words and words under 3 bytes are not content.
  EXPECT_EQ(content_word_set("the budget is ok so we ship it by friday s t"),
            (std::set<std::string>{"budget", "friday", "ship"}));
  EXPECT_EQ(split_sentences("One. Two? three"),
            (std::vector<std::string>{"One.", "Two?", "three"}));
  EXPECT_EQ(split_sentences("Wait..."), (std::vector<std::string>{"Wait.", ".", "."}));
  EXPECT_EQ(split_sentences("  Hi!  \u3000 "), (std::vector<std::string>{"Hi!"}));
  EXPECT_TRUE(split_sentences("").empty());
  EXPECT_EQ(jaccard_similarity({}, {}), 0.0);
  EXPECT_DOUBLE_EQ(jaccard_similarity({"a", "b"}, {"b", "c"}), 1.0 / 3.0);
}

TEST(EchoFilter, EmptyOrPunctuationTextIsKeptAndNotRecorded) {
  auto f = batch_filter();
  for (std::string_view t : {"", "   ", "?!..., --"}) {
    EXPECT_EQ(f.check(t, 0, 1000, kMic, "m"), EchoDecision::keep());
    EXPECT_EQ(f.check(t, 0, 1000, kSys, "s"), EchoDecision::keep());
  }
  EXPECT_TRUE(f.mic_history().empty());
  EXPECT_TRUE(f.system_history().empty());
}

TEST(EchoFilter, ShortSegmentTakesASlotButIsNeverMatched) {
  EchoFilter f(kBatchEchoThreshold, 2, kEchoTimeToleranceMs);
  const std::string long_text = "the quarterly budget review moved to thursday";
  EXPECT_EQ(f.check(long_text, 0, 2000, kSys, "s1"), EchoDecision::keep());
  EXPECT_EQ(f.check("yeah okay", 0, 500, kSys, "s2"), EchoDecision::keep());
  // A mic "yeah okay" would contain the system one, but short entries are never compared.
  EXPECT_EQ(f.check("Yeah okay, right now, I think so", 100, 900, kMic, "m1"),
            EchoDecision::keep());
  // A second short entry pushes the long one out of the full history.
  EXPECT_EQ(f.check("okay", 600, 800, kSys, "s3"), EchoDecision::keep());
  ASSERT_EQ(f.system_history().size(), 2u);
  EXPECT_EQ(f.system_history().front().segment_id, "s2");
  EXPECT_EQ(f.check(long_text, 100, 2100, kMic, "m2"), EchoDecision::keep());
}

// Each row: one system segment recorded, then one microphone segment judged.
TEST(EchoFilter, MicrophoneAgainstOneSystemSegment) {
  struct Case {
    const char* name;
    std::string sys;
    int64_t sys_start, sys_end;
    std::string mic;
    int64_t mic_start, mic_end;
    Kind want;
  } cases[] = {
      {"equal text", "The budget review moved to Thursday", 0, 3000,
       "the budget review moved to thursday", 200, 3200, Kind::Drop},
      {"mic contained in system, no overlap", "so the budget review moved to thursday afternoon", 0,
       3000, "budget review moved to thursday", 4000, 6000, Kind::Drop},
      {"system contained in mic (inside a word)", "review moved to thurs", 0, 3000,
       "the budget review moved to thursday", 4000, 6000, Kind::Drop},
      // 4 shared of 5 words: Jaccard 0.8 > 0.78.
      {"jaccard above threshold", "bravo alpha charlie delta", 0, 1000,
       "alpha bravo charlie delta echo", 1000, 2000, Kind::Drop},
      // Time gate: the entry ended exactly 1750 ms before the start, and 1751 ms.
      {"gate at 1750 ms", "the budget review moved to thursday", 0, 1000,
       "the budget review moved to thursday", 2750, 4000, Kind::Drop},
      {"gate at 1751 ms", "the budget review moved to thursday", 0, 1000,
       "the budget review moved to thursday", 2751, 4000, Kind::Keep},
      {"entry starting after the tolerance", "the budget review moved to thursday", 6001, 7000,
       "the budget review moved to thursday", 0, 4250, Kind::Keep},
      // Content words agree (budget, review, thursday, ...) with full overlap.
      {"content words with overlap", "budget review slides thursday okay people", 0, 3000,
       "yes budget review slides thursday morning", 0, 3000, Kind::Drop},
      // The same texts touching end to start: overlap ratio 0, content rules never apply.
      {"content words touching", "budget review slides thursday okay people", 0, 3000,
       "yes budget review slides thursday morning", 3000, 6000, Kind::Keep},
      // Overlap coefficient: 3 shared of the smaller set of 4 = 0.75 with full overlap.
      {"overlap coefficient", "budget review thursday planning meeting notes agenda", 0, 3000,
       "budget review thursday deadline", 500, 2500, Kind::Drop},
      {"unrelated", "the weather is lovely in lisbon today", 0, 3000,
       "we should ship the installer next week", 0, 3000, Kind::Keep},
      {"trim", "the budget review moved to thursday afternoon", 0, 4000,
       "Thanks everyone. The budget review moved to Thursday afternoon.", 500, 5000, Kind::Trim},
      {"several sentences all matching",
       "the budget review moved to thursday afternoon and the launch slipped a week", 0, 6000,
       "The budget review moved to Thursday afternoon. The launch slipped a week!", 500, 6500,
       Kind::Drop},
  };
  for (const auto& c : cases) {
    auto f = batch_filter();
    ASSERT_EQ(f.check(c.sys, c.sys_start, c.sys_end, kSys, "s").kind, Kind::Keep) << c.name;
    EchoDecision d = f.check(c.mic, c.mic_start, c.mic_end, kMic, "m");
    EXPECT_EQ(d.kind, c.want) << c.name;
    // A dropped segment is never recorded; a kept or trimmed one is.
    EXPECT_EQ(f.mic_history().size(), c.want == Kind::Drop ? 0u : 1u) << c.name;
  }
}

TEST(EchoFilter, JaccardEqualToThresholdDoesNotMatch) {
  // 3 shared words of 5 = 0.6; with threshold 0.6 rule 2 needs strictly more.
  EchoFilter f(0.6, kEchoHistoryCapacity, kEchoTimeToleranceMs);
  f.check("alpha bravo charlie delta", 0, 1000, kSys, "s");
  // Touching times keep the content-word rules out of it.
  EXPECT_EQ(f.check("alpha bravo charlie echo", 1000, 2000, kMic, "m"), EchoDecision::keep());
  EchoFilter g(0.59, kEchoHistoryCapacity, kEchoTimeToleranceMs);
  g.check("alpha bravo charlie delta", 0, 1000, kSys, "s");
  EXPECT_EQ(g.check("alpha bravo charlie echo", 1000, 2000, kMic, "m"), EchoDecision::drop());
}

TEST(EchoFilter, TrimKeepsTheSentencesThatAreNotLeaksAndRecordsThem) {
  auto f = batch_filter();
  f.check("The budget review moved to Thursday afternoon", 0, 4000, kSys, "s");
  EchoDecision d = f.check("Thanks everyone. The budget review moved to Thursday afternoon.", 500,
                           5000, kMic, "m");
  EXPECT_EQ(d, EchoDecision::trim("Thanks everyone."));
  ASSERT_EQ(f.mic_history().size(), 1u);
  EXPECT_EQ(f.mic_history()[0].normalized_text, "thanks everyone");
  EXPECT_EQ(f.mic_history()[0].segment_id, "m");
  EXPECT_EQ(f.mic_history()[0].start_ms, 500);
}

TEST(EchoFilter, SystemSegmentReplacesAnEarlierMicrophoneSegmentOnce) {
  auto f = batch_filter();
  EXPECT_EQ(f.check("We will ship the new installer next week", 0, 3000, kMic, "mic-1"),
            EchoDecision::keep());
  EXPECT_EQ(f.check("we will ship the new installer next week", 400, 3400, kSys, "sys-1"),
            EchoDecision::replace_mic("mic-1"));
  EXPECT_TRUE(f.mic_history().empty());
  EXPECT_EQ(f.system_history().size(), 1u);
  EXPECT_EQ(f.check("we will ship the new installer next week", 400, 3400, kSys, "sys-2"),
            EchoDecision::keep());
  // A system segment is never dropped or trimmed, even when it repeats system text.
  EXPECT_EQ(f.system_history().size(), 2u);
}

TEST(EchoFilter, NoChannelCountsAsMicrophone) {
  auto f = batch_filter();
  f.check("the budget review moved to thursday", 0, 3000, std::nullopt, "m0");
  EXPECT_EQ(f.mic_history().size(), 1u);
  EXPECT_EQ(f.check("the budget review moved to thursday", 0, 3000, 7, "s").kind, Kind::ReplaceMic);
}

TEST(EchoFilter, EleventhRecordedSegmentEvictsTheFirst) {
  auto f = batch_filter();
  for (int i = 0; i < 11; ++i) {
    std::string id = "m" + std::to_string(i);
    EXPECT_EQ(f.check("distinct utterance number " + std::to_string(i) + " here", i * 10000,
                      i * 10000 + 3000, kMic, id),
              EchoDecision::keep());
  }
  ASSERT_EQ(f.mic_history().size(), 10u);
  EXPECT_EQ(f.mic_history().front().segment_id, "m1");
  EXPECT_EQ(f.mic_history().back().segment_id, "m10");
}

TEST(EchoFilter, EllipsisSplitsIntoSentencesThatAreTooShortToCompare) {
  auto f = batch_filter();
  f.check("the budget review moved to thursday", 0, 3000, kSys, "s");
  // "Wait..." gives "Wait.", ".", "." — none substantial, so all three stay; the leaked
  // sentence goes.
  EXPECT_EQ(f.check("Wait... the budget review moved to Thursday", 0, 3000, kMic, "m"),
            EchoDecision::trim("Wait. . ."));
}

}  // namespace
}  // namespace vellumio::stt
