/*
 * Posts the agent's conversation to a chat-completions provider or to the managed proxy, and
 * repeats the request while the failure reads as temporary. send_agent_turn runs the loop; on each
 * pass attempt builds the request anew from the unchanged arguments and reduces either answer
 * shape to one message for parse_agent_reply_message. The two are tied together by error text:
 * attempt words the failure and is_transient_agent_error reads that wording back. The retry count
 * sets how long the next wait is.
 */
#include "llm/agent_turn.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include "llm/http_client.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"

namespace vellumio::llm {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// attempt hands this to llm_status_error and is_transient_agent_error matches it, expecting the
// status code as the next word. The two uses must stay identical, or status failures stop being
// retried.
constexpr std::string_view kStatusPrefix = "API request failed with status ";
constexpr std::array<uint16_t, 7> kTransientStatus = {408, 429, 500, 502, 503, 504, 529};

json cache_marked_text(const json& text) {
  return json::array(
      {json{{"type", "text"}, {"text", text}, {"cache_control", {{"type", "ephemeral"}}}}});
}

bool has_role(const json& m, std::string_view role) {
  if (!m.is_object()) return false;
  auto it = m.find("role");
  return it != m.end() && it->is_string() && it->get_ref<const std::string&>() == role;
}

bool has_string_content(const json& m) {
  if (!m.is_object()) return false;
  auto it = m.find("content");
  return it != m.end() && it->is_string();
}

// The predicate is constantly false and nothing notifies the local condition variable, so the wait
// ends at the timeout or on a stop request. A token stopped beforehand gives false at once.
bool real_sleep(milliseconds delay, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

Result<AgentTurnReply> attempt(const AgentTurnArgs& a, const std::stop_token& stop) {
  std::string url = normalize_base_url(a.provider.base_url);
  if (!a.provider.managed_by_vellumio) url += "/chat/completions";
  log::debug("[agent] Sending agent turn to: {} ({} tools)", http::url_for_log(url),
             a.tools.size());
  auto client = VL_TRY(build_llm_http_client(a.provider));
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = VL_TRY(llm_auth_headers(a.provider, a.api_key));
  req.stop = stop;

  nlohmann::ordered_json body;
  body["model"] = a.model;
  body["messages"] = cache_marked_messages(a.provider, a.model, a.messages);
  if (!a.tools.empty()) {
    body["tools"] = a.tools;
    body["tool_choice"] = "auto";
  }
  if (a.provider.managed_by_vellumio) body["service"] = "llm";
  body["operation"] = "agent";
  if (a.session_id && a.provider.managed_by_vellumio) body["session_id"] = *a.session_id;
  req.body = vellumio::json::dump(body);

  limit_llm_request(req);
  auto sent = client->send(req);
  if (!sent) return fail(transport_error(sent.error()));
  const http::Response& resp = *sent;
  if (!resp.ok()) return fail(llm_status_error(kStatusPrefix, a.provider, resp));

  json message;
  json parsed;
  if (a.provider.managed_by_vellumio) {
    auto v = vellumio::json::parse(resp.body);
    if (!v) return fail("Failed to parse proxy response: {}", v.error().message());
    parsed = std::move(*v);
    const json* result =
        parsed.is_object() && parsed.contains("result") ? &parsed["result"] : nullptr;
    // An object is taken as the message itself and a string as its content; a missing or other
    // result becomes an empty assistant message, not a failure.
    if (result && result->is_object()) {
      message = *result;
      if (!message.contains("role")) message["role"] = "assistant";
    } else if (result && result->is_string()) {
      message = json{{"role", "assistant"}, {"content", *result}};
    } else {
      message = json{{"role", "assistant"}, {"content", ""}};
    }
  } else {
    auto v = vellumio::json::parse(resp.body);
    if (!v) return fail("Failed to parse API response: {}", v.error().message());
    parsed = std::move(*v);
    const json* choices =
        parsed.is_object() && parsed.contains("choices") ? &parsed["choices"] : nullptr;
    // This text and the two parse failures start with neither retryable prefix, so an answer of
    // the wrong shape is reported without another attempt.
    if (!choices || !choices->is_array() || choices->empty())
      return fail("API response contained no choices");
    const json& first = (*choices)[0];
    if (first.is_object() && first.contains("message"))
      message = first["message"];
    else
      message = json{{"role", "assistant"}, {"content", ""}};
  }

  AgentReplyMessage read = parse_agent_reply_message(message);
  AgentTurnReply reply{std::move(read.tool_calls), std::move(read.content),
                       std::move(read.reasoning), parse_token_usage(parsed)};
  if (!reply.usage)
    warn_missing_usage(a.provider.managed_by_vellumio ? "managed proxy" : a.provider.id, parsed);
  return reply;
}

}  // namespace

bool is_transient_agent_error(std::string_view error) {
  if (error.starts_with("HTTP request failed")) return true;
  if (!error.starts_with(kStatusPrefix)) return false;
  std::string_view rest = error.substr(kStatusPrefix.size());
  size_t start = rest.find_first_not_of(" \t\n\r");
  if (start == std::string_view::npos) return false;
  rest = rest.substr(start);
  // After the prefix, "503 Busy" gives the word "503", which converts whole and is in the table.
  // "503:" leaves a character over and "99999" overflows uint16_t, so neither is retried.
  std::string_view word = rest.substr(0, rest.find_first_of(" \t\n\r"));
  uint16_t code = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), code);
  if (ec != std::errc() || end != word.data() + word.size()) return false;
  return std::find(kTransientStatus.begin(), kTransientStatus.end(), code) !=
         kTransientStatus.end();
}

milliseconds agent_retry_delay(uint32_t n, Clock::Wall now) {
  // n must be at least 1, as the shift uses n - 1: 2000, 4000, 8000, 16000, then 30000. Testing n
  // >= 5 first keeps a large n from shifting too far.
  uint64_t base = n >= 5 ? 30000 : std::min<uint64_t>(2000ull << (n - 1), 30000);
  auto since_epoch = now.time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   since_epoch - std::chrono::duration_cast<std::chrono::seconds>(since_epoch))
                   .count();
  // With n = 2 and 417000000 ns past the second, the jitter is 417000000 % 2001 = 1605 and the
  // delay 5605 ms. The + 1 lets the jitter reach exactly half of base.
  uint64_t jitter = static_cast<uint64_t>(nanos < 0 ? -nanos : nanos) % (base / 2 + 1);
  return milliseconds(base + jitter);
}

std::string format_seconds(milliseconds delay) {
  auto ms = delay.count();
  std::string out = std::to_string(ms / 1000);
  if (auto frac = ms % 1000) {
    // Adding 1000 keeps leading zeros: 2050 ms has frac 50, "1050" becomes "050", then "05",
    // giving "2.05s". As frac is not zero, trimming stops before the string is empty.
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (digits.ends_with('0')) digits.pop_back();
    out += "." + digits;
  }
  return out + "s";
}

std::vector<json> cache_marked_messages(const settings::PostProcessProvider& provider,
                                        std::string_view model, std::vector<json> messages) {
  if (!detect_provider_flavor(provider, model)) return messages;
  for (auto& m : messages) {
    if (!has_role(m, "system")) continue;
    if (has_string_content(m)) m["content"] = cache_marked_text(m["content"]);
    break;
  }
  if (messages.size() > 2) {
    // Searches back from the second-to-last message for one with string content, stopping before
    // index 0. For system, user, assistant with null content, tool, index 2 is passed over and the
    // user message at 1 is marked. The size test above keeps the unsigned start from wrapping.
    for (size_t i = messages.size() - 2; i >= 1; --i) {
      json& m = messages[i];
      if (has_role(m, "system")) break;
      if (has_string_content(m)) {
        m["content"] = cache_marked_text(m["content"]);
        break;
      }
    }
  }
  return messages;
}

Result<AgentTurnReply> send_agent_turn(const AgentTurnArgs& args, std::stop_token stop,
                                       const AgentTurnEnv& env) {
  const Clock& clock = env.clock ? *env.clock : SystemClock::instance();
  const Sleeper& sleep = env.sleep ? env.sleep : Sleeper(real_sleep);
  for (uint32_t retries = 0;; ++retries) {
    auto reply = attempt(args, stop);
    if (reply) return reply;
    // max_retries = 2 allows three attempts, with waits for n = 1 and n = 2 between them; the last
    // error is returned as attempt worded it.
    if (retries >= args.max_retries || !is_transient_agent_error(reply.error().message()))
      return reply;
    milliseconds delay = agent_retry_delay(retries + 1, clock.wall_now());
    log::warn("[agent] transient provider error (attempt {}/{}, retrying in {}): {}", retries + 1,
              args.max_retries, format_seconds(delay), reply.error().message());
    // A stop that broke off the request itself also ends here if its error reads as temporary and
    // retries remain, because real_sleep then returns false without waiting.
    if (!sleep(delay, stop))
      return fail(Error("request cancelled", std::make_error_code(std::errc::operation_canceled)));
  }
}

}  // namespace vellumio::llm
