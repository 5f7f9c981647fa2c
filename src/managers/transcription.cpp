/*
 * Builds a glossary prompt within a fixed byte limit.
 */
#include "managers/transcription.h"

#include <string_view>

namespace vellumio::managers {

std::string build_glossary_prompt(const std::vector<std::string>& terms) {
  constexpr std::string_view kHead = "Glossary: ";
  std::string out(kHead);
  bool first = true;
  for (const auto& term : terms) {
    // For terms "a" and "b": 10 bytes of head, plus 1, plus 3 with the separator, plus the final
    // period makes 15.
    const size_t added = (first ? 0 : 2) + term.size();
    if (out.size() + added + 1 > kGlossaryPromptMaxBytes) break;
    if (!first) out += ", ";
    out += term;
    first = false;
  }
  out += '.';
  return out;
}

}  // namespace vellumio::managers
