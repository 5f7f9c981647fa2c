// The Silero voice-activity detector on one thread, frame by frame (480 samples, 30 ms at
// 16 kHz), as the dictation recorder calls it. Reports how many times faster than real time
// the frames are judged ("x_realtime"; the goal is at least 20).
//
//   build/vad_bench <model>   (default: build/resources/models/silero_vad_v4.onnx)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "speech/vad.h"

namespace {

std::string g_model = "resources/models/silero_vad_v4.onnx";

void BM_SileroVadFrame(benchmark::State& state) {
  auto vad = vellumio::speech::SileroVad::create(g_model, 0.3f);
  if (!vad) {
    state.SkipWithError(vad.error().message().c_str());
    return;
  }
  std::vector<float> frame(480);
  for (size_t i = 0; i < frame.size(); ++i)
    frame[i] = float(0.3 * std::sin(2 * std::numbers::pi * 220.0 * double(i) / 16000.0));
  for (auto _ : state) {
    auto r = (*vad)->push_frame(frame);
    benchmark::DoNotOptimize(r);
  }
  // Frames per second divided by the 33.3 frames per second that real time delivers.
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()) * 0.030, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SileroVadFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_model = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
