#include "calendar/prepared_meetings.h"

#include <nlohmann/json.hpp>

namespace vellumio::calendar {
namespace {

// The event window of a prepared row's metadata, when it has a usable one.
struct EventWindow {
  int64_t starts_at_ms = 0;
  int64_t ends_at_ms = 0;
};

std::optional<EventWindow> event_window(const db::MeetingSession& session) {
  if (!session.metadata) return std::nullopt;
  const nlohmann::json meta = nlohmann::json::parse(*session.metadata, nullptr, false);
  if (!meta.is_object()) return std::nullopt;
  auto event = meta.find("calendar_event");
  if (event == meta.end() || !event->is_object()) return std::nullopt;
  auto starts = event->find("starts_at_ms");
  auto ends = event->find("ends_at_ms");
  if (starts == event->end() || ends == event->end()) return std::nullopt;
  if (!starts->is_number_integer() || !ends->is_number_integer()) return std::nullopt;
  // An unsigned value past the signed range is no epoch time of a real event.
  if (starts->is_number_unsigned() && starts->get<uint64_t>() > uint64_t(INT64_MAX))
    return std::nullopt;
  if (ends->is_number_unsigned() && ends->get<uint64_t>() > uint64_t(INT64_MAX))
    return std::nullopt;
  return EventWindow{starts->get<int64_t>(), ends->get<int64_t>()};
}

}  // namespace

Result<std::optional<db::MeetingSession>> find_meeting_for_calendar_event(
    const db::MeetingDatabase& db, std::string_view provider, std::string_view event_id,
    bool scheduled_only) {
  std::string id;
  {
    // The lookup's statement and connection end before the row is read on a connection of its
    // own: a read left open across that second read holds the database's shared lock, and a
    // writer waiting between the two (a routine run's claim) would block both until the busy
    // time-out.
    auto conn = VL_TRY(db.get_connection());
    auto found = [&]() -> Result<bool> {
      auto stmt =
          VL_TRY(conn.prepare("SELECT id FROM sessions\n"
                              "WHERE calendar_provider = ?1 AND calendar_event_id = ?2\n"
                              "AND deleted_at IS NULL AND folder_id IS NOT NULL\n"
                              "AND (?3 = 0 OR status = ?4)\n"
                              "ORDER BY started_at DESC\n"
                              "LIMIT 1"));
      VL_TRY(stmt.bind_all(provider, event_id, int64_t{scheduled_only ? 1 : 0}, "scheduled"));
      if (!VL_TRY(stmt.step())) return false;
      id = stmt.column_text(0);
      return true;
    }();
    if (!found) return fail(std::move(found.error()).context("find meeting for calendar event"));
    if (!*found) return std::optional<db::MeetingSession>();
  }
  return db.get_session(id);
}

std::optional<db::MeetingSession> find_prepared_meeting_for_now(
    std::span<const db::MeetingSession>& rest, int64_t now_ms) {
  while (!rest.empty()) {
    const db::MeetingSession& candidate = rest.front();
    rest = rest.subspan(1);
    auto window = event_window(candidate);
    if (!window) continue;
    // Widened so that the margin cannot overflow at the ends of the range.
    const __int128 now = now_ms;
    if (__int128(window->starts_at_ms) - kPreparedMeetingMarginMs <= now &&
        now <= __int128(window->ends_at_ms) + kPreparedMeetingMarginMs)
      return candidate;
  }
  return std::nullopt;
}

}  // namespace vellumio::calendar
