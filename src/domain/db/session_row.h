// Whole session rows for queries written outside the session store: the stored columns in the
// order the row reader expects, and the reader.
#pragma once

#include <string_view>

#include "db/connection.h"
#include "db/session.h"
#include "util/error.h"

namespace vellumio::db {

// The 35 stored columns of a session, in the order they are inserted and selected. `summary`
// and `summary_model` are legacy columns this store never writes; `notes` has no column.
inline constexpr std::string_view kSessionColumns =
    "id, kind, title, capture_mode, provider_policy, started_at, ended_at, duration_seconds, "
    "status, audio_path, audio_format, sample_rate, channels, file_size_bytes, video_path, "
    "video_format, video_codec, video_width, video_height, video_frame_rate, "
    "video_file_size_bytes, mic_audio_path, system_audio_path, stt_provider, metadata, "
    "file_path, folder_id, content_type, deleted_at, created_at, updated_at, "
    "calendar_event_id, calendar_provider, calendar_link_confidence, media_evicted_at";

// The session of the current row of a statement that selected kSessionColumns (read by column
// name; types checked as stored).
Result<MeetingSession> read_session(const Statement& st);

}  // namespace vellumio::db
