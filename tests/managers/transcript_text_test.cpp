// Cleaning an engine's text and dropping a dictation's repeated trailing sentences.
#include "managers/transcription/transcript_text.h"

#include <gtest/gtest.h>

#include "util/log.h"

namespace vellumio::managers {
namespace {

using Words = std::vector<std::string>;

TextCleaningSettings language(std::string app_language) {
  TextCleaningSettings s;
  s.app_language = std::move(app_language);
  return s;
}

TEST(TextCleaning, Table) {
  TextCleaningSettings custom_empty = language("en");
  custom_empty.custom_filler_words = Words{};
  TextCleaningSettings custom = language("en");
  custom.custom_filler_words = Words{"basically", "so"};
  struct Case {
    std::string in;
    TextCleaningSettings settings;
    Words vocabulary;
    std::string want;
  };
  const Case cases[] = {
      // The filler goes with its comma; three "I" collapse to one.
      {"Um, so I I I think", language("en"), {}, "so I think"},
      {"a a", language("en"), {}, "a a"},
      // "ha" is an English filler, not a German one, where the run of three collapses.
      {"Ha ha ha", language("en"), {}, ""},
      {"Ha ha ha", language("de"), {}, "Ha"},
      {"Äh, also", language("de"), {}, "also"},
      {"Äh, also", language("en"), {}, "Äh, also"},
      {"Um. Uh, hmm", language("en"), {}, ""},
      // A word only begins a filler: it stays.
      {"umbrella hmmm", language("en"), {}, "umbrella hmmm"},
      // The language key is the part before "-" or "_", and only a known two-byte code.
      {"um eh well", language("en-US"), {}, "well"},
      {"um eh well", language("en_GB"), {}, "well"},
      {"um eh well", language("EN"), {}, "um eh well"},
      {"um eh well", language("eng"), {}, "um eh well"},
      {"хм, ну", language("ru"), {}, "ну"},
      // A present custom list replaces the built-in one; an empty one removes nothing.
      {"Um, so basically yes", custom, {}, "Um, yes"},
      {"um uh hmm", custom_empty, {}, "um uh hmm"},
      // Longer words and words with digits never count as stutters.
      {"the the the 22 22 22 I\tI\nI", language("en"), {}, "the the the 22 22 22 I"},
      {"  spaced\t\tout  ", language("en"), {}, "spaced out"},
      // The vocabulary corrects only when it has a term.
      {"deploy to kubernetis", language("en"), {}, "deploy to kubernetis"},
      {"deploy to kubernetis", language("en"), {"Kubernetes"}, "deploy to Kubernetes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_transcription_text(c.in, c.vocabulary, c.settings), c.want)
        << c.in << " / " << c.settings.app_language;
  }
}

TEST(TextCleaning, BuiltInFillerLists) {
  EXPECT_EQ(built_in_filler_words("de_DE"), (Words{"äh", "ähm", "hmm", "hm", "mmm"}));
  EXPECT_EQ(built_in_filler_words("cs"), (Words{"ehm", "hmm", "mmm", "hm"}));
  EXPECT_EQ(built_in_filler_words("zh-Hans"), (Words{"hmm", "mmm"}));
  const Words defaults = {"uh",  "uhm", "umm", "uhh", "uhhh", "ah",
                          "hmm", "hm",  "mmm", "mm",  "mh",   "ehh"};
  for (const char* other : {"", "EN", "eng", "xx", "-en"}) {
    EXPECT_EQ(built_in_filler_words(other), defaults) << other;
  }
  EXPECT_EQ(built_in_filler_words("en").size(), 15u);
}

TEST(SuffixRepetitions, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"I went to the store. The store.", "I went to the store."},
      // The earlier text must be strictly longer than the repeated sentence.
      {"Thank you. Thank you.", "Thank you. Thank you."},
      {"Okay. Okay. Okay.", "Okay. Okay."},
      // Cores under four bytes are never dropped.
      {"Yes. Yes. Yes.", "Yes. Yes. Yes."},
      {"We ship on Friday. On Friday.", "We ship on Friday."},
      // Only "." ends a sentence.
      {"We ship on Friday! On Friday!", "We ship on Friday! On Friday!"},
      // Case is ignored; every "." splits, also inside numbers.
      {"Version 2.5 is OUT. Is out.", "Version 2.5 is OUT."},
      {"  ", ""},
      {"One sentence only", "One sentence only"},
      // The phrase collapse runs first, so its single spacing shows.
      {"go go go go go. Then stop.", "go go Then stop."},
      {"Hello there.   Hello there. ", "Hello there.   Hello there."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(drop_suffix_repetitions(in), want) << in;
}

TEST(SuffixRepetitions, LogsTheDroppedSentenceCutOnACharacterBoundary) {
  log::CaptureSink logs;
  EXPECT_EQ(drop_suffix_repetitions("I went to the store. The store."), "I went to the store.");
  EXPECT_TRUE(logs.contains(log::Level::debug, "Dropped suffix repetition: The store"));

  // 29 two-byte letters and a space: the 60th byte is the first half of the next letter.
  const std::string word = "ééééééééééééééééééééééééééééé";  // 58 bytes
  const std::string core = word + " ééééé";
  log::CaptureSink cut;
  EXPECT_EQ(drop_suffix_repetitions("Start " + core + ". " + core + "."), "Start " + core + ".");
  EXPECT_TRUE(cut.contains(log::Level::debug, "Dropped suffix repetition: " + word + " "));
  EXPECT_FALSE(cut.contains(log::Level::debug, word + " é"));
}

TEST(SuffixRepetitions, TrimSentencePunctuation) {
  EXPECT_EQ(trim_sentence_punctuation(" ..!? Hi, you?!. "), "Hi, you");
  EXPECT_EQ(trim_sentence_punctuation("?!,. "), "");
  EXPECT_EQ(trim_sentence_punctuation("\u3000Ja\u00a0"), "Ja");
}

}  // namespace
}  // namespace vellumio::managers
