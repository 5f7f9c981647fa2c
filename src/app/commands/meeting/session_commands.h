// The front-end's reads of one meeting session: the meeting list, a sessions row, its
// transcript (the cleaned one when there is one), the on-disk path of a stored media name, the
// screen recording for the player's retry, and the session's action items; and the one that
// changes it, the re-transcription of a finished session.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "db/session.h"
#include "util/error.h"
#include "vault/markdown/action_items_extract.h"
#include "vault/markdown/transcript.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app
namespace vellumio::stt {
struct SessionTranscriptionService;
}

namespace vellumio::commands::meeting {

// The row that only anchors knowledge-chat messages; never listed as a meeting.
inline constexpr std::string_view kKnowledgeChatSessionId = "__knowledge__";
inline constexpr std::string_view kCleanedTranscriptFileName =
    vault::markdown::kCleanedTranscriptFileName;
inline constexpr std::string_view kAssetPathRefusal =
    "Meeting asset path must be a relative path inside the app data directory";

// Meetings newest first, at most `limit` rows (100 when absent, negative: all), the
// knowledge-chat row dropped after the limit.
Result<std::vector<db::MeetingSession>> get_meeting_sessions(const db::MeetingDatabase& db,
                                                             std::optional<int64_t> limit);

// The cleaned transcript when the session folder has one (even an empty one), else the regular
// transcript; a session without a folder has none.
Result<std::vector<vault::markdown::TranscriptSegment>> get_meeting_transcript_segments(
    const db::MeetingDatabase& db, std::string_view session_id);

// True when `name` is relative and none of its components ('/' or '\' separated) is a root,
// a drive prefix or "..".
bool is_plain_relative_asset_name(std::string_view name);

// The absolute path of an existing media file of the session. Beyond the name check, the
// resolved file (links followed) must be a regular file inside the user's vault or older
// "meetings" folder, so a name can never reach the database, settings or credentials beside
// them.
Result<std::filesystem::path> get_meeting_asset_file_path(const db::MeetingDatabase& db,
                                                          std::string_view session_id,
                                                          std::string_view asset_name);

// The existing screen recording of the session.
Result<std::filesystem::path> recover_meeting_video(const db::MeetingDatabase& db,
                                                    std::string_view session_id);

// Every item of the folder's action-items file, whatever its status; without a readable file,
// the "action_items" list of the session's metadata ([] when it does not read as one).
Result<std::vector<vault::markdown::ActionItem>> list_session_action_items(
    const db::MeetingDatabase& db, std::string_view session_id);

// Runs the batch transcription of a finished session again: refuses dictation, a session with
// neither a recording nor both stems, and any status but "completed", "failed" or "enhancing"
// (each refusal changes nothing); then sets "processing" with the current meeting provider,
// tells the front-end ("session-lifecycle", finalizing), and hands the re-read row to the
// service without a live provider, which starts the worker and returns at once. The re-read
// row is the answer.
Result<db::MeetingSession> retranscribe_session(app::App& app, const db::MeetingDatabase& db,
                                                const stt::SessionTranscriptionService& service,
                                                std::string_view session_id);

void register_meeting_session_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::meeting
