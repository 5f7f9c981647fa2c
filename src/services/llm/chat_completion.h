// One non-streaming chat request against an OpenAI-compatible provider or the product's own
// proxy, and the records of its body and answer.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/types.h"
#include "util/error.h"

namespace vellumio::llm {

struct ContentPart {
  std::string type = "text";
  std::string text;
  // Sends `"cache_control":{"type":"ephemeral"}`.
  bool cache_ephemeral = false;
};

struct ChatRequestMessage {
  std::string role;
  std::variant<std::string, std::vector<ContentPart>> content;
};

struct ResponseFormat {
  std::string name;
  // The caller's JSON schema as JSON text; it is sent as a value with its keys sorted.
  std::string schema;
};

// The body of a one-shot chat call. Serialised with the keys in declaration order; absent
// members are left out, never sent as null.
struct ChatCompletionRequest {
  std::string model;
  std::vector<ChatRequestMessage> messages;
  std::optional<ResponseFormat> response_format;
  std::optional<bool> stream;
  std::optional<std::string> service;
  std::optional<std::string> operation;
  std::optional<std::string> session_id;
  std::optional<uint32_t> max_tokens;
  // Sends `"reasoning":{"enabled":<value>}`.
  std::optional<bool> reasoning_enabled;
};

// Compact JSON text of the body; fails only when the response schema is not JSON.
Result<std::string> to_json_text(const ChatCompletionRequest& request);

struct ChatMessageResponse {
  std::optional<std::string> content;  // null reads as absent
};
struct ChatChoice {
  ChatMessageResponse message;
  std::optional<std::string> finish_reason;
};
struct ChatCompletionResponse {
  std::vector<ChatChoice> choices;
};

// Reads a provider's answer strictly (a key given twice fails); unknown keys are ignored and each
// record is also accepted as an array of its fields in order.
Result<ChatCompletionResponse> parse_chat_completion_response(std::string_view body);

struct ChatRequestMeta {
  std::optional<std::string> operation;
  std::optional<std::string> session_id;
};

struct ChatCompletionArgs {
  settings::PostProcessProvider provider;
  std::string api_key;  // may be empty
  std::string model;
  std::optional<std::string> system_prompt;
  std::string user_message;
  std::optional<std::string> response_schema;  // JSON text
  std::optional<std::string> schema_name;
  std::optional<uint32_t> max_tokens;
  bool disable_reasoning = false;
  bool cache_system_prompt = false;
  ChatRequestMeta meta;
};

// The request address: the base URL without trailing "/", followed by "/chat/completions" except
// for the product's proxy, whose base URL is the whole endpoint.
std::string chat_endpoint(const settings::PostProcessProvider& provider);

// The request body `chat_completion` sends for `args`.
ChatCompletionRequest build_chat_request(const ChatCompletionArgs& args);

// Sends one chat request and returns the first reply's text exactly as received, or nothing when
// the provider returned no choice or no content. Blocks; a stop request cancels the transfer.
// Errors: "HTTP request failed: …", "API request failed with status <code> <phrase>: <body>",
// "Failed to parse API response: …" ("Failed to parse proxy response: …" for the proxy), or the
// client and header errors of the HTTP layer.
Result<std::optional<std::string>> chat_completion(const ChatCompletionArgs& args,
                                                   std::stop_token stop = {});

// The exchange behind chat_completion for a body the caller built: posts it to
// chat_endpoint(provider) with the provider's headers and reads the reply as chat_completion
// does (same errors, same reply rules). Logs nothing of its own before sending.
Result<std::optional<std::string>> send_chat_request(const settings::PostProcessProvider& provider,
                                                     std::string_view api_key,
                                                     const ChatCompletionRequest& body,
                                                     std::stop_token stop = {});

}  // namespace vellumio::llm
