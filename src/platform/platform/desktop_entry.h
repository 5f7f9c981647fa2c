// Pieces that the XDG desktop entries of the program share (autostart, URL handler).
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"

namespace vellumio::platform {

// The program's path as an Exec value: quoted when it holds a character the desktop-entry format
// reads specially, with the reserved characters escaped inside the quotes.
std::string desktop_exec_value(const std::filesystem::path& program);
// The running program's own path (empty when it cannot be read).
std::filesystem::path own_program_path();
// "$<variable>" when it is absolute, else "$HOME/<home_relative>"; an error naming both when
// neither gives a folder.
Result<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view home_relative);

}  // namespace vellumio::platform
