// Audio primitives: the Resampler's blocked, framed conversion against libsoxr converting the
// same audio in one call (same quality), and the level meter's cost per second of audio.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "audio/aec.h"
#include "audio/alignment.h"
#include "audio/audio_toolkit/audio/resampler.h"
#include "audio/audio_toolkit/audio/visualizer.h"
#include "audio/mic_stem_writer.h"

namespace {

using namespace vellumio::audio;

std::vector<float> test_signal(uint32_t rate, double seconds) {
  std::vector<float> v(size_t(rate * seconds));
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / float(rate)) + noise(rng);
  return v;
}

constexpr double kTenMinutes = 600.0;

void BM_ResamplerTenMinutes(benchmark::State& state) {
  const uint32_t in_rate = uint32_t(state.range(0));
  static const auto input = test_signal(in_rate, kTenMinutes);
  for (auto _ : state) {
    auto r = Resampler::create(in_rate, 16000, std::chrono::milliseconds(20));
    size_t out = 0;
    auto sink = [&](std::span<const float> f) { out += f.size(); };
    // Device-sized pushes (10 ms), as capture threads do.
    const size_t chunk = in_rate / 100;
    for (size_t i = 0; i < input.size(); i += chunk)
      r->push(std::span<const float>(input).subspan(i, std::min(chunk, input.size() - i)), sink);
    r->finish(sink);
    benchmark::DoNotOptimize(out);
  }
}

void BM_SoxrOneCallTenMinutes(benchmark::State& state) {
  const uint32_t in_rate = uint32_t(state.range(0));
  static const auto input = test_signal(in_rate, kTenMinutes);
  std::vector<float> out(size_t(double(input.size()) * 16000 / in_rate) + 1024);
  for (auto _ : state) {
    size_t odone = 0;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_LQ, 0);  // the Resampler's recipe
    q.passband_end = 0.8;
    soxr_oneshot(double(in_rate), 16000.0, 1, input.data(), input.size(), nullptr, out.data(),
                 out.size(), &odone, &io, &q, nullptr);
    benchmark::DoNotOptimize(odone);
  }
}

void BM_LevelMeterPerSecond48k(benchmark::State& state) {
  const auto input = test_signal(48000, 1.0);
  AudioVisualizer vis(48000);
  for (auto _ : state) {
    for (size_t i = 0; i < input.size(); i += 480) {
      auto v = vis.feed(std::span<const float>(input).subspan(i, 480));
      benchmark::DoNotOptimize(v);
    }
  }
}

// The canceller pass over 10 minutes of 48 kHz stems (echo, suppression); real time is 600 s.
void BM_Aec3PassTenMinutes48k(benchmark::State& state) {
  static const auto sys = test_signal(48000, kTenMinutes);
  static const auto mic = [] {
    std::vector<float> m(sys.size(), 0.0f);
    for (size_t i = 960; i < m.size(); ++i) m[i] = 0.5f * sys[i - 960];
    return m;
  }();
  for (auto _ : state) {
    auto out = run_aec3_pass(mic, sys, 48000);
    benchmark::DoNotOptimize(out);
  }
  state.counters["x_real_time"] =
      benchmark::Counter(kTenMinutes, benchmark::Counter::kIsIterationInvariantRate);
}

// The drift fit on one hour of 48 kHz stems.
void BM_DriftFitOneHour48k(benchmark::State& state) {
  static const auto sys = test_signal(48000, 3600.0);
  const auto mic = std::span<const float>(sys).subspan(4800);  // the system trails by 100 ms
  for (auto _ : state) {
    auto m = estimate_stem_alignment(mic, sys, 48000);
    benchmark::DoNotOptimize(m);
  }
}

// The microphone stem writer's whole path: ten minutes of 44.1 kHz chunks of 10 ms, queued as
// a capture's data handlers queue them, resampled to 48 kHz and written to a file. Real time is
// 600 s; the goal is at least 50x.
void BM_MicStemWriterTenMinutes44k(benchmark::State& state) {
  static const auto input = test_signal(44100, kTenMinutes);
  char tmpl[] = "/tmp/vellumio-bench-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  for (auto _ : state) {
    state.PauseTiming();
    auto [tx, rx] = vellumio::unbounded_channel<MicChunk>();
    for (size_t i = 0; i < input.size(); i += 441) {
      const size_t n = std::min<size_t>(441, input.size() - i);
      tx.send(MicChunk{std::vector<float>(input.begin() + long(i), input.begin() + long(i + n)),
                       44100, 0});
    }
    tx = vellumio::Sender<MicChunk>();  // closed: the writer drains and finishes
    auto [ready, unused] = vellumio::OneShot<vellumio::Status>::make();
    MicStemWriterArgs args{std::move(rx),
                           std::move(ready),
                           dir / "bench-mic.wav",
                           44100,
                           std::make_shared<MicCaptureCells>(),
                           nullptr};
    state.ResumeTiming();
    auto r = write_mic_capture_wav(std::move(args));
    if (!r) state.SkipWithError(r.error().message().c_str());
  }
  std::filesystem::remove_all(dir);
  state.counters["x_real_time"] =
      benchmark::Counter(kTenMinutes, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_MicStemWriterTenMinutes44k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Aec3PassTenMinutes48k)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DriftFitOneHour48k)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_ResamplerTenMinutes)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxrOneCallTenMinutes)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelMeterPerSecond48k)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
