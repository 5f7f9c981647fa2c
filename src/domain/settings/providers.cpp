/*
 * Builds the built-in provider tables and the id-keyed maps derived from them, so that keys and
 * models cover the same ids as the lists. The base address of the product cloud comes from an
 * environment variable, cleaned by decoding it as UTF-8 and cutting white space and slashes, and
 * feeds the own-cloud entry of both tables. Nothing is stored between calls.
 */
#include "settings/providers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>

namespace vellumio::settings {
namespace {

// Decodes UTF-8, or gives nullopt for text that is not valid UTF-8.
std::optional<std::vector<UChar32>> decode_utf8(std::string_view s) {
  std::vector<UChar32> out;
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT moves i past the character itself and sets c negative for an ill-formed sequence, so
    // the loop needs no increment.
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// The variable's text without surrounding Unicode white space and trailing slashes; empty when
// unset, not valid UTF-8, or nothing remains.
std::string clean_api_url(const char* raw) {
  if (!raw) return {};
  std::string_view text(raw);
  auto chars = decode_utf8(text);
  if (!chars) return {};
  // Offsets of the first and past-the-last non-space characters, in bytes.
  std::size_t begin = 0, end = text.size(), offset = 0;
  bool seen = false;
  for (UChar32 c : *chars) {
    // Valid UTF-8 uses the shortest form, so the encoded length of c equals the bytes it took in
    // the text. For "  abc// ", begin becomes 2 and end 7, leaving "abc//" and, once the slashes
    // go, "abc".
    std::size_t len = static_cast<std::size_t>(U8_LENGTH(c));
    if (!u_isUWhiteSpace(c)) {
      if (!seen) begin = offset;
      seen = true;
      end = offset + len;
    }
    offset += len;
  }
  if (!seen) return {};
  std::string_view trimmed = text.substr(begin, end - begin);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  return std::string(trimmed);
}

// The base has no trailing slash and the path starts with one, so the plain join gives exactly one
// between them.
std::string cloud_proxy_url() { return api_base_url() + std::string(kCloudProxyPath); }

template <class Provider>
StringMap ids_to(const std::vector<Provider>& list, std::string (*value)(std::string_view)) {
  StringMap out;
  for (const auto& p : list) out.emplace(p.id, value(p.id));
  return out;
}

std::string empty_text(std::string_view) { return {}; }

}  // namespace

std::string api_base_url() {
  // getenv needs a terminated string, which a string_view does not promise; the temporary lives
  // until the whole expression ends.
  std::string url = clean_api_url(std::getenv(std::string(kApiUrlEnvVar).c_str()));
  return url.empty() ? std::string(kDefaultApiBaseUrl) : url;
}

// Changing an address here reaches existing stored entries only for the one managed by the app;
// for the others it affects just newly added entries.
std::vector<PostProcessProvider> default_post_process_providers() {
  const std::string models(kModelsEndpoint);
  // Columns: id, label, base_url, allow_base_url_edit, models_endpoint,
  // supports_structured_output, requires_api_key, managed_by_vellumio, show_in_curated_models.
  return {
      {"vellumio_cloud", "Vellumio Cloud", cloud_proxy_url(), false, std::nullopt, true, true, true,
       true},
      {"openai", "OpenAI", std::string(kOpenAiBaseUrl), false, models, true, true, false, false},
      {"zai", "Z.AI", std::string(kZaiBaseUrl), false, models, true, true, false, false},
      {"openrouter", "OpenRouter", std::string(kOpenRouterBaseUrl), false, models, true, true,
       false, true},
      {"anthropic", "Anthropic", std::string(kAnthropicBaseUrl), false, models, false, true, false,
       false},
      {"groq", "Groq", std::string(kGroqBaseUrl), false, models, false, true, false, false},
      {"cerebras", "Cerebras", std::string(kCerebrasBaseUrl), false, models, true, true, false,
       false},
      {"ollama", "Ollama", std::string(kOllamaApiBaseUrl), true, models, false, false, false, true},
      {"lmstudio", "LM Studio", std::string(kLmStudioApiBaseUrl), true, models, false, false, false,
       true},
      {"custom", "Custom", std::string(kOllamaApiBaseUrl), true, models, false, false, false, true},
  };
}

// Columns: id, label, base_url, allow_base_url_edit. local_batch must stay in the list, since the
// migration falls back to that id.
std::vector<MeetingSttProvider> default_meeting_stt_providers() {
  return {
      {"local_batch", "Local", std::string(kLocalWhisperUrl), false},
      {"deepgram", "Deepgram", std::string(kDeepgramBaseUrl), false},
      {"openai_stt", "OpenAI Whisper", std::string(kOpenAiBaseUrl), true},
      {"deepgram_live", "Deepgram (Live)", std::string(kDeepgramBaseUrl), false},
      {"groq", "Groq", std::string(kGroqBaseUrl), false},
      {"vellumio_cloud", "Vellumio Cloud", cloud_proxy_url(), false},
  };
}

std::string default_meeting_stt_model(std::string_view provider_id) {
  if (provider_id == "groq") return "whisper-large-v3-turbo";
  if (provider_id == "openai_stt") return "whisper-1";
  if (provider_id == "deepgram") return "nova-3";
  // Empty means no default: for local_batch, deepgram_live and vellumio_cloud the migration leaves
  // an existing model entry as it is.
  return {};
}

StringMap default_post_process_api_keys() {
  return ids_to(default_post_process_providers(), empty_text);
}
StringMap default_post_process_models() {
  return ids_to(default_post_process_providers(), empty_text);
}
StringMap default_meeting_stt_api_keys() {
  return ids_to(default_meeting_stt_providers(), empty_text);
}
StringMap default_meeting_stt_models() {
  return ids_to(default_meeting_stt_providers(), default_meeting_stt_model);
}

}  // namespace vellumio::settings
