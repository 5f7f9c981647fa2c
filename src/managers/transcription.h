// Transcription with the loaded local engine and the prompt helpers it shares with the cloud
// uploads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vellumio::managers {

// Whisper-family engines and the cloud services read at most this many bytes of prompt.
inline constexpr size_t kGlossaryPromptMaxBytes = 896;

// "Glossary: a, b, c.": terms in order while the whole text, final "." included, stays within
// kGlossaryPromptMaxBytes; the first term that does not fit ends the list (shorter later ones
// are not tried). No terms, or a first term that does not fit, gives "Glossary: .".
std::string build_glossary_prompt(const std::vector<std::string>& terms);

}  // namespace vellumio::managers
