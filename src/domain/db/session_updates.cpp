#include "db/session_updates.h"

#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "db/connection.h"
#include "util/events.h"
#include "util/json.h"
#include "util/wire_json.h"

namespace vellumio::db {

using nlohmann::json;

namespace {

Status run_update(const MeetingDatabase& db, const char* sql,
                  const std::function<Status(Statement&)>& bind) {
  auto conn = VL_TRY(db.get_connection());
  auto stmt = VL_TRY(conn.prepare(sql));
  VL_TRY(bind(stmt));
  return stmt.run();
}

}  // namespace

Status update_session_status(const MeetingDatabase& db, std::string_view session_id,
                             std::string_view status, const std::optional<std::string>& provider,
                             const std::optional<std::string>& metadata) {
  return run_update(
      db,
      "UPDATE sessions SET status = ?2, stt_provider = COALESCE(?3, stt_provider), "
      "metadata = COALESCE(?4, metadata), updated_at = datetime('now') "
      "WHERE id = ?1",
      [&](Statement& s) { return s.bind_all(session_id, status, provider, metadata); });
}

Status finish_session_row(const MeetingDatabase& db, std::string_view session_id,
                          const SessionFinish& f) {
  auto conn = VL_TRY(db.get_connection());
  return finish_session_row(conn, session_id, f);
}

Status finish_session_row(Connection& conn, std::string_view session_id, const SessionFinish& f) {
  auto stmt = VL_TRY(
      conn.prepare("UPDATE sessions SET ended_at = ?2, duration_seconds = ?3, status = ?4, "
                   "sample_rate = 48000, channels = 1, file_size_bytes = ?5, video_path = ?6, "
                   "video_format = ?7, video_codec = ?8, video_width = ?9, video_height = ?10, "
                   "video_frame_rate = ?11, video_file_size_bytes = ?12, "
                   "metadata = CASE WHEN ?14 THEN metadata ELSE ?13 END, "
                   "updated_at = datetime('now') WHERE id = ?1"));
  VL_TRY(stmt.bind_all(session_id, f.ended_at, f.duration_seconds, f.status, f.file_size_bytes,
                       f.video_path, f.video_format, f.video_codec, f.video_width, f.video_height,
                       f.video_frame_rate, f.video_file_size_bytes, f.metadata,
                       int64_t(f.keep_stored_metadata ? 1 : 0)));
  return stmt.run();
}

Result<std::optional<std::string>> read_stored_metadata(Connection& conn, std::string_view id) {
  auto read =
      VL_TRY(conn.prepare("SELECT metadata FROM sessions WHERE id = ?1 AND deleted_at IS NULL"));
  VL_TRY(read.bind_all(id));
  if (!VL_TRY(read.step()) || read.is_null(0)) return std::optional<std::string>();
  return std::optional<std::string>(read.column_text(0));
}

namespace {

Result<std::string> finish_merged_once(const MeetingDatabase& db, std::string_view id,
                                       SessionFinish finish, const json& patch,
                                       const MetadataReader& read, bool& busy) {
  auto conn = VL_TRY(db.get_connection());
  auto begun = Transaction::begin(conn, Transaction::Kind::kImmediate);
  if (!begun) {
    busy = is_busy(begun.error());
    return fail(std::move(begun.error()));
  }
  auto stored = read ? read(conn, id) : read_stored_metadata(conn, id);
  if (!stored) {
    busy = is_busy(stored.error());
    return fail(std::move(stored.error()).prefixed("Failed to read session metadata"));
  }
  finish.metadata = merge_metadata_json(*stored, patch);
  finish.keep_stored_metadata = false;
  if (auto w = finish_session_row(conn, id, finish); !w) {
    busy = is_busy(w.error());
    return fail(std::move(w.error()));
  }
  if (auto c = begun->commit(); !c) {
    busy = is_busy(c.error());
    return fail(std::move(c.error()));
  }
  return std::move(*finish.metadata);
}

}  // namespace

Result<std::string> finish_session_row_merged(const MeetingDatabase& db,
                                              std::string_view session_id, SessionFinish finish,
                                              const json& patch, const MetadataReader& read) {
  const auto deadline = std::chrono::steady_clock::now() + kMetadataWriteDeadline;
  for (;;) {
    bool busy = false;
    auto r = finish_merged_once(db, session_id, finish, patch, read, busy);
    if (r || !busy || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Status update_session_metadata(const MeetingDatabase& db, std::string_view session_id,
                               std::string_view metadata) {
  return run_update(db,
                    "UPDATE sessions SET metadata = ?2, updated_at = datetime('now') WHERE id = ?1",
                    [&](Statement& s) { return s.bind_all(session_id, metadata); });
}

namespace {

Status modify_once(
    const MeetingDatabase& db, std::string_view session_id,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change) {
  auto conn = VL_TRY(db.get_connection());
  auto txn = VL_TRY(Transaction::begin(conn, Transaction::Kind::kImmediate));
  std::optional<std::string> stored;
  {
    auto read =
        VL_TRY(conn.prepare("SELECT metadata FROM sessions WHERE id = ?1 AND deleted_at IS NULL"));
    VL_TRY(read.bind_all(session_id));
    if (!VL_TRY(read.step())) return fail("session not found");
    if (!read.is_null(0)) stored = read.column_text(0);
  }
  auto updated = change(stored);
  if (updated) {
    auto write = VL_TRY(conn.prepare(
        "UPDATE sessions SET metadata = ?2, updated_at = datetime('now') WHERE id = ?1"));
    VL_TRY(write.bind_all(session_id, *updated));
    VL_TRY(write.run());
  }
  return txn.commit();
}

}  // namespace

Status modify_session_metadata(
    const MeetingDatabase& db, std::string_view session_id,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change) {
  // Writers queue on the write lock; a busy timeout alone can starve one of them under load,
  // so a busy attempt is retried (nothing was written) until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + kMetadataWriteDeadline;
  for (;;) {
    auto s = modify_once(db, session_id, change);
    if (s || !is_busy(s.error()) || std::chrono::steady_clock::now() >= deadline) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

Status set_session_metadata_key(const MeetingDatabase& db, std::string_view session_id,
                                std::string_view key, const json& value) {
  return modify_session_metadata(
      db, session_id, [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
        json obj = json::object();
        if (stored) {
          auto parsed = json::parse(*stored, nullptr, false);
          if (!parsed.is_discarded() && parsed.is_object()) obj = std::move(parsed);
        }
        obj[std::string(key)] = value;
        return vellumio::json::dump(obj);
      });
}

bool title_set_by_user(const std::optional<std::string>& metadata) {
  if (!metadata) return false;
  auto parsed = json::parse(*metadata, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  auto it = parsed.find(kTitleSetByUserKey);
  return it != parsed.end() && it->is_boolean() && it->get<bool>();
}

Status mark_title_set_by_user(const MeetingDatabase& db, std::string_view session_id) {
  return set_session_metadata_key(db, session_id, kTitleSetByUserKey, true);
}

Result<bool> store_program_title(const MeetingDatabase& db, std::string_view session_id,
                                 std::string_view title) {
  Connection conn = VL_TRY(db.get_connection());
  VL_TRY(conn.execute(
      "UPDATE sessions SET title = ?2, updated_at = datetime('now') WHERE id = ?1 AND "
      "(CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.title_set_by_user') END) "
      "IS NOT 1",
      session_id, title));
  return conn.changes() > 0;
}

std::string merge_metadata_json(const std::optional<std::string>& stored, const json& patch) {
  json base = json::object();
  if (stored) {
    auto parsed = json::parse(*stored, nullptr, false);
    if (parsed.is_discarded()) {
      // unreadable text is dropped
    } else if (parsed.is_object()) {
      base = std::move(parsed);
    } else {
      base["value"] = std::move(parsed);
    }
  }
  if (patch.is_object())
    for (auto& [k, v] : patch.items()) base[k] = v;
  return vellumio::json::dump(base);
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SessionLifecyclePayload);

std::string_view to_word(SessionRuntimeState state) { return wire::word_of(state); }

std::string lifecycle_payload_json(const SessionLifecyclePayload& p) {
  return vellumio::wire::dump(p);
}

Status emit_session_lifecycle(EventSink& sink, const SessionLifecyclePayload& payload) {
  return emit_event(sink, kSessionLifecycleEvent, lifecycle_payload_json(payload));
}

}  // namespace vellumio::db
