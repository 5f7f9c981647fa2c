/*
 * Starting at login is switched by creating or deleting one desktop entry, so the file's presence
 * is the whole state and no flag is kept in memory. Writing, deleting and asking get the path from
 * the same function, which reads the environment anew at each call. The entry's text is built from
 * the program path fixed at construction.
 */
#include "platform/autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "platform/desktop_entry.h"
#include "util/replace_file.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;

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
    // Removing a file that isn't there sets no error, so disabling twice succeeds.
    fs::remove(path, ec);
    if (ec) return fail("removing {}: {}", path.string(), ec.message());
    return {};
  }

  bool is_enabled() const override {
    auto path = autostart_entry_path();
    std::error_code ec;
    // Only the file's presence counts, not its content. An unresolved path or a failed lookup
    // reads as disabled.
    return path && fs::exists(*path, ec);
  }

 private:
  fs::path program_;
};

}  // namespace

Result<fs::path> autostart_entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // An empty or relative value such as "conf" is not absolute, so HOME decides.
  if (config != nullptr && fs::path(config).is_absolute()) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
      return fail("no XDG_CONFIG_HOME or HOME to put the autostart entry in");
    base = fs::path(home) / ".config";
  }
  return base / "autostart" / kAutostartFileName;
}

std::string autostart_entry(const fs::path& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vellumio\n"
         "Exec=" +
         desktop_exec_value(program) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::shared_ptr<Autostart> make_xdg_autostart(fs::path program) {
  if (program.empty()) program = own_program_path();
  return std::make_shared<XdgAutostart>(std::move(program));
}

}  // namespace vellumio::platform
