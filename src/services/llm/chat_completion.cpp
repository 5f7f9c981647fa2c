/*
 * Writes a chat completion request as JSON, posts it and returns the text of the answer, or an
 * empty optional when the provider answered without usable text. chat_completion turns its
 * arguments into a request with build_chat_request and passes it to send_chat_request, which also
 * accepts a request built elsewhere. The proxy's answer is read leniently from its top-level
 * members, while other answers go through parse_chat_completion_response, which refuses a wrong
 * shape. Failures come back as errors, so callers can tell them from an answer with no text.
 */
#include "llm/chat_completion.h"

#include <nlohmann/json.hpp>

#include "llm/http_client.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::llm {
namespace {

using json::Json;
using json::OrderedJson;

// Plain text stays a JSON string; the array form is used just for content held as parts, which is
// where a cache marker can be attached.
OrderedJson content_json(const ChatRequestMessage& m) {
  if (const auto* text = std::get_if<std::string>(&m.content)) return *text;
  OrderedJson parts = OrderedJson::array();
  for (const auto& p : std::get<std::vector<ContentPart>>(m.content)) {
    OrderedJson part;
    part["type"] = p.type;
    part["text"] = p.text;
    if (p.cache_ephemeral) part["cache_control"] = OrderedJson{{"type", "ephemeral"}};
    parts.push_back(std::move(part));
  }
  return parts;
}

// The answer records: objects with unknown keys ignored, or arrays of their fields in order
// (optional fields may be left off the end).
const Json* field(const Json& record, std::string_view key, size_t index) {
  // Call check_record first: whatever is not an object is indexed here as an array. For the choice
  // [["Hi"],"stop"], "message" is element 0 and "finish_reason" element 1. The pointer refers into
  // record and lasts no longer than it.
  if (record.is_object()) {
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
  }
  return index < record.size() ? &record[index] : nullptr;
}

Status check_record(const Json& record, std::string_view name, size_t fields) {
  if (record.is_object()) return {};
  if (!record.is_array()) return fail("invalid type: expected struct {}", name);
  // Only extra elements are refused here; a short array passes, and the caller decides whether the
  // absent field matters. Three elements for ChatChoice fail, one is enough.
  if (record.size() > fields)
    return fail("invalid length {}, expected struct {} with {} element{}", record.size(), name,
                fields, fields == 1 ? "" : "s");
  return {};
}

Result<std::optional<std::string>> optional_string(const Json* v, std::string_view key) {
  // Absent and null mean the same, no value, while a number or object in this place fails the
  // whole answer.
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) return fail("invalid type for `{}`: expected a string", key);
  return v->get<std::string>();
}

Result<ChatChoice> read_choice(const Json& j) {
  VL_TRY(check_record(j, "ChatChoice", 2));
  const Json* message = field(j, "message", 0);
  // The message itself is required but its content is not: {"message":{}} is read as a choice
  // without text.
  if (!message) return fail("missing field `message`");
  VL_TRY(check_record(*message, "ChatMessageResponse", 1));
  ChatChoice choice;
  choice.message.content = VL_TRY(optional_string(field(*message, "content", 0), "content"));
  choice.finish_reason = VL_TRY(optional_string(field(j, "finish_reason", 1), "finish_reason"));
  return choice;
}

void warn_truncated(std::string_view model) {
  log::warn(
      "[llm] Chat completion for model {} was truncated by the provider's output token cap "
      "(finish_reason=length)",
      model);
}

}  // namespace

// Optional members that are not set are left out of the body, not written as null. A response
// schema that is not valid JSON fails here, so send_chat_request returns before anything is sent.
Result<std::string> to_json_text(const ChatCompletionRequest& r) {
  OrderedJson body;
  body["model"] = r.model;
  OrderedJson messages = OrderedJson::array();
  for (const auto& m : r.messages) {
    OrderedJson msg;
    msg["role"] = m.role;
    msg["content"] = content_json(m);
    messages.push_back(std::move(msg));
  }
  body["messages"] = std::move(messages);
  if (r.response_format) {
    // Sorted keys, as the schema value is written out whatever order its text had.
    Json schema = VL_TRY_CTX(json::parse(r.response_format->schema), "invalid response schema");
    OrderedJson inner;
    inner["name"] = r.response_format->name;
    inner["strict"] = true;
    // Going through text moves the schema from the sorting JSON type to the one that keeps
    // insertion order, so its keys stay sorted inside the ordered body.
    inner["schema"] = OrderedJson::parse(json::dump(schema));
    body["response_format"] = OrderedJson{{"type", "json_schema"}, {"json_schema", inner}};
  }
  if (r.stream) body["stream"] = *r.stream;
  if (r.service) body["service"] = *r.service;
  if (r.operation) body["operation"] = *r.operation;
  if (r.session_id) body["session_id"] = *r.session_id;
  if (r.max_tokens) body["max_tokens"] = *r.max_tokens;
  if (r.reasoning_enabled) body["reasoning"] = OrderedJson{{"enabled", *r.reasoning_enabled}};
  return json::dump(body);
}

Result<ChatCompletionResponse> parse_chat_completion_response(std::string_view body) {
  Json j = VL_TRY(json::parse(body));
  VL_TRY(check_record(j, "ChatCompletionResponse", 1));
  const Json* choices = field(j, "choices", 0);
  if (!choices) return fail("missing field `choices`");
  if (!choices->is_array()) return fail("invalid type for `choices`: expected a sequence");
  ChatCompletionResponse out;
  // One malformed choice fails the whole answer, even though send_chat_request uses just the
  // first. An empty list is accepted.
  for (const auto& c : *choices) out.choices.push_back(VL_TRY(read_choice(c)));
  return out;
}

std::string chat_endpoint(const settings::PostProcessProvider& provider) {
  std::string base = normalize_base_url(provider.base_url);
  return provider.managed_by_vellumio ? base : base + "/chat/completions";
}

ChatCompletionRequest build_chat_request(const ChatCompletionArgs& a) {
  ChatCompletionRequest r;
  r.model = a.model;
  if (a.system_prompt) {
    ChatRequestMessage system{"system", *a.system_prompt};
    // The marker needs both the caller's wish and a provider and model that detect_provider_flavor
    // recognises; otherwise the prompt remains a plain string.
    if (a.cache_system_prompt && detect_provider_flavor(a.provider, a.model))
      system.content = std::vector<ContentPart>{{"text", *a.system_prompt, true}};
    r.messages.push_back(std::move(system));
  }
  r.messages.push_back({"user", a.user_message});
  if (a.response_schema)
    r.response_format =
        ResponseFormat{a.schema_name.value_or("transcription_output"), *a.response_schema};
  // These members are set for the proxy alone; for other providers they stay empty and
  // to_json_text omits them.
  if (a.provider.managed_by_vellumio) {
    r.service = "llm";
    r.operation = a.meta.operation;
    r.session_id = a.meta.session_id;
  }
  r.max_tokens = a.max_tokens;
  // The switch is only ever set to false here. Left unset, the body has no "reasoning" member and
  // the provider's own default applies.
  if (a.disable_reasoning && accepts_reasoning_switch(a.provider)) r.reasoning_enabled = false;
  return r;
}

Result<std::optional<std::string>> chat_completion(const ChatCompletionArgs& a,
                                                   std::stop_token stop) {
  // A gateway key may sit in the query: log the address without it.
  log::debug("[llm] Sending chat completion request to: {}",
             http::url_for_log(chat_endpoint(a.provider)));
  return send_chat_request(a.provider, a.api_key, build_chat_request(a), std::move(stop));
}

Result<std::optional<std::string>> send_chat_request(const settings::PostProcessProvider& provider,
                                                     std::string_view api_key,
                                                     const ChatCompletionRequest& body,
                                                     std::stop_token stop) {
  auto client = VL_TRY(build_llm_http_client(provider));
  http::Request req;
  req.method = "POST";
  req.url = chat_endpoint(provider);
  req.headers = VL_TRY(llm_auth_headers(provider, api_key));
  req.body = VL_TRY(to_json_text(body));
  req.stop = std::move(stop);
  // An error answer whose body is lost is still reported by its status.
  req.keep_answer_on_body_error = true;
  limit_llm_request(req);

  auto sent = client->send(req);
  if (!sent) return fail(transport_error(sent.error()));
  const http::Response& resp = *sent;
  if (!resp.ok()) {
    return fail(llm_status_error("API request failed with status ", provider, resp,
                                 "Failed to read error response"));
  }
  // The status was good but the body broke off, so the partial text must not reach the parsers.
  // This stands after the status check so that a failed status is reported as such even when its
  // body was lost.
  if (resp.body_error)
    return fail(Error(with_broken_off_advice(
        fmt::format("HTTP request failed: {}", resp.body_error->message()), *resp.body_error)));

  if (provider.managed_by_vellumio) {
    auto value = json::parse(resp.body);
    if (!value) return fail("Failed to parse proxy response: {}", value.error().message());
    // Valid JSON without a string "result" counts as an answer with no text, not as an error; only
    // unparsable JSON fails on this path.
    if (!value->is_object()) return std::nullopt;
    if (auto it = value->find("finish_reason");
        it != value->end() && it->is_string() && it->get<std::string>() == "length")
      warn_truncated(body.model);
    if (auto it = value->find("result"); it != value->end() && it->is_string())
      return it->get<std::string>();
    return std::nullopt;
  }

  auto parsed = parse_chat_completion_response(resp.body);
  if (!parsed) return fail("Failed to parse API response: {}", parsed.error().message());
  if (parsed->choices.empty()) return std::nullopt;
  const ChatChoice& first = parsed->choices.front();
  // A missing finish_reason compares unequal to "length", so it gives no warning. A truncated
  // answer is logged and its text still returned.
  if (first.finish_reason == "length") warn_truncated(body.model);
  return first.message.content;
}

}  // namespace vellumio::llm
