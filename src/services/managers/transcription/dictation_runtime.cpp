/*
 * Turns a finished dictation into a completed session row and stores it. The builder takes both
 * time points as arguments and reads no clock itself, so equal inputs describe the same row. The
 * saver reads the clock, calls the builder, inserts the row and logs the outcome. Nothing is kept
 * between calls.
 */
#include "managers/transcription/dictation_runtime.h"

#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "util/log.h"
#include "util/time.h"

namespace vellumio::managers {

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::managers::dictation_runtime"};
constexpr log::Target kActions{"vellumio_app_lib::actions"};

// Years 1..9999, the range an RFC 3339 text can hold.
constexpr int64_t kMinMs = -62'135'596'800'000;
constexpr int64_t kMaxMs = 253'402'300'799'999;

}  // namespace

db::MeetingSession build_dictation_session(const DictationSessionInput& in,
                                           std::chrono::system_clock::time_point ended,
                                           std::chrono::system_clock::time_point created) {
  using namespace std::chrono;
  // Only started_at falls back to `ended` when this check fails; the id still carries the raw
  // millisecond value.
  const bool representable = in.started_at_ms >= kMinMs && in.started_at_ms <= kMaxMs;
  const system_clock::time_point started =
      representable ? system_clock::time_point(milliseconds(in.started_at_ms)) : ended;
  const int64_t ended_ms = duration_cast<milliseconds>(ended.time_since_epoch()).count();

  db::MeetingSession s;
  s.id = "dictation-" + std::to_string(in.started_at_ms);
  s.kind = db::SessionKind::kDictation;
  s.capture_mode = db::CaptureMode::kMicrophone;
  s.provider_policy = db::ProviderPolicy::kLocalOnly;
  s.started_at = time::format_rfc3339_utc_offset(started);
  s.ended_at = time::format_rfc3339_utc_offset(ended);
  // Dividing as double keeps the fraction: a start at 1000 ms and an end at 3500 ms give 2.5
  // seconds.
  s.duration_seconds = double(ended_ms - in.started_at_ms) / 1000.0;
  s.status = "completed";
  s.audio_format = "wav";
  s.sample_rate = 16000;
  s.channels = 1;
  s.stt_provider = in.stt_model;
  // An absent post-processed text is stored as null, while an absent history file name leaves its
  // key out altogether.
  nlohmann::ordered_json meta = {
      {"raw_text", in.raw_text},
      {"post_processed_text",
       in.post_processed_text ? nlohmann::ordered_json(*in.post_processed_text) : nullptr}};
  if (in.history_file_name) meta["history_file_name"] = *in.history_file_name;
  s.metadata = meta.dump();
  s.content_type = "dictation";
  s.created_at = time::format_rfc3339_utc_offset(created);
  s.updated_at = s.created_at;
  return s;
}

void save_dictation_session(const db::MeetingDatabase& db, const DictationSessionInput& in) {
  const auto ended = std::chrono::system_clock::now();
  const auto created = std::chrono::system_clock::now();
  const db::MeetingSession s = build_dictation_session(in, ended, created);
  // A failed insert stops at this warning, because the function has no return value that could
  // tell its caller.
  if (auto r = db.insert_session(s); !r) {
    log::warn(kActions, "Failed to save dictation session: {}", r.error().message());
    return;
  }
  log::debug(kTarget, "Saved dictation session '{}' ({:.1f}s)", s.id,
             s.duration_seconds.value_or(0));
}

}  // namespace vellumio::managers
