// Streamed chat completions: the wire layer reading server-sent events, the template layer that
// prepares the request as the template processor does, the dictation warm-up, and the callback
// that shows a dictation's polished text growing.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "llm/dictation_polish.h"
#include "llm/template_processor.h"
#include "util/error.h"

namespace vellumio::settings {
struct PostProcessProvider;
struct AppSettings;
}  // namespace vellumio::settings

namespace vellumio::llm {

// Called once per non-empty delta, in arrival order, on the calling thread.
using DeltaCallback = std::function<void(std::string_view delta)>;

// One line of the event stream: its delta text, nothing (a "[DONE]" marker, an empty line, a
// chunk without text, a comment line or an event/id/retry field), or "bad SSE chunk: …".
Result<std::optional<std::string>> parse_sse_line(std::string_view line);

// The streamed text without reasoning blocks and an enclosing fence, trimmed.
std::string finalize_stream_text(std::string_view text);

// POSTs a streaming request to "<base>/chat/completions" and returns the cleaned full text.
// Errors: those of the provider client and headers, "HTTP request failed: …",
// "polish stream failed <code> <phrase>: <body>", "stream read failed: …", "bad SSE chunk: …".
Result<std::string> stream_chat_completion(const settings::PostProcessProvider& provider,
                                           std::string_view api_key, std::string_view model,
                                           std::string_view system_prompt,
                                           std::string_view user_content,
                                           const DeltaCallback& on_delta,
                                           std::stop_token stop = {});

// The template layer: provider, key, model, template and prompt as `process_with_template`
// prepares them (the product's proxy is refused), then the streamed call. Errors of the wire
// layer come as "LLM stream failed: …".
std::expected<std::string, ProcessingError> process_with_template_streaming(
    const DeltaCallback& on_delta, const UserRootResolver& root, const ProcessingRequest& request,
    const settings::AppSettings& settings, std::stop_token stop = {});

// Run when a dictation with post-processing starts: resolves the dictation template through
// the template layer on a one-space input, which the input preparation trims away, so it checks
// the settings and the template and sends nothing. The outcome is dropped.
void warm_up_dictation_template(const UserRootResolver& root,
                                const settings::AppSettings& settings);

// The polished text a dictation shares with its polish callback.
struct SharedPolishedText {
  std::mutex mutex;
  std::string text;  // guarded by mutex
};

// The dictation's delta callback: appends each delta to the shared polished text and hands
// {raw, polished so far, done false} to `emit` (the dictation's "dictation:polish" emitter),
// holding the lock while it appends, copies and emits.
class PolishDeltaHandler {
 public:
  using Emit = std::function<void(const DictationPolishPayload&)>;
  PolishDeltaHandler(Emit emit, std::string raw, std::shared_ptr<SharedPolishedText> polished);
  void operator()(std::string_view delta) const;

 private:
  Emit emit_;
  std::string raw_;
  std::shared_ptr<SharedPolishedText> polished_;
};

}  // namespace vellumio::llm
