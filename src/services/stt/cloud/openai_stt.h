// Batch transcription through an OpenAI-style "/audio/transcriptions" endpoint: the audio goes
// as a multipart form, the JSON reply becomes timed segments. OpenAI and Groq are one design;
// a flavour holds what differs. When the service refuses the glossary prompt (a 4xx answer) the
// form is sent once more without it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/providers.h"
#include "stt/cloud/cloud_common.h"
#include "stt/provider.h"
#include "util/http/http.h"

namespace vellumio::stt {

// What differs between the OpenAI-style services.
struct OpenAiStyleFlavor {
  std::string_view provider_id;
  std::string_view default_model;
  std::string_view default_base_url;
  std::string_view service;  // in the status error: "<service> transcription failed …"
  std::string_view no_key_message;
  // "json" instead of "verbose_json" for models whose name starts with "gpt-".
  bool plain_json_for_gpt_models = false;
  // The "timestamp_granularities[]" part whenever the format is "verbose_json".
  bool segment_granularity = false;
  // The channel of segments made from the reply's segments.
  std::optional<uint32_t> segment_channel;
};

inline constexpr std::string_view kOpenAiSttProviderId = "openai_stt";
inline constexpr OpenAiStyleFlavor kOpenAiFlavor{
    .provider_id = kOpenAiSttProviderId,
    .default_model = "whisper-1",
    .default_base_url = settings::kOpenAiBaseUrl,
    .service = "OpenAI",
    .no_key_message = "OpenAI API key is not configured for meeting transcription",
    .plain_json_for_gpt_models = true,
    .segment_granularity = true,
    .segment_channel = 1,
};

inline constexpr std::string_view kTranscriptionsPath = "/audio/transcriptions";
inline constexpr std::string_view kUploadContentType = "audio/wav";
inline constexpr std::string_view kFallbackUploadName = "audio.wav";

// The reply: every key optional (null counts as absent); a segment or word needs all three of
// its keys.
struct OpenAiSegment {
  std::string text;
  double start = 0;
  double end = 0;
};
struct OpenAiWord {
  std::string word;
  double start = 0;
  double end = 0;
};
struct OpenAiTranscriptionResponse {
  std::optional<std::string> text;
  std::optional<std::vector<OpenAiSegment>> segments;
  std::optional<std::vector<OpenAiWord>> words;
};

// The last component of the path as UTF-8 (invalid bytes replaced); "audio.wav" when there is
// none.
std::string upload_file_name(const std::filesystem::path& audio_path);

// The form parts in their fixed order: file, model, response_format, the granularity part
// (flavour permitting), language when given, prompt when bias terms are given.
std::vector<http::FormPart> build_transcription_form(
    const OpenAiStyleFlavor& flavor, std::string audio, std::string file_name,
    std::string_view model, const std::optional<std::vector<std::string>>& bias_terms,
    const std::optional<std::string>& language);

// Strict JSON into the reply; the reader's message on failure.
Result<OpenAiTranscriptionResponse> parse_transcription_response(std::string_view body);

// Non-blank segments, else one segment of all words, else one of the trimmed text, else none.
std::vector<SttSegment> transcription_reply_segments(const OpenAiTranscriptionResponse& reply,
                                                     std::optional<uint32_t> segment_channel);

// The upload of one OpenAI-style service with the resolved model and key.
Result<SttTranscript> post_openai_style(const OpenAiStyleFlavor& flavor,
                                        const settings::AppSettings& settings,
                                        const TranscriptionRequest& request, std::string_view model,
                                        std::string_view api_key,
                                        const http::Timeouts& timeouts = cloud_timeouts());

// The shared provider object; OpenAiSttProvider and GroqProvider fix its flavour.
class OpenAiStyleProvider : public SttProvider {
 public:
  OpenAiStyleProvider(const OpenAiStyleFlavor& flavor, CloudServices services, bool for_dictation);

  std::string id() const override;
  bool is_available(const TranscriptionRequest& request) const override;
  std::optional<std::string> unavailable_reason(const TranscriptionRequest& request) const override;
  Result<SttTranscript> transcribe(const TranscriptionRequest& request) const override;

 private:
  const OpenAiStyleFlavor& flavor_;
  CloudServices services_;
  bool for_dictation_;
};

class OpenAiSttProvider : public OpenAiStyleProvider {
 public:
  explicit OpenAiSttProvider(CloudServices services, bool for_dictation = false)
      : OpenAiStyleProvider(kOpenAiFlavor, std::move(services), for_dictation) {}
};

Result<SttTranscript> post_to_openai(const settings::AppSettings& settings,
                                     const TranscriptionRequest& request, std::string_view model,
                                     std::string_view api_key);

}  // namespace vellumio::stt
