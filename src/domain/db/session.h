// The session record: one row of the `sessions` table, with its three word-valued
// enumerations and the JSON form in which a session reaches the front-end.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::db {

// Stored and sent as their words; words match exactly, case and all.
enum class SessionKind { kMeeting, kDictation, kVoiceMemo, kRecordedImport, kRecording };
enum class CaptureMode { kMicrophone, kSystemAudio, kDual, kImportedAudio };
enum class ProviderPolicy { kManual, kPreferLocal, kPreferCloud, kLocalOnly, kCloudOnly };
VELLUMIO_WIRE_WORDS(SessionKind, "meeting", "dictation", "voice_memo", "recorded_import",
                    "recording")
VELLUMIO_WIRE_WORDS(CaptureMode, "microphone", "system_audio", "dual", "imported_audio")
VELLUMIO_WIRE_WORDS(ProviderPolicy, "manual", "prefer_local", "prefer_cloud", "local_only",
                    "cloud_only")

std::string_view to_word(SessionKind kind);
std::string_view to_word(CaptureMode mode);
std::string_view to_word(ProviderPolicy policy);

// Fail with "Unknown session kind '<word>'", "Unknown capture mode '<word>'" or
// "Unknown provider policy '<word>'".
Result<SessionKind> session_kind_from_word(std::string_view word);
Result<CaptureMode> capture_mode_from_word(std::string_view word);
Result<ProviderPolicy> provider_policy_from_word(std::string_view word);

// The name used where a message names a kind: Meeting, Dictation, VoiceMemo, RecordedImport,
// Recording.
std::string_view display_name(SessionKind kind);

// Whether a session `status` says its recording or processing is still under way ("recording",
// "finalizing", "processing", "transcribing", "diarizing", "enhancing", "queued"): its media
// files may still be written or read.
bool is_unfinished_status(std::string_view status);

// One `sessions` row. Fields in their declared order, which is also the order of the JSON
// form. Every field lives in the column of its name, except `notes`, which has no column and
// is absent on every session read from the database. A plain value.
struct MeetingSession {
  std::string id;
  SessionKind kind = SessionKind::kMeeting;
  std::optional<std::string> title;
  CaptureMode capture_mode = CaptureMode::kSystemAudio;
  ProviderPolicy provider_policy = ProviderPolicy::kManual;
  std::string started_at;  // RFC 3339 UTC
  std::optional<std::string> ended_at;
  std::optional<double> duration_seconds;
  std::string status = "recording";
  std::optional<std::string> audio_path;
  std::string audio_format = "wav";
  int64_t sample_rate = 48000;
  int64_t channels = 2;
  std::optional<int64_t> file_size_bytes;
  std::optional<std::string> video_path;
  std::optional<std::string> video_format;
  std::optional<std::string> video_codec;
  std::optional<int64_t> video_width;
  std::optional<int64_t> video_height;
  std::optional<double> video_frame_rate;
  std::optional<int64_t> video_file_size_bytes;
  std::optional<std::string> notes;
  std::optional<std::string> mic_audio_path;
  std::optional<std::string> system_audio_path;
  std::string stt_provider = "deepgram";
  std::optional<std::string> metadata;  // one JSON object as text
  std::optional<std::string> file_path;
  std::optional<std::string> folder_id;
  std::string content_type = "meeting";
  std::optional<std::string> deleted_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> calendar_event_id;
  std::optional<std::string> calendar_provider;
  std::optional<double> calendar_link_confidence;
  std::optional<std::string> media_evicted_at;

  bool operator==(const MeetingSession&) const = default;
};
VELLUMIO_WIRE_RECORD(MeetingSession, id, kind, title, capture_mode, provider_policy, started_at,
                     ended_at, duration_seconds, status, audio_path, audio_format, sample_rate,
                     channels, file_size_bytes, video_path, video_format, video_codec, video_width,
                     video_height, video_frame_rate, video_file_size_bytes, notes, mic_audio_path,
                     system_audio_path, stt_provider, metadata, file_path, folder_id, content_type,
                     deleted_at, created_at, updated_at, calendar_event_id, calendar_provider,
                     calendar_link_confidence, media_evicted_at)
VELLUMIO_WIRE_NOTES(MeetingSession,
                    {"media_evicted_at",
                     " ISO 8601 UTC time stamp at which the session's local media (audio and "
                     "video files) were\n evicted automatically after a confirmed cloud upload. "
                     "Null means never evicted."})

// The compact JSON object of a session: every field as a key in declared order, absent values
// as null, `metadata` as a string holding its JSON text, non-finite floats as null.
Result<std::string> meeting_session_to_json(MeetingSession session);

}  // namespace vellumio::db
