#include "calendar/prepared_meetings.h"

#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "meeting_notice/meeting_notice.h"
#include "settings/app_settings.h"
#include "settings/store.h"
#include "util/log.h"

namespace vellumio::calendar {
namespace {

constexpr log::Target kNoticeLog{"vellumio_app_lib::meeting_notice"};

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
    auto stmt = VL_TRY(conn.prepare(
        "SELECT id FROM sessions WHERE deleted_at IS NULL AND folder_id IS NOT NULL "
        "AND calendar_provider = ?1 AND calendar_event_id = ?2 AND (?3 = 0 OR status = ?4) "
        "ORDER BY started_at DESC LIMIT 1"));
    VL_TRY(stmt.bind_all(provider, event_id, int64_t{scheduled_only ? 1 : 0}, "scheduled"));
    if (!VL_TRY(stmt.step())) return std::optional<db::MeetingSession>();
    id = stmt.column_text(0);
  }
  return with_context(db.get_session(id), "read meeting {}", id);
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

bool PostedConsentNotices::claim(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  return posted_.emplace(session_id).second;
}

PostedConsentNotices& posted_consent_notices() {
  static PostedConsentNotices posted;
  return posted;
}

void snapshot_calendar_candidates(app::App& app, const db::MeetingDatabase&,
                                  std::string session_id) {
  snapshot_calendar_candidates(app, settings::get_settings(), posted_consent_notices(),
                               std::move(session_id));
}

void snapshot_calendar_candidates(app::App& app, const settings::AppSettings& settings,
                                  PostedConsentNotices& posted, std::string session_id) {
  if (!settings.consent_notice_enabled) return;
  if (!posted.claim(session_id)) {
    log::debug(kNoticeLog, "[notice] already posted for session {}", session_id);
    return;
  }
  // Nobody waits for the notice.
  app.pool().post([&app, id = std::move(session_id)]() mutable {
    meeting_notice::post_consent_notice(app, std::move(id));
  });
}

}  // namespace vellumio::calendar
