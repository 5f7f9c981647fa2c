// Voice enrollment, the third level of speaker attribution: the centroid embedding of every
// diarized speaker is compared with the voice profiles on the vault's people pages, and a
// speaker whose best match is good and clearly better than the runner-up takes the person's
// name. Profiles are read afresh on every call, so an enrolment takes effect at the next
// meeting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stt/diarization/records.h"
#include "vault/markdown/meeting_people.h"
#include "vault/markdown/transcript.h"

namespace vellumio::stt {

inline constexpr float kVoiceMatchThreshold = 0.7f;
inline constexpr float kVoiceHighConfidence = 0.8f;
inline constexpr float kVoiceAmbiguityMargin = 0.05f;
inline constexpr float kVoiceNormFloor = 1e-10f;

struct EnrollmentMatch {
  std::string name;  // the person's display name
  vault::markdown::SpeakerConfidence confidence =
      vault::markdown::SpeakerConfidence::Medium;  // High or Medium
  vault::markdown::AttributionSource source = vault::markdown::AttributionSource::Enrollment;
  // The person's page: the review's "yes" to a match it is unsure of names the speaker after
  // this person instead of making a new one.
  std::optional<std::string> slug;

  bool operator==(const EnrollmentMatch&) const = default;
};

struct VoiceProfileMatches {
  std::map<std::string, EnrollmentMatch> matches;  // by diarized label
  uint64_t matched = 0;                            // labels named
};

// Each person goes to at most one speaker (the most similar); every line of a named speaker
// takes the person's name. Without a vault root nothing is loaded (logged); people pages that
// do not load and profiles that do not decode are skipped silently, profiles of another
// dimension with a note that the person must enrol again.
VoiceProfileMatches match_voice_profiles(
    std::vector<vault::markdown::TranscriptSegment>& transcript, const CentroidMap& centroids,
    const std::optional<std::filesystem::path>& vault_root);

// "jane-van-dyke" -> "Jane Van Dyke": the name of a slug whose page gave none.
std::string display_name_from_slug(std::string_view slug);

}  // namespace vellumio::stt
