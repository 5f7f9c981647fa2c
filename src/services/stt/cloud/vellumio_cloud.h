// Batch transcription through the product's own cloud: the audio goes Base64-encoded inside a
// JSON request to the cloud's AI proxy, authenticated with the signed-in user's access token;
// the reply (text with optional word or segment timings) becomes timed segments. One request
// per call, never retried.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stt/cloud/cloud_common.h"
#include "stt/provider.h"

namespace vellumio::stt {

inline constexpr std::string_view kVellumioCloudProviderId = "vellumio_cloud";
inline constexpr std::string_view kVellumioCloudDefaultModel = "x-ai/grok-stt-1.0";
inline constexpr std::string_view kVellumioCloudService = "transcription";
inline constexpr std::string_view kVellumioCloudAudioFormat = "wav";
inline constexpr std::string_view kDeviceIdHeader = "x-vellumio-device-id";
inline constexpr std::string_view kNotSignedInMessage =
    "Not signed in. Sign in to use Vellumio Cloud transcription.";
inline constexpr std::string_view kSessionExpiredMessage =
    "Your Vellumio session expired and could not be renewed. Open the Vellumio window to sign "
    "back in, then try again.";

// The reply, every key optional (null counts as absent), unknown keys ignored.
struct ProxyWord {
  std::optional<std::string> word;
  std::optional<double> start;
  std::optional<double> end;
};
struct ProxySegment {
  std::optional<std::string> text;
  std::optional<double> start;
  std::optional<double> end;
};
struct ProxyTranscriptionResponse {
  std::optional<std::string> result;
  std::optional<std::string> text;
  std::optional<std::vector<ProxySegment>> segments;
  std::optional<std::vector<ProxyWord>> words;
};

// Strict JSON into the reply; the reader's message on failure.
Result<ProxyTranscriptionResponse> parse_proxy_response(std::string_view body);

// Words into segments: a new segment after a gap of 800 ms, once a segment would span
// 15,000 ms, or after a word ending in ".", "!" or "?" once 1,500 ms have passed since the
// segment's start. Blank words are skipped.
std::vector<SttSegment> group_words_into_segments(const std::vector<ProxyWord>& words);

// The segments of a reply: grouped words, else the non-blank segments, else one segment of the
// reply text (`result` over `text`) from 0 to `duration_seconds`, else none.
std::vector<SttSegment> proxy_reply_segments(const ProxyTranscriptionResponse& reply,
                                             std::optional<double> duration_seconds);

class VellumioCloudProvider : public SttProvider {
 public:
  explicit VellumioCloudProvider(CloudServices services, bool for_dictation = false);

  std::string id() const override;
  // Signed in: an account service is registered and gives a non-empty access token.
  bool is_available(const TranscriptionRequest& request) const override;
  Result<SttTranscript> transcribe(const TranscriptionRequest& request) const override;

  // The upload with the resolved model and the token read at the start of the call.
  Result<SttTranscript> post_to_vellumio_cloud(const TranscriptionRequest& request,
                                               std::string_view model,
                                               std::string_view access_token) const;

 private:
  std::optional<std::string> access_token() const;

  CloudServices services_;
  bool for_dictation_;
};

}  // namespace vellumio::stt
