// New session ids of the form "<prefix>-<milliseconds>" that no other session has: not a row
// of the meetings database (soft-deleted ones included) and not an id another start of this
// process holds while it runs. Two starts that arrive in the same millisecond, or a clock that
// went back, get the next free millisecond instead of sharing one id (and with it the files
// named after it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vellumio::db {

class MeetingDatabase;

// Holds a session id for one start; the id is free again when the holder goes (by then the
// start has either registered its row or given up). Move-only.
class SessionIdReservation {
 public:
  SessionIdReservation() = default;
  SessionIdReservation(SessionIdReservation&& other) noexcept;
  SessionIdReservation& operator=(SessionIdReservation&& other) noexcept;
  SessionIdReservation(const SessionIdReservation&) = delete;
  SessionIdReservation& operator=(const SessionIdReservation&) = delete;
  ~SessionIdReservation();

  // "<prefix>-<ms>" for the first millisecond from `now_ms` on whose id is free. A database
  // that cannot be read does not stop the start: only the ids held in this process count then.
  static SessionIdReservation reserve_new(const MeetingDatabase& db, std::string_view prefix,
                                          int64_t now_ms);
  // Holds exactly `id` (a prepared meeting's), or nothing when another start holds it.
  static SessionIdReservation reserve_exact(std::string_view id);

  bool held() const { return !id_.empty(); }
  const std::string& id() const { return id_; }

 private:
  void release();
  std::string id_;
};

}  // namespace vellumio::db
