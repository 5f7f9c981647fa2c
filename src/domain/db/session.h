// The session record: one row of the `sessions` table, with its three word-valued
// enumerations and the JSON form in which a session reaches the front-end.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::db {

// Stored and sent as their words; words match exactly, case and all.
enum class SessionKind { kMeeting, kDictation, kVoiceMemo, kRecordedImport, kRecording };
enum class CaptureMode { kMicrophone, kSystemAudio, kDual, kImportedAudio };
enum class ProviderPolicy { kManual, kPreferLocal, kPreferCloud, kLocalOnly, kCloudOnly };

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

// The word as a JSON string value (`nlohmann::json j = kind;` works through these).
void to_json(nlohmann::json& j, SessionKind kind);
void to_json(nlohmann::json& j, CaptureMode mode);
void to_json(nlohmann::json& j, ProviderPolicy policy);
void to_json(nlohmann::ordered_json& j, SessionKind kind);
void to_json(nlohmann::ordered_json& j, CaptureMode mode);
void to_json(nlohmann::ordered_json& j, ProviderPolicy policy);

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

// The compact JSON object of a session: every field as a key in declared order, absent values
// as null, `metadata` as a string holding its JSON text, non-finite floats as null.
Result<std::string> meeting_session_to_json(MeetingSession session);

}  // namespace vellumio::db
