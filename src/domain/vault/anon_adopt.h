// Adoption of what was made while nobody was signed in: the anonymous scope's "vault" and
// "cache" move into the signed-in user's scope, entry by entry, never over the user's own
// files. Runs at start-up (after the scope is chosen) and after a sign-in, before anything
// watches the new scope. The databases and other files of the anonymous scope stay where they
// are; nothing marks a finished adoption, a second run finds nothing left to move.
//
// Symbolic links are moved or recreated as links and never followed: a link in the anonymous
// vault may point anywhere, and what it points to is not the user's data to copy.
#pragma once

#include <cstdint>
#include <filesystem>

#include "util/error.h"
#include "util/file_ops.h"

namespace vellumio::vault {

struct AdoptCounts {
  uint64_t moved = 0;
  uint64_t left_behind = 0;  // name collisions: the anonymous copy stays in place
};

// Moves users/anon/{vault,cache} into the active user's scope when somebody is signed in.
// Logs its outcome under "vellumio_app_lib::vault::anon_adopt"; never fails.
void adopt_anonymous_data(const FileOps& ops = real_file_ops());

// Moves every entry of `source` into `destination`: by rename, else by copy and removal; a
// folder present on both sides is merged recursively and removed when it ends up empty; any
// other collision is left behind with a warning. The first error ends the walk (entries moved
// before it stay moved): "create <dst>: <e>", "read <src>: <e>", "copy <entry>: <e>",
// "remove <entry>: <e>".
Status walk_anonymous_data(const std::filesystem::path& source,
                           const std::filesystem::path& destination, AdoptCounts& counts,
                           const FileOps& ops = real_file_ops());

// Copies the tree at `source` to `destination`: folders recursively, links as links, other
// entries as files. The first error ends the copy ("create <dst>: <e>", "read <src>: <e>",
// "copy <entry>: <e>").
Status copy_dir_recursive(const std::filesystem::path& source,
                          const std::filesystem::path& destination,
                          const FileOps& ops = real_file_ops());

}  // namespace vellumio::vault
