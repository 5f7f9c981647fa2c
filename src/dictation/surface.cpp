/*
 * Converts surfaces to and from their text keys through one table.
 */
#include "dictation/surface.h"

#include <array>

namespace vellumio::dictation {
namespace {

// Order must match DictationSurface, because the index is the enum value: "docs" at 2 is kDocs.
constexpr std::array<std::string_view, 6> kKeys{"chat", "email", "docs", "notes", "code", "default"};

}  // namespace

std::optional<DictationSurface> parse_surface_key(std::string_view text) {
  for (size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == text) return static_cast<DictationSurface>(i);
  return std::nullopt;
}

std::string_view surface_key(DictationSurface surface) {
  return kKeys[static_cast<size_t>(surface)];
}

}  // namespace vellumio::dictation
