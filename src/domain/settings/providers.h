// The built-in provider lists and the product cloud's base address.
//
// The lists seed a new settings record and are the reference that load-time migrations hold
// stored records against, so they are rebuilt on every call, never cached: a change of
// VELLUMIO_API_URL reaches the own-cloud entries at the next build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings/types.h"

namespace vellumio::settings {

// Configuration values: the product cloud used when VELLUMIO_API_URL is not set, and the
// vendors' public API endpoints (scheme and path are part of each provider's contract).
inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.vellumio.com";
inline constexpr std::string_view kApiUrlEnvVar = "VELLUMIO_API_URL";
inline constexpr std::string_view kCloudProxyPath = "/api/cloud-ai-proxy";
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kZaiBaseUrl = "https://api.z.ai/api/paas/v4";
inline constexpr std::string_view kOpenRouterBaseUrl = "https://openrouter.ai/api/v1";
inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com/v1";
inline constexpr std::string_view kGroqBaseUrl = "https://api.groq.com/openai/v1";
inline constexpr std::string_view kCerebrasBaseUrl = "https://api.cerebras.ai/v1";
inline constexpr std::string_view kDeepgramBaseUrl = "https://api.deepgram.com/v1";
inline constexpr std::string_view kOllamaApiBaseUrl = "http://localhost:11434/v1";
inline constexpr std::string_view kLmStudioApiBaseUrl = "http://localhost:1234/v1";
// Marks the on-device engine in the speech-to-text list; not a network address.
inline constexpr std::string_view kLocalWhisperUrl = "local://whisper";
inline constexpr std::string_view kModelsEndpoint = "/models";

// The product cloud's base address: VELLUMIO_API_URL trimmed of white space and of every
// trailing "/", or kDefaultApiBaseUrl when the variable is unset, not UTF-8 or empty after
// trimming. Evaluated afresh on every call.
std::string api_base_url();

// The ten language-model providers, in their fixed order.
std::vector<PostProcessProvider> default_post_process_providers();
// The six speech-to-text providers, in their fixed order.
std::vector<MeetingSttProvider> default_meeting_stt_providers();
// The default model of a speech-to-text provider id (exact match); empty for any other id.
std::string default_meeting_stt_model(std::string_view provider_id);

// Provider id -> "" for every default provider of the list.
StringMap default_post_process_api_keys();
StringMap default_post_process_models();
StringMap default_meeting_stt_api_keys();
// Speech-to-text provider id -> default_meeting_stt_model(id).
StringMap default_meeting_stt_models();

}  // namespace vellumio::settings
