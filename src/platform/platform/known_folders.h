// Where this operating system keeps per-user application data. On Linux the XDG data folder
// stands for the roaming application-data folder the program was designed around.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace vellumio::platform {

// The program's application identifier; the data folder is named after it.
inline constexpr std::string_view kAppIdentifier = "com.vellumio.desktop";

// $XDG_DATA_HOME when set to an absolute path, else $HOME/.local/share. Creates nothing.
Result<std::filesystem::path> roaming_data_dir();
// roaming_data_dir() joined with kAppIdentifier. Creates nothing.
Result<std::filesystem::path> app_data_dir();
// $HOME, else the password database's entry; "home folder is not available" without either.
Result<std::filesystem::path> home_dir();
// Where per-user configuration of other programs lives (the roaming folder of the client
// configuration files): $APPDATA when set to valid UTF-8, kept unchanged so that odd set-ups
// can point it anywhere; else $XDG_CONFIG_HOME when absolute; else `home`/.config.
std::filesystem::path roaming_config_dir(const std::filesystem::path& home);
// The log folder outside portable mode: $XDG_STATE_HOME (when absolute, else ~/.local/state)
// joined with kAppIdentifier and "logs". Creates nothing.
Result<std::filesystem::path> app_log_dir();
// The user's documents folder as the desktop names it: XDG_DOCUMENTS_DIR from
// `$XDG_CONFIG_HOME/user-dirs.dirs` (else `home`/.config/user-dirs.dirs), "$HOME/" standing for
// `home`; else `home`/Documents. A folder that does not exist, or one the file names as the home
// itself (the desktop's way of saying "none"), gives `home`. Creates nothing.
std::filesystem::path documents_dir(const std::filesystem::path& home);
// The line's value when `line` sets XDG_DOCUMENTS_DIR in the user-dirs.dirs form
// (`XDG_DOCUMENTS_DIR="$HOME/Documents"`, or an absolute path in the quotes); else none.
std::optional<std::filesystem::path> parse_documents_line(std::string_view line,
                                                          const std::filesystem::path& home);
// The folder holding the running executable.
Result<std::filesystem::path> executable_dir();

}  // namespace vellumio::platform
