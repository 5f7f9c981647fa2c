/*
 * Runs a caller's builder at most once per missing cache file: the builder writes into a cleared
 * scratch folder, and one rename then publishes the result. An existing target ends the call
 * before any folder is made or the database is opened.
 */
#include "migrations/cache_target.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

Result<size_t> build_cache_target(const db::MeetingDatabase& db, const ScopeResolver& scope,
                                  std::string_view target_file, const TargetBuilder& build) {
  fs::path cache = VL_TRY(cache_root(scope));
  fs::path target = cache / target_file;
  std::error_code ec;
  (void)fs::status(target, ec);
  if (!ec) return 0;

  fs::create_directories(cache, ec);
  if (ec) return fail(os_error(ec).context("create cache dir"));

  fs::path scratch = cache / kScratchFolder / target_file;
  // Clearing a scratch folder that does not exist is no error, so a first run passes here too.
  fs::remove_all(scratch, ec);
  if (!ec) fs::create_directories(scratch, ec);
  if (ec) return fail(os_error(ec).context("prepare scratch folder"));
  auto drop_scratch = [&] {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    fs::remove(cache / kScratchFolder, ignored);  // only when no other scratch is left
  };

  auto conn = db.get_connection();
  if (!conn) {
    drop_scratch();
    return fail(std::move(conn.error()).context("get_connection"));
  }
  auto count = build(*conn, scratch);
  if (!count) {
    drop_scratch();
    return count;
  }
  fs::path built = scratch / target_file;
  (void)fs::status(built, ec);
  if (!ec) {
    // The scratch folder lies below the cache, so the file is renamed within one tree and appears
    // there whole.
    fs::rename(built, target, ec);
    if (ec) {
      drop_scratch();
      return fail(os_error(ec).context("move {} into place", target_file));
    }
  }
  drop_scratch();
  return count;
}

}  // namespace vellumio::migrations
