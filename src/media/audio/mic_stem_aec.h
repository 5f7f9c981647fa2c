// Echo cancellation of a finished meeting's microphone stem into a cleaned stem beside it
// (the captured stem stays as it was), marked so that it is never cancelled twice.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "audio/alignment.h"
#include "util/error.h"

namespace vellumio::audio {

// "<mic stem name without its last extension>-aec.json" beside the stem.
std::filesystem::path aec_marker_path(const std::filesystem::path& mic_stem);

// The marker: {"version": 1, "samples": <count>, "sample_rate": <Hz>}.
struct AecMarker {
  uint32_t version = 1;
  uint64_t samples = 0;
  uint32_t sample_rate = 0;
};
std::string render_aec_marker(const AecMarker& marker);

// True only for a marker of version 1 whose sample count equals `expected_samples`; an
// unreadable marker is a warning, a stale one an information line.
bool read_aec_marker(const std::filesystem::path& mic_stem, uint64_t expected_samples);

struct AecOutcome {
  std::optional<StemOffsetEstimate> estimate;  // the pre-cancellation measurement, unchanged
  bool cleaned = false;                        // the cleaned stem was written
};

// Runs the canceller over the stem with `reference` as render signal, checks the output for a
// remaining leak of `system` (only when `estimate` is confident), then writes the cleaned stem
// beside the captured one (cleaned_mic_stem_path; a temporary sibling renamed into place) and
// the marker. The captured stem is never written.
Result<AecOutcome> apply_aec3_to_mic_stem(const std::filesystem::path& mic_stem,
                                          std::span<const float> mic,
                                          std::span<const float> reference,
                                          std::span<const float> system, uint32_t sample_rate,
                                          std::optional<StemOffsetEstimate> estimate);

// The post-processing hand-off for one session: skips without an echo path, at differing
// rates, for empty or already processed stems; otherwise measures, aligns the reference and
// cancels. `start_lag` is the lag of the recorded start instants (samples at 48000 Hz), when
// both are known: a signal lag more than a second from it is a phrase both sides said, not the
// echo, and the reference is aligned by the start instants instead. Always ends with one of
// the pipeline's three "AEC3: ..." lines. Returns the signal estimate for the choice of the
// mixing lag.
std::optional<StemOffsetEstimate> echo_cancel_mic_stem(const std::string& session_id,
                                                       const std::filesystem::path& mic_stem,
                                                       const std::filesystem::path& system_stem,
                                                       bool has_echo_path,
                                                       std::optional<int64_t> start_lag = {});

}  // namespace vellumio::audio
