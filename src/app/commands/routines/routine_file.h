// The one writer of routine files, and the id of a new routine.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "routines/definition.h"
#include "util/error.h"

namespace vellumio::commands::routines {

// Checks the routine against the validity rules (the first broken rule's message is the error,
// and nothing touches the disk), then creates `<vault_root>/.routines/<id>` with its parents
// ("creating routine dir <path>") and replaces its "routine.md" atomically with the written
// form (errors "serializing YAML frontmatter" or the atomic write's own message; an earlier file
// stays whole). The id is used exactly as held.
Status write_routine_md(const std::filesystem::path& vault_root,
                        const vellumio::routines::Routine& routine);

// The slug of the display name ("untitled" when nothing is left), or the first of slug-1,
// slug-2, ... that no entry under `<vault_root>/.routines` uses now; a name whose existence
// cannot be told counts as free. Reserves nothing.
std::string unique_routine_id(const std::filesystem::path& vault_root,
                              std::string_view display_name);

}  // namespace vellumio::commands::routines
