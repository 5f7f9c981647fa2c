// The processing presets built into the program: the fallback prompts of the seven built-in
// kinds when the vault has no readable template file for them, and the combined meeting pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "llm/processing_kind.h"
#include "util/error.h"

namespace vellumio::llm {

// What a caller sends for a kind: the system prompt and the structured-output settings.
struct TemplatePreset {
  std::string system_prompt;
  std::string schema_name;  // sent only together with a schema
  std::optional<std::string> extract_field;
  // The response schema as compact JSON text with its keys sorted.
  std::optional<std::string> json_schema;
  // The template writes action items, of which there may be none: an empty answer is one.
  bool empty_answer_allowed = false;

  bool operator==(const TemplatePreset&) const = default;
};

// "builtin_summary" and so on for the seven built-in kinds; nothing for the others.
std::optional<std::string_view> builtin_template_id(const ProcessingKind& kind);

// The built-in preset of a kind. A freeform instruction is its own prompt. Fails for the meeting
// bundle and for template kinds, which only resolution can build.
Result<TemplatePreset> builtin_system_prompt(const ProcessingKind& kind);

// The combined title, summary and action-items pass around three (trimmed) part prompts.
TemplatePreset meeting_bundle_preset(std::string_view title_prompt, std::string_view summary_prompt,
                                     std::string_view action_items_prompt);

}  // namespace vellumio::llm
