// The sync records of older databases (`sync_metadata`) as finished uploads in the cache's
// "sync-queue.jsonl", one line per row in row order, built while the file is absent (see
// cache_target.h). Answers the number of lines; rows that do not read are skipped with one
// warning carrying their count. Without the table: 0 and no file.
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

Result<size_t> phase9_sync_queue(const db::MeetingDatabase& db, const ScopeResolver& scope);

}  // namespace vellumio::migrations
