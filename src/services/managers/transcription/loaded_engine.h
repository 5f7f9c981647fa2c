// The value of the transcription manager's engine slot: one built engine of one family, with
// the id of the catalogue model it was built from. Only the model loader builds one.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "engines/engine_error.h"
#include "engines/onnx/canary/engine.h"
#include "engines/onnx/gigaam.h"
#include "engines/onnx/moonshine/model.h"
#include "engines/onnx/moonshine/streaming.h"
#include "engines/onnx/parakeet.h"
#include "engines/onnx/sense_voice.h"
#include "engines/whisper_cpp/engine.h"
#include "managers/models/model.h"

namespace vellumio::managers {

// One alternative per EngineType, in its order.
using EngineVariant =
    std::variant<engines::WhisperCppEngine, engines::ParakeetEngine, engines::MoonshineEngine,
                 engines::MoonshineStreamingEngine, engines::SenseVoiceEngine,
                 engines::GigaAmEngine, engines::CanaryEngine>;

struct LoadedEngine {
  std::string model_id;
  EngineVariant engine;
};

// Builds the engine of `type` from `path` (the model file for Whisper, the model's folder for
// the other families) with that family's builder.
engines::EngineResult<EngineVariant> build_engine(EngineType type,
                                                  const std::filesystem::path& path);

// The message of a family's failed build: "Failed to load <family> model <id>: <error>".
std::string engine_load_failure(EngineType type, std::string_view model_id,
                                const engines::EngineError& error);

}  // namespace vellumio::managers
