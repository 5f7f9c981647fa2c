/*
 * Prepares the recordings folder and checks that the history database opens; only a failed open
 * makes creation fail, while folder trouble is logged.
 */
#include "managers/history.h"

#include <system_error>

#include "db/connection.h"
#include "util/log.h"

namespace vellumio::managers {

namespace fs = std::filesystem;

namespace {
constexpr log::Target kTarget{"vellumio_app_lib::managers::history"};
}

Result<std::shared_ptr<HistoryManager>> HistoryManager::create(const ScopeResolver& scope) {
  auto m = std::make_shared<HistoryManager>();
  fs::path base = ".";
  // An empty resolver is turned into an ordinary error, so it takes the same fallback branch as a
  // failing one.
  auto dir = scope ? scope() : Result<fs::path>(fail("no user scope"));
  if (dir) {
    base = *dir;
    m->recordings_dir_ = base / "recordings";
    std::error_code ec;
    fs::create_directories(m->recordings_dir_, ec);
    if (ec) {
      log::warn(kTarget, "Failed to create recordings directory {}: {}",
                m->recordings_dir_.string(), ec.message());
    }
  } else {
    log::warn(kTarget, "Failed to resolve app data dir: {}", dir.error());
  }
  // Without a scope `base` is still ".", giving "./history.db", and recordings_dir_ stays empty.
  m->db_path_ = base / kHistoryDbFileName;
  log::info(kTarget, "Initializing database at {}", m->db_path_.string());
  // The connection is closed again: every later use opens its own.
  VL_TRY(db::Connection::open(m->db_path_));
  return m;
}

}  // namespace vellumio::managers
