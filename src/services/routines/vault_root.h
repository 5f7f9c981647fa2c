// The vault the routines and their commands read and write.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace vellumio::routines {

// The active user's scope folder joined with "vault". Error: "Failed to resolve app data dir: "
// followed by the cause, the text the routine commands answer with.
Result<std::filesystem::path> routines_vault_root();

}  // namespace vellumio::routines
