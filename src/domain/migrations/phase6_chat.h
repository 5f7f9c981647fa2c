// Counts the active sessions whose meeting folder resolves (or that have none). Writes nothing;
// a session whose folder cannot be resolved is logged and not counted.
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

Result<size_t> phase6_chat(const db::MeetingDatabase& db, const ScopeResolver& scope);

}  // namespace vellumio::migrations
