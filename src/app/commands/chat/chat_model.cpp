/*
 * Decides how far the knowledge chat can lean on the configured model, and registers the chat
 * commands. knowledge_capability takes the provider and model from the settings, probes the local
 * server only when the provider is Ollama, and passes the result to classify_knowledge_model. That
 * function works from its arguments alone, matching provider ids and parts of the model name, so a
 * new model family or provider is a change to the tables here.
 */
#include "commands/chat/chat_model.h"

#include <algorithm>
#include <array>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>
#include <span>

#include "app/command.h"
#include "app_handle/app.h"
#include "commands/chat/capture_chat.h"
#include "commands/chat/knowledge_chat.h"
#include "commands/chat/recording_chat.h"
#include "commands/chat/session_chat.h"
#include "processing/chat_llm.h"
#include "processing/processing.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "settings/types.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"

namespace vellumio::commands::chat {

namespace {

bool contains_any(std::string_view text, std::span<const std::string_view> needles) {
  return std::ranges::any_of(needles,
                             [&](std::string_view n) { return text.find(n) != text.npos; });
}

// Models that think aloud at length before answering make unreliable tool callers.
bool is_reasoning_model(std::string_view lowered) {
  // Found anywhere in the name, so "deepseek-r1:14b" matches as well. Only the cloud providers are
  // tested against this list; local names go through size_and_family.
  static constexpr std::array<std::string_view, 2> kMarkers = {"deepseek-r1", "qwq"};
  return contains_any(lowered, kMarkers);
}

// Small local models cannot drive tools; the known families from about 7B parameters can.
KnowledgeMode size_and_family(std::string_view lowered) {
  // The size test comes before the family test and overrules it: "qwen2.5:1.5b" belongs to a
  // capable family, yet ":1.5b" makes it light. The leading ":" or "-" is part of each marker so
  // that larger sizes stay out: ":1b" is not found in ":11b", nor "-2b" in "-32b".
  static constexpr std::array<std::string_view, 7> kSmall = {":1b",   ":0.5b", ":1.5b", ":2b",
                                                             "-0.5b", "-1.5b", "-2b"};
  // "-1b" only counts at the end: "llama-3.2-1b-instruct" is not taken for a 1B size.
  if (contains_any(lowered, kSmall) || lowered.ends_with("-1b")) return KnowledgeMode::kLight;
  // Entries are lower case because the name arrives lowered. The colon in "llama3:" ties the match
  // to the bare family name: "llama3:8b" is full, while "llama3-gradient:8b" matches nothing here
  // and falls back to light.
  static constexpr std::array<std::string_view, 25> kCapableFamilies = {
      "qwen3.5",  "qwen-3.5",  "qwen3.6",  "qwen-3.6",  "qwen3",   "qwen-3",   "qwen2.5",
      "qwen-2.5", "qwen2",     "qwen-2",   "llama4",    "llama-4", "llama3.3", "llama-3.3",
      "llama3.2", "llama-3.2", "llama3.1", "llama-3.1", "llama3:", "llama-3:", "mistral",
      "nemo",     "ministral", "granite4", "granite-4"};
  return contains_any(lowered, kCapableFamilies) ? KnowledgeMode::kFull : KnowledgeMode::kLight;
}

bool is_frontier_cloud(std::string_view provider_id) {
  static constexpr std::array<std::string_view, 5> kIds = {"openai", "google", "anthropic",
                                                           "openrouter", "vellumio_cloud"};
  return std::ranges::find(kIds, provider_id) != kIds.end();
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(KnowledgeCapability);

bool local_chat_model_ready(const settings::AppSettings& settings, std::string_view model) {
  const std::string root = processing::ollama_root_url(
      settings.ollama_base_url, processing::find_ollama_provider(settings.post_process_providers));
  const processing::LocalModelReadiness readiness =
      processing::ensure_local_model_ready(root, model);
  // Both halves are needed: a running server that lacks the model would otherwise pass as ready,
  // and the chat would be offered with a model that cannot answer.
  return readiness.state == processing::LocalModelReadiness::State::kRunning &&
         readiness.model_available;
}

KnowledgeMode classify_knowledge_model(std::string_view provider_id, std::string_view model,
                                       bool local_server_ready) {
  // Comes first so that a blank model is never classed by its provider. With "ollama" and no model
  // the answer is not configured even if the server has its own default model at hand.
  if (provider_id.empty() || model.empty()) return KnowledgeMode::kNotConfigured;
  const std::string lowered = text::to_lower_full(model);
  if (is_frontier_cloud(provider_id))
    return is_reasoning_model(lowered) ? KnowledgeMode::kLight : KnowledgeMode::kFull;
  // Readiness outranks the name: "qwen3:8b" is full while the server has it, and not configured
  // once the server stops.
  if (provider_id == processing::kOllamaProviderId)
    return local_server_ready ? size_and_family(lowered) : KnowledgeMode::kNotConfigured;
  // No server is asked for these two, so the class speaks for the model's name and not for whether
  // it can be reached.
  if (provider_id == "lmstudio" || provider_id == "custom") return size_and_family(lowered);
  return KnowledgeMode::kLight;
}

KnowledgeCapability knowledge_capability(const settings::AppSettings& settings) {
  KnowledgeCapability out;
  out.provider_id = std::string(processing::processing_provider_id(settings));
  out.model = processing::chat_model_for_provider(settings, out.provider_id).value_or("");
  // Asked even without a model: the server then reports on its own default model.
  const bool ready = out.provider_id == processing::kOllamaProviderId &&
                     local_chat_model_ready(settings, out.model);
  out.mode = classify_knowledge_model(out.provider_id, out.model, ready);
  return out;
}

void register_chat_commands(app::CommandRegistry& registry) {
  registry.add(
      app::async_command("get_knowledge_capability", {}, []() -> Result<KnowledgeCapability> {
        // Settings are read on each call, so a changed provider or model shows in the next answer.
        return knowledge_capability(settings::get_settings());
      }));
  register_recording_chat_commands(registry);
  register_capture_chat_commands(registry);
  register_knowledge_chat_commands(registry);
  register_session_chat_commands(registry);
}

}  // namespace vellumio::commands::chat
