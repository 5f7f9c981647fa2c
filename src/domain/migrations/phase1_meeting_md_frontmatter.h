// Every active session's meeting file rendered again from the meetings database (its
// frontmatter regenerated, body and transcript section kept; an unchanged file is not written).
// Answers the number of sessions rendered without error; a session that fails is logged and
// skipped. Only a session list that cannot be read fails the migration. The scope is unused:
// the database resolves its own folders.
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

Result<size_t> phase1_meeting_md_frontmatter(const db::MeetingDatabase& db,
                                             const ScopeResolver& scope);

}  // namespace vellumio::migrations
