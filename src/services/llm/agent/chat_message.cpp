#include "llm/agent/chat_message.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util/log.h"
#include "vault/chat/chat.h"

namespace vellumio::llm::agent {
namespace {

const log::Target kLog{"vellumio_app_lib::llm::agent::chat_message"};

std::string text_json(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

AgentChatMessage AgentChatMessage::from_stored(const vault::ChatMessage& message) {
  AgentChatMessage out{.id = message.id,
                       .role = message.role,
                       .content = message.content,
                       .model = message.model,
                       .created_at = message.created_at,
                       .steps = std::nullopt};
  for (const auto& [key, value] : message.extra) {
    if (key != "steps") continue;
    if (value == "null") break;
    auto steps = AgentStep::parse_list(value);
    if (steps) {
      out.steps = std::move(*steps);
    } else {
      log::debug(kLog, "[agent-chats] dropped the steps of message {}: {}", message.id,
                 steps.error());
    }
    break;
  }
  return out;
}

std::string AgentChatMessage::serialize() const {
  std::string out = "{\"id\":" + text_json(id) + ",\"role\":" + text_json(role) +
                    ",\"content\":" + text_json(content) +
                    ",\"model\":" + (model ? text_json(*model) : std::string("null")) +
                    ",\"created_at\":" + text_json(created_at) + ",\"steps\":";
  if (!steps) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < steps->size(); ++i) {
      if (i) out += ',';
      out += (*steps)[i].serialize();
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace vellumio::llm::agent
