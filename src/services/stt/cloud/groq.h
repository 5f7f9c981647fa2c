// Batch transcription through Groq's OpenAI-compatible endpoint: the OpenAI-style upload with
// Groq's address, models and texts, always "verbose_json", no granularity part, and segments
// without a channel.
#pragma once

#include "stt/cloud/openai_stt.h"

namespace vellumio::stt {

inline constexpr std::string_view kGroqProviderId = "groq";
inline constexpr OpenAiStyleFlavor kGroqFlavor{
    .provider_id = kGroqProviderId,
    .default_model = "whisper-large-v3-turbo",
    .default_base_url = settings::kGroqBaseUrl,
    .service = "Groq",
    .no_key_message = "Groq API key is not configured for meeting transcription",
    .plain_json_for_gpt_models = false,
    .segment_granularity = false,
    .segment_channel = std::nullopt,
};

using GroqSegment = OpenAiSegment;
using GroqWord = OpenAiWord;
using GroqTranscriptionResponse = OpenAiTranscriptionResponse;

class GroqProvider : public OpenAiStyleProvider {
 public:
  explicit GroqProvider(CloudServices services, bool for_dictation = false)
      : OpenAiStyleProvider(kGroqFlavor, std::move(services), for_dictation) {}
};

Result<SttTranscript> post_to_groq(const settings::AppSettings& settings,
                                   const TranscriptionRequest& request, std::string_view model,
                                   std::string_view api_key);

}  // namespace vellumio::stt
