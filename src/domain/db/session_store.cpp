// The session-row and key-value operations of MeetingDatabase.
#include <utility>

#include "db/meeting_database.h"
#include "db/session_row.h"

namespace vellumio::db {
namespace {

// The same shared list feeds both SELECTs below, so every row they yield carries each column
// read_session asks for.
constexpr std::string_view kColumns = kSessionColumns;

// The columns are spelled out here in the order of kSessionColumns, and ?1 to ?35 follow that
// order. A new column therefore needs a change in this text, in insert_session's arguments, in
// kSessionColumns and in read_session.
constexpr std::string_view kInsert =
    "INSERT INTO sessions (id, kind, title, capture_mode, provider_policy, started_at, "
    "ended_at, duration_seconds, status, audio_path, audio_format, sample_rate, channels, "
    "file_size_bytes, video_path, video_format, video_codec, video_width, video_height, "
    "video_frame_rate, video_file_size_bytes, mic_audio_path, system_audio_path, stt_provider, "
    "metadata, file_path, folder_id, content_type, deleted_at, created_at, updated_at, "
    "calendar_event_id, calendar_provider, calendar_link_confidence, media_evicted_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35)";

}  // namespace

// Fields are found by column name, so the order of the SELECT does not matter, but a column left
// out of it fails the read. Except for folder_id, the first field that does not fit ends the read
// with its error and no partial session is returned.
Result<MeetingSession> read_session(const Statement& st) {
  RowReader r(st);
  MeetingSession s;
  s.id = VL_TRY(r.text("id"));
  // Two steps can fail here: the column must hold text, then the word must convert to a session
  // kind. The capture mode and provider policy below work the same way.
  s.kind = VL_TRY(session_kind_from_word(VL_TRY(r.text("kind"))));
  s.title = VL_TRY(r.opt_text("title"));
  s.capture_mode = VL_TRY(capture_mode_from_word(VL_TRY(r.text("capture_mode"))));
  s.provider_policy = VL_TRY(provider_policy_from_word(VL_TRY(r.text("provider_policy"))));
  s.started_at = VL_TRY(r.text("started_at"));
  s.ended_at = VL_TRY(r.opt_text("ended_at"));
  // A whole number stored as INTEGER is accepted too: 90 reads as 90.0.
  s.duration_seconds = VL_TRY(r.opt_real("duration_seconds"));
  s.status = VL_TRY(r.text("status"));
  s.audio_path = VL_TRY(r.opt_text("audio_path"));
  s.audio_format = VL_TRY(r.text("audio_format"));
  s.sample_rate = VL_TRY(r.integer("sample_rate"));
  s.channels = VL_TRY(r.integer("channels"));
  s.file_size_bytes = VL_TRY(r.opt_integer("file_size_bytes"));
  s.video_path = VL_TRY(r.opt_text("video_path"));
  s.video_format = VL_TRY(r.opt_text("video_format"));
  s.video_codec = VL_TRY(r.opt_text("video_codec"));
  s.video_width = VL_TRY(r.opt_integer("video_width"));
  s.video_height = VL_TRY(r.opt_integer("video_height"));
  s.video_frame_rate = VL_TRY(r.opt_real("video_frame_rate"));
  s.video_file_size_bytes = VL_TRY(r.opt_integer("video_file_size_bytes"));
  s.mic_audio_path = VL_TRY(r.opt_text("mic_audio_path"));
  s.system_audio_path = VL_TRY(r.opt_text("system_audio_path"));
  s.stt_provider = VL_TRY(r.text("stt_provider"));
  s.metadata = VL_TRY(r.opt_text("metadata"));
  s.file_path = VL_TRY(r.opt_text("file_path"));
  // A folder id that is not text (older builds wrote numbers) reads as no folder rather than
  // hiding the whole session.
  s.folder_id = r.opt_text("folder_id").value_or(std::nullopt);
  s.content_type = VL_TRY(r.text("content_type"));
  s.deleted_at = VL_TRY(r.opt_text("deleted_at"));
  s.created_at = VL_TRY(r.text("created_at"));
  s.updated_at = VL_TRY(r.text("updated_at"));
  s.calendar_event_id = VL_TRY(r.opt_text("calendar_event_id"));
  s.calendar_provider = VL_TRY(r.opt_text("calendar_provider"));
  s.calendar_link_confidence = VL_TRY(r.opt_real("calendar_link_confidence"));
  s.media_evicted_at = VL_TRY(r.opt_text("media_evicted_at"));
  return s;
}

// Writes every field as given, including deleted_at and both timestamps; nothing is filled in
// here.
Status MeetingDatabase::insert_session(const MeetingSession& s) const {
  Connection conn = VL_TRY(get_connection());
  // Arguments bind by position: id is ?1, folder_id ?27, media_evicted_at ?35. Neighbours of one
  // type, such as the microphone and system audio paths, would swap columns without any error if
  // reordered.
  return conn.execute(kInsert, s.id, to_word(s.kind), s.title, to_word(s.capture_mode),
                      to_word(s.provider_policy), s.started_at, s.ended_at, s.duration_seconds,
                      s.status, s.audio_path, s.audio_format, s.sample_rate, s.channels,
                      s.file_size_bytes, s.video_path, s.video_format, s.video_codec, s.video_width,
                      s.video_height, s.video_frame_rate, s.video_file_size_bytes, s.mic_audio_path,
                      s.system_audio_path, s.stt_provider, s.metadata, s.file_path, s.folder_id,
                      s.content_type, s.deleted_at, s.created_at, s.updated_at, s.calendar_event_id,
                      s.calendar_provider, s.calendar_link_confidence, s.media_evicted_at);
}

// Removes the row itself, whether or not deleted_at is set, whereas the reads below merely pass
// over soft-deleted rows.
Status MeetingDatabase::delete_session(std::string_view id) const {
  Connection conn = VL_TRY(get_connection());
  return conn.execute("DELETE FROM sessions WHERE id = ?1", id);
}

// A missing id, a soft-deleted session and one of another kind all give an empty optional; an
// error means the database or the row could not be read.
Result<std::optional<MeetingSession>> MeetingDatabase::get_session(
    std::string_view id, std::optional<SessionKind> kind) const {
  Connection conn = VL_TRY(get_connection());
  // Built once, on the first call, and reused by later ones.
  static const std::string sql = fmt::format(
      "SELECT {} FROM sessions WHERE id = ?1 AND deleted_at IS NULL "
      "AND (?2 IS NULL OR kind = ?2)",
      kColumns);
  Statement st = VL_TRY(conn.prepare(sql));
  // Left empty without a kind, so ?2 is NULL and its test lets any kind through; otherwise the
  // row's kind must equal the word.
  std::optional<std::string_view> word;
  if (kind) word = to_word(*kind);
  VL_TRY(st.bind_all(id, word));
  if (!VL_TRY(st.step())) return std::optional<MeetingSession>();
  return std::optional(VL_TRY(read_session(st)));
}

// One unreadable row fails the whole list, unlike folder_sessions, which skips it. Newest first is
// decided by comparing started_at as stored.
Result<std::vector<MeetingSession>> MeetingDatabase::list_meeting_sessions(
    std::optional<int64_t> limit) const {
  Connection conn = VL_TRY(get_connection());
  static const std::string sql = fmt::format(
      "SELECT {} FROM sessions WHERE deleted_at IS NULL "
      "AND kind NOT IN ('dictation', 'recording') ORDER BY started_at DESC LIMIT ?1",
      kColumns);
  Statement st = VL_TRY(conn.prepare(sql));
  // Without a limit at most 100 sessions come back; 0 gives none, and SQLite takes a negative
  // limit as no limit.
  VL_TRY(st.bind(1, limit.value_or(100)));
  std::vector<MeetingSession> out;
  while (VL_TRY(st.step())) out.push_back(VL_TRY(read_session(st)));
  return out;
}

// An absent key gives an empty optional, which differs from a key stored with an empty value.
Result<std::optional<std::string>> MeetingDatabase::get_setting(std::string_view key) const {
  Connection conn = VL_TRY(get_connection());
  Statement st = VL_TRY(conn.prepare("SELECT value FROM settings WHERE key = ?1"));
  VL_TRY(st.bind(1, key));
  if (!VL_TRY(st.step())) return std::optional<std::string>();
  return std::optional(st.column_text(0));
}

Status MeetingDatabase::set_setting(std::string_view key, std::string_view value) const {
  Connection conn = VL_TRY(get_connection());
  // One statement covers both new and existing keys: on a conflict, `excluded` names the row that
  // could not be inserted, so its value and its UTC time replace the old ones.
  return conn.execute(
      "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, datetime('now')) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      key, value);
}

}  // namespace vellumio::db
