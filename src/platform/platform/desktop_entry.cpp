#include "platform/desktop_entry.h"

#include <cstdlib>
#include <system_error>

namespace vellumio::platform {

namespace fs = std::filesystem;

std::string desktop_exec_value(const fs::path& program) {
  const std::string p = program.string();
  if (p.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos) return p;
  std::string out = "\"";
  for (char c : p) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

fs::path own_program_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

Result<fs::path> xdg_base_dir(const char* variable, std::string_view home_relative) {
  const char* v = std::getenv(variable);
  if (v != nullptr && fs::path(v).is_absolute()) return fs::path(v);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return fail("no {} or HOME", variable);
  return fs::path(home) / home_relative;
}

}  // namespace vellumio::platform
