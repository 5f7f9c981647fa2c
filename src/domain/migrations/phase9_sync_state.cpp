/*
 * Copies legacy sync rows into a keyed state file inside the scratch folder that
 * build_cache_target supplies. Each row is read and saved before the next one, so the order of the
 * query decides which of two rows with the same key remains. An unreadable row is only counted,
 * while a failed save ends the build with its error.
 */
#include "migrations/phase9_sync_state.h"

#include "migrations/cache_target.h"
#include "migrations/legacy_readers.h"
#include "util/log.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

Result<size_t> phase9_sync_state(const db::MeetingDatabase& db, const ScopeResolver& scope) {
  return build_cache_target(
      db, scope, vault::kSyncStateFile,
      [&db](db::Connection&, const fs::path& scratch) -> Result<size_t> {
        auto source = VL_TRY(legacy_table_source(db, "sync_metadata", kSyncStateQuery));
        // Without the table nothing is saved to the scratch folder.
        if (!source) return 0;
        db::Connection& conn = *source;
        size_t written = 0;
        size_t unreadable = VL_TRY(
            for_each_row(conn, kSyncStateQuery, "prepare sync_metadata query",
                         "query sync_metadata", [&](const db::Statement& row) -> Result<bool> {
                           auto entry = read_sync_metadata_row(row);
                           if (!entry) return false;
                           VL_TRY_CTX(vault::save_sync_state(scratch, entry->first, entry->second),
                                      "write sync-state.json");
                           // Counts saves, not keys: three rows of which two share a sync id give
                           // 3, though the file holds two entries.
                           ++written;
                           return true;
                         }));
        if (unreadable > 0)
          log::warn(VELLUMIO_MIGRATION_TARGET("phase9_sync_state"),
                    "[phase9-t2] skipped {} unreadable sync_metadata row(s)", unreadable);
        return written;
      });
}

}  // namespace vellumio::migrations
