// The live local transcriber's thread: smoothing at the live counts, chunking per channel,
// the chunk queue with its drop rule, the echo stage's switching, the microphone rate check,
// stop and its failures, and the handles.
#include "stt/live/live_local.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "stt/live_fixture.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

using namespace std::chrono_literals;
using testing::LoudFrames;
using testing::ScriptedRuns;
using testing::VirtualTiming;

// 480 samples, 30 ms at 16 kHz: the 192,000-sample cuts below are 400 frames.
constexpr size_t kFrame = kLiveFrameSamples;

// ---- Smoothing at the live counts ---------------------------------------------------------------

class Verdicts final : public speech::VoiceActivityDetector {
 public:
  explicit Verdicts(std::deque<bool> v) : v_(std::move(v)) {}
  // Goes through is_voice, so a frame uses up one verdict whichever of the two methods is called.
  Result<speech::VadFrame> push_frame(std::span<const float> f) override {
    return VL_TRY(is_voice(f)) ? speech::VadFrame::speech_of({f.begin(), f.end()})
                               : speech::VadFrame::noise();
  }
  Result<bool> is_voice(std::span<const float>) override {
    // Once the verdicts run out, the remaining frames count as unvoiced; the hang-over check below
    // relies on this.
    if (v_.empty()) return false;
    bool b = v_.front();
    v_.pop_front();
    return b;
  }
  void reset() override {}

 private:
  std::deque<bool> v_;
};

TEST(LiveSmoothing, OnsetHangoverAndReset) {
  // Each frame carries its number; an answer is the list of frame numbers it returns.
  auto run = [](speech::SmoothedVad& vad, int first, int last) {
    std::vector<std::vector<int>> out;
    for (int id = first; id <= last; ++id) {
      auto r = vad.push_frame(std::vector<float>(kFrame, float(id)));
      std::vector<int> ids;
      if (r && r->speech) {
        // Reads one sample per frame length, which is enough because every sample of a frame holds
        // its number. Noise and errors both leave the list empty.
        for (size_t i = 0; i < r->speech->size(); i += kFrame) ids.push_back(int((*r->speech)[i]));
      }
      out.push_back(ids);
    }
    return out;
  };
  auto make = [](std::deque<bool> v) {
    return speech::SmoothedVad(std::make_unique<Verdicts>(std::move(v)), kLivePrefillFrames,
                               kLiveHangoverFrames, kLiveOnsetFrames);
  };

  // 25 noise frames, then voice: the third voiced frame opens speech with 21 frames.
  std::deque<bool> script(25, false);
  script.insert(script.end(), 3, true);
  auto vad = make(script);
  // Results are indexed from 0 and frames from 1, so out[27] belongs to frame 28, the third voiced
  // one.
  auto out = run(vad, 1, 28 + 21);
  for (int i = 0; i < 27; ++i) EXPECT_TRUE(out[i].empty()) << i;
  std::vector<int> want;
  // Frames 8 to 27 are the 20 held back as lead-in, and frame 28 is the current one. Frames 1 to 7
  // have been pushed out by then.
  for (int id = 8; id <= 28; ++id) want.push_back(id);
  EXPECT_EQ(out[27], want);
  // Hang-over: 20 unvoiced frames still speech, the 21st ends it.
  for (int i = 28; i < 48; ++i) EXPECT_EQ(out[i], std::vector<int>{i + 1}) << i;
  EXPECT_TRUE(out[48].empty());

  // A noise frame clears the onset count.
  auto broken = make({true, true, false, true, true, true});
  out = run(broken, 1, 6);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(out[i].empty()) << i;
  // The noise frame restarts the count but stays among the held frames, so frame 3 comes out with
  // its neighbours.
  EXPECT_EQ(out[5], (std::vector<int>{1, 2, 3, 4, 5, 6}));

  // reset forgets the held frames and the onset count.
  auto fresh = make({true, true, true, true, true});
  run(fresh, 1, 2);
  // The scripted detector ignores reset, so three voiced verdicts remain. Had the onset count
  // survived, frame 3 would already open speech.
  fresh.reset();
  out = run(fresh, 3, 5);
  EXPECT_TRUE(out[0].empty());
  EXPECT_TRUE(out[1].empty());
  EXPECT_EQ(out[2], (std::vector<int>{3, 4, 5}));
}

// ---- Chunking
// ------------------------------------------------------------------------------------

struct ChannelRig {
  // Declared before the channel, which is constructed with it.
  FakeClock clock;
  // Eight places are enough for these tests, which read the queue from the same thread; no worker
  // is involved.
  std::pair<Sender<VadChunk>, Receiver<VadChunk>> queue = bounded_channel<VadChunk>(8);
  LiveChannel channel;

  explicit ChannelRig(std::unique_ptr<speech::VoiceActivityDetector> vad)
      : channel(0, std::move(vad), std::nullopt, clock, clock.monotonic_now()) {}

  // One frame of `value` at 30 ms after the previous one.
  void frame(float value, size_t min) {
    // The clock moves before the frame is drained, so the first frame is handled at 30 ms and the
    // k-th at k times 30 ms.
    clock.advance(30ms);
    // Puts samples straight into the pending buffer, past any resampling, so one call is exactly
    // one detector frame.
    channel.pending().insert(channel.pending().end(), kFrame, value);
    channel.drain_frames(min, queue.first);
  }
  uint64_t now_ms() const { return uint64_t((clock.monotonic_now() - start) / 1ms); }
  // Read after the channel is built, yet equal to the time given to it, because the clock moves
  // only in frame().
  Clock::Monotonic start = clock.monotonic_now();
};

// The silence asked for shrinks linearly from 20 frames at the minimum length to 0 at 112,000
// samples. With a minimum of 48,000, a run of 80,000 is halfway and needs 20 * 32,000 / 64,000 =
// 10 frames.
TEST(LiveChunking, SilenceNeededFallsFromTwentyAtTheMinimumToNoneAtTheTarget) {
  struct Row {
    size_t min, n;
    std::optional<size_t> noise_frames;  // before the chunk goes; none: not within 200
  };
  // The rows sit on both sides of each limit: 47,999 samples never go, while 48,000 go after 20
  // frames. From 111,999 up the count is 1, the smallest the loop below can report, as it first
  // looks at the queue after a noise frame.
  const Row rows[] = {
      {kLocalMinChunkSamples, 32'000, std::nullopt},  // 2 s: below the 3 s minimum
      {kLocalMinChunkSamples, 47'999, std::nullopt}, {kLocalMinChunkSamples, 48'000, 20},
      {kLocalMinChunkSamples, 80'000, 10},           {kLocalMinChunkSamples, 111'999, 1},
      {kLocalMinChunkSamples, 112'000, 1},           {kCloudMinChunkSamples, 16'000, 20},
      {kCloudMinChunkSamples, 64'000, 10},
  };
  for (const Row& row : rows) {
    // The scripted detector returns the whole run for one frame, so the length is reached in a
    // single step. Its script is then used up and the later frames are noise.
    ChannelRig rig(std::make_unique<ScriptedRuns>(std::deque<std::optional<size_t>>{row.n}));
    rig.frame(1.0f, row.min);
    std::optional<size_t> emitted_after;
    // 200 frames are 6 s of silence, ten times the 20 frames that the longest wait takes.
    for (size_t k = 1; k <= 200 && !emitted_after; ++k) {
      rig.frame(0.0f, row.min);
      if (auto chunk = rig.queue.second.try_recv()) {
        emitted_after = k;
        EXPECT_EQ(chunk->samples.size(), row.n);
        EXPECT_EQ(chunk->channel, 0u);
      }
    }
    EXPECT_EQ(emitted_after, row.noise_frames) << row.min << " " << row.n;
  }
  EXPECT_EQ(silence_frames_needed(48'000, 48'000), 20u);
  EXPECT_EQ(silence_frames_needed(80'000, 48'000), 10u);
}

TEST(LiveChunking, AShortRunWaitsAndGrowsWithLaterSpeech) {
  // Two runs of 2 s with 100 noise frames, 3 s, between them. Each alone is below the 3 s minimum.
  std::deque<std::optional<size_t>> script = {32'000};
  script.insert(script.end(), 100, std::nullopt);
  script.push_back(32'000);
  ChannelRig rig(std::make_unique<ScriptedRuns>(script));
  rig.frame(1.0f, kLocalMinChunkSamples);
  const uint64_t speech_started = rig.now_ms();
  for (int k = 0; k < 100; ++k) rig.frame(0.0f, kLocalMinChunkSamples);
  EXPECT_FALSE(rig.queue.second.try_recv());
  // Still in speech after 3 s of silence, because the short run is kept for later speech to join.
  EXPECT_TRUE(rig.channel.in_speech());
  // The count falls to 20 * 48,000 / 64,000 = 15, and the 100 silent frames before this run do not
  // count towards it.
  rig.frame(1.0f, kLocalMinChunkSamples);  // 64,000 samples now: 15 silence frames needed
  for (int k = 0; k < 14; ++k) rig.frame(0.0f, kLocalMinChunkSamples);
  EXPECT_FALSE(rig.queue.second.try_recv());
  rig.frame(0.0f, kLocalMinChunkSamples);
  auto chunk = rig.queue.second.try_recv();
  ASSERT_TRUE(chunk);
  // The two runs are joined directly; the silence between them adds no samples.
  EXPECT_EQ(chunk->samples.size(), 64'000u);
  // The times do span the silence: the chunk starts at the first run, 30 ms, and ends at the last
  // silent frame, 117 * 30 = 3,510 ms.
  EXPECT_EQ(chunk->start_ms, speech_started);
  EXPECT_EQ(chunk->end_ms, rig.now_ms());
  EXPECT_FALSE(rig.channel.in_speech());
}

TEST(LiveChunking, LongSpeechIsCutEveryTwelveSecondsOnTheClock) {
  // Uses the real smoothing over a plain loudness detector, so onset, lead-in and hang-over all
  // shape the chunks.
  ChannelRig rig(std::make_unique<speech::SmoothedVad>(
      std::make_unique<LoudFrames>(), kLivePrefillFrames, kLiveHangoverFrames, kLiveOnsetFrames));
  // More noise than the 20 lead-in frames, so the onset finds them complete.
  for (int k = 0; k < 33; ++k) rig.frame(0.0f, kLocalMinChunkSamples);
  for (int k = 0; k < 1000; ++k) rig.frame(1.0f, kLocalMinChunkSamples);  // 30 s of speech
  for (int k = 0; k < 40; ++k) rig.frame(0.0f, kLocalMinChunkSamples);
  std::vector<VadChunk> chunks;
  while (auto c = rig.queue.second.try_recv()) chunks.push_back(std::move(*c));
  ASSERT_EQ(chunks.size(), 3u);
  // The 20 lead-in frames count towards the length but not the times: 400 frames of audio are 12
  // s, while start and end lie 379 frames, 11.37 s, apart.
  EXPECT_EQ(chunks[0].samples.size(), 192'000u);  // 21 frames of onset, then 379 more
  EXPECT_EQ(chunks[1].samples.size(), 192'000u);
  // Two cuts use voiced frames up to number 815 of the run, noise included. Frames 816 to 1,033
  // are 218 voiced ones, and 20 of hang-over make 238 * 480 = 114,240 samples.
  EXPECT_EQ(chunks[2].samples.size(), 114'240u);  // the rest and the hang-over
  EXPECT_EQ(chunks[0].start_ms, 1080u);           // the onset frame, the 36th
  EXPECT_EQ(chunks[0].end_ms, 1080u + 379 * 30);
  EXPECT_EQ(chunks[1].start_ms, chunks[0].end_ms);
  EXPECT_EQ(chunks[1].end_ms, chunks[0].end_ms + 400 * 30);
  EXPECT_EQ(chunks[2].start_ms, chunks[1].end_ms);
  // Frame 1,054, at 30 ms each. The remainder is already longer than the 112,000-sample target, so
  // the first silent frame sends it.
  EXPECT_EQ(chunks[2].end_ms, 31'620u);  // the first silence frame after the hang-over
}

TEST(LiveChunking, DetectorErrorsSkipTheFrame) {
  class Failing final : public speech::VoiceActivityDetector {
   public:
    Result<speech::VadFrame> push_frame(std::span<const float>) override {
      return fail("bad frame");
    }
    Result<bool> is_voice(std::span<const float>) override { return fail("bad frame"); }
    void reset() override {}
  };
  ChannelRig rig(std::make_unique<Failing>());
  log::CaptureSink capture;
  // Two whole frames and 7 samples over. A failed frame is taken out of the buffer like a good
  // one, so the loop moves on instead of meeting it again.
  rig.channel.pending().assign(2 * kFrame + 7, 0.0f);
  rig.channel.drain_frames(kLocalMinChunkSamples, rig.queue.first);
  EXPECT_EQ(capture.count("VAD error (ch0): bad frame"), 2u);
  EXPECT_EQ(rig.channel.pending().size(), 7u);  // a partial frame never reaches the detector
}

// ---- The loop in virtual time
// --------------------------------------------------------------------

// Counts capture frames; halves them.
class CountingCanceller final : public audio::EchoCanceller {
 public:
  // The counter is shared because the canceller itself is handed over to the echo stage, where the
  // test cannot reach it.
  explicit CountingCanceller(std::shared_ptr<std::atomic<size_t>> captures)
      : captures_(std::move(captures)) {}
  Status push_render(std::span<const float>) override { return {}; }
  Result<bool> process_capture(std::span<float> frame) override {
    ++*captures_;
    for (float& s : frame) s *= 0.5f;
    return true;
  }

 private:
  std::shared_ptr<std::atomic<size_t>> captures_;
};

class NoSuppression final : public audio::NoiseSuppressor {
 public:
  // Reports success and leaves the frame as it is, so the canceller alone affects the samples.
  Status process(std::span<float>) override { return {}; }
};

// A loop over scripted parts; its worker counts chunks once `go` is given.
struct LoopRig {
  // Declared before the loop, which keeps a pointer to it, and therefore destroyed after it.
  VirtualTiming timing;
  std::shared_ptr<std::atomic<bool>> echo_path = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<size_t>> captures = std::make_shared<std::atomic<size_t>>(0);
  // Holds the worker back. Until it is set, no chunk leaves the queue, so a test can fill it to an
  // exact count.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  Sender<LiveMessage> tx;
  std::unique_ptr<VadLiveLoop> loop;

  explicit LoopRig(bool cloud, bool with_canceller = false) {
    auto [sender, inbox] = unbounded_channel<LiveMessage>();
    tx = sender;
    LiveLoopParts parts;
    parts.timing = &timing;
    parts.make_detector = [](uint32_t) -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
      return std::make_unique<LoudFrames>();
    };
    parts.make_channel_resampler = [] {
      // Equal rates keep the sample count, whatever rate a microphone block announces: 16,000
      // samples are 1 s of audio even in a block marked 48,000 Hz.
      return audio::Resampler::create(16000, 16000, 20ms, nullptr);  // samples pass as 16 kHz
    };
    parts.make_aec = [with_canceller, captures = captures] {
      if (!with_canceller) return audio::LiveAec(nullptr, nullptr, false);
      return audio::LiveAec(std::make_unique<CountingCanceller>(captures),
                            std::make_unique<NoSuppression>(), false);
    };
    // Reads the shared flag at each call, so a test can switch the output device while the loop
    // exists.
    parts.echo_path = [path = echo_path] { return path->load(); };
    parts.spawn_worker = [released = released](Receiver<VadChunk> chunks) {
      return ResultThread<LiveStopSummary>::spawn("test-worker",
                                                  [released, chunks = std::move(chunks)]() mutable {
                                                    released.wait();
                                                    // The worker fills in the number of segments and
                                                    // nothing else; an incomplete mark in the final
                                                    // summary has to come from the loop.
                                                    LiveStopSummary s;
                                                    while (chunks.recv()) ++s.segments;
                                                    return s;
                                                  });
    };
    // The loop gets no thread of its own here. The test drives it with iterate(), so its steps are
    // in a fixed order.
    loop = std::make_unique<VadLiveLoop>("s1", std::move(inbox), cloud, std::move(parts));
  }
  // Lets a worker that is still waiting go on, before the members are destroyed. A test may have
  // set the promise already; the second set_value then throws, and the exception must not leave
  // the destructor.
  ~LoopRig() {
    try {
      go.set_value();
    } catch (...) {
    }
  }

  // One message, one step of the loop. The message is already there, so the step does not wait for
  // one and a test that needs time to pass must move the clock itself.
  void send(LiveMessage m) {
    ASSERT_TRUE(tx.send(std::move(m)));
    ASSERT_TRUE(loop->iterate());
  }
  // Call it after go has been set, since the worker counts nothing before that. The stop step
  // returns false, ending the loop, and the answer is already there when it returns.
  LiveStopReply stop() {
    auto [reply, answer] = OneShot<LiveStopReply>::make();
    EXPECT_TRUE(tx.send(live_message::Stop{std::move(reply)}));
    EXPECT_FALSE(loop->iterate());
    auto r = answer.try_recv();
    EXPECT_TRUE(r);
    return r ? std::move(*r) : fail("no answer");
  }
};

TEST(LiveLoop, AFullQueueDropsTheNinthChunkAndMakesTheTranscriptIncomplete) {
  LoopRig rig(/*cloud=*/true);
  log::CaptureSink capture;
  for (int cycle = 0; cycle < 9; ++cycle) {
    // 40 frames of speech, above the 16,000-sample cloud minimum. The 50 silent frames after it
    // cover 20 of hang-over and the 20 of silence that a chunk needs at most, so each cycle gives
    // one chunk.
    rig.send(live_message::SystemSamples{std::vector<float>(19'200, 0.9f)});  // 1.2 s of speech
    rig.send(live_message::SystemSamples{std::vector<float>(24'000, 0.0f)});  // 1.5 s of silence
  }
  EXPECT_EQ(capture.count("Transcription worker backpressure — dropping ch1 chunk"), 1u);
  EXPECT_TRUE(capture.contains(log::Level::warn, "Transcription worker backpressure"));
  // Set only after the ninth cycle: a worker running earlier would take chunks out and leave room
  // in the queue.
  rig.go.set_value();
  auto summary = rig.stop();
  ASSERT_TRUE(summary) << summary.error().message();
  // The eight queued chunks are still processed; the dropped one shows as the incomplete mark.
  EXPECT_EQ(*summary, (LiveStopSummary{8, true}));
}

TEST(LiveLoop, StartLogsItsSettingsAndPollsBothChannels) {
  // Installed before the rig, because the constructor of the loop writes the lines checked here.
  log::CaptureSink capture;
  LoopRig rig(/*cloud=*/false);
  EXPECT_TRUE(capture.contains(
      log::Level::info,
      "VAD-chunked live transcriber started for session 's1' (min=3000ms, target=7s, "
      "cloud=false, dual-channel)"));
  EXPECT_TRUE(
      capture.contains(log::Level::info, "Live AEC initial state: on (output has acoustic path)"));
  EXPECT_EQ(rig.loop->min_chunk_samples(), kLocalMinChunkSamples);
  // Samples wait in the channel until a poll finds no message.
  rig.loop->mic().pending().assign(3 * kFrame, 0.0f);
  const auto before = rig.timing.clock().monotonic_now();
  // No message is waiting, so the virtual wait moves the clock by the whole poll interval and the
  // pending frames are then drained.
  ASSERT_TRUE(rig.loop->iterate());
  EXPECT_EQ(rig.timing.clock().monotonic_now() - before, kLivePollInterval);
  EXPECT_TRUE(rig.loop->mic().pending().empty());
  rig.go.set_value();
  EXPECT_EQ(*rig.stop(), (LiveStopSummary{0, false}));
}

TEST(LiveLoop, TheEchoPathIsCheckedEveryTwoSecondsAndSwitchesTheStage) {
  LoopRig rig(false, /*with_canceller=*/true);
  log::CaptureSink capture;
  // The stage works in blocks of 480 samples: 500 fill one and leave 20 buffered.
  rig.send(live_message::MicSamples{std::vector<float>(500, 0.2f), 48000});
  EXPECT_EQ(*rig.captures, 1u);
  EXPECT_EQ(rig.loop->aec().capture_buffered(), 20u);

  *rig.echo_path = false;  // headphones plugged in
  // The check comes before the wait. This step sees 1,900 ms and then polls for 100 ms, so the
  // next one finds the 2 s reached.
  rig.timing.clock_.advance(1900ms);
  ASSERT_TRUE(rig.loop->iterate());  // not due yet (the poll itself moves 100 ms)
  EXPECT_FALSE(rig.loop->aec().bypassed());
  ASSERT_TRUE(rig.loop->iterate());
  EXPECT_TRUE(rig.loop->aec().bypassed());
  // The 20 buffered samples are discarded, so they cannot be joined to audio from after the
  // bypass.
  EXPECT_EQ(rig.loop->aec().capture_buffered(), 0u);
  EXPECT_TRUE(
      capture.contains(log::Level::info, "Live AEC bypassed (output-device acoustic-path change)"));
  rig.send(live_message::MicSamples{std::vector<float>(960, 0.2f), 48000});
  EXPECT_EQ(*rig.captures, 1u);  // the microphone passes unprocessed

  *rig.echo_path = true;
  rig.timing.clock_.advance(2s);
  ASSERT_TRUE(rig.loop->iterate());
  EXPECT_FALSE(rig.loop->aec().bypassed());
  EXPECT_TRUE(capture.contains(log::Level::info,
                               "Live AEC re-enabled (output-device acoustic-path change)"));
  // Exactly one block, processed again now that the stage is back.
  rig.send(live_message::MicSamples{std::vector<float>(480, 0.2f), 48000});
  EXPECT_EQ(*rig.captures, 2u);
  // One line per switch, none for the checks that found no change.
  EXPECT_EQ(capture.count("output-device acoustic-path change"), 2u);
}

TEST(LiveLoop, AMicrophoneFasterThanItsDeclaredRateIsWarnedAboutOnce) {
  LoopRig rig(false);
  log::CaptureSink capture;
  // A single sample is enough to announce the new rate; the loop had assumed 48,000 Hz.
  rig.send(live_message::MicSamples{std::vector<float>(1, 0.0f), 44100});
  // 48,000 samples a second arrive while 44,100 are announced.
  for (int k = 0; k < 300; ++k) {
    // 960 samples every 20 ms are 48,000 a second, and 48,000 / 44,100 is 1.088, the 8.8% in the
    // warning. The stream lasts 6 s, yet the warning comes once.
    rig.timing.clock_.advance(20ms);
    rig.send(live_message::MicSamples{std::vector<float>(960, 0.0f), 44100});
  }
  EXPECT_TRUE(capture.contains(log::Level::info, "Mic input rate changed: 48000 → 44100 Hz"));
  EXPECT_EQ(capture.count("Mic empirical rate"), 1u);
  EXPECT_TRUE(capture.contains(
      log::Level::warn,
      "Mic empirical rate (48000 Hz) diverges from declared (44100 Hz) by 8.8% — live mic "
      "transcription may be inaccurate"));

  // At the declared rate: no warning.
  LoopRig steady(false);
  log::CaptureSink quiet;
  for (int k = 0; k < 200; ++k) {
    steady.timing.clock_.advance(20ms);
    steady.send(live_message::MicSamples{std::vector<float>(960, 0.0f), 48000});
  }
  EXPECT_EQ(quiet.count("Mic empirical rate"), 0u);
  EXPECT_EQ(quiet.count("Mic input rate changed"), 0u);
}

TEST(LiveLoop, AMicrophoneBlockAtZeroHertzIsDroppedWithOneWarning) {
  LoopRig rig(false);
  log::CaptureSink capture;
  // Loud on purpose: the two blocks would make four voiced frames, enough to open speech. Neither
  // samples nor the zero rate may reach the channel.
  rig.send(live_message::MicSamples{std::vector<float>(960, 0.9f), 0});
  rig.send(live_message::MicSamples{std::vector<float>(960, 0.9f), 0});
  EXPECT_EQ(capture.count("Mic block announced at 0 Hz dropped"), 1u);
  EXPECT_EQ(capture.count("Mic input rate changed"), 0u);
  EXPECT_TRUE(rig.loop->mic().pending().empty());
  EXPECT_TRUE(rig.loop->mic().speech().empty());
}

TEST(LiveLoop, StopFlushesTheSpeechBeingAssembled) {
  LoopRig rig(/*cloud=*/false);
  rig.go.set_value();
  // No silence follows, so the speech stays in the channel and only the stop can send it.
  rig.send(live_message::MicSamples{std::vector<float>(16'000, 0.9f), 48000});  // 1 s: too short
  rig.send(live_message::SystemSamples{std::vector<float>(8'000, 0.9f)});
  EXPECT_FALSE(rig.loop->mic().speech().empty());
  // One chunk per channel, although 16,000 and 8,000 samples are both below the 48,000-sample
  // minimum. Neither counts as a loss.
  EXPECT_EQ(*rig.stop(), (LiveStopSummary{2, false}));  // both go, whatever their length
}

// ---- Stop, its failures and the thread's end
// -----------------------------------------------------

LiveLoopParts threaded_parts(
    std::function<Result<std::unique_ptr<speech::VoiceActivityDetector>>(uint32_t)> make_detector,
    std::shared_ptr<std::atomic<bool>> worker_ended = nullptr) {
  // Parts for loops that run on a real thread: no timing is set, and the worker starts counting at
  // once instead of waiting for a signal.
  LiveLoopParts parts;
  parts.make_detector = std::move(make_detector);
  parts.make_aec = [] { return audio::LiveAec(nullptr, nullptr, false); };
  parts.echo_path = [] { return true; };
  parts.spawn_worker = [worker_ended](Receiver<VadChunk> chunks) {
    return ResultThread<LiveStopSummary>::spawn(
        "test-worker", [worker_ended, chunks = std::move(chunks)]() mutable {
          LiveStopSummary s;
          while (chunks.recv()) ++s.segments;
          // Set after recv has reported the end of the queue, so a true flag means that the loop
          // let go of its sender.
          if (worker_ended) *worker_ended = true;
          return s;
        });
  };
  return parts;
}

Result<std::unique_ptr<speech::VoiceActivityDetector>> loud(uint32_t) {
  return std::make_unique<LoudFrames>();
}

TEST(LiveThread, StopRightAfterStartAnswersNothingWritten) {
  auto [tx, inbox] = unbounded_channel<LiveMessage>();
  // The thread may start after the stop has been sent. The message then waits in the channel, so
  // the answer does not depend on which side is first.
  std::thread thread([inbox = std::move(inbox)]() mutable {
    VadLiveLoop("s1", std::move(inbox), false, threaded_parts(loud)).run();
  });
  auto handle = make_vad_live_handle(tx, "local_batch");
  auto summary = handle->stop();
  thread.join();
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(*summary, (LiveStopSummary{0, false}));
  // After the join the receiver is destroyed. Pushing must then return quietly, as audio callbacks
  // may outlive the thread.
  handle->push_mic_samples(std::vector<float>(10, 0.1f), 48000);  // the thread is gone: dropped
  handle->push_system_samples(std::vector<float>(10, 0.1f));
}

TEST(LiveThread, ADetectorThatCannotBeBuiltMakesStopAnswerWithTheFailure) {
  struct Row {
    uint32_t failing;
    const char* log;
  };
  // Channel 0 is the microphone and 1 the system sound. The error given to the caller is the same
  // for both; the log tells which one failed.
  for (const Row row : {Row{0, "Failed to create mic SileroVad: no model here"},
                        Row{1, "Failed to create system SileroVad: no model here"}}) {
    log::CaptureSink capture;
    auto [tx, inbox] = unbounded_channel<LiveMessage>();
    auto make = [row](uint32_t ch) -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
      if (ch == row.failing) return fail("no model here");
      return std::make_unique<LoudFrames>();
    };
    // Although it has no detector, the thread must keep reading its inbox until the stop arrives.
    // If it ended at once, the caller would not learn the reason.
    std::thread thread([inbox = std::move(inbox), make]() mutable {
      VadLiveLoop("s1", std::move(inbox), true, threaded_parts(make)).run();
    });
    auto handle = make_vad_live_handle(tx, "openai_stt");
    handle->push_mic_samples(std::vector<float>(960, 0.9f), 48000);  // discarded
    auto summary = handle->stop();
    thread.join();
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message(), "VAD creation failed: no model here");
    EXPECT_TRUE(capture.contains(log::Level::error, row.log));
    EXPECT_FALSE(capture.contains("VAD-chunked live transcriber started"));
  }
}

TEST(LiveThread, ClosingTheChannelWithoutStopEndsTheThreadWithoutAnAnswer) {
  auto worker_ended = std::make_shared<std::atomic<bool>>(false);
  auto [tx, inbox] = unbounded_channel<LiveMessage>();
  std::thread thread([inbox = std::move(inbox), worker_ended]() mutable {
    VadLiveLoop("s1", std::move(inbox), false, threaded_parts(loud, worker_ended)).run();
  });
  {
    // The sender is moved, not copied: a copy left in the test would keep the channel open, and
    // the join below would wait forever.
    auto handle = make_vad_live_handle(std::move(tx), "local_batch");
    handle->push_mic_samples(std::vector<float>(48'000, 0.9f), 48000);
  }  // dropped: the channel closes
  thread.join();
  // The queue is closed too, so the worker ends on its own.
  for (int i = 0; i < 500 && !*worker_ended; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*worker_ended);
}

TEST(LiveHandle, StopFailuresAndPushRules) {
  struct Row {
    bool deepgram;
    std::string_view provider;
    LiveStopTexts texts;
  };
  // Both handles follow the same rules and differ in their texts and in whether they pass on the
  // sample rate.
  for (const Row& row :
       {Row{false, "local_batch", kVadStopTexts}, Row{true, "deepgram_live", kDeepgramStopTexts}}) {
    auto make = [&](Sender<LiveMessage> tx, LiveTiming* timing = nullptr) {
      return row.deepgram ? make_deepgram_live_handle(std::move(tx), timing)
                          : make_vad_live_handle(std::move(tx), "local_batch", timing);
    };
    {  // the thread is gone
      auto [tx, inbox] = unbounded_channel<LiveMessage>();
      auto handle = make(tx);
      EXPECT_EQ(handle->provider_id(), row.provider);
      { auto gone = std::move(inbox); }
      // The receiver was moved into an inner block and destroyed there, so the stop message cannot
      // be sent at all.
      auto r = handle->stop();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), row.texts.unavailable);
    }
    {  // no answer within 30 s (virtual time)
      // The inbox stays open but unread, so the stop is accepted and its wait runs to the limit in
      // virtual time.
      VirtualTiming timing;
      auto [tx, inbox] = unbounded_channel<LiveMessage>();
      auto handle = make(tx, &timing);
      const auto before = timing.clock().monotonic_now();
      // Empty blocks send nothing; the rate goes only with the local transcriber's blocks.
      handle->push_mic_samples({}, 48000);
      handle->push_system_samples({});
      handle->push_mic_samples(std::vector<float>(3, 0.1f), 44100);
      // The first message is the block of three samples, which shows that the two empty pushes
      // queued nothing.
      auto mic = inbox.try_recv();
      ASSERT_TRUE(mic);
      EXPECT_EQ(std::get<live_message::MicSamples>(*mic).sample_rate, row.deepgram ? 0u : 44100u);
      auto r = handle->stop();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), row.texts.timed_out);
      EXPECT_EQ(timing.clock().monotonic_now() - before, 30s);
      // The live local transcriber's worker hears that the stop has moved on without it.
      if (!row.deepgram) {
        auto given_up = std::make_shared<std::atomic<bool>>(false);
        auto [tx2, inbox2] = unbounded_channel<LiveMessage>();
        // The second inbox stays alive too, so this stop fails by timing out and sets the flag on
        // that path.
        ASSERT_FALSE(make_vad_live_handle(tx2, "local_batch", &timing, given_up)->stop());
        EXPECT_TRUE(given_up->load());
      }
      // A late answer is refused.
      auto stop = inbox.try_recv();
      ASSERT_TRUE(stop);
      // The message is still in the inbox with a usable reply, but the waiting side is gone, so
      // send reports false.
      EXPECT_FALSE(std::get<live_message::Stop>(*stop).reply.send(LiveStopSummary{}));
    }
    {  // the reply is let go without an answer
      auto [tx, inbox] = unbounded_channel<LiveMessage>();
      // Takes the stop message and drops it, which destroys the reply unanswered. The waiting stop
      // must notice this at once and report it differently from a timeout.
      std::thread thread([inbox = std::move(inbox)]() mutable { (void)inbox.recv(); });
      auto r = make(tx)->stop();
      thread.join();
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), row.texts.dropped);
    }
  }
}

}  // namespace
}  // namespace vellumio::stt
