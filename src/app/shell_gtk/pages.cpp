// The page source of a folder, the addresses of the program's pages and the fresh start: the
// parts of the windowed shell that need no display.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell_gtk/gtk_shell.h"

namespace vellumio::shell_gtk {
namespace fs = std::filesystem;

namespace {

std::string lower_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// True when `inner` is `root` or lies beneath it (both canonical).
bool within(const fs::path& root, const fs::path& inner) {
  auto r = root.begin(), i = inner.begin();
  for (; r != root.end(); ++r, ++i)
    if (i == inner.end() || *r != *i) return false;
  return true;
}

}  // namespace

std::string mime_type_for(std::string_view file_name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "application/javascript"},
      {"mjs", "application/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"txt", "text/plain"},
      {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  };
  const std::string ext = lower_extension(file_name);
  for (const auto& [e, type] : kTypes)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

PageSource folder_page_source(fs::path root) {
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::absolute(root, ec), ec);
  return [base](std::string_view path) -> std::optional<Page> {
    if (base.empty() || path.empty()) return std::nullopt;
    fs::path rel(std::string{path});
    if (rel.is_absolute() || rel.has_root_name()) return std::nullopt;
    for (const auto& part : rel)
      if (part == "..") return std::nullopt;
    std::error_code ec;
    // Links are resolved before the containment check: one that leads out is not served.
    fs::path target = fs::canonical(base / rel, ec);
    if (ec || !within(base, target) || !fs::is_regular_file(target, ec)) return std::nullopt;
    std::ifstream in(target, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return Page{std::move(bytes).str(), mime_type_for(target.filename().string())};
  };
}

std::string page_address(std::string_view url) {
  if (url.find("://") != std::string_view::npos || url.starts_with("about:") ||
      url.starts_with("data:"))
    return std::string(url);
  while (url.starts_with("/")) url.remove_prefix(1);
  if (url.empty()) url = "index.html";
  return std::string(kAppOrigin) + "/" + std::string(url);
}

bool is_app_address(std::string_view address) {
  const std::string prefix = std::string(kAppOrigin) + "/";
  return address.starts_with(prefix) || address == kAppOrigin;
}

Error relaunch_self() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  if (args.empty()) return Error("cannot read this program's arguments");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return Error::format("cannot start the program again: {}", std::strerror(errno));
}

}  // namespace vellumio::shell_gtk
