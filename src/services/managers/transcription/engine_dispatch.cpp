/*
 * Runs whichever engine family is loaded and gives all families one result type and one way of
 * reporting failure. The run visits the engine variant, and the alternative it holds decides which
 * options are built from the settings and the run kind. When the call fails, the variant's index
 * is turned back into an engine type, which picks the message format from a constant table. No
 * state is kept here; the engine belongs to the caller.
 */
#include "managers/transcription/engine_dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "managers/transcription/loaded_engine.h"
#include "managers/transcription/transcription.h"

namespace vellumio::managers {

namespace {

// Both texts are fmt format strings with exactly one "{}", which run_loaded_engine fills with the
// engine's error text.
struct FamilyRow {
  EngineType type;
  std::string_view text_failure;
  std::string_view segments_failure;
};

// One row per family, in EngineType order.
constexpr FamilyRow kFamilies[] = {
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

// Merges several lambdas into one visitor by inheriting their call operators. A lambda naming an
// engine type wins over the generic `auto&` one, because overload resolution prefers a
// non-template on an equal match.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::optional<int32_t> whisper_audio_ctx(size_t samples) {
  // Computed in single precision, as the encoder's frame count always has been.
  const auto frames =
      static_cast<int64_t>(std::ceil(static_cast<float>(samples) / 16000.0f * 50.0f));
  // One second of audio gives 50 + 100 = 150, which the lower bound raises to 252.
  const int64_t c = std::max<int64_t>(frames + 100, 252);
  // The test includes the rounding term, so the largest value ever returned is 1496.
  if (c + 3 >= 1500) return std::nullopt;
  // Integer division does the rounding: 5 seconds give 250 + 100 = 350, then 353 / 4 = 88, and 88
  // * 4 = 352.
  return static_cast<int32_t>((c + 3) / 4 * 4);
}

engines::WhisperRunOptions whisper_run_options(EngineRunKind kind,
                                               const EngineRunSettings& settings, size_t samples,
                                               const std::optional<std::string>& prompt) {
  engines::WhisperRunOptions o;
  o.language = normalize_language(settings.selected_language);
  o.initial_prompt = prompt;
  o.no_speech_thold = 0.2f;
  o.translate = settings.translate_to_english;
  o.print_special = false;
  o.print_progress = false;
  o.print_realtime = false;
  o.print_timestamps = false;
  o.suppress_blank = true;
  o.suppress_non_speech_tokens = true;
  // The two kinds differ only here: a segment run leaves audio_ctx at its default, and a text run
  // leaves word_segments at its default.
  if (kind == EngineRunKind::kText) {
    o.audio_ctx = whisper_audio_ctx(samples);
  } else {
    o.word_segments = true;
  }
  return o;
}

std::string sense_voice_language(std::string_view selected_language) {
  // The comparison is exact and case-sensitive, so a tag such as "zh-TW" matches nothing here or
  // below and ends as "auto".
  for (std::string_view same : {"zh", "en", "ja", "ko", "yue"}) {
    if (selected_language == same) return std::string(same);
  }
  if (selected_language == "zh-Hans" || selected_language == "zh-Hant") return "zh";
  return "auto";
}

engines::CanaryRunOptions canary_run_options(const EngineRunSettings& settings) {
  engines::CanaryRunOptions o;
  std::string source = base_language_code(settings.selected_language, settings.app_language);
  // The target has to be set before `source` is moved from on the next line. With source "de",
  // translation gives the target "en"; without it both languages are "de".
  o.target_language = settings.translate_to_english ? std::string("en") : source;
  o.source_language = std::move(source);
  o.max_sequence_length = 384;
  o.punctuation = true;
  o.inverse_text_normalization = true;
  return o;
}

std::string_view engine_failure_format(EngineType type, EngineRunKind kind) {
  for (const auto& row : kFamilies) {
    if (row.type == type)
      return kind == EngineRunKind::kText ? row.text_failure : row.segments_failure;
  }
  // Reached only by a type that has no row in the table.
  return "Transcription failed: {}";
}

EngineType engine_type_of(const LoadedEngine& engine) {
  // Relies on the variant listing its alternatives in the order of EngineType. A family added at
  // different positions in the two would have its failures reported under another family's name.
  return static_cast<EngineType>(engine.engine.index());
}

Result<engines::EngineTranscript> run_loaded_engine(LoadedEngine& engine,
                                                    std::span<const float> samples,
                                                    EngineRunKind kind,
                                                    const EngineRunSettings& settings,
                                                    const std::optional<std::string>& prompt) {
  // std::visit needs the same return type from every branch. Families without a branch of their
  // own fall to the generic one, which passes the samples alone, so settings and prompt have no
  // effect on them.
  auto result = std::visit(
      Overloaded{
          [&](engines::WhisperCppEngine& e) {
            return e.transcribe(samples,
                                whisper_run_options(kind, settings, samples.size(), prompt));
          },
          [&](engines::SenseVoiceEngine& e) {
            return e.transcribe(samples, sense_voice_language(settings.selected_language), true);
          },
          [&](engines::CanaryEngine& e) {
            return e.transcribe(samples, canary_run_options(settings));
          },
          [&](auto& e) { return e.transcribe(samples); },
      },
      engine.engine);
  if (!result) {
    // The format is picked at run time, so fmt::runtime is needed to bypass fmt's compile-time
    // check.
    return fail(Error(fmt::format(fmt::runtime(engine_failure_format(engine_type_of(engine), kind)),
                                  result.error().message())));
  }
  return std::move(*result);
}

}  // namespace vellumio::managers
