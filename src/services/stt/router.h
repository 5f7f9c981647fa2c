// Picks the speech-to-text provider for a finished recording and runs it: the local engine,
// one cloud service, or the local engine after a failed cloud attempt, by the request's
// policy and preferred provider (when that fallback fails too, the error names the cloud's
// failure first and the fallback's after it). Every transcript it returns records the choice under
// "routing" in its metadata.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stt/provider.h"

namespace vellumio::stt {

// The failure of a session that only a local model could transcribe, with the user's next step.
// Where the user gives a cloud transcription provider its key.
inline constexpr std::string_view kWhereKeysAreSet = "set it in Settings → Models → Speech-to-Text";
inline constexpr std::string_view kNoLocalTranscription =
    "No transcription model is downloaded: download a transcription model or choose a cloud "
    "provider, then transcribe the meeting again";

// Built once at start-up and shared read-only; route() may run on several threads at once
// and blocks the calling thread for the whole transcription.
class SttRouter {
 public:
  using CloudRegistry = std::vector<std::pair<std::string, SttProviderPtr>>;

  // `cloud` in registration order; keys are compared as exact byte strings.
  SttRouter(SttProviderPtr local, CloudRegistry cloud);

  Result<SttTranscript> route(const TranscriptionRequest& request) const;
  // The cloud entry named by the request's preferred provider, when it is available now.
  SttProviderPtr find_provider(const TranscriptionRequest& request) const;
  // Runs one provider (a cloud one through the upload preparation) and adds the routing
  // object; an error comes back unchanged.
  Result<SttTranscript> transcribe_with(const TranscriptionRequest& request,
                                        const SttProviderPtr& provider) const;
  // Whether route() would first try a cloud provider for `request` (one whose audio goes
  // through the upload preparation), by the same policy and availability; a caller may then
  // start that preparation early. It says nothing of a fallback after a failed attempt.
  bool uploads(const TranscriptionRequest& request) const;

  const SttProviderPtr& local() const { return local_; }
  const CloudRegistry& cloud() const { return cloud_; }

 private:
  SttProviderPtr cloud_entry(std::string_view key) const;
  Result<SttTranscript> transcribe_local(const TranscriptionRequest& request) const;
  Result<SttTranscript> fall_back_to_local(const TranscriptionRequest& request,
                                           const Error& first) const;

  SttProviderPtr local_;
  CloudRegistry cloud_;
};

// One provider object per cloud registry key, each built for meeting use.
struct SessionCloudProviders {
  SttProviderPtr deepgram;
  SttProviderPtr deepgram_live;  // a second Deepgram batch provider
  SttProviderPtr openai_stt;
  SttProviderPtr groq;
  SttProviderPtr vellumio_cloud;
};

// The router start-up registers: the local batch provider and the five cloud entries in the
// order of kCloudRegistryKeys.
std::shared_ptr<const SttRouter> make_session_router(SttProviderPtr local,
                                                     SessionCloudProviders cloud);

}  // namespace vellumio::stt
