#include "settings/system_language.h"

#include <cstdlib>
#include <string_view>

namespace vellumio::settings {
namespace {

// "de_AT.UTF-8@euro" -> "de_AT"; "C", "POSIX" and empty -> nothing.
std::optional<std::string> language_of_locale(std::string_view locale) {
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  return std::string(locale);
}

std::string_view env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

}  // namespace

std::optional<std::string> system_ui_language() {
  // LANGUAGE is a colon-separated list of preferences; its first usable entry wins.
  std::string_view list = env("LANGUAGE");
  while (!list.empty()) {
    std::size_t colon = list.find(':');
    if (auto lang = language_of_locale(list.substr(0, colon))) return lang;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string_view value = env(name);
    if (value.empty()) continue;
    // The first locale variable that is set decides, as for the C library: LC_ALL=C means no
    // language even when LANG names one.
    return language_of_locale(value);
  }
  return std::nullopt;
}

}  // namespace vellumio::settings
