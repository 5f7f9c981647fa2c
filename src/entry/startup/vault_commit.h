// The vault's commit in a process of its own, for an exit that came while start-up was still
// committing: the program ends at once, and the commit of what the vault holds then goes on
// without it. The helper is the program itself, started with kVaultCommitEnv naming the vault;
// a helper that cannot finish (the machine goes down) leaves nothing that blocks the next
// start, which makes the commit again.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace vellumio::startup {

inline constexpr const char* kVaultCommitEnv = "VELLUMIO_VAULT_COMMIT";

// In the helper: the repository made or finished (ensure_repo), then what changed committed.
// The exit status: 0.
int run_vault_commit(const std::filesystem::path& vault);

// Starts this program as the helper for `vault`, detached: a session of its own, standard
// streams on /dev/null, none of this process's other files open in it. Not waited for.
Result<int> spawn_vault_commit(const std::filesystem::path& vault);

}  // namespace vellumio::startup
