#include "db/session_ids.h"

#include <fmt/core.h>

#include <mutex>
#include <set>
#include <utility>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "util/log.h"

namespace vellumio::db {
namespace {

struct HeldIds {
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;  // guarded by mutex
};

// Never destroyed: a start may still be running on a worker while the process ends.
HeldIds& held_ids() {
  static HeldIds* held = new HeldIds;
  return *held;
}

// Whether a row (live or soft-deleted) has `id`; a read that fails counts as free.
bool row_exists(const MeetingDatabase& db, const std::string& id) {
  auto taken = [&]() -> Result<bool> {
    Connection conn = VL_TRY(db.get_connection());
    Statement st = VL_TRY(conn.prepare("SELECT 1 FROM sessions WHERE id = ?1"));
    VL_TRY(st.bind(1, id));
    return st.step();
  }();
  if (!taken) {
    log::warn("[db] cannot check whether session id {} is taken: {}", id, taken.error().message());
    return false;
  }
  return *taken;
}

}  // namespace

SessionIdReservation::SessionIdReservation(SessionIdReservation&& other) noexcept
    : id_(std::exchange(other.id_, std::string())) {}

SessionIdReservation& SessionIdReservation::operator=(SessionIdReservation&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, std::string());
  }
  return *this;
}

SessionIdReservation::~SessionIdReservation() { release(); }

void SessionIdReservation::release() {
  if (id_.empty()) return;
  HeldIds& held = held_ids();
  std::lock_guard lock(held.mutex);
  held.ids.erase(id_);
  id_.clear();
}

SessionIdReservation SessionIdReservation::reserve_new(const MeetingDatabase& db,
                                                       std::string_view prefix, int64_t now_ms) {
  HeldIds& held = held_ids();
  // The lock spans the database check too, so that two starts never both find one id free.
  std::lock_guard lock(held.mutex);
  for (int64_t ms = now_ms;; ++ms) {
    std::string id = fmt::format("{}-{}", prefix, ms);
    if (held.ids.contains(id) || row_exists(db, id)) continue;
    held.ids.insert(id);
    SessionIdReservation r;
    r.id_ = std::move(id);
    return r;
  }
}

SessionIdReservation SessionIdReservation::reserve_exact(std::string_view id) {
  HeldIds& held = held_ids();
  std::lock_guard lock(held.mutex);
  SessionIdReservation r;
  if (id.empty() || held.ids.contains(id)) return r;
  r.id_ = std::string(id);
  held.ids.insert(r.id_);
  return r;
}

}  // namespace vellumio::db
