// The vault's "people" folder made sure of ("create people dir" when it cannot be made).
// Writes no person file: the count is always 0. Once the migration is marked done, the people
// index is rebuilt from the vault (rebuild_people_index_after_migration).
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

Result<size_t> phase2_people(const db::MeetingDatabase& db, const ScopeResolver& scope);

// Builds the people index from the vault and writes it to the cache. A scope or a build that
// fails stops it silently; a failed write is logged as
// "[phase2] post-migration people-index write failed: <e>" under the start-up target.
void rebuild_people_index_after_migration(const ScopeResolver& scope);

}  // namespace vellumio::migrations
