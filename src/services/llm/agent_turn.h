// One tool-using exchange of the agent with its provider: the conversation and tool definitions
// out, the assistant's text, reasoning, tool calls and token usage back, with transient
// failures retried after an exponential, jittered back-off.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "llm/http_client.h"
#include "llm/tool_calls.h"
#include "settings/types.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio::llm {

struct AgentTurnArgs {
  settings::PostProcessProvider provider;
  std::string api_key;  // may be empty
  std::string model;
  std::vector<nlohmann::json> messages;   // chat-completions form; never changed
  std::vector<nlohmann::json> tools;      // sent unchanged
  std::optional<std::string> session_id;  // sent to the product's proxy only
  uint32_t max_retries = 0;
};

struct AgentTurnReply {
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> content;
  std::optional<std::string> reasoning;
  std::optional<TokenUsage> usage;
};

// Waits `delay`; false when the stop token was requested first.
using Sleeper = std::function<bool(std::chrono::milliseconds delay, std::stop_token stop)>;

struct AgentTurnEnv {
  const Clock* clock = &SystemClock::instance();  // its wall clock seeds the jitter
  Sleeper sleep;                                  // empty: a real, interruptible wait
};

// True for errors worth another attempt: status 408, 429, 500, 502, 503, 504, 529, and
// transport failures.
bool is_transient_agent_error(std::string_view error);

// The wait before retry `n` (from 1): min(2000·2^(n−1), 30000) ms plus a jitter of up to half
// of that, taken from the wall clock's sub-second nanoseconds.
std::chrono::milliseconds agent_retry_delay(uint32_t n, Clock::Wall now);

// "2.417s", "2s": a delay in seconds with its fraction.
std::string format_seconds(std::chrono::milliseconds delay);

// The messages with the cache markers a Claude model behind the proxy or OpenRouter honours.
std::vector<nlohmann::json> cache_marked_messages(const settings::PostProcessProvider& provider,
                                                  std::string_view model,
                                                  std::vector<nlohmann::json> messages);

// One turn; blocks through retries and back-off sleeps. A stop request cancels the request in
// flight or the sleep.
Result<AgentTurnReply> send_agent_turn(const AgentTurnArgs& args, std::stop_token stop = {},
                                       const AgentTurnEnv& env = {});

}  // namespace vellumio::llm
