/*
 * Converts a stored chat message into the front-end's form, parsing the raw JSON text of its
 * "steps" extra on the way, so that a damaged trace costs only the steps and not the message.
 */
#include "llm/agent/chat_message.h"

#include <fmt/format.h>

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/log.h"
#include "util/wire_json.h"
#include "vault/chat/chat.h"

namespace vellumio::llm::agent {
namespace {

const log::Target kLog{"vellumio_app_lib::llm::agent::chat_message"};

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
    // A stored null means no steps and is not worth a log line. Here, as after parsing, the loop
    // stops at the first "steps" entry, so a later duplicate is ignored.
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

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentChatMessage);

std::string AgentChatMessage::serialize() const { return wire::dump(*this); }

}  // namespace vellumio::llm::agent
