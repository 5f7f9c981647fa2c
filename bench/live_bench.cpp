// The live local transcriber's thread against the bare voice-activity model. Ten minutes of
// two-channel 48 kHz audio (speech with noise on both channels) go through the live thread
// with the Silero detectors, the echo stage (on) and the resamplers, its worker taking each
// chunk and returning at once; then the same 16 kHz frames go through two bare Silero
// detectors. The figure is the ratio of the two times (goal: at most 2.0).
//
//   build/live_bench [minutes] [model]   (defaults: 10, build/resources/models/silero_vad_v4.onnx)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_toolkit/audio/resampler.h"
#include "stt/live/live_local.h"
#include "support/speech.h"

using namespace vellumio;
using namespace std::chrono_literals;

namespace {

std::vector<float> upsample(const std::vector<float>& at_16k) {
  auto r = audio::Resampler::create(16000, 48000, 20ms);
  std::vector<float> out;
  auto sink = [&](std::span<const float> f) { out.insert(out.end(), f.begin(), f.end()); };
  r->push(at_16k, sink);
  r->finish(sink);
  return out;
}

// `seconds` of 48 kHz audio: the sentences in turn with a second of pause after each, under
// low noise.
std::vector<float> channel_audio(const std::vector<std::vector<float>>& sentences, size_t seconds,
                                 uint32_t seed) {
  std::vector<float> out;
  out.reserve(seconds * 48000);
  for (size_t i = 0; out.size() < seconds * 48000; ++i) {
    const auto& s = sentences[i % sentences.size()];
    out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), 48000, 0.0f);
  }
  out.resize(seconds * 48000);
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  for (float& v : out) v += noise(rng);
  return out;
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double l = 0;
  in >> l;
  return l;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t minutes = argc > 1 ? std::stoul(argv[1]) : 10;
  const std::string model = argc > 2 ? argv[2] : VELLUMIO_SILERO_MODEL;
  const size_t seconds = minutes * 60;

  std::vector<std::vector<float>> mine, theirs;
  for (const char* t : {"Let us go over the numbers for the second quarter.",
                        "I think the release can ship next week if the tests pass."}) {
    mine.push_back(upsample(testing::synthesize_speech_16k(t, "en")));
  }
  for (const char* t : {"We saw more customers sign up in March than in all of last year.",
                        "The design review is moved to Thursday afternoon."}) {
    theirs.push_back(upsample(testing::synthesize_speech_16k(t, "en+f3")));
  }
  const std::vector<float> mic = channel_audio(mine, seconds, 1);
  const std::vector<float> system = channel_audio(theirs, seconds, 2);

  // The live thread, fed every block before it starts (20 ms blocks, as capture sends them).
  // `echo_on` false: the echo stage bypassed (headphones), to show what the stage costs.
  size_t chunks = 0;
  auto run_live = [&](bool echo_on) -> double {
    auto [tx, inbox] = unbounded_channel<stt::LiveMessage>();
    for (size_t at = 0; at + 960 <= mic.size(); at += 960) {
      tx.send(stt::live_message::SystemSamples{
          {system.begin() + long(at), system.begin() + long(at + 960)}});
      tx.send(stt::live_message::MicSamples{{mic.begin() + long(at), mic.begin() + long(at + 960)},
                                            48000});
    }
    auto [reply, answer] = OneShot<stt::LiveStopReply>::make();
    tx.send(stt::live_message::Stop{std::move(reply)});
    chunks = 0;
    stt::LiveLoopParts parts;
    parts.make_detector = [&](uint32_t) -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
      return std::unique_ptr<speech::VoiceActivityDetector>(
          VL_TRY(speech::SileroVad::create(model, stt::kLiveVadThreshold)));
    };
    parts.echo_path = [echo_on] { return echo_on; };
    parts.spawn_worker = [&chunks](Receiver<stt::VadChunk> queue) {
      return ResultThread<stt::LiveStopSummary>::spawn(
          "bench-worker", [&chunks, queue = std::move(queue)]() mutable {
            while (queue.recv()) ++chunks;
            return stt::LiveStopSummary{};
          });
    };
    // The set-up (opening both models, building the echo stage) happens once per meeting and
    // is left out, as the bare model's opening is.
    stt::VadLiveLoop loop("bench", std::move(inbox), false, std::move(parts));
    if (loop.rejecting()) {
      std::fprintf(stderr, "cannot open the model %s\n", model.c_str());
      std::exit(1);
    }
    const auto live_start = std::chrono::steady_clock::now();
    loop.run();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - live_start).count();
    if (!answer.try_recv()) std::fprintf(stderr, "no stop answer\n");
    return s;
  };
  const double live_s = run_live(true);
  const size_t live_chunks = chunks;
  const double bypassed_s = run_live(false);

  // The bare model over the same frames: each channel at 16 kHz, 480 samples a frame.
  double bare_s = 0;
  size_t frames = 0;
  for (const auto* channel : {&system, &mic}) {
    std::vector<float> at_16k;
    auto r = audio::Resampler::create(48000, 16000, 20ms);
    auto sink = [&](std::span<const float> f) { at_16k.insert(at_16k.end(), f.begin(), f.end()); };
    r->push(*channel, sink);
    r->finish(sink);
    auto vad = speech::SileroVad::create(model, stt::kLiveVadThreshold);
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at + 480 <= at_16k.size(); at += 480) {
      (void)(*vad)->is_voice(std::span(at_16k).subspan(at, 480));
      ++frames;
    }
    bare_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  std::printf("audio: %zu min, two channels at 48 kHz; %zu chunks queued\n", minutes, live_chunks);
  std::printf("bare Silero: %zu frames in %.3f s (%.1fx real time per channel)\n", frames, bare_s,
              2.0 * double(seconds) / bare_s);
  std::printf("live thread: %.3f s (%.1fx real time)\n", live_s, double(seconds) / live_s);
  std::printf("ratio live / bare: %.2f (goal <= 2.0)\n", live_s / bare_s);
  std::printf("live thread, echo stage bypassed: %.3f s (ratio %.2f)\n", bypassed_s,
              bypassed_s / bare_s);
  std::printf("load average: %.2f on %u cores\n", load_average(),
              std::thread::hardware_concurrency());
  return 0;
}
