// The program's resource files ("resources/..."): the one resolver every area uses.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace vellumio::platform {

// The folder that holds "resources/": the executable's folder when "resources" stands beside
// the executable, else "<exe dir>/../share/vellumio" when that holds it (an installed layout),
// else the executable's folder.
Result<std::filesystem::path> resource_dir();
// resource_dir() / "resources" / rel.
Result<std::filesystem::path> resource_path(std::string_view rel);

// Tests put their own folder in place (nullopt restores the executable's).
void set_resource_dir(std::optional<std::filesystem::path> dir);

}  // namespace vellumio::platform
