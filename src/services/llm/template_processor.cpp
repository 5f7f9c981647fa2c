/*
 * Runs a processing request against a language model and turns the reply into a clean result.
 * prepare_processing resolves provider, model, key and preset, then builds both prompts; the
 * streaming path uses it too, so its checks apply to both. process_with_template makes the call,
 * pulls out a structured field if the preset names one, and cleans the text. An empty answer leads
 * to one retry with other parameters, unless the kind or preset accepts it or the request is a
 * freeform instruction. Failures carry the session id and kind of the request.
 */
#include "llm/template_processor.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "llm/chat_completion.h"
#include "llm/prompt_format.h"
#include "llm/scrub.h"
#include "settings/app_settings.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::llm {
namespace {

using Type = ProcessingKind::Type;

constexpr uint32_t kLongReplyTokens = 8192;
constexpr uint32_t kShortReplyTokens = 2048;
constexpr size_t kTitleKeepChars = 72;
constexpr size_t kTitleMaxChars = 120;
constexpr size_t kTitleHeadMinChars = 12;
// A byte offset, unlike the three limits above, which count characters.
constexpr size_t kTitleCutMinByte = 61;

// One code point of `s` at `i` (invalid bytes count as one non-space character each).
char32_t next_char(std::string_view s, size_t& i) {
  // Needs i < s.size() and always advances i, so loops over it end. The length comes from the
  // leading bits of the first byte; a stray continuation byte or a character cut off by the end
  // yields U+FFFD and moves one byte.
  auto b = static_cast<unsigned char>(s[i]);
  size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The mask drops the length bits, and each further byte adds six bits. For C3 A9, C3 & 1F is 3,
  // and (3 << 6) | 29 is E9, the code point of "é".
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return c;
}

size_t word_count(std::string_view s) {
  size_t words = 0, i = 0;
  bool in_word = false;
  while (i < s.size()) {
    // A word is counted at its first character, so runs of white space do not add words.
    bool space = text::is_white_space(next_char(s, i));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::string_view trim_chars(std::string_view s, std::string_view set) {
  size_t a = s.find_first_not_of(set);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(set) - a + 1);
}

ProcessingError error(const ProcessingRequest& req, std::string message) {
  return ProcessingError{req.session_id, std::move(message), req.kind};
}

struct Attempt {
  std::optional<uint32_t> max_tokens;
  bool disable_reasoning = false;
  bool cache_system_prompt = false;
};

// Step 4 of the clean-up: a summary, title or action-items reply in its object form.
void unwrap_object_form(const ProcessingKind& kind, std::string& text) {
  std::string_view key = kind.type == Type::summary        ? "summary"
                         : kind.type == Type::title        ? "title"
                         : kind.type == Type::action_items ? "action_items"
                                                           : "";
  if (key.empty()) return;
  std::string_view t = text::trim(text);
  if (!t.starts_with("{")) return;
  auto v = json::parse(t);
  if (!v || !v->is_object()) return;
  auto it = v->find(key);
  // The text changes only when the key holds a string: {"title":"Q3 plan"} becomes Q3 plan for a
  // title request. Anything else, including JSON that does not parse, is left for the later steps.
  if (it != v->end() && it->is_string()) text = it->get<std::string>();
}

}  // namespace

std::string resolve_processing_model(const settings::AppSettings& settings,
                                     std::string_view provider_id, bool provider_overridden) {
  // The meeting model applies only together with an overridden provider and when it is not blank.
  // Otherwise the model stored for the provider is used, and an empty result means none is stored,
  // which prepare_processing reports as an error.
  if (provider_overridden && settings.meeting_processing_model &&
      !text::trim(*settings.meeting_processing_model).empty())
    return *settings.meeting_processing_model;
  auto it = settings.post_process_models.find(std::string(provider_id));
  return it == settings.post_process_models.end() ? std::string() : it->second;
}

std::string format_processing_output(std::string_view title) {
  std::string_view line;
  size_t pos = 0;
  // Finds the first line that is not blank; the rest of the reply is dropped. If there is none,
  // line stays empty and so does the title.
  while (pos <= title.size()) {
    size_t end = title.find('\n', pos);
    if (end == std::string_view::npos) end = title.size();
    std::string_view l = title.substr(pos, end - pos);
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (!text::trim(l).empty()) {
      line = text::trim(l);
      break;
    }
    pos = end + 1;
  }
  std::string_view t = text::trim(trim_chars(line, "\"'`"));
  if (text::char_count(t) <= kTitleKeepChars) return std::string(t);

  // For a long title, only the text before the earliest separator is considered. "Budget review:
  // ..." is cut to "Budget review" (13 characters, two words), while "Standup: ..." is not, since
  // 7 characters are below the minimum; such a title then stays whole up to 120 characters. npos
  // is the largest size_t, so std::min ignores separators that are not found.
  size_t sep = std::string_view::npos;
  for (std::string_view s : {" - ", " \u2013 ", " \u2014 ", ": ", " | "})
    sep = std::min(sep, t.find(s));
  if (sep != std::string_view::npos) {
    std::string_view head = text::trim_end(t.substr(0, sep));
    size_t n = text::char_count(head);
    if (n >= kTitleHeadMinChars && n <= kTitleMaxChars && word_count(head) >= 2)
      return std::string(head);
  }
  if (text::char_count(t) <= kTitleMaxChars) return std::string(t);

  std::string_view cut = text::truncate_chars(t, kTitleMaxChars);
  size_t last_space = std::string_view::npos;
  for (size_t i = 0; i < cut.size();) {
    // next_char moves i past the character, so its start is saved first; cutting there leaves the
    // white space out.
    size_t at = i;
    if (text::is_white_space(next_char(cut, i))) last_space = at;
  }
  // Cutting at a word boundary is skipped when it would leave too little text. A long run without
  // spaces is then cut at the character limit.
  if (last_space != std::string_view::npos && last_space >= kTitleCutMinByte)
    cut = cut.substr(0, last_space);
  cut = text::trim_end(cut);
  // One pass is not enough for mixed endings: with "plan,-" the comma test fails first, the dash
  // is removed, and only the next pass removes the comma.
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view tail : {",", "-", ":", "\u2013", "\u2014", "|"}) {
      if (cut.ends_with(tail)) {
        cut.remove_suffix(tail.size());
        changed = true;
      }
    }
  }
  return std::string(text::trim_end(cut));
}

Result<std::string> extract_structured_field(std::string_view reply, std::string_view field) {
  auto value = json::parse(text::trim(reply));
  if (!value) {
    // The reply as a whole is not JSON, so look for a value embedded in prose.
    size_t start = reply.find_first_of("{[");
    if (start == std::string_view::npos) return fail("No JSON object or array found in response");
    char open = reply[start];
    char close = open == '{' ? '}' : ']';
    // Only brackets of the opening kind are counted, and none inside strings. In Sure: {"a":"}"}
    // the quoted brace is skipped and the last one brings depth back to 0. An escaped quote does
    // not end the string. The scan starts on the opening bracket, so depth is at least 1 before
    // the first closing one.
    int depth = 0;
    bool in_string = false, escaped = false;
    size_t end = std::string_view::npos;
    for (size_t i = start; i < reply.size() && end == std::string_view::npos; ++i) {
      char c = reply[i];
      if (in_string) {
        if (escaped)
          escaped = false;
        else if (c == '\\')
          escaped = true;
        else if (c == '"')
          in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == open) {
        ++depth;
      } else if (c == close && --depth == 0) {
        end = i;
      }
    }
    if (end == std::string_view::npos) return fail("No JSON object or array found in response");
    value = json::parse(reply.substr(start, end - start + 1));
    if (!value) return fail("JSON parse error: {}", value.error().message());
  }
  if (!value->is_object() || !value->contains(field)) return fail("Missing '{}' field", field);
  const auto& v = (*value)[std::string(field)];
  // Other value types are returned as JSON text, so an array field arrives as an array literal.
  return v.is_string() ? v.get<std::string>() : json::dump(v);
}

std::string describe(const ProcessingError& e) {
  return fmt::format("Processing error for session {} ({}): {}", e.session_id, e.kind.text(),
                     e.message);
}

std::expected<PreparedProcessing, ProcessingError> prepare_processing(
    const UserRootResolver& root, const ProcessingRequest& req,
    const settings::AppSettings& settings, const std::optional<std::string>& provider_override,
    const std::optional<std::string>& api_key_override, bool refuse_managed_provider) {
  const std::string provider_id =
      provider_override ? *provider_override : settings.post_process_provider_id;
  // Points into settings until the match is copied into the result below. With duplicate ids the
  // first entry wins.
  const settings::PostProcessProvider* provider = nullptr;
  for (const auto& p : settings.post_process_providers) {
    if (p.id == provider_id) {
      provider = &p;
      break;
    }
  }
  if (!provider)
    return std::unexpected(error(req, "Post-process provider '" + provider_id + "' not found"));
  if (refuse_managed_provider && provider->managed_by_vellumio)
    return std::unexpected(error(req, "streaming not supported for managed provider"));
  PreparedProcessing out;
  out.provider = *provider;
  out.model = resolve_processing_model(settings, provider_id, provider_override.has_value());
  // An override replaces the stored key even when it is empty; there is no fallback, and a
  // provider that needs a key then fails the check below.
  if (api_key_override) {
    out.api_key = *api_key_override;
  } else if (auto it = settings.post_process_api_keys.find(provider_id);
             it != settings.post_process_api_keys.end()) {
    out.api_key = it->second;
  }
  if (out.api_key.empty() && provider->requires_api_key)
    return std::unexpected(error(req, "No API key configured for the post-process provider"));
  if (out.model.empty())
    return std::unexpected(error(req, "No model configured for the post-process provider"));

  auto preset = resolve_preset_from_db(root, req.kind, settings);
  if (!preset) return std::unexpected(error(req, preset.error().message()));
  out.preset = std::move(*preset);

  // Text that is present takes precedence over segments, even if it is blank: the request then
  // fails as empty instead of falling back to them.
  PromptTranscript input =
      req.text ? format_text_for_prompt(*req.text) : format_transcript_for_prompt(req.segments);
  // Must come before compose_user_content, whose headings would make the message non-empty even
  // without input.
  if (input.text.empty()) return std::unexpected(error(req, "Input text is empty"));
  out.truncated = input.truncated;
  out.user_message = compose_user_content(req.reference_context, input.text, req.screen_context);
  out.system_prompt = append_prompt_block(out.preset.system_prompt, req.system_suffix);
  return out;
}

std::expected<ProcessingResult, ProcessingError> process_with_template(
    const UserRootResolver& root, const ProcessingRequest& req,
    const settings::AppSettings& settings, const std::optional<std::string>& provider_override,
    const std::optional<std::string>& api_key_override, std::stop_token stop) {
  auto prepared =
      prepare_processing(root, req, settings, provider_override, api_key_override, false);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // These references and pointers lead into prepared, which outlives the loop, so both attempts
  // send the same prompts, model and key.
  const PreparedProcessing& p = *prepared;
  const settings::PostProcessProvider* provider = &p.provider;
  const std::string& provider_id = p.provider.id;
  const TemplatePreset* preset = &p.preset;
  const std::string kind_text = req.kind.text();
  log::debug("[llm] Processing (DB) session {} with kind={}, provider={}, model={}, truncated={}",
             req.session_id, kind_text, provider_id, p.model, p.truncated);

  // A freeform request already starts with reasoning disabled and a token limit, and gets no
  // second attempt. Other kinds start without a limit set here and with reasoning left on; their
  // retry changes both.
  const bool freeform = req.kind.type == Type::freeform_instruction;
  Attempt first;
  if (freeform) {
    first.max_tokens = req.kind.short_reply ? kShortReplyTokens : kLongReplyTokens;
    first.disable_reasoning = true;
    first.cache_system_prompt = req.kind.short_reply;
  }
  const Attempt retry{kLongReplyTokens, true, false};

  for (int attempt = 0; attempt < 2; ++attempt) {
    const Attempt& params = attempt == 0 ? first : retry;
    ChatCompletionArgs args;
    args.provider = *provider;
    args.api_key = p.api_key;
    args.model = p.model;
    args.system_prompt = p.system_prompt;
    args.user_message = p.user_message;
    // The schema is sent only to providers that support it, but the field extraction below runs
    // for any provider, since a model may answer in JSON from the prompt alone.
    if (provider->supports_structured_output) args.response_schema = preset->json_schema;
    args.schema_name = preset->schema_name;
    args.max_tokens = params.max_tokens;
    args.disable_reasoning = params.disable_reasoning;
    args.cache_system_prompt = params.cache_system_prompt;
    args.meta = ChatRequestMeta{kind_text, req.session_id};
    auto reply = chat_completion(args, stop);
    // A failed call ends the request at once; the second attempt is for empty answers only.
    if (!reply)
      return std::unexpected(error(req, "LLM API call failed: " + reply.error().message()));
    std::string text = reply->value_or("");

    if (preset->extract_field) {
      auto field = extract_structured_field(text, *preset->extract_field);
      if (field) {
        text = std::move(*field);
      } else {
        // Not an error: a model that answered in plain text still gives a usable result.
        log::debug("[llm] Structured parse failed for {}: {}. Using raw content.", kind_text,
                   field.error().message());
      }
    }
    // Comes before the steps that look at the start of the text, where an invisible character such
    // as U+FEFF before "{" would keep unwrap_object_form from recognising the object.
    text = strip_invisible_chars(text);
    unwrap_object_form(req.kind, text);
    if (req.kind.type == Type::title) text = format_processing_output(text);
    text = std::string(text::trim(scrub_markdown(scrub_think_blocks(text).answer)));

    // For these an empty answer is a valid result, for example a meeting without action items, so
    // it must not trigger the retry or the error below.
    bool accept_empty = req.kind.type == Type::action_items ||
                        preset->schema_name == "session_action_items" ||
                        preset->empty_answer_allowed;
    if (!text.empty() || accept_empty)
      return ProcessingResult{req.session_id, std::move(text), p.model,
                              provider_id,    req.kind,        p.truncated};
    if (freeform || attempt == 1)
      return std::unexpected(error(req, "LLM returned an empty " + kind_text + " result"));
    log::warn(
        "[llm] LLM returned empty {} for session {} \u2014 retrying once with reasoning "
        "disabled",
        kind_text, req.session_id);
  }
  return std::unexpected(error(req, "LLM returned an empty " + kind_text + " result"));
}

}  // namespace vellumio::llm
