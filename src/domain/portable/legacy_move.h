// The move of the single-user layout into the per-user scope. Older builds kept the databases,
// the vault, the recordings and the custom feedback sounds directly in the application data
// folder; the first start of a scoped build renames them into the active user's scope folder.
//
// "users/.v2_scope_migrated" (content "1") records that the move is done for this
// installation, whichever user received the data. It is written only after a run in which no
// rename failed, so an item that could not move is tried again at the next start; items moved
// earlier are gone from the base folder and are never moved twice.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace vellumio {
class FileOps;
}

namespace vellumio::portable {

inline constexpr std::string_view kScopeMoveMarker = ".v2_scope_migrated";

// The legacy items, in the order they are moved; then every "custom_*.wav" entry
// (case-sensitive, names that are valid UTF-8 only).
inline constexpr std::array<std::string_view, 9> kLegacyItems = {
    "meetings.db",    "meetings.db-wal", "meetings.db-shm", "history.db", "history.db-wal",
    "history.db-shm", "recordings",      "vault",           "meetings"};

// Moves what the base folder still holds of the legacy layout into users/<slug>, unless the
// marker exists. An item whose name is already taken in the scope stays where it is (not a
// failure). Each move is logged ("[scope] migrated <item> → users/<slug>/<item>"), each failed
// rename warned ("[scope] failed to migrate <item>: <e>"), and a run that moved something ends
// with "[scope] legacy data migration complete for slug=<slug>". Errors: the base folder cannot
// be resolved ("resolve base: <e>") or the scope folder cannot be created.
Status move_legacy_data(std::string_view slug, const FileOps& ops);

}  // namespace vellumio::portable
