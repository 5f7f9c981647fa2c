// How much a service may send and how long it may take: the one place where the program's
// bounds on outside services are stated. Real answers stay far below each size; a service that
// sends more, or dribbles, fails the request with a clear error instead of taking the
// program's memory, a session or a thread for good.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vellumio::http {

inline constexpr size_t kMiB = size_t{1} << 20;

// Answer sizes by kind (a collected 2xx body; streamed bodies go to their receiver).
// A speech service's transcript of hours of audio with word timings is a few MiB.
inline constexpr size_t kSpeechAnswerLimit = 32 * kMiB;
// A language model's completion, a model list, a tool call's answer.
inline constexpr size_t kLanguageModelAnswerLimit = 8 * kMiB;
// Every other service answer that is read whole (account, calendar, connectors, storage).
inline constexpr size_t kDefaultAnswerLimit = 16 * kMiB;
// An error answer is read only for its message: the rest of a long error page is dropped.
inline constexpr size_t kErrorAnswerLimit = 64 * 1024;
// Service text quoted in an error, an event or a log line (text::excerpt).
inline constexpr size_t kQuotedServiceTextBytes = 1024;

// Once an answer's body has begun, fewer than `bytes` in any `window` fail the request: a
// service that sends one byte a second never trips an inactivity limit.
struct LowSpeed {
  size_t bytes = 0;
  std::chrono::milliseconds window{0};
};
inline constexpr LowSpeed kServiceLowSpeed{1024, std::chrono::seconds(30)};

// The whole of one speech upload: a base for connecting, sending and the service's queue, and
// as much again as the audio lasts (services transcribe far faster than real time).
inline constexpr std::chrono::seconds kSpeechRequestBase{120};
inline std::chrono::milliseconds speech_request_limit(std::chrono::milliseconds audio_length) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(kSpeechRequestBase) + audio_length;
}
// The whole of one language-model request that is not streamed: a base, and more for a longer
// prompt (a local model on a slow machine reads a long transcript for minutes).
inline constexpr std::chrono::seconds kLanguageModelRequestBase{300};
inline std::chrono::milliseconds language_model_request_limit(size_t request_bytes) {
  constexpr std::chrono::milliseconds kPerByte{10};
  return std::chrono::duration_cast<std::chrono::milliseconds>(kLanguageModelRequestBase) +
         kPerByte * static_cast<int64_t>(request_bytes);
}

}  // namespace vellumio::http
