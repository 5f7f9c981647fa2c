/*
 * Builds error values from a kind and a bare text, and turns them back into messages. The kind's
 * word is added when message() runs, so detail() stays free of it. Factories that wrap an Error
 * keep its message and code, and to_error() hands both on.
 */
#include "engines/engine_error.h"

#include <fmt/format.h>

namespace vellumio::engines {

EngineError EngineError::model_not_found(const std::filesystem::path& path) {
  return EngineError(Kind::ModelNotFound, path.string());
}
EngineError EngineError::inference(std::string text) {
  return EngineError(Kind::Inference, std::move(text));
}
EngineError EngineError::audio(std::string text) {
  return EngineError(Kind::Audio, std::move(text));
}
EngineError EngineError::config(std::string text) {
  return EngineError(Kind::Config, std::move(text));
}
EngineError EngineError::io(Error error) {
  return EngineError(Kind::Io, error.message(), error.code());
}
EngineError EngineError::other(Error error) {
  return EngineError(Kind::Other, error.message(), error.code());
}
EngineError EngineError::shape(std::string_view kind, std::string_view description) {
  return inference(fmt::format("ShapeError/{}: {}", kind, description));
}

std::string EngineError::message() const {
  switch (kind_) {
    case Kind::ModelNotFound:
      return fmt::format("model not found: {}", detail_);
    case Kind::Inference:
      return fmt::format("inference error: {}", detail_);
    case Kind::Audio:
      return fmt::format("audio error: {}", detail_);
    case Kind::Config:
      return fmt::format("config error: {}", detail_);
    case Kind::Io:
    case Kind::Other:
      return detail_;
  }
  return detail_;
}

// An error built from text alone has a default code, value 0, so its failure shows in the text and
// not in the code.
Error EngineError::to_error() const { return Error(message(), code_); }

}  // namespace vellumio::engines
