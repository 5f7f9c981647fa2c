// Legacy folder sidecars folded into the current form: below the vault's "folders", every
// ".folder.yml" is merged into the folder's own frontmatter (a meeting's file, else the folder
// page "index.md", made when absent) and then removed. What the frontmatter already holds wins,
// except that a meeting takes the sidecar's display name as its title. A folder that cannot be
// folded keeps its sidecar, with a warning at every start. Runs at every start, no marker.
#pragma once

#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

// Errors: only a vault that does not resolve; every folder's failure is logged and skipped.
Status cabinet_folder_meta_fold(const ScopeResolver& scope);

}  // namespace vellumio::migrations
