// The sync records of older databases (`sync_metadata`) as the entries of the cache's
// "sync-state.json", keyed by sync id (a later row replaces an earlier one of the same key),
// built while the file is absent (see cache_target.h). Answers the number of rows written; rows
// that do not read are skipped with one warning carrying their count. Without the table: 0.
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

Result<size_t> phase9_sync_state(const db::MeetingDatabase& db, const ScopeResolver& scope);

}  // namespace vellumio::migrations
