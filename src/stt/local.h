// The local engine as a batch speech-to-text provider ("local_batch"): the router's local
// provider. It holds the transcription manager that owns the engine. Choosing and loading the
// meeting model, reading the file and running the engine come with the local engines and the
// model catalogue, in this class; until then the catalogue has no model, so the provider is
// never available and a direct call answers the catalogue's own refusal.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "stt/provider.h"

namespace vellumio::managers {
class TranscriptionManager;
}

namespace vellumio::stt {

inline constexpr std::string_view kNoMeetingModelError =
    "No meeting-capable transcription model is downloaded. Download Whisper (or Canary/SenseVoice) "
    "and select it for meetings.";

class LocalBatchProvider final : public SttProvider {
 public:
  explicit LocalBatchProvider(std::shared_ptr<managers::TranscriptionManager> manager)
      : manager_(std::move(manager)) {}

  std::string id() const override { return std::string(kLocalProviderId); }
  // True exactly when a meeting model can be chosen; none can while the catalogue is empty.
  bool is_available(const TranscriptionRequest&) const override { return false; }
  Result<SttTranscript> transcribe(const TranscriptionRequest&) const override {
    return fail(Error(std::string(kNoMeetingModelError)));
  }

  const std::shared_ptr<managers::TranscriptionManager>& manager() const { return manager_; }

 private:
  std::shared_ptr<managers::TranscriptionManager> manager_;
};

}  // namespace vellumio::stt
