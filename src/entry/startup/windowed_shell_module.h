// Loading the windowed shell's module (shell_gtk/windowed_shell.h), only when the program opens
// windows: no other process pays for GTK, WebKit and Ayatana.
#pragma once

#include <filesystem>
#include <vector>

#include "shell_gtk/windowed_shell.h"
#include "util/error.h"

namespace vellumio::startup {

// Where the module may lie: beside the running program (an installed layout, and the program in
// the build folder), then where this build wrote it. Nothing from the environment: the module
// is code we run.
std::vector<std::filesystem::path> windowed_shell_module_paths();

// The module's entry point from the first of `paths` that exists, loaded once for the life of
// the process. The error names the file and, when it exists but does not load, the loader's
// own description.
Result<shell_gtk::OpenFunction> load_windowed_shell_module(
    const std::vector<std::filesystem::path>& paths);

}  // namespace vellumio::startup
