// Where the shell finds the files that ship beside it (the media source plugin, the web
// process's extension): in a folder beside the shell's module, or beside the program when the
// shell is linked in, else in the build tree's folder for a shell linked into a test.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vellumio::shell_gtk {

// The first of `folder` beside the module and `build_folder` (when not empty) that holds `file`.
std::optional<std::filesystem::path> folder_beside_module(std::string_view folder,
                                                          std::string_view file,
                                                          std::string_view build_folder);

}  // namespace vellumio::shell_gtk
