// The one road from text to model output through a processing template: provider, model and key
// from the settings, the preset of the kind, the prompt, one chat call (and one retry when the
// model answers with nothing), the field of a structured reply, and the clean-up of the reply.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "llm/processing_kind.h"
#include "llm/template_resolution.h"
#include "settings/types.h"
#include "vault/markdown/transcript.h"

namespace vellumio::settings {
struct AppSettings;
}  // namespace vellumio::settings

namespace vellumio::llm {

struct ProcessingRequest {
  std::string session_id;                                    // "dictation_action" for dictation
  std::vector<vault::markdown::TranscriptSegment> segments;  // used when `text` is absent
  std::optional<std::string> text;
  std::optional<std::string> reference_context;
  std::optional<std::string> system_suffix;
  std::optional<std::string> screen_context;
  ProcessingKind kind;
};

struct ProcessingResult {
  std::string session_id;
  std::string output;
  std::string model;
  std::string provider_id;
  ProcessingKind kind;
  bool truncated = false;  // the input was cut to the prompt size cap
};

struct ProcessingError {
  std::string session_id;
  std::string message;
  ProcessingKind kind;
};
// The failure's full text: "Processing error for session <id> (<kind>): <message>".
std::string describe(const ProcessingError& error);

// The model for `provider_id`: `meeting_processing_model` when the caller named the provider
// and that setting is not blank, else the provider's entry in `post_process_models`, else "".
std::string resolve_processing_model(const settings::AppSettings& settings,
                                     std::string_view provider_id, bool provider_overridden);

// Turns a title reply into one clean line of at most 120 characters.
std::string format_processing_output(std::string_view title);

// The value of `field` in a structured reply (a string as it is, anything else as compact
// JSON); the reply may be bare JSON or hold it somewhere inside. The error names the problem.
Result<std::string> extract_structured_field(std::string_view reply, std::string_view field);

// What both the one-shot and the streamed processing send: the provider entry, model, key,
// preset and the two prompts, checked in this order (provider, proxy refusal when asked, key,
// model, template, input).
struct PreparedProcessing {
  settings::PostProcessProvider provider;
  std::string model;
  std::string api_key;
  TemplatePreset preset;
  bool truncated = false;
  std::string system_prompt;
  std::string user_message;
};
std::expected<PreparedProcessing, ProcessingError> prepare_processing(
    const UserRootResolver& root, const ProcessingRequest& request,
    const settings::AppSettings& settings, const std::optional<std::string>& provider_override,
    const std::optional<std::string>& api_key_override, bool refuse_managed_provider);

// Blocks until done; a stop request cancels the transfer in flight.
std::expected<ProcessingResult, ProcessingError> process_with_template(
    const UserRootResolver& root, const ProcessingRequest& request,
    const settings::AppSettings& settings, const std::optional<std::string>& provider_override,
    const std::optional<std::string>& api_key_override, std::stop_token stop = {});

}  // namespace vellumio::llm
