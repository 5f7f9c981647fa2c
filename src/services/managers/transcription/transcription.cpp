/*
 * Prepares what accompanies audio to a speech engine: a size-limited glossary prompt, a merged
 * list of bias terms and a language code. The functions keep no state, and base_language_code
 * builds on normalize_language.
 */
#include "managers/transcription/transcription.h"

#include <string_view>
#include <unordered_set>

#include "util/text.h"

namespace vellumio::managers {

std::string build_glossary_prompt(const std::vector<std::string>& terms) {
  constexpr std::string_view kHead = "Glossary: ";
  std::string out(kHead);
  bool first = true;
  for (const auto& term : terms) {
    // Two bytes for ", " before every term but the first; the extra 1 in the test below reserves
    // room for the final full stop.
    const size_t added = (first ? 0 : 2) + term.size();
    if (out.size() + added + 1 > kGlossaryPromptMaxBytes) break;
    if (!first) out += ", ";
    out += term;
    first = false;
  }
  out += '.';
  return out;
}

std::optional<std::vector<std::string>> merge_bias_terms(const std::vector<std::string>& leading,
                                                         const std::vector<std::string>& vocabulary,
                                                         const std::vector<std::string>& trailing) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](std::string_view candidate) {
    // Terms added earlier win the places: a long vocabulary can leave none for the built-in or
    // trailing terms.
    if (out.size() >= kMaxBiasTerms) return;
    auto term = text::trim(candidate);
    if (term.empty()) return;
    // A vocabulary entry "vellumio" is kept as written, and the built-in "Vellumio" is then
    // skipped as a duplicate.
    if (!seen.insert(text::to_lower_full(term)).second) return;
    out.emplace_back(term);
  };
  for (const auto& t : leading) add(t);
  for (const auto& t : vocabulary) add(t);
  for (auto t : kBuiltInBiasTerms) add(t);
  for (const auto& t : trailing) add(t);
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> normalize_language(std::string_view setting) {
  if (setting.empty() || setting == "auto") return std::nullopt;
  if (setting == "zh-Hans" || setting == "zh-Hant") return "zh";
  return std::string(setting);
}

namespace {

std::string base_of(std::string_view code) {
  return text::to_lower_full(code.substr(0, code.find_first_of("_-")));
}

}  // namespace

std::string base_language_code(std::string_view setting, std::string_view app_language) {
  if (auto language = normalize_language(setting)) {
    // A setting such as "-x" has an empty base and falls through to the interface language.
    if (auto base = base_of(*language); !base.empty()) return base;
  }
  if (auto base = base_of(app_language); !base.empty()) return base;
  return "en";
}

}  // namespace vellumio::managers
