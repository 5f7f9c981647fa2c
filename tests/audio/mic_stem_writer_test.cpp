/*
 * Runs the microphone stem writer on a real thread and checks the WAV file it leaves on disk. Each
 * test builds a run, checks the ready report, pushes chunks through a channel and then joins the
 * thread, mostly through the finish call. After that join the file, the shared frame counter and
 * the tapped copies are compared with one another. The recurring numbers come from one block: 960
 * mono samples at 48000 Hz, 4 bytes each, 3840 bytes in all.
 */
#include "audio/mic_stem_writer.h"

#include <gtest/gtest.h>

#include <mutex>

#include "audio/capture_fixture.h"
#include "util/log.h"
#include "util/result_thread.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using namespace vellumio::audio::testing;
using vellumio::testing::TempDir;

// A writer thread fed by the test: chunks go in through `samples`, `finish()` does what the
// stop does (release the producer, set finish_requested, wait for the thread).
struct WriterRun {
  // Shared with the writer thread, so the counter and the start stamp can still be read once the
  // writer has ended.
  std::shared_ptr<MicCaptureCells> cells = std::make_shared<MicCaptureCells>();
  Sender<MicChunk> samples;
  ResultThread<Status> thread;
  Status ready;
  // The tests read the two lists without the lock, which works because they do so after joining
  // the thread.
  std::mutex mu;
  std::vector<std::vector<float>> tapped;  // guarded by mu
  std::vector<uint32_t> tap_rates;         // guarded by mu

  // Blocks until the writer has reported, so `ready` is settled when the constructor returns. The
  // tap captures `this`; the mutex member keeps the object from being copied or moved away under
  // it.
  WriterRun(const fs::path& out, uint32_t rate, uint64_t max_bytes = wav::kMaxStemDataBytes) {
    auto [tx, rx] = unbounded_channel<MicChunk>();
    samples = std::move(tx);
    auto [ready_tx, ready_rx] = OneShot<Status>::make();
    MicStemWriterArgs args{std::move(rx),
                           std::move(ready_tx),
                           out,
                           rate,
                           cells,
                           [this](std::span<const float> f, uint32_t r) {
                             std::lock_guard l(mu);
                             // A span does not own its samples, so they are copied out during the
                             // call.
                             tapped.emplace_back(f.begin(), f.end());
                             tap_rates.push_back(r);
                           },
                           max_bytes};
    // The lambda is mutable because the writer takes its arguments by move, which also hands it
    // the channel's receiving end.
    thread = *ResultThread<Status>::spawn("test-writer", [a = std::move(args)]() mutable {
      return write_mic_capture_wav(std::move(a));
    });
    auto r = ready_rx.wait();
    // If the report's sender goes away without a value, that becomes a failure too, so a writer
    // that dies early fails the test instead of passing as ready.
    ready = r ? *r : fail("ready report closed");
  }
  bool push(std::vector<float> v, uint32_t rate, uint32_t stream = 0, Instant captured = {}) {
    return samples.send(MicChunk{std::move(v), rate, stream, captured});
  }
  Status finish() {
    samples = Sender<MicChunk>();
    cells->finish_requested.store(true);
    return *thread.join();
  }
};

// Checks the fields that do not depend on the audio; callers check the two sizes. The offsets add
// up: 12 bytes of RIFF and WAVE, 36 of JUNK, 48 of fmt, so the data chunk starts at 96. A failing
// ASSERT leaves this helper but not the calling test.
void expect_stem_header(const StemFile& f) {
  const std::string& b = f.bytes;
  ASSERT_GE(b.size(), size_t(kStemHeader));
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 8), "WAVEJUNK");
  EXPECT_EQ(u32_at(b, 16), 28u);
  EXPECT_EQ(b.substr(20, 28), std::string(28, '\0'));
  EXPECT_EQ(b.substr(48, 4), "fmt ");
  EXPECT_EQ(u32_at(b, 52), 40u);
  EXPECT_EQ(uint8_t(b[56]), 0xFE);
  EXPECT_EQ(uint8_t(b[57]), 0xFF);
  // The 16-bit fields are read as four little-endian bytes; the cast keeps the low two, which are
  // the ones at this offset.
  EXPECT_EQ(uint16_t(u32_at(b, 58)), 1);
  EXPECT_EQ(u32_at(b, 60), 48000u);
  // Bytes per second: 48000 samples of 4 bytes.
  EXPECT_EQ(u32_at(b, 64), 192000u);
  EXPECT_EQ(uint16_t(u32_at(b, 68)), 4);
  EXPECT_EQ(uint16_t(u32_at(b, 70)), 32);
  EXPECT_EQ(uint16_t(u32_at(b, 72)), 22);
  EXPECT_EQ(uint16_t(u32_at(b, 74)), 32);
  EXPECT_EQ(u32_at(b, 76), 1u);
  const uint8_t sub[16] = {0x03, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  EXPECT_EQ(std::memcmp(b.data() + 80, sub, 16), 0);
  EXPECT_EQ(b.substr(96, 4), "data");
}

TEST(MicStemWriter, WritesWholeFramesAtTheStemRateAndTapsExactlyTheFile) {
  TempDir dir;
  const fs::path out = dir / "deep/er/s1-mic.wav";  // missing ancestors are created
  WriterRun w(out, 48000);
  ASSERT_TRUE(w.ready) << w.ready.error().message();
  std::vector<float> sent;
  for (int c = 0; c < 3; ++c) {
    std::vector<float> chunk(1000);
    // A ramp over all three chunks, so a lost, repeated or swapped sample shows up. Dividing by a
    // power of two keeps the values exact, which allows comparison with ==.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = float(sent.size() + i) / 4096.0f;
    sent.insert(sent.end(), chunk.begin(), chunk.end());
    ASSERT_TRUE(w.push(chunk, 48000));
  }
  ASSERT_TRUE(w.finish());

  const StemFile f = read_stem(out);
  expect_stem_header(f);
  EXPECT_EQ(f.data_size() % 3840, 0u);
  EXPECT_EQ(f.data_size(), 3840u * 4);  // 3000 samples → 4 frames, the last one zero-padded
  EXPECT_EQ(f.riff_size(), f.data_size() + kStemRiffOverhead);
  EXPECT_EQ(f.bytes.size(), kStemHeader + f.data_size());
  // The counter counts mono samples, not blocks of 960: here 3840, which at 4 bytes each gives
  // 15360.
  EXPECT_EQ(w.cells->frames_written.load() * 4, f.data_size());

  const auto samples = f.samples();
  for (size_t i = 0; i < samples.size(); ++i)
    ASSERT_EQ(samples[i], i < sent.size() ? sent[i] : 0.0f) << i;  // pass-through at 48000
  std::vector<float> tapped;
  for (auto& t : w.tapped) {
    EXPECT_EQ(t.size(), 960u);
    tapped.insert(tapped.end(), t.begin(), t.end());
  }
  // The tap gets the zero padding of the last block as well, 840 samples here.
  EXPECT_EQ(tapped, samples);
  for (uint32_t r : w.tap_rates) EXPECT_EQ(r, 48000u);
  // A chunk sets the start stamp when no data handler did.
  EXPECT_TRUE(w.cells->start_stamp.get().has_value());
}

// The device rate is 44100, yet the header check still expects 48000: the file's rate does not
// follow the device.
TEST(MicStemWriter, StopBeforeAnyChunkLeavesAHeaderWithEmptyData) {
  TempDir dir;
  WriterRun w(dir / "s-mic.wav", 44100);
  ASSERT_TRUE(w.ready);
  ASSERT_TRUE(w.finish());
  const StemFile f = read_stem(dir / "s-mic.wav");
  EXPECT_EQ(f.bytes.size(), kStemHeader);
  expect_stem_header(f);
  EXPECT_EQ(f.riff_size(), kStemRiffOverhead);
  EXPECT_EQ(f.data_size(), 0u);
  EXPECT_EQ(w.cells->frames_written.load(), 0u);
  EXPECT_FALSE(w.cells->start_stamp.get().has_value());
}

TEST(MicStemWriter, ConvertsFromTheStartRateAndWritesOnlyAtTheFinish) {
  TempDir dir;
  WriterRun w(dir / "s-mic.wav", 44100);
  ASSERT_TRUE(w.ready);
  ASSERT_TRUE(w.push(std::vector<float>(1000, 0.25f), 44100));
  // Less than one input block: nothing can be written until the finish pads it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The 1000 samples would make about 1088 at 48000 Hz, more than one block of 960, so it is the
  // converter's input block that holds them back. The sleep gives the writer time to write too
  // early if it were going to.
  EXPECT_EQ(w.cells->frames_written.load(), 0u);
  ASSERT_TRUE(w.finish());
  const StemFile f = read_stem(dir / "s-mic.wav");
  EXPECT_GT(f.data_size(), 0u);
  EXPECT_EQ(f.data_size() % 3840, 0u);
  EXPECT_EQ(w.cells->frames_written.load() * 4, f.data_size());
}

TEST(MicStemWriter, ANewerStreamAtAnotherRateContinuesTheSameTimeline) {
  TempDir dir;
  WriterRun w(dir / "s-mic.wav", 48000);
  ASSERT_TRUE(w.ready);
  // 100 chunks of 480 samples are one second at 48000 Hz, as are 100 of 441 at 44100 Hz.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(w.push(std::vector<float>(480, 0.25f), 48000, 0));
  ASSERT_TRUE(w.push(std::vector<float>(441, -0.5f), 44100, 1));
  // The old stream's last buffer after the switch: at the old rate, so it is dropped.
  ASSERT_TRUE(w.push(std::vector<float>(480, 0.25f), 48000, 0));
  for (int i = 1; i < 100; ++i) ASSERT_TRUE(w.push(std::vector<float>(441, -0.5f), 44100, 1));
  ASSERT_TRUE(w.finish());

  const auto s = read_stem(dir / "s-mic.wav").samples();
  // One second from each device at 48000 Hz, give or take the padding of the two finishes.
  EXPECT_NEAR(double(s.size()), 96000.0, 4000.0);
  EXPECT_EQ(s.size() * 4, w.cells->frames_written.load() * 4);
  // Samples 24000 and 72000 lie in the middle of each second, far from the switch and the padding.
  EXPECT_NEAR(s[24000], 0.25f, 0.01f);
  EXPECT_NEAR(s[72000], -0.5f, 0.01f);
  // Any 0.25 from the dropped buffer would be positive here. The range skips 4000 samples after
  // the switch and the last 3000; adding to i rather than subtracting from the size avoids
  // unsigned wraparound.
  for (size_t i = 52000; i + 3000 < s.size(); ++i) ASSERT_LE(s[i], 0.0f) << i;
  for (uint32_t r : w.tap_rates) EXPECT_EQ(r, 48000u);
}

TEST(MicStemWriter, TheTimeWithoutADeviceBeforeANewerStreamIsWrittenAsSilence) {
  struct Case {
    const char* what;
    std::chrono::milliseconds next_stream_at;  // from the start stamp
    size_t silent_frames;                      // written before the newer stream's audio
  };
  using std::chrono::milliseconds;
  const Case cases[] = {
      // The old device went away after one second, the next opened a second and a half later.
      {"a gap", milliseconds(2500), 72000},
      // A switch between two devices that both deliver: they overlap, nothing is added.
      {"an overlap", milliseconds(900), 0},
      {"a late buffer within the tolerance", milliseconds(1000) + kMicStreamGapTolerance, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriterRun w(dir / "s-mic.wav", 48000);
    ASSERT_TRUE(w.ready);
    const Instant start = std::chrono::steady_clock::now();
    // Set before the first push, so the case times count from a stamp the test knows.
    w.cells->start_stamp.try_set(start);
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(w.push(std::vector<float>(480, 0.25f), 48000, 0, start + milliseconds(10 * i)));
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(w.push(std::vector<float>(480, -0.5f), 48000, 1,
                         start + c.next_stream_at + milliseconds(10 * i)));
    ASSERT_TRUE(w.finish());

    const auto s = read_stem(dir / "s-mic.wav").samples();
    ASSERT_EQ(s.size() % 960, 0u) << c.what;
    // The gap runs from 1000 to 2500 ms, 1500 ms or 72000 samples, for 144000 in total. All three
    // parts are multiples of 960, so no padding blurs the sizes.
    ASSERT_EQ(s.size(), 48000u + c.silent_frames + 24000u) << c.what;
    for (size_t i = 0; i < s.size(); ++i) {
      const float want = i < 48000 ? 0.25f : i < 48000 + c.silent_frames ? 0.0f : -0.5f;
      ASSERT_EQ(s[i], want) << c.what << " at " << i;
    }
    // The tap (live transcription) hears the devices only.
    size_t tapped = 0;
    for (auto& t : w.tapped) tapped += t.size();
    // Both streams' audio, 48000 + 24000; the gap's silence has the same length by coincidence and
    // is not in the sum.
    EXPECT_EQ(tapped, 72000u) << c.what;
  }
}

TEST(MicStemWriter, FailuresBeforeStreamingAreTheReadyReport) {
  TempDir dir;
  vellumio::testing::write_file(dir / "plain", "x");
  fs::create_directories(dir / "taken.wav");
  struct Case {
    fs::path out;
    std::string prefix;
  };
  // A plain file stands where a directory is needed, and a directory where the file should go.
  // Only the prefix is compared, as the rest is the system's own text.
  const Case cases[] = {
      {dir / "plain/sub/s-mic.wav",
       "Failed to create microphone capture directory '" + (dir / "plain/sub").string() + "': "},
      {dir / "taken.wav",
       "Failed to create microphone capture file '" + (dir / "taken.wav").string() + "': "},
  };
  for (const auto& c : cases) {
    WriterRun w(c.out, 48000);
    ASSERT_FALSE(w.ready) << c.out;
    EXPECT_TRUE(w.ready.error().message().starts_with(c.prefix)) << w.ready.error().message();
    // No finish is needed: the writer ends by itself and returns the error it reported.
    auto end = w.thread.join();
    ASSERT_FALSE(*end);
    EXPECT_EQ(end->error().message(), w.ready.error().message());
  }
}

TEST(MicStemWriter, AWriteFailureEndsTheWriterAndLaterChunksAreDropped) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriterRun w("/dev/full", 48000);
  ASSERT_TRUE(w.ready);
  // Two frames fit the 8192-byte buffer after the header; the third makes it flush and fail.
  for (int i = 0; i < 4; ++i) w.push(std::vector<float>(960, 0.5f), 48000);
  auto end = w.thread.join();
  ASSERT_FALSE(*end);
  EXPECT_TRUE(end->error().message().starts_with("Failed to write microphone capture sample: "))
      << end->error().message();
  // Blocks count once the buffer has taken them, so two are counted though the device accepts no
  // bytes.
  EXPECT_EQ(w.cells->frames_written.load(), 1920u);
  EXPECT_EQ(w.tapped.size(), 2u);
  EXPECT_FALSE(w.push(std::vector<float>(960, 0.5f), 48000));
}

TEST(MicStemWriter, StopsAppendingAtTheSizeLimitAndKeepsTheFileValid) {
  TempDir dir;
  log::CaptureSink logs;
  // The limit is 7780 bytes: two blocks take 7680, and the 100 left over are not filled with part
  // of a third.
  WriterRun w(dir / "s-mic.wav", 48000, /*max_bytes=*/3840 * 2 + 100);
  ASSERT_TRUE(w.ready);
  // Pushes still succeed past the limit, since the writer keeps receiving and merely stops
  // appending.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.push(std::vector<float>(960, 0.5f), 48000));
  ASSERT_TRUE(w.finish());
  const StemFile f = read_stem(dir / "s-mic.wav");
  EXPECT_EQ(f.data_size(), 3840u * 2);
  EXPECT_EQ(f.riff_size(), 3840u * 2 + kStemRiffOverhead);
  EXPECT_EQ(f.bytes.size(), kStemHeader + 3840 * 2);
  EXPECT_EQ(w.cells->frames_written.load(), 1920u);
  // Three blocks are dropped but the limit is logged once.
  EXPECT_EQ(logs.count("reached the WAV size limit"), 1u);
}

}  // namespace
}  // namespace vellumio::audio
