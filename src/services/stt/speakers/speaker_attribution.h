// Speaker attribution of a transcribed meeting, in three levels that build on one another:
//   1. stem energy: the louder stem each second decides between "You" and "SPEAKER_1";
//   2. ML diarization of the system-audio stem relabels every line with a diarized label and
//      gives the user's own label the user's name;
//   3. voice enrollment names diarized speakers after the people whose voice profiles match.
// A level that cannot run or fails is logged and skipped: the transcript keeps what the levels
// before it gave, and the caller always gets a report. Runs synchronously on the caller's
// thread (the session's transcription worker) and takes no locks; the engine is only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stt/diarization/engine.h"
#include "stt/diarization/expected_speakers.h"
#include "stt/diarization/records.h"
#include "stt/speakers/voice_profiles.h"
#include "util/error.h"
#include "vault/markdown/transcript.h"

namespace vellumio::stt {

struct AttributionReport {
  CentroidMap centroids;                              // from the ML level; empty when it failed
  std::map<std::string, EnrollmentMatch> enrollment;  // labels voice enrollment named
  uint64_t speakers_detected = 0;                     // from the ML level; 0 when it failed
  uint64_t enrollment_matched = 0;
  bool stem_applied = false;
  bool ml_applied = false;

  bool operator==(const AttributionReport&) const = default;
};

// `mic_path`/`system_path`: the two stem WAV files. `engine`: the loaded diarization models,
// when local diarization is possible. `user_name`: the user's display name (set and not
// empty). `expected`: handed to the diarization run unchanged. Never fails.
AttributionReport attribute_speakers(std::vector<vault::markdown::TranscriptSegment>& transcript,
                                     const std::optional<std::filesystem::path>& mic_path,
                                     const std::optional<std::filesystem::path>& system_path,
                                     const DiarizationEngine* engine,
                                     const std::optional<std::string>& user_name,
                                     const std::optional<std::filesystem::path>& vault_root,
                                     const std::optional<ExpectedSpeakers>& expected);

// The diarization run on 16 kHz mono samples (run_diarization with a loaded engine; tests
// give their own).
using DiarizeFn = std::function<Result<DiarizationResult>(
    std::span<const float> samples, const std::optional<ExpectedSpeakers>& expected)>;

// Diarizes the audio file and rewrites the transcript from its turns: a ".wav" file (any
// letter case) is read as WAV, channels averaged frame by frame; anything else is decoded.
// The audio is normalised and brought to 16 kHz; the turns move onto the microphone's
// timeline by the file's stem-alignment sidecar; lines are relabelled and split, speakers
// without a line get one when the count is Exactly or Attended, and the label of the user's
// own lines becomes `user_name`. Returns the run's speaker count and centroids (none without
// turns, the transcript then untouched). Errors: the audio does not load, or the run fails;
// the transcript is untouched then too.
Result<ClusteringResult> apply_ml_diarization(
    std::vector<vault::markdown::TranscriptSegment>& transcript,
    const std::filesystem::path& audio_path, const DiarizeFn& diarize,
    const std::optional<std::string>& user_name, const std::optional<ExpectedSpeakers>& expected);
Result<ClusteringResult> apply_ml_diarization(
    std::vector<vault::markdown::TranscriptSegment>& transcript,
    const std::filesystem::path& audio_path, const DiarizationEngine& engine,
    const std::optional<std::string>& user_name, const std::optional<ExpectedSpeakers>& expected);

// Moves turns `shift_ms` earlier (later for a negative shift); a time that would fall to 0 or
// below becomes 0.
void shift_turns(std::vector<EmbeddedSegment>& turns, int64_t shift_ms);

// Mono samples from interleaved ones: each run of `channels` samples becomes their sum over
// `channels`, a short last run included.
std::vector<float> average_channels(std::span<const float> interleaved, size_t channels);

}  // namespace vellumio::stt
