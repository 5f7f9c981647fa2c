// An "action-items.yml" for every active session whose row still keeps its action items in its
// JSON metadata ("action_items"), written only where the meeting folder has none. Each element
// with a string "description" becomes an open item "a<position>" (positions count every
// element from 1), with the element's string "assignee" and "due" and the row's `created_at`.
// Answers the number of sessions handled without error (written or not); a session that fails
// is logged and skipped.
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

Result<size_t> phase1_action_items(const db::MeetingDatabase& db, const ScopeResolver& scope);

}  // namespace vellumio::migrations
