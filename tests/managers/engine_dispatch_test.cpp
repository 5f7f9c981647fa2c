// What each engine family is handed, and how its failures are worded, for the two kinds of run.
#include "managers/transcription/engine_dispatch.h"

#include <gtest/gtest.h>

namespace vellumio::managers {
namespace {

TEST(EngineDispatch, WhisperAudioContext) {
  // The expected values fit samples / 320 + 100, rounded up to a multiple of four and no lower
  // than 252. For 160'000 samples that is 500 + 100 = 600, and for 446'400 it is 1395 + 100 =
  // 1495, so 1496. At 448'000 the sum reaches 1500, Whisper's full context, and no override is
  // given.
  const std::pair<size_t, std::optional<int32_t>> cases[] = {
      {16'000, 252},
      {80'160, 352},
      {160'000, 600},
      {446'400, 1496},          // 27.9 s
      {448'000, std::nullopt},  // 28 s
      {1, 252},
      {2'000'000, std::nullopt},
  };
  for (const auto& [samples, want] : cases) EXPECT_EQ(whisper_audio_ctx(samples), want) << samples;
}

TEST(EngineDispatch, WhisperOptionsByKind) {
  EngineRunSettings s{"zh-Hant", "en", true};
  // The text run takes the prompt and a shortened audio context; 16'000 samples give the 252 of
  // the table above.
  auto text = whisper_run_options(EngineRunKind::kText, s, 16'000, std::string("Glossary: A."));
  EXPECT_EQ(text.language, "zh");
  EXPECT_EQ(text.initial_prompt, "Glossary: A.");
  EXPECT_EQ(text.audio_ctx, 252);
  EXPECT_FLOAT_EQ(text.no_speech_thold, 0.2f);
  EXPECT_TRUE(text.translate);
  EXPECT_FALSE(text.print_special || text.print_progress || text.print_realtime ||
               text.print_timestamps);
  EXPECT_TRUE(text.suppress_blank);
  EXPECT_TRUE(text.suppress_non_speech_tokens);
  EXPECT_EQ(text.word_segments, std::nullopt);

  s = {"auto", "en", false};
  // The same 16'000 samples give no audio context here: the segment run leaves it unset and asks
  // for word segments instead. "auto" becomes an unset language.
  auto segments = whisper_run_options(EngineRunKind::kSegments, s, 16'000, std::nullopt);
  EXPECT_EQ(segments.language, std::nullopt);
  EXPECT_EQ(segments.initial_prompt, std::nullopt);
  EXPECT_EQ(segments.audio_ctx, std::nullopt);
  EXPECT_FALSE(segments.translate);
  EXPECT_EQ(segments.word_segments, true);
}

TEST(EngineDispatch, SenseVoiceLanguageTags) {
  // Only exact, case-sensitive matches count. The two Chinese variants are mapped to "zh", but
  // "en-US" is not shortened to "en" and ends up as "auto", like an unsupported language.
  const std::pair<const char*, const char*> cases[] = {
      {"zh", "zh"},   {"en", "en"},      {"ja", "ja"},      {"ko", "ko"},
      {"yue", "yue"}, {"zh-Hans", "zh"}, {"zh-Hant", "zh"}, {"auto", "auto"},
      {"", "auto"},   {"de", "auto"},    {"EN", "auto"},    {"en-US", "auto"},
  };
  for (const auto& [setting, tag] : cases) EXPECT_EQ(sense_voice_language(setting), tag) << setting;
}

TEST(EngineDispatch, CanaryOptions) {
  struct Case {
    EngineRunSettings settings;
    const char* source;
    const char* target;
  };
  // "auto" falls back to the second setting, and region suffixes are cut at either separator:
  // fr_FR gives "fr", pt-BR gives "pt". Without translation the target equals the source; with it
  // the target is "en".
  const Case cases[] = {
      {{"de", "en", false}, "de", "de"},
      {{"de", "en", true}, "de", "en"},
      {{"auto", "fr_FR", false}, "fr", "fr"},
      {{"pt-BR", "en", true}, "pt", "en"},
  };
  for (const auto& c : cases) {
    auto o = canary_run_options(c.settings);
    EXPECT_EQ(o.source_language, c.source) << c.settings.selected_language;
    EXPECT_EQ(o.target_language, c.target) << c.settings.selected_language;
    EXPECT_EQ(o.max_sequence_length, 384u);
    EXPECT_TRUE(o.punctuation);
    EXPECT_TRUE(o.inverse_text_normalization);
  }
}

TEST(EngineDispatch, FailureTextsPerFamilyAndKind) {
  using K = EngineRunKind;
  // Whisper and Parakeet name themselves in both kinds of run, while the other five use the
  // general wording for segments. The `{}` stays in the returned text as the place for the error.
  const std::tuple<EngineType, const char*, const char*> cases[] = {
      {EngineType::Whisper, "Whisper transcription failed: {}", "Whisper transcription failed: {}"},
      {EngineType::Parakeet, "Parakeet transcription failed: {}",
       "Parakeet transcription failed: {}"},
      {EngineType::Moonshine, "Moonshine transcription failed: {}", "Transcription failed: {}"},
      {EngineType::MoonshineStreaming, "Moonshine streaming transcription failed: {}",
       "Transcription failed: {}"},
      {EngineType::SenseVoice, "SenseVoice transcription failed: {}", "Transcription failed: {}"},
      {EngineType::GigaAM, "GigaAM transcription failed: {}", "Transcription failed: {}"},
      {EngineType::Canary, "Canary transcription failed: {}", "Transcription failed: {}"},
  };
  for (const auto& [type, text, segments] : cases) {
    EXPECT_EQ(engine_failure_format(type, K::kText), text);
    EXPECT_EQ(engine_failure_format(type, K::kSegments), segments);
  }
}

}  // namespace
}  // namespace vellumio::managers
