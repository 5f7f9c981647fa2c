// `sessions.folder_id` values that still hold a legacy folder id ("folder_..." without "/")
// rewritten to the folder's path ("A/B/C", top folder first) from the legacy `folders` table,
// deleted sessions included. An id that does not resolve within 32 look-ups (missing, a cycle,
// too deep) is logged and set to NULL. Answers the number of sessions rewritten to a path;
// without the table, 0. A failing update fails the migration at once (earlier ones stay).
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

Result<size_t> phase7_5_folder_id_to_path(const db::MeetingDatabase& db,
                                          const ScopeResolver& scope);

}  // namespace vellumio::migrations
