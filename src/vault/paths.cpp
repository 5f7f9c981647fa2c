/*
 * Walks a Markdown body line by line to find the transcript heading and returns where that line
 * starts, carrying only a position and a fence flag from one line to the next.
 */
#include "vault/paths.h"

#include "util/text.h"

namespace vellumio::vault {

std::optional<size_t> find_transcript_heading(std::string_view body) {
  constexpr std::string_view kHeading = "## Transcript";
  bool in_fence = false;
  size_t start = 0;
  while (start < body.size()) {
    size_t nl = body.find('\n', start);
    size_t end = nl == std::string_view::npos ? body.size() : nl + 1;
    std::string_view line = body.substr(start, end - start);
    std::string_view lead = text::trim_start(line);
    if (lead.starts_with("```") || lead.starts_with("~~~")) {
      // A fence that is never closed hides each heading after it.
      in_fence = !in_fence;
    } else if (!in_fence) {
      while (line.ends_with('\n')) line.remove_suffix(1);
      while (line.ends_with('\r')) line.remove_suffix(1);
      if (line == kHeading ||
          (line.starts_with(kHeading) && line.substr(kHeading.size()).starts_with(' '))) {
        return start;
      }
    }
    start = end;
  }
  return std::nullopt;
}

}  // namespace vellumio::vault
