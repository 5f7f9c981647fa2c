// What every local speech engine returns: the transcript record and the one error value of
// engines and model loaders. Callers show an error's text inside their own message and never
// branch on its kind.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::engines {

struct EngineSegment {
  float start = 0.0f;  // seconds from the first sample handed to the engine
  float end = 0.0f;
  std::string text;  // as the engine produced it, not trimmed
};

struct EngineTranscript {
  std::string text;
  // Timed pieces in time order; which engines fill it, and with what, is each engine's own.
  std::optional<std::vector<EngineSegment>> segments;
};

class [[nodiscard]] EngineError {
 public:
  enum class Kind { ModelNotFound, Inference, Audio, Config, Io, Other };

  static EngineError model_not_found(const std::filesystem::path& path);
  static EngineError inference(std::string text);
  static EngineError audio(std::string text);
  static EngineError config(std::string text);
  // An operating-system file error; shown as its own text.
  static EngineError io(Error error);
  // Any other error; shown as its own text.
  static EngineError other(Error error);
  // A tensor that cannot take a shape: an inference error "ShapeError/<kind>: <description>".
  static EngineError shape(std::string_view kind, std::string_view description);

  Kind kind() const { return kind_; }
  // The text callers show: "model not found: …", "inference error: …", "audio error: …",
  // "config error: …", or the wrapped error's own text.
  std::string message() const;
  // The text without the kind's word ("inference error: "): the runtime's own message for a
  // failed run, for callers that word the failing step themselves.
  const std::string& detail() const { return detail_; }
  // The wrapped error of Io and Other (its code included); for the rest, the message.
  Error to_error() const;

  bool operator==(const EngineError& o) const { return kind_ == o.kind_ && detail_ == o.detail_; }

 private:
  EngineError(Kind kind, std::string detail, std::error_code code = {})
      : kind_(kind), detail_(std::move(detail)), code_(code) {}

  Kind kind_;
  std::string detail_;
  std::error_code code_;
};

template <class T>
using EngineResult = std::expected<T, EngineError>;

}  // namespace vellumio::engines
