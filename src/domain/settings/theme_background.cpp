/*
 * Looks a page theme id up by exact, case-sensitive match in a table fixed at compile time; the
 * returned view points at a string literal, so it stays valid for the whole run.
 */
#include "settings/theme_background.h"

#include <array>
#include <utility>

namespace vellumio::settings {
namespace {

// Theme id and background, the default ("studio") first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kThemeBackgrounds{{
    {"studio", "#181614"},
    {"vellumio", "#fbfaf7"},
    {"porcelain", "#f7f8fa"},
    {"sage", "#f7f9f4"},
    {"rose", "#fbf7f8"},
    {"solarized", "#fdf6e3"},
    {"charcoal", "#181614"},
    {"midnight", "#12151c"},
    {"forest", "#121712"},
    {"espresso", "#171210"},
    {"violet", "#15131c"},
}};

}  // namespace

std::string_view theme_background(std::string_view app_theme) {
  for (const auto& [id, background] : kThemeBackgrounds)
    if (id == app_theme) return background;
  // The fallback goes by position, not by id: "Sage" matches no row and gives "#181614".
  return kThemeBackgrounds.front().second;
}

}  // namespace vellumio::settings
