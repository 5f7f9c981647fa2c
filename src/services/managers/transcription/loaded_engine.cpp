/*
 * Builds an engine of the requested family and words the message for a build that failed. Each
 * family's loader returns its own result type, which a small helper converts into one result
 * holding the shared variant. Both functions switch over the engine type, so a new family needs a
 * case in each.
 */
#include "managers/transcription/loaded_engine.h"

#include <fmt/format.h>

namespace vellumio::managers {

namespace {

// An error passes through unchanged. On success the engine is moved, not copied, into the
// alternative named by its type, and that alternative's index later tells engine_type_of the
// family.
template <class Engine>
engines::EngineResult<EngineVariant> built(engines::EngineResult<Engine> engine) {
  if (!engine) return std::unexpected(std::move(engine.error()));
  return EngineVariant(std::in_place_type<Engine>, std::move(*engine));
}

}  // namespace

engines::EngineResult<EngineVariant> build_engine(EngineType type,
                                                  const std::filesystem::path& path) {
  switch (type) {
    case EngineType::Whisper:
      return built(engines::WhisperCppEngine::load(path));
    case EngineType::Parakeet:
      return built(engines::ParakeetEngine::load(path));
    case EngineType::Moonshine:
      return built(engines::MoonshineEngine::load(path));
    case EngineType::MoonshineStreaming:
      return built(engines::MoonshineStreamingEngine::load(path));
    case EngineType::SenseVoice:
      return built(engines::SenseVoiceEngine::load(path));
    case EngineType::GigaAM:
      return built(engines::GigaAmEngine::load(path));
    case EngineType::Canary:
      return built(engines::CanaryEngine::load(path));
  }
  // Every case above returns, so only a value without a case gets here.
  return std::unexpected(engines::EngineError::config("unknown engine type"));
}

std::string engine_load_failure(EngineType type, std::string_view model_id,
                                const engines::EngineError& error) {
  // The initial value is also what a type without a case would be reported as.
  std::string_view family = "whisper";
  switch (type) {
    case EngineType::Whisper:
      family = "whisper";
      break;
    case EngineType::Parakeet:
      family = "parakeet";
      break;
    case EngineType::Moonshine:
      family = "moonshine";
      break;
    case EngineType::MoonshineStreaming:
      family = "moonshine streaming";
      break;
    case EngineType::SenseVoice:
      family = "SenseVoice";
      break;
    case EngineType::GigaAM:
      family = "gigaam";
      break;
    case EngineType::Canary:
      family = "canary";
      break;
  }
  // For MoonshineStreaming and the id "m1" the message starts "Failed to load moonshine streaming
  // model m1: ".
  return fmt::format("Failed to load {} model {}: {}", family, model_id, error.message());
}

}  // namespace vellumio::managers
