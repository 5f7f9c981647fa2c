#include "platform/desktop_entry.h"

#include <cstdlib>
#include <system_error>

namespace vellumio::platform {

namespace fs = std::filesystem;

std::string desktop_exec_value(const fs::path& program) {
  const std::string p = program.string();
  if (p.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`%=") == std::string::npos) return p;
  // Two layers, as the desktop-entry rules have them: the quoting of the Exec argument ('"',
  // '`', '$' and '\' escaped by a backslash inside double quotes, '%' doubled), then the
  // escapes of a string value, which turn each of those backslashes into "\\" and a tab, line
  // feed or carriage return into "\t", "\n", "\r".
  std::string out = "\"";
  for (char c : p) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        out += "\\\\";
        out += c;
        break;
      case '\\':
        out += "\\\\\\\\";
        break;
      case '%':
        out += "%%";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  // GLib looks the program up by the Exec line's first argument before it expands "%%", so a
  // path holding "%" would never be found: "env" starts it instead, with the path as given.
  if (p.find('%') != std::string::npos) return "env " + out;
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
