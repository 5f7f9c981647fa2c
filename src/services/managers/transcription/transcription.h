// Transcription with the loaded local engine and the prompt helpers it shares with the cloud
// uploads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::managers {

// Whisper-family engines and the cloud services read at most this many bytes of prompt.
inline constexpr size_t kGlossaryPromptMaxBytes = 896;

// "Glossary: a, b, c.": terms in order while the whole text, final "." included, stays within
// kGlossaryPromptMaxBytes; the first term that does not fit ends the list (shorter later ones
// are not tried). No terms, or a first term that does not fit, gives "Glossary: .".
std::string build_glossary_prompt(const std::vector<std::string>& terms);

// At most this many bias terms go with one request.
inline constexpr size_t kMaxBiasTerms = 50;
// Added to every merge after the vocabulary: a spelling recognisers often produce for the
// product's name, then the name itself.
inline constexpr std::string_view kBuiltInBiasTerms[] = {"Vellumeo", "Vellumio"};

// The bias terms of one request: `leading`, `vocabulary`, the built-in terms, then `trailing`,
// each trimmed (blanks skipped), the first of terms equal after full lower-casing kept in its
// own case, at most kMaxBiasTerms. None when nothing is left.
std::optional<std::vector<std::string>> merge_bias_terms(const std::vector<std::string>& leading,
                                                         const std::vector<std::string>& vocabulary,
                                                         const std::vector<std::string>& trailing);

// The language setting as an engine takes it, compared exactly: none for "" and "auto"
// (detect), "zh" for "zh-Hans" and "zh-Hant", anything else unchanged.
std::optional<std::string> normalize_language(std::string_view setting);

// The base language of the language setting for engines that take one (Canary): the
// normalised setting up to its first "_" or "-", fully lower-cased; when that is absent or
// empty, the same of `app_language`; else "en".
std::string base_language_code(std::string_view setting, std::string_view app_language);

}  // namespace vellumio::managers
