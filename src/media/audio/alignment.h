// Alignment of a meeting's microphone and system stems: the global lag estimator, the drift
// fit, the aligned render references for the echo canceller, the alignment sidecar and the
// choice of the mixing lag.
//
// Sign convention: a lag L means the sound at microphone sample i is at system sample i + L
// (the system content trails by L; negative: it leads).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/wav.h"

namespace vellumio::audio {

struct StemOffsetEstimate {
  int64_t lag = 0;
  float confidence = 0.0f;  // the winning correlation, never below 0
  bool operator==(const StemOffsetEstimate&) const = default;
};

// The lag of `b` against `a` from 10 ms RMS envelopes, searched over ±max_lag_seconds; the
// first highest Pearson score wins. Nothing for a rate under 100 Hz, signals too short for the
// search (2K + 32 hops) or a silent signal.
std::optional<StemOffsetEstimate> estimate_stem_offset(std::span<const float> a,
                                                       std::span<const float> b,
                                                       uint32_t sample_rate, float max_lag_seconds);

// The 10 ms RMS envelope estimate_stem_offset works on, built block by block so that a stem
// need not be held whole: one value per whole hop of rate / 100 samples, the same values as
// over the whole signal at once. A rate under 100 Hz gives no hop and an empty envelope.
class StemEnvelope {
 public:
  explicit StemEnvelope(uint32_t sample_rate);
  void feed(std::span<const float> samples);
  size_t hop() const { return hop_; }
  uint64_t samples() const { return samples_; }
  const std::vector<double>& values() const { return values_; }

 private:
  size_t hop_ = 0;
  double sum_ = 0.0;
  size_t filled_ = 0;
  uint64_t samples_ = 0;
  std::vector<double> values_;
};

// estimate_stem_offset over two envelopes already built at `sample_rate`.
std::optional<StemOffsetEstimate> estimate_stem_offset(std::vector<double> a_envelope,
                                                       std::vector<double> b_envelope,
                                                       uint32_t sample_rate, float max_lag_seconds);

struct StemDriftModel {
  double intercept = 0.0;   // lag at microphone sample 0
  double slope = 0.0;       // change of lag per microphone sample
  uint32_t windows = 0;     // anchors used
  float confidence = 0.0f;  // mean confidence of the anchors
};

// Fits lag = intercept + slope × i over confident 30 s windows; nothing for a global
// confidence under 0.4, under 90 s of common length or fewer than 3 confident windows.
std::optional<StemDriftModel> estimate_stem_alignment(std::span<const float> mic,
                                                      std::span<const float> sys,
                                                      uint32_t sample_rate);

// estimate_stem_alignment from the stems' envelopes and lengths (in samples), given the global
// estimate. Its 30 s windows are slices of the envelopes, so the result equals the one over
// the samples only when a window is a whole number of hops: none is answered otherwise
// (window_hops_whole tells beforehand).
bool window_hops_whole(uint32_t sample_rate);
std::optional<StemDriftModel> estimate_stem_alignment(
    const StemEnvelope& mic, const StemEnvelope& sys, uint32_t sample_rate,
    const std::optional<StemOffsetEstimate>& global);

// The system stem moved by a constant lag onto the microphone timeline.
std::vector<float> shift_system_reference(std::span<const float> sys, int64_t lag);
// A render reference of `length` samples following the fitted drift, leading its echo by
// ⌊rate / 50⌋ samples (20 ms).
std::vector<float> warp_system_reference(std::span<const float> sys, double intercept, double slope,
                                         size_t length, uint32_t sample_rate);

enum class AlignmentSource { kSignal, kTimestamps };

struct StemAlignmentSidecar {
  int64_t sys_trails_mic_samples = 0;
  uint32_t sample_rate = 48000;
  float confidence = 0.0f;
  AlignmentSource source = AlignmentSource::kSignal;
  bool operator==(const StemAlignmentSidecar&) const = default;
};

// "<system stem name without its last extension>-alignment.json" beside the stem.
std::filesystem::path stem_alignment_sidecar_path(const std::filesystem::path& stem);
// Nothing when missing or unreadable (silently) or malformed (one warning).
std::optional<StemAlignmentSidecar> read_stem_alignment_sidecar(
    const std::filesystem::path& system_stem);
// Pretty JSON (two spaces, declared key order) through the atomic writer.
std::string render_stem_alignment_sidecar(const StemAlignmentSidecar& sidecar);

// The lag the recorded start instants give (mic start − system start, ns since epoch), in
// samples at 48000 Hz, truncated toward zero.
int64_t start_instant_lag(int64_t mic_start_ns, int64_t system_start_ns);

// How far a signal estimate may stand from the start instants and still be believed: an echo
// path is a fraction of a second and both instants come from one clock, so a lag a second or
// more away is a phrase both sides said, not the echo. 48000 samples (1 s at 48000 Hz).
inline constexpr int64_t kCredibleSkewSamples = 48000;

// False when both exist and the signal lag stands more than a second (at `sample_rate`) from
// the start-instant lag (at 48000 Hz).
bool signal_lag_credible(int64_t signal_lag, uint32_t sample_rate,
                         std::optional<int64_t> start_lag_48k);

// What the pipeline knows when it chooses the mixing lag.
struct MixSkewInputs {
  std::string session_id;
  std::filesystem::path system_stem;
  std::optional<StemOffsetEstimate> signal;  // from the echo-cancellation step
  bool has_tap_recording = true;             // the loopback stem of this platform
  std::optional<int64_t> mic_start_ns;       // wall-clock start instants, ns since epoch
  std::optional<int64_t> system_start_ns;    // the loopback stem's, or the screen stream's
};

struct MixSkew {
  uint64_t pad = 0;
  uint64_t drop = 0;
  bool operator==(const MixSkew&) const = default;
};

// Chooses the lag, writes the sidecar and returns the pad/drop for mixing: the signal estimate
// with confidence ≥ 0.4 unless the start instants stand more than a second from it (then the
// start instants, with a warning); else the start instants when no tap recording exists (with
// one, its start instant serves only to judge the signal); with neither, logs the no-skew
// warning, writes nothing and returns zeros.
MixSkew select_mix_skew(const MixSkewInputs& in);

}  // namespace vellumio::audio
