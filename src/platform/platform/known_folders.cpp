#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "util/text.h"

namespace vellumio::platform {

Result<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return fail("home folder is not available");
}

namespace {
// $XDG_CONFIG_HOME when absolute, else `home`/.config (the desktop's own, without $APPDATA).
std::filesystem::path roaming_config_dir_xdg(const std::filesystem::path& home) {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    std::filesystem::path p(x);
    if (p.is_absolute()) return p;
  }
  return home / ".config";
}
}  // namespace

std::filesystem::path roaming_config_dir(const std::filesystem::path& home) {
  if (const char* a = std::getenv("APPDATA"); a && text::is_valid_utf8(a))
    return std::filesystem::path(a);
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
    std::filesystem::path p(x);
    if (p.is_absolute()) return p;
  }
  return home / ".config";
}

Result<std::filesystem::path> roaming_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
    std::filesystem::path p(x);
    if (p.is_absolute()) return p;
  }
  auto home = home_dir();
  if (!home) return fail("unknown path: {}", home.error().message());
  return *home / ".local" / "share";
}

std::optional<std::filesystem::path> parse_documents_line(std::string_view line,
                                                          const std::filesystem::path& home) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
  if (!line.starts_with(kKey)) return std::nullopt;
  line.remove_prefix(kKey.size());
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return std::nullopt;
  std::string_view value = line.substr(1, line.size() - 2);
  constexpr std::string_view kHome = "$HOME";
  if (value == kHome) return home;
  if (value.starts_with("$HOME/")) return home / std::string(value.substr(kHome.size() + 1));
  if (value.starts_with("/")) return std::filesystem::path(std::string(value));
  return std::nullopt;  // relative paths are not allowed in the file
}

std::filesystem::path documents_dir(const std::filesystem::path& home) {
  std::filesystem::path chosen = home / "Documents";
  std::ifstream in(roaming_config_dir_xdg(home) / "user-dirs.dirs");
  for (std::string line; std::getline(in, line);)
    if (auto p = parse_documents_line(line, home)) chosen = *p;
  std::error_code ec;
  if ((chosen / "").lexically_normal() == (home / "").lexically_normal() ||
      !std::filesystem::is_directory(chosen, ec))
    return home;
  return chosen;
}

Result<std::filesystem::path> app_log_dir() {
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_STATE_HOME");
      x && *x && std::filesystem::path(x).is_absolute()) {
    base = x;
  } else {
    auto home = home_dir();
    if (!home) return fail("unknown path: {}", home.error().message());
    base = *home / ".local" / "state";
  }
  return base / std::string(kAppIdentifier) / "logs";
}

Result<std::filesystem::path> app_data_dir() {
  auto base = VL_TRY(roaming_data_dir());
  return base / std::string(kAppIdentifier);
}

Result<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error(ec).context("reading /proc/self/exe"));
  return exe.parent_path();
}

}  // namespace vellumio::platform
