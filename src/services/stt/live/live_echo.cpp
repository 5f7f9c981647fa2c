/*
 * Turns audio chunks into loudness envelopes, scores how closely two envelopes follow each other,
 * and takes a given segment out of the transcript file. The lags kept in LiveEchoState become,
 * through estimate_echo_lag, the centre and width of the search that envelope_correlation makes,
 * so a recorded lag narrows it. Nothing here locks the state, so two threads must not use it at
 * once while one changes it.
 */
#include "stt/live/live_echo.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "vault/markdown/transcript.h"

namespace vellumio::stt {

void LiveEchoState::record_lag(int64_t lag_ms) {
  lags.push_back(lag_ms);
  while (lags.size() > kEchoLagHistory) lags.pop_front();
}

std::vector<double> chunk_envelope(std::span<const float> samples, uint32_t sample_rate) {
  // 160 samples at 16 kHz. A rate below 100 gives a window of 0, and the empty answer then avoids
  // dividing by it.
  const size_t window = sample_rate / 100;
  std::vector<double> out;
  if (window == 0) return out;
  const size_t windows = samples.size() / window;
  out.reserve(windows);
  for (size_t w = 0; w < windows; ++w) {
    double sum = 0.0;
    for (size_t i = w * window; i < (w + 1) * window; ++i) sum += double(samples[i]) * samples[i];
    out.push_back(std::sqrt(sum / double(window)));
  }
  return out;
}

std::pair<int64_t, int64_t> estimate_echo_lag(const LiveEchoState& state) {
  if (state.lags.empty()) return {kDefaultEchoLagMs, kDefaultEchoHalfWidthMs};
  std::vector<int64_t> sorted(state.lags.begin(), state.lags.end());
  std::sort(sorted.begin(), sorted.end());
  // An even count takes the upper of the two middle lags: 100, 200, 300, 400 gives 300. One stray
  // lag shifts this far less than it would shift a mean.
  return {sorted[sorted.size() / 2], kMeasuredEchoHalfWidthMs};
}

namespace {

float pearson(std::span<const double> x, std::span<const double> y) {
  const size_t k = x.size();
  double sx = 0.0, sy = 0.0;
  for (size_t i = 0; i < k; ++i) {
    sx += x[i];
    sy += y[i];
  }
  const double mx = sx / double(k), my = sy / double(k);
  // The negated comparisons also catch the NaN mean of an empty input, so that and silence both
  // end here as 0.
  if (!(mx > 0.0) || !(my > 0.0)) return 0.0f;
  double cov = 0.0, vx = 0.0, vy = 0.0;
  for (size_t i = 0; i < k; ++i) {
    const double dx = x[i] - mx, dy = y[i] - my;
    cov += dx * dy;
    vx += dx * dx;
    vy += dy * dy;
  }
  // A flat envelope has no shape to follow. Its sum of squares is rounding noise rather than
  // 0 (the mean of equal values need not be exact), and noise over noise can come out as any
  // correlation, so anything below that scale counts as 0.
  constexpr double kRounding = 1e-12;
  if (!(vx > kRounding * double(k) * mx * mx) || !(vy > kRounding * double(k) * my * my))
    return 0.0f;
  const double r = cov / (std::sqrt(vx) * std::sqrt(vy));
  // Envelopes that move in opposite directions give a negative r, which counts as no match.
  return float(std::clamp(r, 0.0, 1.0));
}

}  // namespace

EnvelopeMatch envelope_correlation(int64_t chunk_start_ms, std::span<const double> chunk,
                                   int64_t entry_start_ms, std::span<const double> entry,
                                   int64_t lag_ms, int64_t half_width_ms) {
  EnvelopeMatch best;
  bool found = false;
  const int64_t w = half_width_ms;
  for (int64_t offset : {-w, -w / 2, int64_t(0), w / 2, w}) {
    // Milliseconds into the entry at which the chunk's first window is laid. A chunk at 10000
    // against an entry at 9000, with lag 600 and offset -200, gives 1400, so window 140.
    const int64_t a = chunk_start_ms + lag_ms + offset - entry_start_ms;
    if (a < -9) continue;
    const int64_t i = a / 10;  // toward zero: -9 … -1 land on window 0
    if (i >= int64_t(entry.size())) continue;
    // Only the overlap is compared: from window 140 of a 200-window entry, a 100-window chunk uses
    // its first 60.
    const size_t k = std::min(entry.size() - size_t(i), chunk.size());
    if (k < kEchoMinWindows) continue;
    const float r = pearson(chunk.first(k), entry.subspan(size_t(i), k));
    if (!found || r > best.correlation) {
      best = {r, lag_ms + offset};
      found = true;
    }
  }
  if (!found) return {};
  return best;
}

void prune_live_echo(LiveEchoState& state, int64_t end_ms) {
  const int64_t cutoff = end_ms - kEchoMemoryMs;
  for (auto* queue : {&state.recent_mic, &state.recent_system}) {
    while (!queue->empty() && queue->front().end_ms < cutoff) queue->pop_front();
  }
}

Result<bool> retract_transcript_segment(const std::filesystem::path& folder,
                                        std::string_view segment_id) {
  auto lines = VL_TRY(vault::markdown::transcript::read_transcript_segments(
      folder, vault::markdown::kTranscriptFileName));
  std::vector<vault::markdown::transcript::TranscriptSegment> kept;
  kept.reserve(lines.size());
  for (auto& line : lines) {
    bool match = false;
    for (const auto& extra : line.extra) {
      if (extra.key != "id") continue;
      // The value is kept as JSON text, so it is parsed without exceptions; text that is malformed
      // or not a string matches nothing and its line stays.
      const auto value = nlohmann::json::parse(extra.json, nullptr, false);
      match = value.is_string() && value.get_ref<const std::string&>() == segment_id;
    }
    if (!match) kept.push_back(std::move(line));
  }
  if (kept.size() == lines.size()) return false;
  for (size_t i = 0; i < kept.size(); ++i) kept[i].i = i;
  VL_TRY(vault::markdown::transcript::write_transcript_file(
      folder, vault::markdown::kTranscriptFileName, kept));
  return true;
}

}  // namespace vellumio::stt
