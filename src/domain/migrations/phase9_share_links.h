// The share links of older databases in the cache's "share-links.json": the session links
// (`share_links`), then the note links (`note_share_links`), each table by `created_at`, keyed
// by slug so that a later link replaces an earlier one of the same slug (a note link a session
// link). Built while the file is absent (see cache_target.h). Answers the number of links
// stored, both tables together; rows that do not read are skipped with one warning carrying
// their count. Without either table: 0 and no file.
#pragma once

#include <cstddef>

#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "util/error.h"

namespace vellumio::migrations {

Result<size_t> phase9_share_links(const db::MeetingDatabase& db, const ScopeResolver& scope);

}  // namespace vellumio::migrations
