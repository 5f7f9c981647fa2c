// The vault the routine commands read and write.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace vellumio::commands::routines {

// The active user's scope folder joined with "vault". Error: "Failed to resolve app data dir: "
// followed by the cause, the text the routine commands answer with.
Result<std::filesystem::path> routines_vault_root();

}  // namespace vellumio::commands::routines
