/*
 * Answers the front-end's requests about stored meeting sessions from two sources, the database
 * row and the files in the session's folder. Each registered command calls a function here or
 * queries the database itself, then turns the result into JSON text or a path string; a failure
 * travels back as a Result carrying a message. For transcripts and action items a readable file in
 * the folder wins, and the database is the fallback. Re-transcription is the one path that writes:
 * it checks the row, stores the new status, announces it, reads the row again and hands that to
 * the transcription service. Nothing is kept here between calls.
 */
#include "commands/meeting/session_commands.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/command.h"
#include "app_handle/app_events.h"
#include "db/session_folders.h"
#include "db/session_updates.h"
#include "stt/session/session_blocks.h"
#include "util/json.h"
#include "vault/action_items.h"

namespace vellumio::commands::meeting {

namespace fs = std::filesystem;

namespace {

// Both characters count on every platform, so a name is judged the same way whichever system it
// was written on.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// `path` lies at or below `base` (both already free of links and dot components).
bool lies_within(const fs::path& path, const fs::path& base) {
  // Paths are compared component by component, not as text: with base "/d/vault", "/d/vault/a.mp4"
  // uses up the whole base and passes, while "/d/vault2/a.mp4" stops at "vault" against "vault2"
  // and does not.
  auto [b, p] = std::ranges::mismatch(base, path);
  return b == base.end();
}

// The media folders a front-end may read from: the vault and the older "meetings" folder.
bool inside_media_folders(const fs::path& data_root, const fs::path& file) {
  std::error_code ec;
  // canonical() follows links and fails on a missing file, so what is compared below is where the
  // file really is, not where its name seems to point.
  const fs::path real = fs::canonical(file, ec);
  if (ec || !fs::is_regular_file(real, ec)) return false;
  for (const char* dir : {"vault", "meetings"}) {
    // The weak form accepts a folder that does not exist, since an installation may lack one of
    // the two. A folder that cannot be resolved is skipped and the other still gets its turn.
    const fs::path base = fs::weakly_canonical(data_root / dir, ec);
    if (!ec && lies_within(real, base)) return true;
  }
  return false;
}

// An absent key and a null both mean "no value" and leave `ok` alone; a value of another type
// clears it. `ok` is never set back to true here, so one flag can gather the outcome of several
// calls and be tested once after the last.
std::optional<std::string> optional_text(const nlohmann::json& obj, const char* key, bool& ok) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) ok = false;
  return ok ? std::optional(it->get<std::string>()) : std::nullopt;
}

// The stored list as written: objects with a text "description" and optional texts; anything
// else makes the whole list unreadable.
std::vector<vault::markdown::ActionItem> metadata_action_items(
    const std::optional<std::string>& metadata) {
  if (!metadata) return {};
  // The `false` turns exceptions off: malformed text comes back as a discarded value, which the
  // next line treats like metadata without a list.
  auto parsed = nlohmann::json::parse(*metadata, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  auto it = parsed.find("action_items");
  if (it == parsed.end() || !it->is_array()) return {};
  std::vector<vault::markdown::ActionItem> items;
  for (const auto& entry : *it) {
    if (!entry.is_object()) return {};
    auto d = entry.find("description");
    if (d == entry.end() || !d->is_string()) return {};
    bool ok = true;
    vault::markdown::ActionItem item;
    item.description = d->get<std::string>();
    item.assignee = optional_text(entry, "assignee", ok);
    item.priority = optional_text(entry, "priority", ok);
    item.due = optional_text(entry, "due", ok);
    // Items already gathered are dropped too: of three entries whose second has "due": 5, the
    // answer is an empty list, not the first entry alone.
    if (!ok) return {};
    items.push_back(std::move(item));
  }
  return items;
}

// Keeps a failed query and an unknown id apart by message, and gives callers a plain row with no
// optional left to check.
Result<db::MeetingSession> require_session(const db::MeetingDatabase& db,
                                           std::string_view session_id) {
  auto session = db.get_session(session_id);
  if (!session) return fail("Failed to fetch session: {}", session.error().message());
  if (!*session) return fail("Session '{}' not found", session_id);
  return std::move(**session);
}

std::string session_list_json(const std::vector<db::MeetingSession>& sessions) {
  std::string out = "[";
  for (const auto& s : sessions) {
    if (out.size() > 1) out += ',';
    // A row that cannot be written as JSON becomes a null element, so one bad row does not cost
    // the front-end the whole list.
    out += meeting_session_to_json(s).value_or("null");
  }
  return out + "]";
}

}  // namespace

Result<std::vector<db::MeetingSession>> get_meeting_sessions(const db::MeetingDatabase& db,
                                                             std::optional<int64_t> limit) {
  auto rows = db.list_meeting_sessions(limit);
  if (!rows) return fail("Failed to fetch meeting sessions: {}", rows.error().message());
  // Because the limit has already been applied, a request for 20 rows gives 19 when this row is
  // among them.
  std::erase_if(*rows, [](const db::MeetingSession& s) { return s.id == kKnowledgeChatSessionId; });
  return std::move(*rows);
}

Result<std::vector<vault::markdown::TranscriptSegment>> get_meeting_transcript_segments(
    const db::MeetingDatabase& db, std::string_view session_id) {
  // Taken before the folder is looked up and held until the return, so the lookup and the reads
  // that rely on its path fall within one locked span. It is a shared lock, so several readers can
  // hold it at once.
  std::shared_lock unmoved(db::meeting_folder_moves());
  auto db_path = db.db_path();
  if (!db_path) return fail("Failed to fetch cleaned transcript: {}", db_path.error().message());
  if (!db_path->has_parent_path())
    return fail("Failed to fetch cleaned transcript: meetings.db path has no parent directory");
  auto folder = db::session_folder_dir(db, db_path->parent_path(), session_id);
  if (!folder) return fail("Failed to fetch cleaned transcript: {}", folder.error().message());

  // Lines read from the file are given the session id here, so both sources answer with the same
  // segment type.
  auto convert = [&](const std::vector<vault::markdown::transcript::TranscriptSegment>& lines) {
    std::vector<vault::markdown::TranscriptSegment> out;
    out.reserve(lines.size());
    for (const auto& line : lines)
      out.push_back(vault::markdown::transcript::segment_from_line(line, session_id));
    return out;
  };

  if (*folder) {
    std::error_code ec;
    // An error while checking counts as "no cleaned file" and leads to the regular transcript.
    // Once the file is seen, a failed read is reported instead, so the caller is not handed the
    // other transcript unawares.
    if (fs::exists(**folder / kCleanedTranscriptFileName, ec)) {
      auto lines = vault::markdown::transcript::read_transcript_segments(
          **folder, kCleanedTranscriptFileName);
      if (!lines) return fail("Failed to fetch cleaned transcript: {}", lines.error().message());
      return convert(*lines);
    }
  }
  auto lines = vault::markdown::load_transcript_segments(db, session_id);
  if (!lines) return fail("Failed to fetch transcript segments: {}", lines.error().message());
  return std::move(*lines);
}

bool is_plain_relative_asset_name(std::string_view name) {
  // An empty name has no component to object to; callers that need a file must check for one
  // themselves.
  if (name.empty()) return true;
  if (is_separator(name.front())) return false;  // a root, or a share ("\\server\share")
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;  // a drive prefix
  size_t start = 0;
  // Whole components are compared, so "a/../b" gives "a", then "..", and is refused, while "..a"
  // or "a..b" passes. `<=` lets a last, empty component after a trailing separator be looked at;
  // `start` then becomes size + 1 and the loop ends.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<fs::path> get_meeting_asset_file_path(const db::MeetingDatabase& db,
                                             std::string_view session_id,
                                             std::string_view asset_name) {
  if (!is_plain_relative_asset_name(asset_name)) return fail("{}", kAssetPathRefusal);
  auto path = db::session_meeting_dir(db, session_id, asset_name);
  if (!path) return fail("Failed to resolve meeting asset: {}", path.error().message());
  std::error_code ec;
  // Asked before the folder check, which also fails for a missing file; otherwise an absent
  // recording would be reported as a refused path.
  if (!fs::exists(*path, ec)) return fail("Meeting asset '{}' does not exist", path->string());
  // The path goes to the web view's file access: only media files below the vault (or the
  // older meetings folder) are handed out, whatever a name with separators or a link reaches.
  auto root = db.user_data_dir();
  if (!root || !inside_media_folders(*root, *path)) return fail("{}", kAssetPathRefusal);
  if (!fs::exists(*path, ec))
    return fail("Meeting asset '{}' does not exist at {}", asset_name, path->string());
  return std::move(*path);
}

// Rebuilds nothing: a retry succeeds only if the stored file is there when asked again. An error
// while checking for it counts as missing.
Result<fs::path> recover_meeting_video(const db::MeetingDatabase& db, std::string_view session_id) {
  auto session = VL_TRY(require_session(db, session_id));
  if (!session.video_path) return fail("Session has no video recording");
  auto path = db::session_meeting_dir(db, session_id, *session.video_path);
  if (!path) return fail("Failed to resolve video path: {}", path.error().message());
  std::error_code ec;
  if (fs::exists(*path, ec)) return std::move(*path);
  // Screen recordings here are one continuous file: there are no parts to rebuild it from.
  return fail("Screen recording recovery is only available on macOS");
}

Result<std::vector<vault::markdown::ActionItem>> list_session_action_items(
    const db::MeetingDatabase& db, std::string_view session_id) {
  auto root = db.user_data_dir();
  if (!root) return fail("app_data_dir: {}", root.error().message());
  // A failed folder lookup is not reported here; like a session without a folder, it leads to the
  // metadata list.
  if (auto folder = db::session_folder_dir(db, *root, session_id); folder && *folder) {
    // A file that reads but holds no items answers with an empty list; the metadata is consulted
    // only when the read itself fails.
    if (auto file = vault::read_action_items(**folder)) {
      std::vector<vault::markdown::ActionItem> items;
      // The third field, priority, stays empty for items from the file; only the metadata list can
      // fill it.
      for (const auto& item : file->items)
        items.push_back({item.text, item.assignee, std::nullopt, item.due});
      return items;
    }
  }
  auto session = db.get_session(session_id);
  if (!session) return fail("DB: {}", session.error().message());
  if (!*session) return fail("Session '{}' not found", session_id);
  return metadata_action_items((*session)->metadata);
}

Result<db::MeetingSession> retranscribe_session(app::App& app, const db::MeetingDatabase& db,
                                                const stt::SessionTranscriptionService& service,
                                                std::string_view session_id) {
  const db::MeetingSession session = VL_TRY(require_session(db, session_id));
  if (session.kind == db::SessionKind::kDictation)
    return fail("Retranscription is not available for dictation sessions");
  // One stem alone is not a recording of the meeting.
  if (!session.audio_path && !(session.mic_audio_path && session.system_audio_path))
    return fail("Session has no audio file or stems to retranscribe");
  // "processing" is not among the accepted values, so once the update below is stored, a repeated
  // request is refused until the status changes again.
  if (session.status != "completed" && session.status != "failed" && session.status != "enhancing")
    return fail("Cannot reprocess a session with status '{}'", session.status);

  // The provider stored with the new status comes from the settings as they are now, not from the
  // one the session was first transcribed with.
  const settings::AppSettings settings = service.current_settings();
  // Stored before the event goes out, so a listener that reads the row on hearing it finds the new
  // status.
  if (auto set = db::update_session_status(db, session.id, "processing",
                                           settings.meeting_stt_provider_id, std::nullopt);
      !set) {
    return fail("Failed to update session status: {}", set.error().message());
  }
  // Filled from the row read before the update. Its own status is therefore the old one, which is
  // why "processing" is written out below.
  db::SessionLifecyclePayload event;
  event.session_id = session.id;
  event.kind = session.kind;
  event.capture_mode = session.capture_mode;
  event.runtime_state = db::SessionRuntimeState::kFinalizing;
  event.status = "processing";
  event.started_at = session.started_at;
  event.ended_at = session.ended_at;
  // The result of sending is dropped on purpose: the status is already stored, and an event that
  // does not get through must not stop the transcription.
  app::AppEventSink sink(app);
  (void)db::emit_session_lifecycle(sink, event);

  // `session` still holds the values from before the update; the service and the caller both need
  // the row as it now stands.
  auto reread = db.get_session(session.id);
  if (!reread) return fail("Failed to refetch session: {}", reread.error().message());
  if (!*reread) return fail("Session disappeared after update");
  // No live provider: the batch pass always runs, on its own thread.
  service.complete_session_transcription(**reread, std::nullopt);
  return std::move(**reread);
}

// The names listed for a command line up, in order, with its lambda's parameters, so the two must
// be changed together. An `app::App&` parameter has no name in the list, as "retranscribe_session"
// shows.
void register_meeting_session_commands(app::CommandRegistry& registry) {
  using app::Managed;
  registry.add(app::sync_command(
      "get_meeting_sessions", {"meetingDatabase", "limit"},
      [](Managed<db::MeetingDatabase> db, std::optional<uint64_t> limit) -> Result<app::RawJson> {
        // A count on the wire; the database takes a signed one.
        std::optional<int64_t> rows;
        // Without the cap, 9223372036854775808 (2^63) would turn negative in the cast, and a
        // negative limit asks for all rows.
        if (limit) rows = static_cast<int64_t>(std::min<uint64_t>(*limit, INT64_MAX));
        return app::RawJson{session_list_json(VL_TRY(get_meeting_sessions(*db, rows)))};
      }));

  registry.add(app::sync_command(
      "get_meeting_session", {"meetingDatabase", "sessionId"},
      [](Managed<db::MeetingDatabase> db, std::string session_id) -> Result<app::RawJson> {
        auto row = db->get_session(session_id);
        if (!row) return fail("Failed to fetch meeting session: {}", row.error().message());
        // An unknown id is a normal answer here, JSON null, which is why this command does not go
        // through require_session().
        if (!*row) return app::RawJson{"null"};
        auto text = meeting_session_to_json(**row);
        // Unlike in the list, a row that cannot be written as JSON is an error here, so null keeps
        // the single meaning "no such session".
        if (!text) return fail("Failed to fetch meeting session: {}", text.error().message());
        return app::RawJson{std::move(*text)};
      }));

  registry.add(app::sync_command(
      "get_meeting_transcript_segments", {"meetingDatabase", "sessionId"},
      [](Managed<db::MeetingDatabase> db, std::string session_id) -> Result<app::RawJson> {
        auto segments = VL_TRY(get_meeting_transcript_segments(*db, session_id));
        std::string out = "[";
        for (const auto& s : segments) {
          // A size above 1 means an element already follows the "[", so no comma leads or trails,
          // and no segments give "[]".
          if (out.size() > 1) out += ',';
          out += vault::markdown::to_json_text(s);
        }
        return app::RawJson{out + "]"};
      }));

  registry.add(app::sync_command(
      "get_meeting_asset_file_path", {"meetingDatabase", "sessionId", "assetName"},
      [](Managed<db::MeetingDatabase> db, std::string session_id,
         std::string asset_name) -> Result<std::string> {
        return VL_TRY(get_meeting_asset_file_path(*db, session_id, asset_name)).string();
      }));

  registry.add(app::sync_command(
      "recover_meeting_video", {"meetingDatabase", "sessionId"},
      [](Managed<db::MeetingDatabase> db, std::string session_id) -> Result<std::string> {
        return VL_TRY(recover_meeting_video(*db, session_id)).string();
      }));

  registry.add(app::sync_command(
      "retranscribe_session", {"meetingDatabase", "sessionTranscriptionService", "sessionId"},
      [](app::App& app, Managed<db::MeetingDatabase> db,
         Managed<stt::SessionTranscriptionService> service,
         std::string session_id) -> Result<app::RawJson> {
        const auto session = VL_TRY(retranscribe_session(app, *db, *service, session_id));
        // The service has the row by this point, so a failure to write the answer as JSON does not
        // call the transcription off.
        return app::RawJson{VL_TRY(meeting_session_to_json(session))};
      }));

  registry.add(app::sync_command(
      "list_session_action_items", {"meetingDatabase", "sessionId"},
      [](Managed<db::MeetingDatabase> db, std::string session_id) -> Result<app::RawJson> {
        auto items = VL_TRY(list_session_action_items(*db, session_id));
        // The ordered type keeps keys in the order they were added, where plain json would sort
        // them by name.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& item : items) list.push_back(item.serialize());
        return app::RawJson{vellumio::json::dump(list)};
      }));
}

}  // namespace vellumio::commands::meeting
