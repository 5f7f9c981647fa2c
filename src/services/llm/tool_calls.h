// The typed pieces of an agent reply: tool calls (repaired where possible, dropped with a
// warning where not, so that one bad entry never fails a turn), reasoning, and token usage in
// the shapes the providers send.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::llm {

struct ToolCallFunction {
  std::string name;
  std::string arguments;  // JSON text, not parsed here

  bool operator==(const ToolCallFunction&) const = default;
};

struct ToolCall {
  std::string id;
  std::string type = "function";
  ToolCallFunction function;

  bool operator==(const ToolCall&) const = default;
};

struct TokenUsage {
  uint32_t input = 0;
  uint32_t output = 0;
  uint32_t cached = 0;  // never above `input`

  bool operator==(const TokenUsage&) const = default;
};

struct AgentReplyMessage {
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
};

AgentReplyMessage parse_agent_reply_message(const nlohmann::json& message);

// One ToolCall per readable element, in order; a blank id becomes "call_<position>".
std::vector<ToolCall> parse_tool_calls(const nlohmann::json& tool_calls);

// The counts of a reply body in the proxy's `token_usage` shape or the OpenAI/Anthropic `usage`
// shapes; nothing when neither carries an input or output count.
std::optional<TokenUsage> parse_token_usage(const nlohmann::json& body);

// "[llm] <label> reported no token usage; response keys [...], usage keys [...]".
void warn_missing_usage(std::string_view label, const nlohmann::json& body);

}  // namespace vellumio::llm
