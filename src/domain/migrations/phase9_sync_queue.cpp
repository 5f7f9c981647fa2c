/*
 * Converts legacy sync rows into queue events, appending them one by one to a file in the scratch
 * folder that build_cache_target supplies. The rows come from the connection legacy_table_source
 * answers, not from the one passed to the callback, which is ignored.
 */
#include "migrations/phase9_sync_queue.h"

#include "migrations/cache_target.h"
#include "migrations/legacy_readers.h"
#include "util/log.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

Result<size_t> phase9_sync_queue(const db::MeetingDatabase& db, const ScopeResolver& scope) {
  return build_cache_target(
      db, scope, sync::kSyncQueueFile,
      [&db](db::Connection&, const fs::path& scratch) -> Result<size_t> {
        auto source = VL_TRY(legacy_table_source(db, "sync_metadata", kSyncQueueQuery));
        if (!source) return 0;
        // Refers into `source`, which therefore has to outlive the scan.
        db::Connection& conn = *source;
        size_t written = 0;
        size_t unreadable = VL_TRY(for_each_row(
            conn, kSyncQueueQuery, "prepare sync_metadata query", "query sync_metadata",
            [&](const db::Statement& row) -> Result<bool> {
              auto event = sync_event_from_metadata_row(row);
              // False adds the row to `unreadable` and the scan goes on; a failed append below
              // stops it with an error instead.
              if (!event) return false;
              VL_TRY_CTX(sync::append_sync_event(scratch / sync::kSyncQueueFile, *event),
                         "append to sync-queue.jsonl");
              ++written;
              return true;
            }));
        if (unreadable > 0)
          log::warn(VELLUMIO_MIGRATION_TARGET("phase9_sync_queue"),
                    "[phase9-t1] skipped {} unreadable sync_metadata row(s)", unreadable);
        return written;
      });
}

}  // namespace vellumio::migrations
