// The text a language model receives for a meeting or a plain input: one line per transcript
// segment, readable speaker labels, a size cap that keeps the end, and the framing user message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::vault::markdown {
struct TranscriptSegment;
}

namespace vellumio::llm {

// Inputs longer than this many bytes keep only their end.
inline constexpr size_t kPromptInputCap = 100'000;

// Where the part of an input (already trimmed) that survives the cap begins: 0 when it fits,
// else the first line start at or after the last kPromptInputCap bytes (a character boundary
// when the kept part holds no line break). Callers that must know which of their lines a model
// never saw ask this rather than repeat the rule.
size_t prompt_input_start(std::string_view text);

struct PromptTranscript {
  std::string text;
  size_t segment_count = 0;
  bool truncated = false;

  bool operator==(const PromptTranscript&) const = default;
};

// "[MM:SS] <label>: <text>" per segment, joined by line feeds, then capped.
PromptTranscript format_transcript_for_prompt(
    const std::vector<vault::markdown::TranscriptSegment>& segments);
// A text input, trimmed and capped; counts as one segment.
PromptTranscript format_text_for_prompt(std::string_view text);

// "Unknown" for no speaker, "Speaker <n+1>" for "SPEAKER_<n>" or "speaker_<n>", otherwise the
// trimmed speaker.
std::string speaker_prompt_label(const std::optional<std::string>& speaker);

// The user message: optional knowledge-base excerpts before the input, optional on-screen text
// after it.
std::string compose_user_content(const std::optional<std::string>& reference_context,
                                 std::string_view formatted_input,
                                 const std::optional<std::string>& screen_context);

// `base`, a blank line and the trimmed extra text, when there is any extra text.
std::string append_prompt_block(std::string_view base, const std::optional<std::string>& extra);

}  // namespace vellumio::llm
