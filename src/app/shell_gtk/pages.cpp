// The addresses of the program's pages and of the documentation's host, and the fresh start: the
// parts of the windowed shell that need no display.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "shell_gtk/gtk_shell.h"

namespace vellumio::shell_gtk {
namespace {

// "scheme://authority" of an http or https address, lower-cased; empty for anything else.
std::string web_origin_of(std::string_view address) {
  const size_t sep = address.find("://");
  if (sep == std::string_view::npos) return {};
  const size_t end = address.find_first_of("/?#", sep + 3);
  std::string origin(address.substr(0, end));
  for (char& c : origin) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (!origin.starts_with("https://") && !origin.starts_with("http://")) return {};
  if (origin.size() == origin.find("://") + 3) return {};
  return origin;
}

}  // namespace

// A full address passes unchanged; anything else is taken as a path under the program's origin, so
// "/a.html" and "a.html" give the same page and "" or "/" gives index.html.
std::string page_address(std::string_view url) {
  if (url.find("://") != std::string_view::npos || url.starts_with("about:") ||
      url.starts_with("data:"))
    return std::string(url);
  while (url.starts_with("/")) url.remove_prefix(1);
  if (url.empty()) url = "index.html";
  return std::string(kAppOrigin) + "/" + std::string(url);
}

bool is_app_address(std::string_view address) {
  // The slash matters: without it, an address whose host merely begins with the origin's text
  // would count as the program's own.
  const std::string prefix = std::string(kAppOrigin) + "/";
  return address.starts_with(prefix) || address == kAppOrigin;
}

bool same_host(std::string_view base, std::string_view address) {
  const std::string origin = web_origin_of(base);
  // Two addresses that are not http(s) both give an empty origin; the first test keeps them from
  // counting as equal.
  return !origin.empty() && origin == web_origin_of(address);
}

// Returns the words after frame-src in a policy of directives split by semicolons. The result is
// empty both when the directive is missing and when it lists nothing, and frame_source_allows then
// refuses every address.
std::vector<std::string> frame_sources(std::string_view policy) {
  std::vector<std::string> out;
  while (!policy.empty()) {
    const size_t semicolon = policy.find(';');
    std::string_view directive = policy.substr(0, semicolon);
    policy =
        semicolon == std::string_view::npos ? std::string_view() : policy.substr(semicolon + 1);
    std::vector<std::string> words;
    size_t at = 0;
    while (at < directive.size()) {
      const size_t start = directive.find_first_not_of(" \t", at);
      if (start == std::string_view::npos) break;
      // find_first_of gives npos for the last word; min turns that into the directive's end.
      const size_t end = std::min(directive.find_first_of(" \t", start), directive.size());
      words.emplace_back(directive.substr(start, end - start));
      at = end;
    }
    if (words.empty()) continue;
    std::string name = words.front();
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (name != "frame-src") continue;
    out.assign(words.begin() + 1, words.end());
    return out;  // the first directive of a name holds
  }
  return out;
}

bool frame_source_allows(const std::vector<std::string>& sources, std::string_view address) {
  const std::string origin = web_origin_of(address);
  // An authority with a user part is refused, since the text before the "@" is not the host.
  if (origin.empty() || origin.find('@') != std::string::npos) return false;
  for (const std::string& source : sources) {
    std::string s = source;
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    while (s.ends_with('/')) s.pop_back();
    if (s == origin) return true;
    const size_t sep = s.find("://*.");
    if (sep == std::string::npos) continue;
    // "https://*.example.test": the same scheme and a host ending in ".example.test".
    const std::string scheme = s.substr(0, sep + 3);
    const std::string suffix = s.substr(sep + 4);
    if (origin.starts_with(scheme) && origin.size() > scheme.size() + suffix.size() &&
        origin.ends_with(suffix))
      return true;
  }
  return false;
}

Error relaunch_self() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  // The kernel ends each argument with a NUL, so an empty argument in the middle is kept as an
  // empty string.
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  if (args.empty()) return Error("cannot read this program's arguments");
  std::vector<char*> argv;
  // argv points into the strings of args, which must not change from here until execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  // Reached only when execv failed, as on success it does not return.
  return Error::format("cannot start the program again: {}", std::strerror(errno));
}

}  // namespace vellumio::shell_gtk
