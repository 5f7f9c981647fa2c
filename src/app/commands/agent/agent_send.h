// The command through which the user talks to the in-app assistant: one message in, one stored
// answer with the steps that led to it out. The message and the answer go into an agent
// conversation (a new one when none is named); while the run lasts, its steps stream as
// "agent://step" and gated tool calls ask the user (see llm/agent/interactive.h), and the run
// can be cancelled under its run id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/agent/chat_message.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
}

namespace vellumio::commands::agent {

// {"conversation_id", "message"} in this order; the message is the stored answer in its
// front-end form.
struct AgentSendResult {
  std::string conversation_id;
  llm::agent::AgentChatMessage message;
};
VELLUMIO_WIRE_RECORD(AgentSendResult, conversation_id, message)

// Answers `message` in the conversation `conversation_id` (a new one when absent), with the run
// registered under `run_id` for cancellation. The user's line stays stored whatever happens
// after it; the answer is stored only when the run gives one, and for a run the person stopped
// only while its question is still the conversation's last line. Blocks for the whole run: call
// it on a pool task.
Result<AgentSendResult> agent_send(app::App& app, std::string_view message, std::string_view run_id,
                                   const std::optional<std::string>& conversation_id);

}  // namespace vellumio::commands::agent
