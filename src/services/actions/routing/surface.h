// Dictation surfaces: the kind of text field a dictation goes into, which picks the template and
// theme it is rewritten with. Their keys in the routing settings are exact, lower case and
// case-sensitive.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vellumio::actions {

enum class DictationSurface : std::uint8_t { kChat, kEmail, kDocs, kNotes, kCode, kDefault };

// "chat", "email", "docs", "notes", "code" or "default", matched exactly (no trimming, no case
// folding); none for any other text.
std::optional<DictationSurface> surface_from_key(std::string_view text);
// The surface's settings key, as used in the routing maps, the log and the route event.
std::string_view surface_key(DictationSurface surface);
// "Chat", "Email", "Docs", "Notes", "Code"; none for the default surface.
std::optional<std::string_view> surface_cursor_label(DictationSurface surface);

}  // namespace vellumio::actions
