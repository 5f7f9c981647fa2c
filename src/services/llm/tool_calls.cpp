/*
 * Reads a model's chat reply into message text, reasoning, tool calls and token counts, tolerating
 * fields of the wrong shape. No error reaches the caller: a text or count of the wrong type is
 * treated as absent, and a malformed tool call is logged and dropped while the others are kept.
 * Token usage is read separately, from the whole response body instead of the message.
 */
#include "llm/tool_calls.h"

#include <algorithm>

#include "util/error.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::llm {
namespace {

using nlohmann::json;

std::optional<std::string> non_empty_string(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
    return std::nullopt;
  return it->get<std::string>();
}

// A present key must hold a string (null included in "not a string").
Status read_string(const json& object, std::string_view key, std::string& out, bool required) {
  auto it = object.find(key);
  // An absent optional key leaves `out` untouched, so the field keeps its default.
  if (it == object.end()) {
    if (required) return fail("missing field `{}`", key);
    return {};
  }
  if (!it->is_string()) return fail("invalid type for `{}`: expected a string", key);
  out = it->get<std::string>();
  return {};
}

// Stops at the first problem. Only `function` and its `name` must be present, but `arguments` sent
// as a JSON object instead of a string also rejects the call.
Result<ToolCall> read_tool_call(const json& entry) {
  if (!entry.is_object()) return fail("invalid type: expected struct ToolCall");
  ToolCall call;
  VL_TRY(read_string(entry, "id", call.id, false));
  VL_TRY(read_string(entry, "type", call.type, false));
  auto fn = entry.find("function");
  if (fn == entry.end()) return fail("missing field `function`");
  if (!fn->is_object())
    return fail("invalid type for `function`: expected struct ToolCallFunction");
  VL_TRY(read_string(*fn, "name", call.function.name, true));
  VL_TRY(read_string(*fn, "arguments", call.function.arguments, false));
  return call;
}

// A non-negative integer count that fits 32 bits; anything else is 0.
uint32_t count(const json& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  // The parser stores non-negative integers as unsigned, so -1 and 12.0 fail this test. So does a
  // value built in code from a signed int, even a positive one.
  if (it == object.end() || !it->is_number_unsigned()) return 0;
  auto v = it->get<uint64_t>();
  // 4294967301 gives 0 here, where a bare cast would wrap to 5.
  return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

// Takes key names only, so the log line shows a response's shape without its values. Anything but
// an object gives "[]".
std::string quoted_keys(const json& object) {
  std::vector<std::string> keys;
  if (object.is_object())
    for (const auto& [k, v] : object.items()) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += json(keys[i]).dump();
  }
  return out + "]";
}

}  // namespace

AgentReplyMessage parse_agent_reply_message(const json& message) {
  AgentReplyMessage out;
  if (!message.is_object()) return out;
  out.content = non_empty_string(message, "content");
  // `reasoning`, when present at all, wins even when it is null.
  out.reasoning = message.contains("reasoning") ? non_empty_string(message, "reasoning")
                                                : non_empty_string(message, "reasoning_content");
  if (auto it = message.find("tool_calls"); it != message.end() && it->is_array())
    out.tool_calls = parse_tool_calls(*it);
  return out;
}

std::vector<ToolCall> parse_tool_calls(const json& tool_calls) {
  std::vector<ToolCall> out;
  if (!tool_calls.is_array()) return out;
  for (size_t i = 0; i < tool_calls.size(); ++i) {
    auto call = read_tool_call(tool_calls[i]);
    if (!call) {
      log::warn("[llm] Dropping malformed tool_call entry: {}", call.error().message());
      continue;
    }
    // The index counts dropped entries too: with entry 0 malformed and the id of entry 1 blank,
    // entry 1 becomes "call_1".
    if (text::trim(call->id).empty()) call->id = "call_" + std::to_string(i);
    out.push_back(std::move(*call));
  }
  return out;
}

std::optional<TokenUsage> parse_token_usage(const json& body) {
  if (!body.is_object()) return std::nullopt;
  if (auto it = body.find("token_usage"); it != body.end() && it->is_object()) {
    TokenUsage u{count(*it, "input"), count(*it, "output"), 0};
    // Two zeros count as nothing reported, and the search moves on to `usage`.
    if (u.input || u.output) {
      u.cached = std::min(count(*it, "cached"), u.input);
      return u;
    }
  }
  auto it = body.find("usage");
  if (it == body.end() || !it->is_object()) return std::nullopt;
  const json& usage = *it;
  TokenUsage u;
  // Either name may carry the count and a missing one reads as 0, so the larger is the one sent:
  // 900 and absent give 900.
  u.input = std::max(count(usage, "prompt_tokens"), count(usage, "input_tokens"));
  u.output = std::max(count(usage, "completion_tokens"), count(usage, "output_tokens"));
  if (!u.input && !u.output) return std::nullopt;
  uint32_t details = 0;
  if (auto d = usage.find("prompt_tokens_details"); d != usage.end())
    details = count(*d, "cached_tokens");
  // Cached tokens never exceed the input: 300 cached with 200 input gives 200.
  u.cached = std::min(std::max(details, count(usage, "cache_read_input_tokens")), u.input);
  return u;
}

void warn_missing_usage(std::string_view label, const json& body) {
  json usage;
  if (body.is_object())
    if (auto it = body.find("usage"); it != body.end()) usage = *it;
  log::warn("[llm] {} reported no token usage; response keys {}, usage keys {}", label,
            quoted_keys(body), quoted_keys(usage));
}

}  // namespace vellumio::llm
