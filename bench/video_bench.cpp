// Screen recording throughput: 1920×1080 synthetic frames through the recorder and the
// program's encoder, from the first frame until the file is complete. The figure to read is
// `x_preset`, the frames encoded per second over the preset's frame rate: the encoder keeps
// pace with a capture when it is above 1 (the goal is at least 2 at presets low and medium).
//
//   build/video_bench [--benchmark_filter=low]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "audio/windows_screen_capture.h"

namespace {

using namespace vellumio;

struct Preset {
  const char* name;
  float scale;
  uint32_t fps;
};
constexpr Preset kPresets[] = {{"low", 0.4f, 8}, {"medium", 0.5f, 12}, {"high", 0.75f, 20}};

struct NoControl : platform::CaptureControl {
  void halt() override {}
  void quit() override {}
};

// A few distinct frames, made once, cycled so that consecutive frames differ.
const std::vector<std::vector<uint8_t>>& frames_1080p() {
  static const auto frames = [] {
    std::vector<std::vector<uint8_t>> out;
    platform::SyntheticFrameSource src;
    for (int i = 0; i < 8; ++i) {
      const auto f = src.next(1920, 1080, 0);
      out.emplace_back(f.pixels.begin(), f.pixels.end());
    }
    return out;
  }();
  return frames;
}

void BM_EncodeScreen1080p(benchmark::State& state) {
  const Preset& preset = kPresets[state.range(0)];
  const int frames = int(state.range(1));
  const auto& pictures = frames_1080p();
  const auto dir = std::filesystem::temp_directory_path() / "vellumio-video-bench";
  std::filesystem::create_directories(dir);
  const auto path = dir / (std::string(preset.name) + ".mp4");
  NoControl control;
  for (auto _ : state) {
    audio::ScreenRecorder recorder(
        audio::ScreenRecorderParams{path,
                                    preset.scale,
                                    preset.fps,
                                    platform::VideoCodec::Hevc,
                                    std::make_shared<audio::ScreenCaptureStatus>(),
                                    {}});
    const int64_t step = platform::kVideoTicksPerSecond / preset.fps;
    for (int i = 0; i < frames; ++i) {
      const auto& px = pictures[size_t(i) % pictures.size()];
      recorder.handle_frame(platform::ScreenFrame{px, 1920, 1080, 1920 * 4, i * step}, control);
    }
    recorder.finalize_video();
  }
  const double total = double(frames) * double(state.iterations());
  state.counters["fps"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
  state.counters["x_preset"] =
      benchmark::Counter(total / double(preset.fps), benchmark::Counter::kIsRate);
  state.SetLabel(preset.name);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_EncodeScreen1080p)
    ->ArgsProduct({{0, 1, 2}, {120}})
    ->ArgNames({"preset", "frames"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
