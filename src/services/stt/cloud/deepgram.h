// Batch transcription through Deepgram's pre-recorded "listen" endpoint: the audio file goes as
// the raw request body, Deepgram answers with utterances (speaker numbers when asked) or one
// text per channel. The caller's vocabulary travels as bias parameters; when Deepgram refuses
// them (a 4xx answer) the upload is made once more without them.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "settings/app_settings.h"
#include "settings/providers.h"
#include "stt/cloud/cloud_common.h"
#include "stt/provider.h"

namespace vellumio::stt {

inline constexpr std::string_view kDeepgramProviderId = "deepgram";
inline constexpr std::string_view kDeepgramDefaultModel = "nova-3";
inline constexpr std::string_view DEFAULT_DEEPGRAM_BASE_URL = settings::kDeepgramBaseUrl;
inline constexpr std::string_view kDeepgramAudioContentType = "audio/wav";
inline constexpr size_t kDeepgramPreviewChars = 400;
inline constexpr std::string_view kDeepgramNoKeyMessage =
    "Deepgram API key is not configured for meeting transcription";

// The reply as read: optional keys treat null as absent; other keys are ignored.
struct DeepgramWord {
  std::string word;
  double start = 0;
  double end = 0;
  std::optional<std::string> punctuated_word;
};
// One channel number or a list of them.
using DeepgramChannelRef = std::variant<uint32_t, std::vector<uint32_t>>;
struct DeepgramUtterance {
  std::string transcript;
  double start = 0;
  double end = 0;
  std::optional<double> confidence;
  std::optional<uint32_t> speaker;  // counted from 0
  std::optional<DeepgramChannelRef> channel;
  std::vector<DeepgramWord> words;
};
struct DeepgramAlternative {
  std::string transcript;
  std::optional<double> confidence;
};
struct DeepgramChannel {
  std::vector<DeepgramAlternative> alternatives;
};
struct DeepgramResults {
  std::optional<std::vector<DeepgramChannel>> channels;
  std::optional<std::vector<DeepgramUtterance>> utterances;
};
struct DeepgramResponse {
  std::shared_ptr<const nlohmann::json> metadata;  // null when absent
  std::optional<DeepgramResults> results;
};

// A non-2xx answer: its status and body text (empty when the body could not be read).
struct DeepgramRejection {
  int status = 0;
  std::string body;
};
using DeepgramOutcome = std::variant<DeepgramResponse, DeepgramRejection>;

// The "deepgram" entry of `meeting_stt_api_keys`, trimmed; none when missing or blank.
std::optional<std::string> deepgram_api_key(const settings::AppSettings& settings);

// ("keyterm", term) per term for models starting with "nova-3", else ("keywords", term); the
// terms unchanged and in order.
std::vector<std::pair<std::string, std::string>> deepgram_bias_params(
    const std::vector<std::string>& terms, std::string_view model);

// "<base>/listen?model=…&smart_format=true&punctuate=true&utterances=true[&diarize=true]
// &language=…|detect_language=true[&<bias pairs>]". The base is the configured "deepgram"
// entry's, or the default when there is none or it does not make a valid URL (warned).
std::string build_listen_url(const settings::AppSettings& settings, std::string_view model,
                             bool diarize, const std::optional<std::vector<std::string>>& bias,
                             const std::optional<std::string>& language);

// The body of a 2xx answer into the reply, or "Deepgram returned a response we could not parse
// (<reader's message>). Body started: <preview>".
Result<DeepgramResponse> parse_deepgram_response(std::string_view body);

// One upload: the parsed reply, a rejection, or a transport error.
Result<DeepgramOutcome> post_to_deepgram(const std::string& url, const std::string& audio,
                                         std::string_view api_key,
                                         const http::Timeouts& timeouts = cloud_timeouts());

// Segments of the utterances with text, in order.
std::vector<SttSegment> utterance_segments(const std::vector<DeepgramUtterance>& utterances);
// One segment per channel whose first alternative has text, channel numbered by position.
std::vector<SttSegment> channel_segments(const std::vector<DeepgramChannel>& channels);
// The transcript of a reply: utterance segments, else channel segments; its metadata with
// "response_metadata".
SttTranscript deepgram_transcript(const DeepgramResponse& reply, std::string_view model,
                                  const TranscriptionRequest& request);

class DeepgramProvider : public SttProvider {
 public:
  explicit DeepgramProvider(CloudServices services, bool for_dictation = false);

  std::string id() const override;
  bool is_available(const TranscriptionRequest& request) const override;
  std::optional<std::string> unavailable_reason(const TranscriptionRequest& request) const override;
  Result<SttTranscript> transcribe(const TranscriptionRequest& request) const override;

 private:
  CloudServices services_;
  bool for_dictation_;
};

}  // namespace vellumio::stt
