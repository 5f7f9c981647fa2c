// Summaries that older versions kept in the `summary` column of the sessions table move into
// their meeting files, as the first section of the body under "## Summary"; the two legacy
// columns (`summary`, `summary_model`) are then dropped, and a Summary section left below the
// Transcript section is put back on top. Runs at every start, no marker: once the columns are
// gone and the sections are in order, a run changes nothing.
//
// The columns are dropped only when every stored summary has found its place (spliced in, or
// its file already had a summary): a summary whose meeting file is missing or could not be
// written stays in the database, and the next start tries again.
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

// Answers the number of summaries spliced into meeting files. Errors: the scope does not
// resolve ("Failed to resolve app data dir: <cause>"), or the database cannot be opened or its
// stored summaries read. Everything else is logged and passed over.
Result<size_t> relocate_sql_summaries(const db::MeetingDatabase& db, const ScopeResolver& scope);

}  // namespace vellumio::migrations
