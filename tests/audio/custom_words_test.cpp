#include "audio_toolkit/text/custom_words.h"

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

}  // namespace
}  // namespace vellumio::audio
