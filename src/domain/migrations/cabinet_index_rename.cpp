/*
 * Renames each folder's legacy meeting file to the current name, in place and without opening it.
 * A folder is handled only when the legacy name exists and the current one does not, so a repeated
 * run passes over folders already done. A failed rename is logged and the walk goes on.
 */
#include "migrations/cabinet_index_rename.h"

#include "db/session_folders.h"
#include "migrations/folder_walk.h"
#include "util/log.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

Status cabinet_index_rename(const ScopeResolver& scope) {
  constexpr auto kTarget = VELLUMIO_MIGRATION_TARGET("cabinet_index_rename");
  fs::path vault = VL_TRY(vault_root(scope));
  size_t renamed = 0;
  walk_folders(
      vault / "folders",
      [&](const fs::path& dir) {
        fs::path legacy = dir / db::kLegacyMeetingFileName;
        fs::path current = dir / db::kMeetingFileName;
        std::error_code ec;
        (void)fs::symlink_status(legacy, ec);
        if (ec) return;
        (void)fs::symlink_status(current, ec);
        // The check must come before the rename, which on POSIX silently replaces an existing
        // target file. A dangling link under the current name also counts as present.
        if (!ec) {
          log::info(kTarget,
                    "[cabinet-rename] both markers present in {}; leaving legacy file alone",
                    dir.string());
          return;
        }
        fs::rename(legacy, current, ec);
        if (ec) {
          log::warn(kTarget, "[cabinet-rename] failed to rename {}: {}", legacy.string(),
                    os_error(ec));
          return;
        }
        log::info(kTarget, "[cabinet-rename] {} → index.md", dir.string());
        ++renamed;
      },
      [&](const Error& e) { log::warn(kTarget, "[cabinet-rename] walk error: {}", e); });
  if (renamed > 0)
    log::info(kTarget, "[cabinet-rename] renamed {} legacy meeting.md → index.md", renamed);
  return {};
}

}  // namespace vellumio::migrations
