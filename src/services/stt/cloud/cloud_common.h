// What the cloud batch providers share: the services a call reads, the credential and model
// rules, the base address of a configured provider entry, reading the audio file, one upload
// attempt with our time-outs, the status error and the metadata of every cloud transcript.
//
// Every call reads the settings afresh (a change applies to the next call), blocks the calling
// thread on one HTTP request per attempt and keeps nothing between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/app_settings.h"
#include "stt/provider.h"
#include "util/error.h"
#include "util/http/http.h"
#include "util/http/limits.h"

namespace vellumio::auth {
class Account;
}

namespace vellumio::stt {

// The model stored for `provider_id` (exact match) in `dictation_stt_models` when `dictation`
// is set, else in `meeting_stt_models`; none when there is no entry or it is empty. The value
// is returned as stored, spaces included.
inline std::optional<std::string> stt_model_override(const settings::AppSettings& settings,
                                                     bool dictation, std::string_view provider_id) {
  const settings::StringMap& models =
      dictation ? settings.dictation_stt_models : settings.meeting_stt_models;
  auto it = models.find(std::string(provider_id));
  if (it == models.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// A stalled service must not hold a transcription slot for ever: connecting may take 30 s, and
// a transfer in which no byte moves either way for 600 s fails with the transport error. The
// whole attempt is bounded by the audio's length (http/limits.h, set per call when `total` is
// unset), and an answer that dribbles in fails at the low-speed limit.
inline constexpr std::chrono::milliseconds kCloudConnectTimeout{30'000};
inline constexpr std::chrono::milliseconds kCloudInactivityTimeout{600'000};

// The bounds of every cloud upload attempt.
inline http::Timeouts cloud_timeouts() {
  return {kCloudConnectTimeout, kCloudInactivityTimeout, std::nullopt, http::kServiceLowSpeed};
}

// 400 and 422: the statuses by which a service may refuse a parameter such as the bias prompt,
// so that one attempt without it is worth making. Every other refusal is final.
inline bool rejects_parameters(int status) { return status == 400 || status == 422; }

// Where the user changes a speech service's key, as the refusal of a key names it.
inline constexpr std::string_view kSpeechKeySettingsPlace = "Settings \u2192 Models";

// How long `audio` plays: from a WAV header's byte rate, else as compressed audio of
// 128 kbit/s (an over-estimate for most formats, so a longer limit).
std::chrono::milliseconds estimated_audio_length(std::string_view audio);

// The services a cloud provider reads on each call.
struct CloudServices {
  // The current settings (the settings store's get_settings).
  std::function<settings::AppSettings()> settings;
  // The account service registered with the shell; null (or an empty function) when none is,
  // which counts as signed out.
  std::function<std::shared_ptr<auth::Account>()> auth;
  // The bounds of each upload attempt (tests shorten them).
  http::Timeouts timeouts = cloud_timeouts();
};

// The call-scoped runtime of the original design cannot fail here (a call blocks on one libcurl
// request); its texts are kept for reference and never produced.
inline constexpr std::string_view kCloudRuntimeError =
    "Failed to create async runtime for Vellumio Cloud transcription";
inline constexpr std::string_view kDeepgramRuntimeError =
    "Failed to create async runtime for Deepgram transcription";
inline constexpr std::string_view kOpenAiRuntimeError =
    "Failed to create async runtime for OpenAI transcription";
inline constexpr std::string_view kGroqRuntimeError =
    "Failed to create async runtime for Groq transcription";

// The `meeting_stt_api_keys` entry of `provider_id` trimmed of Unicode white space; none when
// missing or blank.
std::optional<std::string> cloud_api_key(const settings::AppSettings& settings,
                                         std::string_view provider_id);

// The model of a call: the request's override when it names exactly `provider_id` with a
// model; else the non-empty configured model of the map `for_dictation` selects; else
// `default_model`. Never trimmed.
std::string resolve_cloud_model(const TranscriptionRequest& request,
                                const settings::AppSettings& settings, bool for_dictation,
                                std::string_view provider_id, std::string_view default_model);

// The `base_url` of the first `meeting_stt_providers` entry whose id is `provider_id`, trimmed
// of Unicode white space and stripped of every trailing "/"; none when no entry has the id or
// nothing is left (later entries are not searched).
std::optional<std::string> configured_base_url(const settings::AppSettings& settings,
                                               std::string_view provider_id);

// The whole audio file. Failure: "Failed to read meeting audio file '<path>'" over the system's
// error.
Result<std::string> read_meeting_audio(const std::filesystem::path& path);

// One attempt: `request` sent on a fresh handle with `timeouts`, keeping an error answer whose
// body was lost. The answer may be at most http::kSpeechAnswerLimit; without a total limit in
// `timeouts` the attempt may last http::speech_request_limit of `audio_length` (see
// estimated_audio_length). A transport failure comes back with the client's text and code,
// and what the person can do about it (http::with_transport_advice).
Result<http::Response> send_cloud_request(http::Request request,
                                          std::chrono::milliseconds audio_length,
                                          const http::Timeouts& timeouts = cloud_timeouts());

// The body of an error answer as messages quote it (http::quoted_error_body).
std::string answer_text(const http::Response& response);

// "<service> transcription failed with status <shown>: <body>", where <shown> is how the
// service's messages write the code `status`; a status that sending again later may cure
// says so after it (http::with_retry_advice).
Error cloud_status_error(std::string_view service, int status, std::string_view shown,
                         std::string_view body);

// {"model", "provider", "routing": {"preferred_provider"}} of every cloud transcript.
nlohmann::json cloud_metadata(std::string_view provider_id, std::string_view model,
                              const TranscriptionRequest& request);

// Seconds to signed milliseconds: × 1000, rounded half away from zero, saturated at the
// int64 bounds; NaN gives 0.
int64_t seconds_to_ms(double seconds);
// The same as unsigned milliseconds: negative values and NaN give 0, too large ones the largest.
uint64_t seconds_to_unsigned_ms(double seconds);

}  // namespace vellumio::stt
