// Opening a file, a folder or an address with the desktop's default handler (GIO's choice of
// application for the file's type or the address's scheme), as a windowed shell does it. A
// folder opens in the file manager, a web address in the default browser.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace vellumio::platform {

// Fails "<path>: No such file or directory" when nothing (or a dangling link) is at `path`:
// there is no handler to open it with. Every opener checks this first.
Status check_openable(const std::filesystem::path& path);

// The system's error text when the path does not exist or no application handles it.
Status open_with_default_handler(const std::filesystem::path& path);
// The address as given; the system's error text when no application handles its scheme.
Status open_uri_with_default_handler(std::string_view uri);
// Shows `path` selected in the file manager: the desktop's FileManager1 service over D-Bus
// (ShowItems), else the parent folder opened with the default handler.
Status reveal_in_file_manager(const std::filesystem::path& path);

}  // namespace vellumio::platform
