// Log-mel features over ten minutes of synthetic audio on one thread, both pipelines.
// Reports the real-time factor (seconds of audio per second of compute) as a counter.
//
//   build/features_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "engines/features/lfr.h"
#include "engines/features/mel.h"

namespace {

using namespace vellumio::engines;

// Measures two feature pipelines on one shared synthetic signal. The signal is built on first use,
// before the timed loop, and the optional stacking step is timed together with the mel features it
// follows.
constexpr size_t kRate = 16000;
constexpr double kSeconds = 600.0;

const std::vector<float>& audio() {
  static const std::vector<float> s = [] {
    std::vector<float> v(size_t(kSeconds * kRate));
    uint32_t lcg = 1;
    for (size_t i = 0; i < v.size(); ++i) {
      const double t = double(i) / kRate;
      // Unsigned arithmetic wraps, so the sequence is the same on every run. The upper 24 bits
      // scale to 0 up to 1, and the noise therefore stays within 0.025 of zero.
      lcg = lcg * 1664525u + 1013904223u;
      v[i] = float(0.3 * std::sin(2 * std::numbers::pi * (200 + 50 * std::sin(t)) * t) +
                   0.05 * (double(lcg >> 8) / double(1 << 24) - 0.5));
    }
    return v;
  }();
  return s;
}

void run(benchmark::State& state, const MelConfig& cfg, bool stack) {
  const auto& s = audio();
  for (auto _ : state) {
    Array2 feats = compute_mel_features(s, cfg);
    if (stack) feats = apply_lfr(feats, 7, 6);
    benchmark::DoNotOptimize(feats.data.data());
  }
  // A rate counter is divided by elapsed time: two iterations taking 1.5 s give 1200 / 1.5 = 800,
  // and higher is faster.
  state.counters["realtime_x"] =
      benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_FilterBank_SenseVoice(benchmark::State& state) {
  run(state, sense_voice_mel_config(false), true);
}

void BM_Spectrogram_GigaAM(benchmark::State& state) { run(state, gigaam_mel_config(), false); }

BENCHMARK(BM_FilterBank_SenseVoice)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Spectrogram_GigaAM)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
