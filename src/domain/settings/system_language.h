// The user's preferred interface language as this system reports it. On Linux that is the
// first entry of LANGUAGE, else the locale of LC_ALL, LC_MESSAGES or LANG (the order gettext
// uses), without its encoding or modifier: "de_AT.UTF-8@euro" reports "de_AT". The C and POSIX
// locales report no language.
#pragma once

#include <optional>
#include <string>

namespace vellumio::settings {

std::optional<std::string> system_ui_language();

}  // namespace vellumio::settings
