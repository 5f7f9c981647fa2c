/*
 * Sends a chat request with streaming on and turns the arriving bytes into text deltas and one
 * final string. Bytes pass through a UTF-8 decoder into a line buffer; each complete line is
 * parsed as an event, and its text goes to the delta callback and to the accumulated reply.
 * Callbacks see the raw deltas, reasoning and fences included, while the returned string is
 * cleaned once at the end, so the two can differ. The template entry point prepares the request
 * first and wraps wire errors with the session and kind.
 */
#include "llm/streaming.h"

#include <nlohmann/json.hpp>

#include "llm/chat_completion.h"
#include "llm/http_client.h"
#include "llm/scrub.h"
#include "settings/app_settings.h"
#include "util/http/http.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::llm {
namespace {

constexpr uint32_t kStreamMaxTokens = 8192;
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes UTF-8 arriving in pieces: a character split between two pieces is kept until it is
// whole; an invalid sequence becomes U+FFFD (one per maximal invalid subpart).
class Utf8StreamDecoder {
 public:
  // Works on the kept bytes plus the new ones and removes what it consumed, so between calls
  // pending_ holds at most the start of one character. With E2 82 in one piece and AC in the next,
  // the first call returns nothing and the second the whole euro sign. Pass last = true once, when
  // no more bytes can come.
  std::string feed(std::string_view bytes, bool last) {
    pending_.append(bytes);
    std::string out;
    const std::string& b = pending_;
    size_t i = 0;
    while (i < b.size()) {
      auto c = static_cast<unsigned char>(b[i]);
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i;
        continue;
      }
      size_t len = 0;
      // Bounds for the second byte only. The narrower ones below reject overlong forms (E0, F0),
      // surrogates (ED) and values above U+10FFFF (F4); later bytes use the full 80 to BF range.
      unsigned char lo = 0x80, hi = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      if (len == 0) {
        out += kReplacement;
        ++i;
        continue;
      }
      size_t k = 1;
      bool bad = false;
      for (; k < len && i + k < b.size(); ++k) {
        auto cc = static_cast<unsigned char>(b[i + k]);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (cc < l || cc > h) {
          bad = true;
          break;
        }
      }
      if (bad) {
        out += kReplacement;
        // Skips the valid prefix but not the offending byte, which is examined again as a possible
        // new start: E2 41 gives U+FFFD and then "A".
        i += k;
      } else if (k < len) {
        // Incomplete at the end: wait for the next piece, unless there is none.
        if (!last) break;
        out += kReplacement;
        i = b.size();
      } else {
        out.append(b, i, len);
        i += len;
      }
    }
    pending_.erase(0, i);
    return out;
  }

 private:
  std::string pending_;
};

bool is_ignored_field(std::string_view line) {
  // Comment lines are keep-alives; event, id and retry fields carry no text.
  if (line.starts_with(":")) return true;
  for (std::string_view field : {"event", "id", "retry"}) {
    if (line == field) return true;
    // The name must be followed directly by a colon, so a line such as "events: 1" is not ignored
    // and goes on to the JSON parser.
    if (line.starts_with(field) && line.substr(field.size()).starts_with(":")) return true;
  }
  return false;
}

Result<std::optional<std::string>> read_stream_chunk(std::string_view data) {
  auto value = json::parse(data);
  if (!value) return fail(std::move(value.error()));
  const auto& j = *value;
  if (!j.is_object()) return fail("invalid type: expected struct StreamChunk");
  auto choices = j.find("choices");
  if (choices == j.end()) return fail("missing field `choices`");
  if (!choices->is_array()) return fail("invalid type for `choices`: expected a sequence");
  std::optional<std::string> first_text;
  for (size_t i = 0; i < choices->size(); ++i) {
    const auto& choice = (*choices)[i];
    if (!choice.is_object()) return fail("invalid type: expected struct StreamChoice");
    std::optional<std::string> text;
    if (auto delta = choice.find("delta"); delta != choice.end() && !delta->is_null()) {
      if (!delta->is_object()) return fail("invalid type for `delta`: expected struct StreamDelta");
      if (auto content = delta->find("content"); content != delta->end() && !content->is_null()) {
        if (!content->is_string()) return fail("invalid type for `content`: expected a string");
        text = content->get<std::string>();
      }
    }
    // Every choice is checked, so a malformed later one still fails the chunk, but only the first
    // contributes text. Empty content counts as no text, which keeps empty deltas from the
    // callback.
    if (i == 0 && text && !text->empty()) first_text = std::move(text);
  }
  return first_text;
}

}  // namespace

Result<std::optional<std::string>> parse_sse_line(std::string_view line) {
  std::string_view t = text::trim(line);
  // The trim above also removes the line ending, including a carriage return. A line without
  // "data:" that is not an ignored field is parsed as bare JSON.
  if (t.size() >= 5 && t.starts_with("data:")) {
    t = text::trim(t.substr(5));
  } else if (is_ignored_field(t)) {
    return std::nullopt;
  }
  if (t.empty() || t == "[DONE]") return std::nullopt;
  auto chunk = read_stream_chunk(t);
  if (!chunk) return fail("bad SSE chunk: {}", chunk.error().message());
  return std::move(*chunk);
}

std::string finalize_stream_text(std::string_view text) {
  // Reasoning has to go first: scrub_markdown unwraps a fence only at the very start of the text,
  // and a reasoning block before it would hide it.
  return std::string(text::trim(scrub_markdown(scrub_think_blocks(text).answer)));
}

Result<std::string> stream_chat_completion(const settings::PostProcessProvider& provider,
                                           std::string_view api_key, std::string_view model,
                                           std::string_view system_prompt,
                                           std::string_view user_content,
                                           const DeltaCallback& on_delta, std::stop_token stop) {
  std::string url = normalize_base_url(provider.base_url) + "/chat/completions";
  auto client = VL_TRY(build_llm_http_client(provider));
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = VL_TRY(llm_auth_headers(provider, api_key));
  json::OrderedJson body;
  body["model"] = model;
  body["messages"] =
      json::OrderedJson::array({json::OrderedJson{{"role", "system"}, {"content", system_prompt}},
                                json::OrderedJson{{"role", "user"}, {"content", user_content}}});
  body["stream"] = true;
  body["max_tokens"] = kStreamMaxTokens;
  if (normalize_base_url(provider.base_url).find("openrouter") != std::string::npos)
    body["reasoning"] = json::OrderedJson{{"enabled", false}};
  req.body = json::dump(body);
  req.stop = std::move(stop);

  Utf8StreamDecoder decoder;
  std::string buffer, full;
  std::optional<Error> line_error;
  // Returning false means line_error is set; the callers below rely on that when they dereference
  // it.
  auto take_line = [&](std::string_view line) -> bool {
    auto delta = parse_sse_line(line);
    if (!delta) {
      line_error = std::move(delta.error());
      return false;
    }
    if (*delta) {
      on_delta(**delta);
      full += **delta;
    }
    return true;
  };
  // Takes complete lines only; what follows the last line feed stays in the buffer until more
  // bytes arrive. An event split as "data: {" and the rest is therefore parsed once, when whole.
  auto drain = [&]() -> bool {
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      std::string line = buffer.substr(0, nl + 1);
      buffer.erase(0, nl + 1);
      if (!take_line(line)) return false;
    }
    return true;
  };
  bool body_started = false;
  req.on_chunk = [&](std::string_view bytes) {
    body_started = true;
    buffer += decoder.feed(bytes, false);
    return drain();
  };

  auto sent = client->send(req);
  // Checked before the transport result, so a bad event is reported as such whatever send returned
  // after the callback gave false.
  if (line_error) return fail(std::move(*line_error));
  if (!sent) {
    // Nothing arrived yet: the request itself failed. Otherwise the body broke off.
    if (!body_started) return fail(transport_error(sent.error()));
    return fail("stream read failed: {}", sent.error().message());
  }
  if (!sent->ok()) return fail(llm_status_error("polish stream failed ", provider, *sent));
  // The stream may end without a final line feed. Flushing the decoder releases a cut-off
  // character as U+FFFD, drain takes any complete lines, and the remainder is parsed as the last
  // line; an empty remainder yields no delta.
  buffer += decoder.feed({}, true);
  if (!drain()) return fail(std::move(*line_error));
  if (!take_line(buffer)) return fail(std::move(*line_error));
  return finalize_stream_text(full);
}

std::expected<std::string, ProcessingError> process_with_template_streaming(
    const DeltaCallback& on_delta, const UserRootResolver& root, const ProcessingRequest& request,
    const settings::AppSettings& settings, std::stop_token stop) {
  auto prepared = prepare_processing(root, request, settings, std::nullopt, std::nullopt, true);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto text = stream_chat_completion(prepared->provider, prepared->api_key, prepared->model,
                                     prepared->system_prompt, prepared->user_message, on_delta,
                                     std::move(stop));
  if (!text)
    return std::unexpected(ProcessingError{
        request.session_id, "LLM stream failed: " + text.error().message(), request.kind});
  // An empty reply is returned as a successful empty string; unlike process_with_template, this
  // path has no retry.
  return strip_invisible_chars(*text);
}

void warm_up_dictation_template(const UserRootResolver& root,
                                const settings::AppSettings& settings) {
  const auto& id = settings.dictation_processing_template_id;
  if (!id || text::trim(*id).empty()) return;
  ProcessingRequest request;
  request.session_id = "dictation-warmup";
  // The empty-input error comes after the provider, key, model and preset lookups, so those are
  // all exercised before preparation ends.
  request.text = " ";
  request.kind = ProcessingKind::templated(*id);
  (void)process_with_template_streaming([](std::string_view) {}, root, request, settings);
}

PolishDeltaHandler::PolishDeltaHandler(Emit emit, std::string raw,
                                       std::shared_ptr<SharedPolishedText> polished)
    : emit_(std::move(emit)), raw_(std::move(raw)), polished_(std::move(polished)) {}

void PolishDeltaHandler::operator()(std::string_view delta) const {
  // The mutex is not recursive and stays held during emit_, so an emitter that locks the same
  // SharedPolishedText would deadlock. Each payload carries the whole text so far: deltas "Hel"
  // and "lo" emit "Hel" and then "Hello".
  std::lock_guard lock(polished_->mutex);
  polished_->text += delta;
  emit_(DictationPolishPayload{raw_, polished_->text, false});
}

}  // namespace vellumio::llm
