#include "db/session.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "util/json.h"

namespace vellumio::db {
namespace {

// Words in declaration order of their enumeration.
constexpr std::array<std::string_view, 5> kKindWords = {"meeting", "dictation", "voice_memo",
                                                        "recorded_import", "recording"};
constexpr std::array<std::string_view, 5> kKindNames = {"Meeting", "Dictation", "VoiceMemo",
                                                        "RecordedImport", "Recording"};
constexpr std::array<std::string_view, 4> kCaptureWords = {"microphone", "system_audio", "dual",
                                                           "imported_audio"};
constexpr std::array<std::string_view, 5> kPolicyWords = {"manual", "prefer_local", "prefer_cloud",
                                                          "local_only", "cloud_only"};

template <class E, size_t N>
Result<E> from_word(const std::array<std::string_view, N>& words, std::string_view word,
                    std::string_view what) {
  for (size_t i = 0; i < N; ++i) {
    if (words[i] == word) return E(i);
  }
  return fail("Unknown {} '{}'", what, word);
}

template <class Json, class T>
void put(Json& obj, const char* key, const std::optional<T>& value) {
  if (value) {
    obj[key] = *value;
  } else {
    obj[key] = nullptr;
  }
}

}  // namespace

std::string_view to_word(SessionKind kind) { return kKindWords[size_t(kind)]; }

bool is_unfinished_status(std::string_view status) {
  constexpr std::array<std::string_view, 7> kUnfinished = {
      "recording", "finalizing", "processing", "transcribing", "diarizing", "enhancing", "queued"};
  for (std::string_view word : kUnfinished) {
    if (word == status) return true;
  }
  return false;
}
std::string_view to_word(CaptureMode mode) { return kCaptureWords[size_t(mode)]; }
std::string_view to_word(ProviderPolicy policy) { return kPolicyWords[size_t(policy)]; }
std::string_view display_name(SessionKind kind) { return kKindNames[size_t(kind)]; }

Result<SessionKind> session_kind_from_word(std::string_view word) {
  return from_word<SessionKind>(kKindWords, word, "session kind");
}
Result<CaptureMode> capture_mode_from_word(std::string_view word) {
  return from_word<CaptureMode>(kCaptureWords, word, "capture mode");
}
Result<ProviderPolicy> provider_policy_from_word(std::string_view word) {
  return from_word<ProviderPolicy>(kPolicyWords, word, "provider policy");
}

void to_json(nlohmann::json& j, SessionKind kind) { j = to_word(kind); }
void to_json(nlohmann::json& j, CaptureMode mode) { j = to_word(mode); }
void to_json(nlohmann::json& j, ProviderPolicy policy) { j = to_word(policy); }
void to_json(nlohmann::ordered_json& j, SessionKind kind) { j = to_word(kind); }
void to_json(nlohmann::ordered_json& j, CaptureMode mode) { j = to_word(mode); }
void to_json(nlohmann::ordered_json& j, ProviderPolicy policy) { j = to_word(policy); }

Result<std::string> meeting_session_to_json(MeetingSession s) {
  try {
    json::OrderedJson o = json::OrderedJson::object();
    o["id"] = std::move(s.id);
    o["kind"] = to_word(s.kind);
    put(o, "title", s.title);
    o["capture_mode"] = to_word(s.capture_mode);
    o["provider_policy"] = to_word(s.provider_policy);
    o["started_at"] = std::move(s.started_at);
    put(o, "ended_at", s.ended_at);
    put(o, "duration_seconds", s.duration_seconds);
    o["status"] = std::move(s.status);
    put(o, "audio_path", s.audio_path);
    o["audio_format"] = std::move(s.audio_format);
    o["sample_rate"] = s.sample_rate;
    o["channels"] = s.channels;
    put(o, "file_size_bytes", s.file_size_bytes);
    put(o, "video_path", s.video_path);
    put(o, "video_format", s.video_format);
    put(o, "video_codec", s.video_codec);
    put(o, "video_width", s.video_width);
    put(o, "video_height", s.video_height);
    put(o, "video_frame_rate", s.video_frame_rate);
    put(o, "video_file_size_bytes", s.video_file_size_bytes);
    put(o, "notes", s.notes);
    put(o, "mic_audio_path", s.mic_audio_path);
    put(o, "system_audio_path", s.system_audio_path);
    o["stt_provider"] = std::move(s.stt_provider);
    put(o, "metadata", s.metadata);
    put(o, "file_path", s.file_path);
    put(o, "folder_id", s.folder_id);
    o["content_type"] = std::move(s.content_type);
    put(o, "deleted_at", s.deleted_at);
    o["created_at"] = std::move(s.created_at);
    o["updated_at"] = std::move(s.updated_at);
    put(o, "calendar_event_id", s.calendar_event_id);
    put(o, "calendar_provider", s.calendar_provider);
    put(o, "calendar_link_confidence", s.calendar_link_confidence);
    put(o, "media_evicted_at", s.media_evicted_at);
    return json::dump(o);
  } catch (const std::exception& e) {
    // Text that is not UTF-8 cannot be a JSON string.
    return fail("serializing session: {}", e.what());
  }
}

}  // namespace vellumio::db
