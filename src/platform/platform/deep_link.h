// Registration of the program's URL scheme with the desktop (the shell's deep-link plugin). On
// Linux: a desktop entry "<scheme>-url-handler.desktop" in "$XDG_DATA_HOME/applications"
// ("~/.local/share" when the variable is unset or not absolute) that opens the program with the
// URL (`Exec=<program> %u`, `MimeType=x-scheme-handler/<scheme>;`), made the default handler of
// "x-scheme-handler/<scheme>" in "$XDG_CONFIG_HOME/mimeapps.list" ("~/.config" likewise) by an
// edit of that one key that keeps every other line of the file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::platform {

class SchemeRegistrar {
 public:
  virtual ~SchemeRegistrar() = default;
  virtual Status register_scheme(std::string_view scheme) = 0;
};

// "<scheme>-url-handler.desktop".
std::string url_handler_file_name(std::string_view scheme);
// The entry's text for `program` and `scheme`.
std::string url_handler_entry(const std::filesystem::path& program, std::string_view scheme);
// `mimeapps` with "x-scheme-handler/<scheme>=<desktop file>" set in [Default Applications]:
// the key's line replaced where it stands, else added at the end of the section, else the
// section added at the end. Every other line stays as it was.
std::string with_default_scheme_handler(std::string_view mimeapps, std::string_view scheme,
                                        std::string_view desktop_file);

// The XDG form for `program` (the running program's own path when empty).
std::shared_ptr<SchemeRegistrar> make_xdg_scheme_registrar(std::filesystem::path program = {});

// In memory, with failure injection (tests).
class FakeSchemeRegistrar final : public SchemeRegistrar {
 public:
  Status register_scheme(std::string_view scheme) override {
    if (failure) return fail(Error(*failure));
    registered.emplace_back(scheme);
    return {};
  }
  std::optional<std::string> failure;
  std::vector<std::string> registered;
};

}  // namespace vellumio::platform
