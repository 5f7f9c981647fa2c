// One non-streaming chat completion over a whole conversation, for the chat commands: the
// system prompt, the stored history and the new question go out as one ordered message list,
// and the reply's text comes back exactly as the provider wrote it.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::settings {
struct PostProcessProvider;
}

namespace vellumio::llm::llm_client {

struct ChatTurn {
  std::string role;  // "system", "user" or "assistant"; sent as given
  std::string content;
};

// Posts {model, messages[, service:"llm" for the product's proxy]} to the provider's chat
// address. When the provider flavour asks for it, a message whose role is exactly "system" goes
// out as one text part marked ephemeral for prompt caching. Answers the proxy's string `result`
// or the first choice's content, none when the reply carries no text. Errors as chat_completion:
// "HTTP request failed: …", "API request failed with status <code> <phrase>: <body>",
// "Failed to parse proxy response: …", "Failed to parse API response: …", or the client and
// header errors. Blocks; no retry, no time-out of its own, no scrubbing.
Result<std::optional<std::string>> chat_multi_turn(const settings::PostProcessProvider& provider,
                                                   std::string_view api_key, std::string_view model,
                                                   const std::vector<ChatTurn>& messages,
                                                   std::stop_token stop = {});

}  // namespace vellumio::llm::llm_client
