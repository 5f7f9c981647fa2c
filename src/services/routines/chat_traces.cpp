/*
 * Turns stored chat conversations into step traces, handed out one message at a time. next() works
 * through the messages already loaded and, once they run out, loads the following conversation.
 * Two cursors hold the place between calls, so an instance gives its traces once.
 */
#include "routines/chat_traces.h"

#include <chrono>

#include "util/time.h"

namespace vellumio::routines {

ConnectorCallTraces::ConnectorCallTraces(std::vector<vault::AgentConversationSummary> summaries,
                                         std::optional<int64_t> cutoff)
    : summaries_(std::move(summaries)), cutoff_(cutoff) {}

bool ConnectorCallTraces::before_cutoff(const vault::ChatMessage& message) const {
  if (!cutoff_) return false;
  auto at = time::parse_rfc3339(message.created_at);
  if (!at) return false;
  // Rounds toward the past: 10.9 s becomes second 10, which is before a cutoff of 11 but not
  // before one of 10.
  int64_t secs = std::chrono::floor<std::chrono::seconds>(at->time_since_epoch()).count();
  return secs < *cutoff_;
}

std::optional<StepTraceItem> ConnectorCallTraces::next() {
  while (true) {
    while (next_message_ < messages_.size()) {
      const auto& message = messages_[next_message_++];
      if (before_cutoff(message)) continue;
      for (const auto& [key, value] : message.extra) {
        if (key != "steps") continue;
        return StepTraceItem{std::string(kChatTraceSource), RunStep::deserialize_list(value)};
      }
    }
    // Cleared before the load, so a conversation that fails leaves an empty list and the loop
    // moves on.
    messages_.clear();
    next_message_ = 0;
    if (next_conversation_ >= summaries_.size()) return std::nullopt;
    auto loaded = vault::load_conversation(summaries_[next_conversation_++].id);
    if (loaded) messages_ = std::move(*loaded);
  }
}

ConnectorCallTraces count_connector_calls(std::vector<vault::AgentConversationSummary> summaries,
                                          std::optional<int64_t> cutoff) {
  return ConnectorCallTraces(std::move(summaries), cutoff);
}

}  // namespace vellumio::routines
