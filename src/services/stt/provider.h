// The one interface every batch transcription goes through, local or cloud: a provider takes
// a request naming one audio file and returns a transcript of timed segments.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/session.h"
#include "util/error.h"
#include "vault/markdown/transcript.h"

namespace vellumio::stt {

inline constexpr std::string_view kLocalProviderId = "local_batch";

// The per-meeting model chosen at recording start; a provider uses `model` only when
// `provider` is its own id and `model` is not empty.
struct SttOverride {
  std::string provider;
  std::string model;
};

// (done, total) in whole seconds of audio; called on the transcribing thread.
using ProgressFn = std::function<void(uint32_t done, uint32_t total)>;

// One audio file and everything a provider may need to transcribe it. Built by the caller and
// never changed by the router or a provider; the upload preparation works on copies.
struct TranscriptionRequest {
  std::filesystem::path audio_path;
  std::string session_id;
  db::SessionKind session_kind = db::SessionKind::kMeeting;
  db::CaptureMode capture_mode = db::CaptureMode::kSystemAudio;
  db::ProviderPolicy provider_policy = db::ProviderPolicy::kManual;
  std::optional<std::string> preferred_provider;
  std::optional<SttOverride> stt_override;
  std::optional<std::string> language;  // none: automatic detection
  std::optional<std::vector<std::string>> bias_terms;
  std::optional<double> duration_seconds;
  bool diarize = false;
  std::shared_ptr<const ProgressFn> progress;  // none when null
};

struct SttSegment {
  std::string text;
  int64_t start_ms = 0;  // from the start of the request's audio file
  int64_t end_ms = 0;
  std::optional<std::string> speaker;
  std::optional<double> confidence;
  std::optional<uint32_t> channel;  // 0 microphone, 1 system audio
  std::optional<std::vector<vault::markdown::WordTiming>> words;
  bool is_final = true;

  bool operator==(const SttSegment&) const = default;
};

struct SttTranscript {
  std::string provider;  // the id of the provider that produced it
  std::vector<SttSegment> segments;
  // Provider-specific facts; null when none. After the router, always an object holding the
  // routing object under "routing". Shared and never changed once set.
  std::shared_ptr<const nlohmann::json> provider_metadata;
};

// Implementations keep no mutable state and may be called from several threads at once.
class SttProvider {
 public:
  virtual ~SttProvider() = default;
  // A constant of the implementation.
  virtual std::string id() const = 0;
  // Whether the provider can serve this request now (credential present, model usable).
  // Cheap, never fails.
  virtual bool is_available(const TranscriptionRequest& request) const = 0;
  // Why the provider cannot serve the request, in words for the user, when it knows (a missing
  // API key); none otherwise.
  virtual std::optional<std::string> unavailable_reason(const TranscriptionRequest&) const {
    return std::nullopt;
  }
  // Blocks until the transcript is complete; errors carry a text.
  virtual Result<SttTranscript> transcribe(const TranscriptionRequest& request) const = 0;
};

using SttProviderPtr = std::shared_ptr<const SttProvider>;

// The cloud registry keys in the order start-up registers them. "deepgram_live" is served by
// a second Deepgram batch provider, so a session recorded with live Deepgram transcription
// gets its batch pass from Deepgram.
inline constexpr std::array<std::string_view, 5> kCloudRegistryKeys = {
    "deepgram", "deepgram_live", "openai_stt", "groq", "vellumio_cloud"};

}  // namespace vellumio::stt
