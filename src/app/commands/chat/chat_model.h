// Which model a chat uses with a provider, and which way the knowledge chat can work with it:
// with tools and multi-step research ("full"), from vault data put into its prompt ("light"),
// or not at all ("not_configured").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/agent/loop.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::settings {
struct AppSettings;
}
namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::chat {

enum class KnowledgeMode { kFull, kLight, kNotConfigured };
VELLUMIO_WIRE_WORDS(KnowledgeMode, "full", "light", "not_configured")
VELLUMIO_WIRE_NOTES(
    KnowledgeMode,
    {"full",
     " Model can emit reliable `tool_calls` (cloud frontier models, or 7B+ local models from "
     "llama3.x / qwen2.5 / mistral families). Multi-step research queries should land well."},
    {"light",
     " Single-shot retrieval only. Targeted vault data is inlined into the prompt by intent class; "
     "the model doesn't drive tool selection. Most direct questions still answer; multi-hop "
     "queries degrade."},
    {"not_configured", " No provider/model is configured yet — the chat won't work."})

constexpr std::string_view to_word(KnowledgeMode mode) { return wire::word_of(mode); }

// What get_knowledge_capability answers: {"mode", "provider_id", "model"} in that order.
struct KnowledgeCapability {
  KnowledgeMode mode = KnowledgeMode::kNotConfigured;
  std::string provider_id;  // may be ""
  std::string model;        // "" when no model is configured
  bool operator==(const KnowledgeCapability&) const = default;
};
VELLUMIO_WIRE_RECORD(KnowledgeCapability, mode, provider_id, model)

// Whether the local Ollama server answers and knows `model` (its own default model when
// blank), at the address the settings give for it. Waits at most for the readiness check's two
// time-limited requests.
bool local_chat_model_ready(const settings::AppSettings& settings, std::string_view model);

// The class of a configured provider and model. `local_server_ready` only matters for
// "ollama". Provider ids compare exactly; the model is tested lower-cased (full Unicode case
// mapping) by plain substring and suffix tests.
KnowledgeMode classify_knowledge_model(std::string_view provider_id, std::string_view model,
                                       bool local_server_ready);

// The chat's provider and model from the settings and their class. For "ollama" it asks the
// local server (see local_chat_model_ready); otherwise it never waits. Never fails.
KnowledgeCapability knowledge_capability(const settings::AppSettings& settings);

// get_knowledge_capability and the recording, capture, knowledge and session chats.
void register_chat_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::chat
