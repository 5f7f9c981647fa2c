// The numeric core of speaker diarization: filter-bank features of one 10 s window against
// the bare FFTs they need, and every clustering step for 250, 500 and 1,000 turn groups of
// 256-value embeddings (eight voices, every turn long enough to be clustered). Then whole
// diarization runs on 10 and 60 minutes of a synthesised two-voice conversation with the ONNX
// stand-in models, once per kind of speaker count: real-time factor and seconds per stage.
// The community-1 pipeline likewise, with the masked-embedding stand-in, without a count and
// with Exactly 2.
#include <benchmark/benchmark.h>
#include <kissfft/kiss_fftr.h>

#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "stt/diarization/clustering.h"
#include "stt/diarization/community1/run.h"
#include "stt/diarization/fbank.h"
#include "stt/diarization/run.h"
#include "stt/diarization/vbx.h"
#include "support/diarization_fixture.h"
#include "support/diarization_models.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

// Times the diarization code at three levels: feature extraction, single clustering steps and
// complete runs. The window and the turns come from fixed seeds, so repeated runs measure the same
// work. The clustering steps take their segments by reference, so each iteration gets a fresh copy
// made while the timer is paused. The whole-run benchmarks share cached conversations and use
// engines built on first use, both ready before the timed loop, and report compute time divided by
// audio length beside the stage times that the pipeline fills in.
constexpr size_t kWindowSamples = 160000;

// A sine of amplitude 8000 under noise with a standard deviation of 3000, so values are in the
// thousands rather than within -1 to 1. The seed is local, which gives both feature benchmarks
// identical samples.
std::vector<float> window_samples() {
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 3000.0f);
  std::vector<float> x(kWindowSamples);
  for (size_t n = 0; n < x.size(); ++n) {
    x[n] = 8000.0f * std::sin(float(n) * 0.05f) + noise(rng);
  }
  return x;
}

void BM_ComputeFbank(benchmark::State& state) {
  const std::vector<float> x = window_samples();
  for (auto _ : state) {
    Fbank f = compute_fbank(x, 1.1920929e-07f, false, true);
    benchmark::DoNotOptimize(f.features.data());
  }
}
BENCHMARK(BM_ComputeFbank)->Unit(benchmark::kMicrosecond);

// The FFTs alone: one real 512-point transform for each of the window's 998 frames.
void BM_BareKissFft(benchmark::State& state) {
  const std::vector<float> x = window_samples();
  // Only whole frames count: (160000 - 400) / 160 is 997 in integer division, plus one gives 998.
  // The last frame starts at 159520 and ends at 159920, so the copy below stays inside the window.
  const size_t frames = (kWindowSamples - 400) / 160 + 1;
  // Each copy overwrites just the first 400 values, so the other 112 stay zero and pad the frame
  // to the transform length.
  std::vector<float> frame(512, 0.0f);
  // A real transform of 512 points yields 512 / 2 + 1 = 257 complex bins, and a shorter buffer
  // would be overrun.
  std::vector<kiss_fft_cpx> out(257);
  for (auto _ : state) {
    // The plan is allocated and freed inside the timed loop, so its set-up is part of the figure,
    // spread over 998 transforms.
    kiss_fftr_cfg plan = kiss_fftr_alloc(512, 0, nullptr, nullptr);
    for (size_t t = 0; t < frames; ++t) {
      std::copy_n(x.data() + t * 160, 400, frame.data());
      kiss_fftr(plan, frame.data(), out.data());
      benchmark::DoNotOptimize(out.data());
    }
    kiss_fftr_free(plan);
  }
}
BENCHMARK(BM_BareKissFft)->Unit(benchmark::kMicrosecond);

// `n` turns of eight voices: each voice a random direction, each turn a noisy copy of it.
std::vector<EmbeddedSegment> turns(size_t n) {
  // One generator supplies the voices, the choice of voice, the noise and the durations in turn,
  // so adding or reordering a draw changes all the data after it.
  std::mt19937 rng(17);
  std::normal_distribution<float> gauss(0.0f, 1.0f);
  std::vector<std::vector<float>> voices(8, std::vector<float>(256));
  for (auto& v : voices) {
    for (float& x : v) x = gauss(rng);
  }
  std::vector<EmbeddedSegment> out;
  for (size_t i = 0; i < n; ++i) {
    EmbeddedSegment s;
    std::vector<float> e = voices[rng() % voices.size()];
    // With unit-variance voices and noise of 0.8, two turns of one voice have a cosine similarity
    // near 1 / (1 + 0.64) = 0.61, while different voices stay near 0.
    for (float& x : e) x += 0.8f * gauss(rng);
    s.embedding = std::move(e);
    s.start_ms = i * 4000;
    // Durations run from 2500 to 6499 ms while starts lie 4000 ms apart, so some turns overlap the
    // next. Turn 1 starts at 4000 and may end as late as 10499, after turn 2 has begun at 8000.
    s.end_ms = s.start_ms + 2500 + (rng() % 4000);
    out.push_back(std::move(s));
  }
  return out;
}

// Info lines of every call are silenced so the figures stay readable.
template <class F>
void run_on_copies(benchmark::State& state, F f) {
  log::set_level(log::Level::warn);
  const std::vector<EmbeddedSegment> base = turns(size_t(state.range(0)));
  for (auto _ : state) {
    // Copying up to 1,000 embeddings would otherwise count towards the step. The copy itself is
    // needed because `f` may change the segments, and the next iteration must start from the same
    // input.
    state.PauseTiming();
    std::vector<EmbeddedSegment> s = base;
    state.ResumeTiming();
    f(s);
    benchmark::DoNotOptimize(s.data());
  }
}

void BM_ClusterToStatedCount(benchmark::State& state) {
  // The stated count of 8 equals the number of voices that turns() draws from.
  run_on_copies(state, [](auto& s) { cluster_to_stated_count(s, 8, {}, true); });
}
void BM_ClusterByThreshold(benchmark::State& state) {
  run_on_copies(state, [](auto& s) { cluster_by_threshold(s, kDefaultClusterThreshold, {}); });
}
// A ceiling no threshold meets, so all 61 steps run.
void BM_SweepToExpectedCount(benchmark::State& state) {
  run_on_copies(state, [](auto& s) { sweep_to_expected_count(s, 3, false); });
}
void BM_VbxResegment(benchmark::State& state) {
  // The starting labels come from one clustering pass outside the loop, so the timed part is the
  // resegmentation alone and each iteration begins from the same assignment.
  const std::vector<EmbeddedSegment> base = [&] {
    std::vector<EmbeddedSegment> s = turns(size_t(state.range(0)));
    cluster_to_stated_count(s, 8, {}, true);
    return s;
  }();
  log::set_level(log::Level::warn);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<EmbeddedSegment> s = base;
    state.ResumeTiming();
    vbx_resegment(s);
    benchmark::DoNotOptimize(s.data());
  }
}

BENCHMARK(BM_ClusterToStatedCount)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClusterByThreshold)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SweepToExpectedCount)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_VbxResegment)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// The conversation for `minutes`, synthesised once per length.
const testing::Conversation& conversation(int minutes) {
  // References into a std::map stay valid when other lengths are inserted, so returning one is
  // sound. Both whole-run benchmarks use this cache, and a length is synthesised on its first
  // request, before the timed loop starts.
  static std::map<int, testing::Conversation> cache;
  auto it = cache.find(minutes);
  if (it == cache.end())
    it = cache.emplace(minutes, testing::make_two_voice_conversation_lasting(5, minutes * 60.0))
             .first;
  return it->second;
}

const DiarizationEngine& stub_engine() {
  // Declared before the engine because the initialiser below writes into it. Statics are destroyed
  // in reverse order, so the directory object also outlives the engine.
  static testing::TempDir dir;
  static DiarizationEngine engine = [] {
    testing::write_segmentation_stub(dir / "seg.onnx");
    testing::write_embedding_stub(dir / "emb.onnx");
    auto e = DiarizationEngine::load(dir / "seg.onnx", dir / "emb.onnx");
    if (!e) std::abort();
    return std::move(*e);
  }();
  return engine;
}

// range(0): minutes; range(1): 0 no count, 1 Exactly 2, 2 Attended 2, 3 AtMost 2.
void BM_RunDiarization(benchmark::State& state) {
  log::set_level(log::Level::warn);
  const testing::Conversation& c = conversation(int(state.range(0)));
  const std::optional<ExpectedSpeakers> variants[] = {std::nullopt, ExpectedSpeakers::exactly(2),
                                                      ExpectedSpeakers::attended(2),
                                                      ExpectedSpeakers::at_most(2)};
  // The second argument is a plain array index and must stay within 0 to 3, as the registration
  // below ensures.
  const auto expected = variants[state.range(1)];
  state.SetLabel(debug_form(expected));
  const DiarizationEngine& engine = stub_engine();
  DiarizationStageTimes t;
  double total = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto r = run_diarization(engine, c.samples, expected, &t);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  // The length comes from the actual sample count, not from the requested minutes. For example,
  // 9,600,000 samples are 600 s, and a run of 30 s then gives an rtf of 0.05; lower is faster.
  const double audio = double(c.samples.size()) / 16000.0;
  state.counters["rtf"] = total / double(state.iterations()) / audio;
  // The same struct is handed to every iteration; with the single iteration registered below,
  // these figures describe exactly the run that was timed.
  state.counters["segmentation_s"] = t.segmentation;
  state.counters["embeddings_s"] = t.embeddings;
  state.counters["clustering_s"] = t.clustering;
  state.counters["vbx_s"] = t.resegmentation;
  state.counters["consolidation_s"] = t.consolidation;
}
// Two lengths times four count variants make eight runs. Real time is used because the default CPU
// time covers only the benchmark's own thread and would miss work done on others.
BENCHMARK(BM_RunDiarization)
    ->ArgsProduct({{10, 60}, {0, 1, 2, 3}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

const DiarizationEngine& community1_stub_engine() {
  // A separate engine and directory, so that enabling community-1 here leaves the engine behind
  // BM_RunDiarization unchanged.
  static testing::TempDir dir;
  static DiarizationEngine engine = [] {
    testing::write_segmentation_stub(dir / "seg.onnx");
    testing::write_embedding_stub(dir / "emb.onnx");
    testing::write_masked_embedding_stub(dir / "masked.onnx");
    auto e = DiarizationEngine::load(dir / "seg.onnx", dir / "emb.onnx");
    // The test of `e` has to come first: the short circuit keeps a failed load from being
    // dereferenced.
    if (!e || !e->enable_community1(dir / "masked.onnx")) std::abort();
    return std::move(*e);
  }();
  return engine;
}

// range(0): minutes; range(1): 0 no count, 1 Exactly 2.
void BM_RunCommunity1(benchmark::State& state) {
  log::set_level(log::Level::warn);
  const testing::Conversation& c = conversation(int(state.range(0)));
  const std::optional<ExpectedSpeakers> expected =
      state.range(1) ? std::optional(ExpectedSpeakers::exactly(2)) : std::nullopt;
  state.SetLabel(debug_form(expected));
  const DiarizationEngine& engine = community1_stub_engine();
  Community1Times t;
  double total = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto r = run_community1(engine, c.samples, expected, &t);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  const double audio = double(c.samples.size()) / 16000.0;
  state.counters["rtf"] = total / double(state.iterations()) / audio;
  state.counters["segmentation_s"] = t.segmentation;
  state.counters["embeddings_s"] = t.embeddings;
  state.counters["clustering_s"] = t.clustering;
  state.counters["reconstruction_s"] = t.reconstruction;
}
BENCHMARK(BM_RunCommunity1)
    ->ArgsProduct({{10, 60}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace vellumio::stt

// Stays outside the namespaces because it defines the program's main. The benchmarks above have
// registered themselves during static initialisation by then.
BENCHMARK_MAIN();
