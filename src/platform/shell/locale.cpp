/*
 * Derives a language tag from the environment, falling back to one fixed tag.
 */
#include "shell/locale.h"

#include <cstdlib>

namespace vellumio::shell {

std::string bcp47_from_posix(std::string_view locale) {
  size_t cut = locale.find_first_of(".@");
  std::string_view base = locale.substr(0, cut == std::string_view::npos ? locale.size() : cut);
  // Tested after the cut, so "C.UTF-8" is caught too.
  if (base.empty() || base == "C" || base == "POSIX") return "en-US";
  std::string out(base);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

std::string system_locale(const std::function<std::optional<std::string>(const char*)>& getenv) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> v;
    if (getenv) {
      v = getenv(name);
    } else if (const char* raw = std::getenv(name)) {
      v = std::string(raw);
    }
    // The first non-empty variable decides, even "C": LC_ALL=C yields "en-US" whatever LANG says.
    if (v && !v->empty()) return bcp47_from_posix(*v);
  }
  return "en-US";
}

}  // namespace vellumio::shell
