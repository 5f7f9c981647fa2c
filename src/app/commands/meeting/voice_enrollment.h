// Speaker assignment and voice enrolment: a speaker label of a finished meeting becomes a
// person. Enrolment cuts the speaker's longest transcript segment out of the stem the speaker
// was mostly heard on, embeds it with the diarization engine's speaker-embedding model and
// stores the result as the `voice` of the person page "<vault>/people/<slug>.md".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/meeting_database.h"
#include "stt/diarization/engine.h"
#include "util/error.h"
#include "vault/markdown/meeting_people.h"
#include "vault/markdown/transcript.h"

namespace vellumio::audio {
struct StemAlignmentSidecar;
}

namespace vellumio::commands::meeting {

// Where enrolment finds the diarization models and how it loads them. The engine is loaded
// afresh for every enrolment and dropped at its end.
struct EnrollmentModels {
  std::function<Result<std::filesystem::path>()> models_dir;
  std::function<Result<stt::DiarizationEngine>(const std::filesystem::path& segmentation,
                                               const std::filesystem::path& embedding)>
      load_engine;
};
// The shared models folder (diarization_models_dir) and the ONNX engine.
EnrollmentModels default_enrollment_models();

// ---- The steps, exposed for their tests -------------------------------------------------------

// True when more than half (rounded down) of the speaker's segments came from the microphone
// (channel 0): enrol from the microphone stem, else from the system-audio stem.
bool enroll_from_microphone(const std::vector<vault::markdown::TranscriptSegment>& kept);

// The system stem's lag behind the transcript's timeline in whole milliseconds (truncated
// toward zero); 0 without a sidecar or with a sample rate of 0.
int64_t stem_shift_ms(const std::optional<audio::StemAlignmentSidecar>& sidecar);

// The segment of greatest length; the last of equally long ones. `kept` is not empty.
const vault::markdown::TranscriptSegment& longest_segment(
    const std::vector<vault::markdown::TranscriptSegment>& kept);

// [first, end) sample indices of a segment's span on a stem of `sample_count` samples at
// `rate`, its times moved by `shift_ms`: negative times raised to 0, the end cut at the stem's
// end; first >= end means an empty clip.
struct ClipRange {
  size_t first = 0;
  size_t end = 0;
  size_t size() const { return end > first ? end - first : 0; }
  bool operator==(const ClipRange&) const = default;
};
ClipRange enrollment_clip_range(int64_t shift_ms, int64_t start_ms, int64_t end_ms, uint32_t rate,
                                size_t sample_count);

// ---- The operations -------------------------------------------------------------------------

// Enrols `label`'s voice from the session into the page of `slug` (created, named
// `display_name`, when missing). A page that cannot be read or written is only logged. Errors
// as their outermost text: "invalid person slug '<slug>'", "Failed to resolve app data dir:
// …", the models folder's, "Embedding model not available. Download diarization models
// first.", "Failed to load diarization engine: …", "Failed to load segments: …", "No segments
// found for speaker '<label>'", "Failed to load session: …", "Session not found", "No
// microphone audio for this session", "No system audio path for this session", "Failed to
// open <microphone|system> audio: …", "Not enough audio for speaker '<label>' (<s>s, need
// 1.5s minimum)", "Embedding extraction failed: …", "Failed to resolve vault root: …".
Status enroll_speaker_voice(const db::MeetingDatabase& db, std::string_view session_id,
                            std::string_view label, std::string_view slug,
                            std::string_view display_name,
                            const EnrollmentModels& models = default_enrollment_models());

// Makes sure a person page exists (a new one, slug from `display_name`, when no slug is
// given), enrols the voice when asked (a failure is only logged), then relabels the speaker
// with `display_name` and returns the meeting's speaker map. Errors: "invalid person slug
// '<slug>'" (nothing written), "Failed to resolve vault root: …", "Failed to create people
// dir: …", "Failed to create person record for '<name>': …", then relabel_speaker's.
Result<std::vector<vault::markdown::SpeakerAttribution>> assign_speaker(
    const db::MeetingDatabase& db, std::string_view session_id, std::string_view label,
    const std::optional<std::string>& person_slug, std::string_view display_name, bool enroll_voice,
    const std::optional<std::string>& attendee_email,
    const EnrollmentModels& models = default_enrollment_models());

}  // namespace vellumio::commands::meeting
