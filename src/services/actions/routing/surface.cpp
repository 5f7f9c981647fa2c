/*
 * Converts surfaces to and from their texts by using the enumerator's value as an index into two
 * tables.
 */
#include "actions/routing/surface.h"

#include <array>

namespace vellumio::actions {
namespace {

// Must keep the enumerators' order, since the lookups cast between index and enumerator.
constexpr std::array<std::string_view, 6> kKeys{"chat",  "email", "docs",
                                                "notes", "code",  "default"};
constexpr std::array<std::string_view, 5> kCursorLabels{"Chat", "Email", "Docs", "Notes", "Code"};

}  // namespace

std::optional<DictationSurface> surface_from_key(std::string_view text) {
  for (size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == text) return static_cast<DictationSurface>(i);
  return std::nullopt;
}

std::string_view surface_key(DictationSurface surface) {
  return kKeys[static_cast<size_t>(surface)];
}

std::optional<std::string_view> surface_cursor_label(DictationSurface surface) {
  auto i = static_cast<size_t>(surface);
  // kDefault has value 5 and the labels end at index 4, so it yields none; it must stay last in
  // the enum.
  if (i >= kCursorLabels.size()) return std::nullopt;
  return kCursorLabels[i];
}

}  // namespace vellumio::actions
