// The system language as a BCP-47 tag, from the POSIX locale variables.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellumio::shell {

// "pt_BR.UTF-8" → "pt-BR", "sr_RS@latin" → "sr-RS", "de" → "de"; "C", "POSIX" (with or
// without a code set) and "" → "en-US".
std::string bcp47_from_posix(std::string_view locale);

// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty, converted; "en-US" when
// none is. `getenv` reads a variable (the process environment when empty).
std::string system_locale(
    const std::function<std::optional<std::string>(const char*)>& getenv = {});

}  // namespace vellumio::shell
