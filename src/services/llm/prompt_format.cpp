/*
 * Turns transcript segments or plain text into the strings a language model is sent. Both input
 * paths end in cap, which returns short text unchanged and otherwise keeps the tail chosen by
 * prompt_input_start and sets the truncated flag. compose_user_content frames formatted input with
 * optional reference and screen sections, whose length the cap does not count.
 */
#include "llm/prompt_format.h"

#include <fmt/core.h>

#include <charconv>
#include <cstdint>
#include <limits>

#include "util/text.h"
#include "vault/markdown/transcript.h"

namespace vellumio::llm {
namespace {

PromptTranscript cap(std::string text, size_t count) {
  if (text.size() <= kPromptInputCap) return {std::move(text), count, false};
  return {text.substr(prompt_input_start(text)), count, true};
}

// The speaker number of "SPEAKER_<n>" / "speaker_<n>": an optional "+", then decimal digits
// that fit 32 bits unsigned.
std::optional<uint32_t> speaker_number(std::string_view s) {
  // Just these two spellings match, so "Speaker_1" stays a plain name. Both prefixes are 8 bytes
  // long, which lets one substr(8) serve both.
  if (!s.starts_with("SPEAKER_") && !s.starts_with("speaker_")) return std::nullopt;
  std::string_view digits = s.substr(8);
  if (digits.starts_with("+")) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The whole remainder must be digits: "SPEAKER_1a" stops at the "a" and is refused, and a number
  // above 4294967295 sets ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

// Keeps the last kPromptInputCap bytes, starting at a character boundary and then at the first
// line start after it, when there is one.
size_t prompt_input_start(std::string_view text) {
  if (text.size() <= kPromptInputCap) return 0;
  // This cut can fall inside a UTF-8 character, so the loop skips continuation bytes (10xxxxxx);
  // without it the kept text could begin with half a character.
  size_t start = text.size() - kPromptInputCap;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  if (size_t nl = text.find('\n', start); nl != std::string_view::npos) start = nl + 1;
  return start;
}

std::string speaker_prompt_label(const std::optional<std::string>& speaker) {
  if (!speaker) return "Unknown";
  std::string_view s = text::trim(*speaker);
  if (s.empty()) return "Unknown";
  if (auto n = speaker_number(s)) {
    // "SPEAKER_00" gives "Speaker 1". The largest value stays as it is, since adding one would
    // wrap to 0.
    uint32_t label = *n == std::numeric_limits<uint32_t>::max() ? *n : *n + 1;
    return "Speaker " + std::to_string(label);
  }
  return std::string(s);
}

PromptTranscript format_transcript_for_prompt(
    const std::vector<vault::markdown::TranscriptSegment>& segments) {
  if (segments.empty()) return {};
  std::string out;
  for (const auto& seg : segments) {
    if (!out.empty()) out += '\n';
    // Minutes are not folded into hours and may pass two digits: 6,125,000 ms gives 102 minutes
    // and 6125 % 60 = 5 seconds, printed as [102:05].
    int64_t ms = seg.start_time_ms;
    out += fmt::format("[{:02}:{:02}] {}: {}", ms / 60000, (ms / 1000) % 60,
                       speaker_prompt_label(seg.speaker), seg.text);
  }
  return cap(std::move(out), segments.size());
}

PromptTranscript format_text_for_prompt(std::string_view input) {
  return cap(std::string(text::trim(input)), 1);
}

std::string compose_user_content(const std::optional<std::string>& reference_context,
                                 std::string_view formatted_input,
                                 const std::optional<std::string>& screen_context) {
  std::string out;
  std::string_view reference = reference_context ? text::trim(*reference_context) : "";
  if (!reference.empty()) {
    // The "## Transcript" heading comes only with a reference block, where it separates the notes
    // from the input.
    out = fmt::format(
        "## Reference Knowledge Base\n\nThe following excerpts come from the user's notes and "
        "prior meetings. Use them when relevant; cite headings if you do.\n\n{}\n\n## "
        "Transcript\n\n",
        reference);
  }
  out += formatted_input;
  std::string_view screen = screen_context ? text::trim(*screen_context) : "";
  if (!screen.empty()) {
    out +=
        "\n\n## On Screen\n\nText visible on the participant's screen during the meeting "
        "(slide OCR), grouped by slide. Supporting context only \u2014 the transcript is the "
        "primary source.\n\n";
    out += screen;
  }
  return out;
}

std::string append_prompt_block(std::string_view base, const std::optional<std::string>& extra) {
  std::string_view e = extra ? text::trim(*extra) : "";
  if (e.empty()) return std::string(base);
  return std::string(base) + "\n\n" + std::string(e);
}

}  // namespace vellumio::llm
