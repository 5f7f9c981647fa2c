// What a processing request asks a model to produce.
#pragma once

#include <string>
#include <string_view>

namespace vellumio::llm {

struct ProcessingKind {
  enum class Type {
    summary,
    title,
    action_items,
    dictation_cleanup,
    transcript_cleanup,
    professional_tone,
    casual_tone,
    meeting_bundle,
    template_id,           // `id` names a vault template file
    freeform_instruction,  // `instruction` is the prompt
  };

  Type type = Type::summary;
  std::string id;            // template_id only
  std::string instruction;   // freeform_instruction only
  bool short_reply = false;  // freeform_instruction only

  static ProcessingKind of(Type type) { return ProcessingKind{type, {}, {}, false}; }
  static ProcessingKind templated(std::string id) {
    return ProcessingKind{Type::template_id, std::move(id), {}, false};
  }
  static ProcessingKind freeform(std::string instruction, bool short_reply) {
    return ProcessingKind{Type::freeform_instruction, {}, std::move(instruction), short_reply};
  }

  // "summary", "action_items", "template:<id>", "freeform_instruction", ...: used in logs, error
  // texts and as the operation label sent to the product's proxy.
  std::string text() const;

  bool operator==(const ProcessingKind&) const = default;
};

}  // namespace vellumio::llm
