/*
 * Creates one vault folder and touches neither the database nor the files already in that folder.
 */
#include "migrations/phase5_templates.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

Result<size_t> phase5_templates(const db::MeetingDatabase&, const ScopeResolver& scope) {
  fs::path vault = VL_TRY(vault_root(scope));
  std::error_code ec;
  // Succeeds without change when the folder exists, so the migration can run again.
  fs::create_directories(vault / ".templates", ec);
  if (ec) return fail(os_error(ec).context("create .templates dir"));
  return 0;
}

}  // namespace vellumio::migrations
