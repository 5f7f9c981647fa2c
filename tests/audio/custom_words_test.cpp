#include "audio/audio_toolkit/text/custom_words.h"

#include <gtest/gtest.h>

namespace vellumio::audio {
namespace {

TEST(CustomWords, Table) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
    double threshold;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"I asked chat GPT, and it answered.",
       {"ChatGPT"},
       0.18,
       "I asked ChatGPT, and it answered."},
      {"Chat GPT is here", {"ChatGPT"}, 0.18, "ChatGPT is here"},
      {"CHAT GPT is here", {"ChatGPT"}, 0.18, "CHATGPT is here"},
      {"Kubernetez rocks", {"kubernetes"}, 0.18, "Kubernetes rocks"},  // 1 edit in 10: 0.1
      // Two edits in 10 score 0.2, unless the two sound alike (0.06).
      {"kubernatiz rocks", {"kubernetes"}, 0.18, "kubernetes rocks"},
      {"kabarnetes rocks", {"kubernetes"}, 0.18, "kubernetes rocks"},
      {"zzbernetes rocks", {"kubernetes"}, 0.18, "zzbernetes rocks"},
      {"new york times", {"New York", "New York Times"}, 0.18, "New York Times"},
      {"hello\n\n  world", {"zebra"}, 0.18, "hello world"},
      {"- chat gpt", {"ChatGPT"}, 0.18, "-ChatGPT"},  // the dash stays whole in front
      {"", {"ChatGPT"}, 0.18, ""},
      {"chat gpt", {"  "}, 0.18, "chat gpt"},
      {"(chatgpt).", {"ChatGPT"}, 0.18, "(ChatGPT)."},
      {"écoles", {"école"}, 0.3, "école"},
      // Equal scores keep the earlier word of the list.
      {"colour", {"colouz", "colous"}, 0.18, "colouz"},
      // A first word with a digit is not all upper case: only its first letter counts.
      {"GPT4 o", {"gpt4o"}, 0.18, "Gpt4o"},
      // A first character "9" leaves the sound code like every other 9: "9ross" and "6ross"
      // both code as "62", so one edit in five (0.2) is taken at 0.06.
      {"6ross", {"9ross"}, 0.18, "9ross"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apply_custom_words(c.text, c.words, c.threshold), c.expected) << c.text;
}

TEST(CustomWords, SplitWordPunctuation) {
  using P = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(split_word_punctuation("(hi)."), P("(", ")."));
  EXPECT_EQ(split_word_punctuation("hi"), P("", ""));
  EXPECT_EQ(split_word_punctuation("--"), P("--", "--"));
}

TEST(FillerPatterns, MatchWholeWordsWithOneFollowingCommaOrStop) {
  const auto patterns = word_boundary_regex({"um", "uh-huh", "c++"});
  ASSERT_EQ(patterns.size(), 3u);
  EXPECT_EQ(patterns[0].source(), R"((?i)\bum\b[,.]?)");
  using Ranges = std::vector<std::pair<size_t, size_t>>;
  struct Case {
    size_t pattern;
    const char* text;
    Ranges matches;
    const char* removed;
  };
  const Case cases[] = {
      {0, "Um, so", {{0, 3}}, " so"},
      {0, "an umbrella", {}, "an umbrella"},
      {0, "so UM. um,, yes", {{3, 6}, {7, 10}}, "so  , yes"},
      {0, "ümum um", {{6, 8}}, "ümum "},  // "ü" is a word character: no boundary before "um"
      {1, "well uh-huh.", {{5, 12}}, "well "},
      {1, "uhxhuh", {}, "uhxhuh"},  // the dash is literal, not "any character"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(patterns[c.pattern].find_all(c.text), c.matches) << c.text;
    EXPECT_EQ(patterns[c.pattern].remove_all(c.text), c.removed) << c.text;
  }
}

TEST(FillerPatterns, AWordWhosePatternCannotBeBuiltIsLeftOut) {
  const auto patterns = word_boundary_regex({"er", "bad\xff", "hmm"});
  std::vector<std::string> sources;
  for (const auto& p : patterns) sources.push_back(p.source());
  EXPECT_EQ(sources, (std::vector<std::string>{R"((?i)\ber\b[,.]?)", R"((?i)\bhmm\b[,.]?)"}));
}

}  // namespace
}  // namespace vellumio::audio
