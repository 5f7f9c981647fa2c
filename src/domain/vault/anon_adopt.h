// Adoption of what was made while nobody was signed in: the anonymous scope's "vault" and
// "cache" move into the signed-in user's scope, entry by entry, never over the user's own
// files, and the meetings whose folders moved take their rows of the anonymous "meetings.db"
// along (vault/anon_adopt_rows.h). Runs at start-up (after the scope is chosen) and after a
// sign-in, before anything watches the new scope. A second run finds nothing left to move.
//
// Not conflicts, and so never warned about: a file the user already has with the same bytes
// (the anonymous copy is removed), the scope's own ".git" and ".vellumio" folders and any
// cache entry the user already has (each scope keeps its own; they are left in place).
//
// Symbolic links are moved or recreated as links and never followed: a link in the anonymous
// vault may point anywhere, and what it points to is not the user's data to copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "util/error.h"
#include "util/file_ops.h"

namespace vellumio::vault {

struct AdoptCounts {
  uint64_t moved = 0;
  uint64_t left_behind = 0;  // name collisions: the anonymous copy stays in place
};

// Written into the user vault's ".vellumio" once the files and the rows of an adoption are
// both through, with the time of that adoption.
inline constexpr std::string_view kAdoptMarker = "anon_adopt.done";

// Moves users/anon/{vault,cache} into the active user's scope when somebody is signed in, then
// the rows of the meetings that moved. A meeting whose folder name the user's vault already has
// first takes, in the anonymous scope, the first "<name>-<n>" free in both vaults (its row,
// meeting file and sidecars follow, as a rename does), and so comes over whole; one that cannot
// move (still recording or processing) stays a collision until a later adoption. Logs its outcome
// under "vellumio_app_lib::vault::anon_adopt"; never fails.
void adopt_anonymous_data(const FileOps& ops = real_file_ops());

// Entries (of the walk's top folder only) that stay where they are, without a warning, when the
// user already has an entry of that name.
using KeepOnCollision = std::function<bool(const std::filesystem::path& entry)>;

// Moves every entry of `source` into `destination`: by rename, else by copy and removal; a
// folder present on both sides is merged recursively and removed when it ends up empty, unless
// either of the two is a meeting's or a recording's own folder (that one is a collision: two
// meetings' files never end up in one folder, and the anonymous meeting stays whole); any
// file the user has with the same bytes is removed from `source` (and not counted); any other
// collision is left behind with a warning, except a top-level entry `keep` names. The first
// error ends the walk (entries moved before it stay moved): "create <dst>: <e>",
// "read <src>: <e>", "copy <entry>: <e>", "remove <entry>: <e>".
Status walk_anonymous_data(const std::filesystem::path& source,
                           const std::filesystem::path& destination, AdoptCounts& counts,
                           const FileOps& ops = real_file_ops(), const KeepOnCollision& keep = {});

// Copies the tree at `source` to `destination`: folders recursively, links as links, other
// entries as files. The first error ends the copy ("create <dst>: <e>", "read <src>: <e>",
// "copy <entry>: <e>").
Status copy_dir_recursive(const std::filesystem::path& source,
                          const std::filesystem::path& destination,
                          const FileOps& ops = real_file_ops());

}  // namespace vellumio::vault
