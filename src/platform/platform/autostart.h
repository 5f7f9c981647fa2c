// Start at login (the shell's autostart plugin). On Linux an XDG autostart entry: the file
// "$XDG_CONFIG_HOME/autostart/com.vellumio.desktop.desktop" ("~/.config" when the variable is
// unset or not absolute) whose Exec line is the program's path without arguments; written to
// enable, removed to disable.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "util/error.h"

namespace vellumio::platform {

inline constexpr std::string_view kAutostartFileName = "com.vellumio.desktop.desktop";

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Status set_enabled(bool enabled) = 0;
  virtual bool is_enabled() const = 0;
};

// Where the entry goes; an error when neither XDG_CONFIG_HOME nor HOME gives a folder.
Result<std::filesystem::path> autostart_entry_path();
// The entry's text for `program`.
std::string autostart_entry(const std::filesystem::path& program);
// The XDG form for `program` (the running program's own path when empty).
std::shared_ptr<Autostart> make_xdg_autostart(std::filesystem::path program = {});

// In memory, with failure injection.
class FakeAutostart final : public Autostart {
 public:
  Status set_enabled(bool enabled) override {
    if (failure) return fail(Error(*failure));
    enabled_ = enabled;
    ++calls;
    return {};
  }
  bool is_enabled() const override { return enabled_; }

  std::optional<std::string> failure;
  int calls = 0;

 private:
  bool enabled_ = false;
};

}  // namespace vellumio::platform
