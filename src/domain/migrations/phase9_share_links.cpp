/*
 * Gathers share links from two legacy tables into one file, built in the scratch folder that
 * build_cache_target hands to the callback. store_links does the work for one table, given its
 * query and the reader that turns a row into a slug and an entry. It answers the unreadable rows
 * and adds the stored ones to `written`, which both calls share, so the two numbers stay apart.
 */
#include "migrations/phase9_share_links.h"

#include "migrations/cache_target.h"
#include "migrations/legacy_readers.h"
#include "util/log.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

namespace {

using LinkReader =
    std::optional<std::pair<std::string, vault::ShareEntry>> (*)(const db::Statement&);

// Stores every link of one table's query; adds the links stored to `written` and answers the
// rows it could not read.
Result<size_t> store_links(const db::MeetingDatabase& db, const fs::path& scratch,
                           std::string_view table, std::string_view query, LinkReader read,
                           size_t& written) {
  auto source = VL_TRY(legacy_table_source(db, table, query));
  // A missing table counts as one without rows, so the other table is still read.
  if (!source) return 0;
  return for_each_row(
      *source, query, fmt::format("prepare {} query", table), fmt::format("query {}", table),
      [&](const db::Statement& row) -> Result<bool> {
        auto link = read(row);
        if (!link) return false;
        // Unlike an unreadable row, a failed write ends the scan and fails the whole build.
        VL_TRY_CTX(vault::insert_share_entry(scratch, link->first, std::move(link->second)),
                   "write share-links.json");
        // Counts rows stored, not distinct slugs: two rows with the same slug add 2 but leave one
        // entry.
        ++written;
        return true;
      });
}

}  // namespace

Result<size_t> phase9_share_links(const db::MeetingDatabase& db, const ScopeResolver& scope) {
  return build_cache_target(
      db, scope, vault::kShareLinksFile,
      [&db](db::Connection&, const fs::path& scratch) -> Result<size_t> {
        size_t written = 0;
        size_t unreadable = VL_TRY(store_links(db, scratch, "share_links", kSessionLinksQuery,
                                               share_entry_from_session_link_row, written));
        // Must come second: entries are keyed by slug, and the later insert is the one that stays.
        unreadable += VL_TRY(store_links(db, scratch, "note_share_links", kNoteLinksQuery,
                                         share_entry_from_note_link_row, written));
        if (unreadable > 0)
          log::warn(VELLUMIO_MIGRATION_TARGET("phase9_share_links"),
                    "[phase9-t3] skipped {} unreadable share link row(s)", unreadable);
        return written;
      });
}

}  // namespace vellumio::migrations
