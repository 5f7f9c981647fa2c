// The step traces of the agent's answers in chat, for the connector usage report: tool calls
// made in chat count beside those made by routine runs, filed under one pseudo-routine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "routines/trace.h"
#include "vault/chat/agent_chats.h"
#include "vault/chat/chat.h"

namespace vellumio::routines {

inline constexpr std::string_view kChatTraceSource = "__chat__";

struct StepTraceItem {
  std::string source_id;  // always kChatTraceSource
  std::vector<RunStep> steps;

  bool operator==(const StepTraceItem&) const = default;
};

// Produces the traces lazily, one conversation loaded at a time: for each conversation in the
// given order (one that fails to load is passed over), each message in file order that has a
// "steps" extra and is not before the cutoff (Unix seconds; a created_at that is not RFC 3339
// never excludes), the item ("__chat__", RunStep::deserialize_list of the steps text).
class ConnectorCallTraces {
 public:
  ConnectorCallTraces(std::vector<vault::AgentConversationSummary> summaries,
                      std::optional<int64_t> cutoff);

  // The next item; nothing once every conversation has been read.
  std::optional<StepTraceItem> next();

 private:
  bool before_cutoff(const vault::ChatMessage& message) const;

  std::vector<vault::AgentConversationSummary> summaries_;
  std::optional<int64_t> cutoff_;
  size_t next_conversation_ = 0;
  std::vector<vault::ChatMessage> messages_;  // of the conversation being read
  size_t next_message_ = 0;
};

ConnectorCallTraces count_connector_calls(std::vector<vault::AgentConversationSummary> summaries,
                                          std::optional<int64_t> cutoff);

}  // namespace vellumio::routines
