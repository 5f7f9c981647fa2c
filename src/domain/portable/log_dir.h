// Where the program's log file "vellumio.log" is kept: the one rule the logging set-up and the
// commands that show or open the log folder share.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace vellumio::portable {

// The portable data folder's "logs" in portable mode, else the system's log folder for the
// program (platform::app_log_dir). Creates nothing.
Result<std::filesystem::path> resolve_log_dir();

}  // namespace vellumio::portable
