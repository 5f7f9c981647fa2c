// Dictation surfaces: where dictated text goes, which picks the template and theme it is
// rewritten with. Their keys in the routing settings are exact, lower case and case-sensitive.
#pragma once

#include <optional>
#include <string_view>

namespace vellumio::dictation {

enum class DictationSurface { kChat, kEmail, kDocs, kNotes, kCode, kDefault };

// "chat", "email", "docs", "notes", "code" or "default", matched exactly; none for any other
// text. Never fails.
std::optional<DictationSurface> parse_surface_key(std::string_view text);
std::string_view surface_key(DictationSurface surface);

}  // namespace vellumio::dictation
