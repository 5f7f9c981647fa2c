/*
 * Turns starting with the desktop session on and off by writing or deleting one desktop-entry file
 * in the user's configuration folder. make_xdg_autostart fixes the program path once, while each
 * later call works out the file's place anew from the environment. The file itself is the only
 * record of the setting.
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "util/replace_file.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;

// The Exec value: quoted when the path holds a character the desktop-entry format reads
// specially, with the reserved characters escaped inside the quotes.
std::string exec_value(const fs::path& program) {
  const std::string p = program.string();
  if (p.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos) return p;
  std::string out = "\"";
  for (char c : p) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A percent sign opens a field code in an Exec value, so it is doubled: /opt/my app/50% comes
    // out as "/opt/my app/50%%", quotes included.
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

fs::path own_program() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

class XdgAutostart final : public Autostart {
 public:
  explicit XdgAutostart(fs::path program) : program_(std::move(program)) {}

  Status set_enabled(bool enabled) override {
    auto path = VL_TRY(autostart_entry_path());
    if (enabled) {
      std::error_code ec;
      fs::create_directories(path.parent_path(), ec);
      if (ec) return fail("creating {}: {}", path.parent_path().string(), ec.message());
      if (auto r = replace_file_owner_only(path, autostart_entry(program_)); !r)
        return fail("writing {}: {}", path.string(), r.error().message());
      return {};
    }
    std::error_code ec;
    // Removing a file that is not there leaves ec clear, so switching off twice succeeds.
    fs::remove(path, ec);
    if (ec) return fail("removing {}: {}", path.string(), ec.message());
    return {};
  }

  bool is_enabled() const override {
    auto path = autostart_entry_path();
    std::error_code ec;
    // Only the file's existence counts, not its content; having no usable folder or a failed
    // lookup reads as off.
    return path && fs::exists(*path, ec);
  }

 private:
  fs::path program_;
};

}  // namespace

Result<fs::path> autostart_entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // An empty or relative XDG_CONFIG_HOME is ignored and HOME decides: with HOME=/home/u the entry
  // goes into /home/u/.config/autostart.
  if (config != nullptr && fs::path(config).is_absolute()) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return fail("no XDG_CONFIG_HOME or HOME to put the autostart entry in");
    base = fs::path(home) / ".config";
  }
  return base / "autostart" / kAutostartFileName;
}

std::string autostart_entry(const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vellumio\n"
         "Exec=" +
         exec_value(program) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::shared_ptr<Autostart> make_xdg_autostart(fs::path program) {
  if (program.empty()) program = own_program();
  return std::make_shared<XdgAutostart>(std::move(program));
}

}  // namespace vellumio::platform
