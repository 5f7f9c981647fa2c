// Changes to one sessions row made while a recording runs, stops and is post-processed, the
// merge rule for the row's metadata object, and the "session-lifecycle" event. Each database
// operation opens its own connection and runs one statement (one transaction for the
// metadata read-change-write); an id that matches no row changes nothing and is no error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "db/meeting_database.h"
#include "db/session.h"
#include "util/error.h"

namespace vellumio {
class EventSink;
}

namespace vellumio::db {

class Connection;

// Sets status; provider and metadata only when given. updated_at = datetime('now').
Status update_session_status(const MeetingDatabase& db, std::string_view session_id,
                             std::string_view status, const std::optional<std::string>& provider,
                             const std::optional<std::string>& metadata);

// The media facts written when a recording ends and again after post-processing.
struct SessionFinish {
  std::string ended_at;
  double duration_seconds = 0;
  std::string status;
  std::optional<int64_t> file_size_bytes;
  std::optional<std::string> video_path;
  std::optional<std::string> video_format;
  std::optional<std::string> video_codec;
  std::optional<int64_t> video_width;
  std::optional<int64_t> video_height;
  std::optional<double> video_frame_rate;
  std::optional<int64_t> video_file_size_bytes;
  // Written as given: none stores NULL. Callers pass the merged metadata text.
  std::optional<std::string> metadata;
  // Leaves the stored metadata as it is and ignores `metadata`.
  bool keep_stored_metadata = false;
};
// Stems are always 48 kHz mono, so sample_rate and channels are written as 48000 and 1.
Status finish_session_row(const MeetingDatabase& db, std::string_view session_id,
                          const SessionFinish& finish);
// The same on `conn`, for a caller that runs it inside its own transaction.
Status finish_session_row(Connection& conn, std::string_view session_id,
                          const SessionFinish& finish);

// Reads a session's stored metadata on `conn`: none when it is NULL or there is no such row.
using MetadataReader =
    std::function<Result<std::optional<std::string>>(Connection& conn, std::string_view id)>;
Result<std::optional<std::string>> read_stored_metadata(Connection& conn, std::string_view id);

// Reads the stored metadata (through `read`, empty: read_stored_metadata), merges `patch` into it
// (merge_metadata_json) and writes the row's end facts with the result, in one immediate
// transaction, and answers the metadata written. Nothing is written when the read fails (a
// transient error must not replace the stored keys with the patch alone), and no other writer's
// key can slip in between the read and the write. A busy database is retried like the other
// metadata writers. The read error is prefixed "Failed to read session metadata".
Result<std::string> finish_session_row_merged(const MeetingDatabase& db,
                                              std::string_view session_id, SessionFinish finish,
                                              const nlohmann::json& patch,
                                              const MetadataReader& read = {});

Status update_session_metadata(const MeetingDatabase& db, std::string_view session_id,
                               std::string_view metadata);

// How long a metadata change keeps retrying while other writers hold the database.
inline constexpr std::chrono::seconds kMetadataWriteDeadline{30};

// Runs read -> change -> write of one session's metadata inside one BEGIN IMMEDIATE
// transaction, so concurrent writers (pipeline, commands, background workers) never lose each
// other's keys. `change` receives the stored text (none when NULL) and returns the new text,
// or none to leave the row alone. Fails with "session not found" for a missing or deleted
// session.
Status modify_session_metadata(
    const MeetingDatabase& db, std::string_view session_id,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change);

// The metadata key that says the person gave the meeting its title: typed as it started, or a
// rename since. The program's own titles (a model's, a calendar event's) never replace it.
inline constexpr std::string_view kTitleSetByUserKey = "title_set_by_user";

// True when `metadata` is an object whose kTitleSetByUserKey holds true.
bool title_set_by_user(const std::optional<std::string>& metadata);

// Marks the session's title as the person's (kTitleSetByUserKey set to true).
Status mark_title_set_by_user(const MeetingDatabase& db, std::string_view session_id);

// Stores a title the program made, unless the person's title stands (checked in the same
// statement, so a rename that lands meanwhile is never written over). True when stored.
Result<bool> store_program_title(const MeetingDatabase& db, std::string_view session_id,
                                 std::string_view title);

// Sets one key of the stored object (an unreadable or non-object value starts from {}).
Status set_session_metadata_key(const MeetingDatabase& db, std::string_view session_id,
                                std::string_view key, const nlohmann::json& value);

// The stored object with every key of an object patch set (whole values replaced, null kept
// as null); a non-object patch changes nothing; a stored value that is not an object is kept
// under "value"; text that is not JSON is dropped. Compact, keys in byte order.
std::string merge_metadata_json(const std::optional<std::string>& stored,
                                const nlohmann::json& patch);

enum class SessionRuntimeState { kActive, kInactive, kFinalizing, kScreenCaptureLost };
VELLUMIO_WIRE_WORDS(SessionRuntimeState, "active", "inactive", "finalizing", "screen_capture_lost")
std::string_view to_word(SessionRuntimeState state);

struct SessionLifecyclePayload {
  std::string session_id;
  SessionKind kind = SessionKind::kMeeting;
  CaptureMode capture_mode = CaptureMode::kMicrophone;
  SessionRuntimeState runtime_state = SessionRuntimeState::kActive;
  std::string status;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> error;
};
VELLUMIO_WIRE_RECORD(SessionLifecyclePayload, session_id, kind, capture_mode, runtime_state, status,
                     started_at, ended_at, error)
// Keys in declared order; absent values as null.
std::string lifecycle_payload_json(const SessionLifecyclePayload& payload);

inline constexpr std::string_view kSessionLifecycleEvent = "session-lifecycle";
// Broadcasts "session-lifecycle"; a delivery failure is returned for the caller to log.
Status emit_session_lifecycle(EventSink& sink, const SessionLifecyclePayload& payload);

}  // namespace vellumio::db
