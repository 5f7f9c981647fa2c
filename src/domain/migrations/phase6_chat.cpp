/*
 * Tries the folder lookup for each active session and keeps only whether it succeeded; the folder
 * found is not used.
 */
#include "migrations/phase6_chat.h"

#include "db/session_folders.h"
#include "migrations/legacy_readers.h"
#include "util/log.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

Result<size_t> phase6_chat(const db::MeetingDatabase& db, const ScopeResolver& scope) {
  fs::path root = VL_TRY(app_data_dir(scope));
  auto ids = VL_TRY(list_active_session_ids(db));
  size_t count = 0;
  for (const std::string& id : ids) {
    auto folder = db::session_folder_dir(db, root, id);
    // One failed lookup costs only that session its place in the count, while a failing scope or
    // id list ends the migration above.
    if (!folder) {
      log::warn(VELLUMIO_MIGRATION_TARGET("phase6_chat"), "[phase6-chat] {} skipped: {}", id,
                folder.error());
      continue;
    }
    ++count;
  }
  return count;
}

}  // namespace vellumio::migrations
