// The vault's ".templates" folder made sure of ("create .templates dir" when it cannot be
// made). Writes no template file: the count is always 0.
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

Result<size_t> phase5_templates(const db::MeetingDatabase& db, const ScopeResolver& scope);

}  // namespace vellumio::migrations
