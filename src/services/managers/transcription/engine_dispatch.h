// Running the engine in the transcription manager's slot: one table per family (the engine
// call, the options it takes, the error text its failure is reported with), shared by the two
// kinds of run. A text run (dictation, live chunks) wants plain text and shrinks Whisper's
// audio context to short audio; a segment run (finished recordings) wants word timings from
// Whisper and keeps its full context, and words the failures of the families after Parakeet
// alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engines/engine_error.h"
#include "engines/onnx/canary/engine.h"
#include "engines/whisper_cpp/engine.h"
#include "managers/models/model.h"
#include "util/error.h"

namespace vellumio::managers {

struct LoadedEngine;  // managers/transcription/loaded_engine.h

enum class EngineRunKind { kText, kSegments };

// The settings one run reads, taken from one snapshot of the settings record.
struct EngineRunSettings {
  std::string selected_language;
  std::string app_language;
  bool translate_to_english = false;
};

// Whisper's encoder context for `samples` samples of 16 kHz audio: the audio's 50 frames a
// second plus 100, at least 252, rounded up to a multiple of 4; none (the full context) once
// that reaches 1497 or more.
std::optional<int32_t> whisper_audio_ctx(size_t samples);

engines::WhisperRunOptions whisper_run_options(EngineRunKind kind,
                                               const EngineRunSettings& settings, size_t samples,
                                               const std::optional<std::string>& prompt);

// The SenseVoice language tag of the language setting: "zh", "en", "ja", "ko" and "yue" as
// they are, "zh-Hans" and "zh-Hant" as "zh", anything else "auto".
std::string sense_voice_language(std::string_view selected_language);

engines::CanaryRunOptions canary_run_options(const EngineRunSettings& settings);

// The family's failure message with "{}" where the engine's error text goes.
std::string_view engine_failure_format(EngineType type, EngineRunKind kind);

EngineType engine_type_of(const LoadedEngine& engine);

// Runs `engine` on 16 kHz mono samples with the options of its family and `kind`. A failure
// is the family's message around the engine's error text ("Whisper transcription failed: …").
// `prompt` reaches Whisper only.
Result<engines::EngineTranscript> run_loaded_engine(LoadedEngine& engine,
                                                    std::span<const float> samples,
                                                    EngineRunKind kind,
                                                    const EngineRunSettings& settings,
                                                    const std::optional<std::string>& prompt);

}  // namespace vellumio::managers
