#include "startup/session_reconcile.h"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <vector>

#include "audio/wav_repair.h"
#include "db/meeting_database.h"
#include "db/session_row.h"
#include "db/session_updates.h"
#include "util/contained.h"
#include "util/log.h"
#include "vault/media/eviction.h"

namespace vellumio::startup {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::managers::session_manager"};

// "enhancing" is the batch pass of a meeting that has a live transcript: killed there, it
// would otherwise stay busy (no rename, placeholders shown) through every later start.
constexpr std::array<std::string_view, 5> kUnfinished = {"recording", "finalizing", "processing",
                                                         "transcribing", "enhancing"};

Result<std::vector<db::MeetingSession>> list_unfinished(const db::MeetingDatabase& db) {
  db::Connection conn = VL_TRY(db.get_connection());
  static const std::string sql = fmt::format(
      "SELECT {} FROM sessions WHERE deleted_at IS NULL AND status IN (?, ?, ?, ?, ?) "
      "ORDER BY started_at DESC",
      db::kSessionColumns);
  db::Statement st = VL_TRY(conn.prepare(sql));
  VL_TRY(
      st.bind_all(kUnfinished[0], kUnfinished[1], kUnfinished[2], kUnfinished[3], kUnfinished[4]));
  std::vector<db::MeetingSession> rows;
  while (VL_TRY(st.step())) rows.push_back(VL_TRY(db::read_session(st)));
  return rows;
}

// Stored paths are bare names (inside the session's folder) or relative to the user data root;
// resolving them keeps the repair from looking in the working folder. The repair rewrites the
// file, so a path that leads out of the user's data folder (an absolute one from an older or a
// foreign row, or one through a link) is left alone.
void repair_stored_audio(const db::MeetingDatabase& db, const db::MeetingSession& s) {
  auto root = db.user_data_dir();
  if (!root) {
    log::warn(kTarget, "Audio of session '{}' not repaired: {}", s.id, root.error());
    return;
  }
  auto within = Containment::open(*root);
  for (const auto* stored : {&s.audio_path, &s.mic_audio_path, &s.system_audio_path}) {
    if (!*stored) continue;
    auto path = vault::resolve_session_media_path(db, s.id, **stored);
    if (!path) {
      log::warn(kTarget, "Cannot resolve audio path '{}' of session '{}': {}", **stored, s.id,
                path.error());
      continue;
    }
    Status inside = within ? within->check_writable(*path) : Status(fail(within.error()));
    if (!inside) {
      log::warn(kTarget, "Audio path '{}' of session '{}' left alone: {}", **stored, s.id,
                inside.error());
      continue;
    }
    audio::repair_wav_header(*path);
  }
}

}  // namespace

Result<size_t> reconcile_orphaned_sessions(const db::MeetingDatabase& db) {
  auto rows = list_unfinished(db);
  if (!rows) {
    return fail(
        std::move(rows.error()).context("Failed to list sessions for startup reconciliation"));
  }
  size_t count = 0;
  for (const db::MeetingSession& s : *rows) {
    log::warn(kTarget,
              "Session '{}' was left at status '{}' by a previous run \u2014 the app most likely "
              "crashed or was force-quit mid-recording. Marking it failed so it can be "
              "reprocessed.",
              s.id, s.status);
    repair_stored_audio(db, s);
    if (auto r = db::update_session_status(db, s.id, "failed", std::nullopt, std::nullopt); !r) {
      log::error(kTarget, "Failed to reconcile orphaned session '{}': {}", s.id, r.error());
      continue;
    }
    ++count;
  }
  if (count > 0) {
    log::info(kTarget, "Startup reconciliation reset {} orphaned session(s) to 'failed'", count);
  }
  return count;
}

}  // namespace vellumio::startup
