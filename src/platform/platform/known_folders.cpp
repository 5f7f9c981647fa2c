#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "util/text.h"

namespace vellumio::platform {

Result<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return fail("home folder is not available");
}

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

Result<std::filesystem::path> app_log_dir() {
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x && std::filesystem::path(x).is_absolute()) {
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
