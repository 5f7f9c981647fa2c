/*
 * Creates one vault folder and, in a separate step, refreshes the cached people index; the first
 * reports its failures to the caller, the second returns nothing and so cannot fail a migration.
 */
#include "migrations/phase2_people.h"

#include "util/log.h"
#include "vault/cache/people_index.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

Result<size_t> phase2_people(const db::MeetingDatabase&, const ScopeResolver& scope) {
  fs::path vault = VL_TRY(vault_root(scope));
  std::error_code ec;
  // A folder that is already there is no error, so a second run passes; only `ec` tells a failure.
  fs::create_directories(vault / "people", ec);
  if (ec) return fail(os_error(ec).context("create people dir"));
  return 0;
}

void rebuild_people_index_after_migration(const ScopeResolver& scope) {
  auto cache = cache_root(scope);
  auto vault = vault_root(scope);
  if (!cache || !vault) return;
  auto index = vault::cache::build_people_index(*vault);
  if (!index) return;
  if (auto written = vault::cache::write_people_index(*cache, *index); !written)
    log::warn(log::Target{log::kDefaultTarget},
              "[phase2] post-migration people-index write failed: {}", written.error());
}

}  // namespace vellumio::migrations
