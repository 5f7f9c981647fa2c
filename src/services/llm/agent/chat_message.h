// A stored agent conversation message as the front-end receives it: the line's own fields and,
// for an assistant turn, the agent's steps read back from the line's "steps" extra.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "llm/agent/step.h"
#include "util/wire_record.h"

namespace vellumio::vault {
struct ChatMessage;
}

namespace vellumio::llm::agent {

// A persisted chat message, with the reasoning trace for assistant turns.
struct AgentChatMessage {
  std::string id;
  std::string role;
  std::string content;
  std::optional<std::string> model;
  std::string created_at;
  // The steps of the turn; absent when the line has none or they do not read as a whole.
  std::optional<std::vector<AgentStep>> steps;

  // Takes id, role, content, model and created_at over and reads "steps": a list of steps
  // (object or positional elements) with the step reader's rules. Anything else, or any step
  // that fails, drops the whole list (logged at debug level); the message itself always comes
  // back. provider_id and other extras are not carried over.
  static AgentChatMessage from_stored(const vault::ChatMessage& message);

  // {"id","role","content","model","created_at","steps"} in this order, every key present:
  // model and steps null when absent, steps in the direct form.
  std::string serialize() const;

  bool operator==(const AgentChatMessage&) const = default;
};
VELLUMIO_WIRE_RECORD(AgentChatMessage, id, role, content, model, created_at, steps)

}  // namespace vellumio::llm::agent
