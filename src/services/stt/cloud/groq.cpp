/*
 * Binds the shared OpenAI-style upload to kGroqFlavor; the timeouts are that function's defaults.
 */
#include "stt/cloud/groq.h"

namespace vellumio::stt {

Result<SttTranscript> post_to_groq(const settings::AppSettings& settings,
                                   const TranscriptionRequest& request, std::string_view model,
                                   std::string_view api_key) {
  return post_openai_style(kGroqFlavor, settings, request, model, api_key);
}

}  // namespace vellumio::stt
