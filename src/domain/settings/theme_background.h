#pragma once
// The background a window paints before its page has drawn: the page theme's own, so that the
// window shows no white flash before a dark page.

#include <string_view>

namespace vellumio::settings {

// The background colour ("#rrggbb") of the page theme `app_theme` names; the default theme's
// for an empty or unknown id (as the page itself treats them). The table is the one of the
// front-end's themes (frontend/src/lib/theme.ts), which a front-end test holds it to.
std::string_view theme_background(std::string_view app_theme);

}  // namespace vellumio::settings
