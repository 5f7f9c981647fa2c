// The rows of the legacy `folders` table as ".folder.yml" sidecars of the vault folders they
// name (the row's name as `display_name`, its position, and its icon when that is a JSON emoji
// icon), written only into folders that exist and have none yet. Answers the number of
// sidecars written; without the table, 0. A folder id that is refused or a sidecar that cannot
// be written is logged and skipped; rows that do not read are skipped with one warning
// carrying their count.
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

Result<size_t> phase3_folder_meta(const db::MeetingDatabase& db, const ScopeResolver& scope);

}  // namespace vellumio::migrations
