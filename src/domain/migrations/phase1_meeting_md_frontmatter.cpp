/*
 * Hands each live session id to rerender_meeting_file, which does the rendering and writing, and
 * keeps only the tally here.
 */
#include "migrations/phase1_meeting_md_frontmatter.h"

#include "migrations/legacy_readers.h"
#include "util/log.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::migrations {

Result<size_t> phase1_meeting_md_frontmatter(const db::MeetingDatabase& db, const ScopeResolver&) {
  constexpr auto kTarget = VELLUMIO_MIGRATION_TARGET("phase1_meeting_md_frontmatter");
  auto ids = VL_TRY_CTX(list_active_session_ids(db),
                        "listing session ids for Phase 1 frontmatter migration");
  size_t count = 0;
  for (const std::string& id : ids) {
    if (auto done = vault::markdown::rerender_meeting_file(db, id); !done) {
      log::warn(kTarget, "[phase1-md-frontmatter] {} skipped: {}", id, done.error());
      continue;
    }
    // A failed session is left out of the count but does not fail the run: 5 ids with one failure
    // give 4.
    ++count;
  }
  log::info(kTarget, "[phase1-md-frontmatter] re-rendered {} meeting.md files", count);
  return count;
}

}  // namespace vellumio::migrations
