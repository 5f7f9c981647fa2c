// Removing the wrapping models put around an answer: reasoning blocks, a fence around the whole
// reply, and invisible format characters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellumio::llm {

struct ScrubbedReply {
  std::string answer;
  // The removed reasoning pieces joined by a blank line; absent when nothing was removed.
  std::optional<std::string> reasoning;

  bool operator==(const ScrubbedReply&) const = default;
};

// Separates <thinking>, <reasoning>, <thought> and <think> blocks (any letter case, no
// attributes) from the answer. A block opened at a line start and never closed runs to the end.
ScrubbedReply scrub_think_blocks(std::string_view reply);

// Unwraps a reply that is one fenced code block (fences inside it too); a fence followed by
// more text is left alone.
std::string scrub_markdown(std::string_view text);

// Drops U+200B, U+200C, U+200D, U+00AD and U+FEFF wherever they stand.
std::string strip_invisible_chars(std::string_view text);

}  // namespace vellumio::llm
