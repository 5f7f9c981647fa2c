#include "audio/mic_capture.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "audio/capture_fixture.h"
#include "util/log.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vellumio::audio::testing;
using platform::SampleFormat;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// The signed formats are divided by the size of their minimum, so -32768 becomes exactly -1 and
// 16384 becomes 0.5; the loopback conversion divides i16 by 32767 instead. In u8, 128 is zero and
// 255 gives 127/128. The stereo case averages 8192 and 24576 to 16384, which is 0.5, and drops the
// unpaired 32000. Floats pass without clamping, so -2.0 stays.
TEST(MicCapture, HandlersConvertAndMixDown) {
  struct Case {
    const char* what;
    SampleFormat format;
    uint16_t channels;
    std::vector<uint8_t> bytes;
    std::vector<float> want;
  };
  const Case cases[] = {
      {"u8 midpoint and ends", SampleFormat::kU8, 1, {128, 0, 255}, {0.0f, -1.0f, 127.0f / 128}},
      {"i8", SampleFormat::kI8, 1, bytes_of<int8_t>({-128, 64}), {-1.0f, 0.5f}},
      {"i16 minimum", SampleFormat::kI16, 1, bytes_of<int16_t>({-32768, 16384}), {-1.0f, 0.5f}},
      {"i32 minimum",
       SampleFormat::kI32,
       1,
       bytes_of<int32_t>({INT32_MIN, 1 << 30}),
       {-1.0f, 0.5f}},
      {"f32 unchanged", SampleFormat::kF32, 1, bytes_of<float>({0.25f, -2.0f}), {0.25f, -2.0f}},
      {"stereo averaged, odd trailing sample dropped",
       SampleFormat::kI16,
       2,
       bytes_of<int16_t>({8192, 24576, -16384, 0, 32000}),
       {0.5f, -0.25f}},
      {"three channels", SampleFormat::kF32, 3, bytes_of<float>({0.3f, 0.6f, 0.0f}), {0.3f}},
  };
  for (const auto& c : cases) {
    // The conversion returns a plain list and has no way to report a failure, so whether a format
    // is usable is asked separately, before any buffer is converted.
    ASSERT_TRUE(mic_format_supported(c.format)) << c.what;
    const auto got = mic_buffer_to_mono(c.bytes, c.channels, c.format);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.what;
  }
  for (auto f : {SampleFormat::kI24, SampleFormat::kI64, SampleFormat::kU16, SampleFormat::kU32,
                 SampleFormat::kU64, SampleFormat::kF64})
    EXPECT_FALSE(mic_format_supported(f)) << platform::sample_format_name(f);
}

// A data handler fed by the test, with the chunks it queues.
struct HandlerRig {
  std::shared_ptr<MicCaptureCells> cells = std::make_shared<MicCaptureCells>();
  Receiver<MicChunk> out;
  // Optional because the handler can be built only once the constructor has made the queue it
  // sends to.
  std::optional<MicDataHandler> handler;
  std::vector<float> buffer = std::vector<float>(480, 0.5f);

  HandlerRig() {
    auto [tx, rx] = unbounded_channel<MicChunk>();
    out = std::move(rx);
    // The last argument is the stream number. The handler puts it on its chunks, where the mute
    // test finds it again.
    handler.emplace(std::move(tx), cells, platform::StreamConfig{1, 48000, SampleFormat::kF32}, 3);
  }
  // Passes a view of buffer without copying it. The capture is mono, so the frame count equals the
  // number of samples, with four bytes for each.
  void feed(Instant callback, Instant capture) {
    (*handler)(platform::InputBuffer{
        std::span(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size() * 4),
        buffer.size(), platform::StreamConfig{1, 48000, SampleFormat::kF32}, callback, capture});
  }
  void feed() {
    const auto now = std::chrono::steady_clock::now();
    feed(now, now - 10ms);
  }
};

// A buffer reaches the handler later than it was recorded, by callback minus capture. The first
// one sets the stamp to the present time less this latency, provided it lies between zero and ten
// seconds. Otherwise nothing is subtracted, though the log still gives an overlong latency as
// measured and a negative one as 0.0.
TEST(MicCapture, TheFirstBufferSetsTheStartStampBackDatedByItsLatency) {
  struct Case {
    std::chrono::nanoseconds latency;  // callback - capture
    std::chrono::nanoseconds back_dated;
    const char* logged;
  };
  const Case cases[] = {
      {15ms, 15ms, "Mic start stamp back-dated 15.0 ms"},
      {10s, 10s, "Mic start stamp back-dated 10000.0 ms"},  // exactly 10 s still counts
      {10001ms, 0ns, "Mic start stamp back-dated 10001.0 ms"},
      {-5ms, 0ns, "Mic start stamp back-dated 0.0 ms"},  // captured after the callback
  };
  for (const auto& c : cases) {
    log::CaptureSink logs;
    HandlerRig rig;
    // The handler reads a clock the test cannot see, so the stamp is bracketed by readings from
    // before and after the call, each shifted by the expected back-dating.
    const auto before = std::chrono::steady_clock::now();
    rig.feed(before, before - c.latency);
    const auto after = std::chrono::steady_clock::now();
    const auto stamp = rig.cells->start_stamp.get();
    ASSERT_TRUE(stamp.has_value());
    EXPECT_GE(*stamp, before - c.back_dated) << c.logged;
    EXPECT_LE(*stamp, after - c.back_dated) << c.logged;
    EXPECT_TRUE(logs.contains(log::Level::info, c.logged)) << c.logged;

    // Later buffers leave it alone.
    rig.feed(after, after - 2ms);
    // A second stamp would shift the start of a recording that is already under way.
    EXPECT_EQ(rig.cells->start_stamp.get(), stamp);
    EXPECT_EQ(logs.count("Mic start stamp back-dated"), 1u);
  }
}

TEST(MicCapture, MuteSendsZerosAndLevelZeroThenNormalAgain) {
  HandlerRig rig;
  // The handler runs on the test's own thread, so its chunk is already queued and try_recv need
  // not wait. ASSERT cannot be used in a lambda that returns a value, so a missing chunk is
  // recorded as a failure and replaced by an empty one.
  auto next = [&] {
    auto c = rig.out.try_recv();
    EXPECT_TRUE(c.has_value());
    return c ? *c : MicChunk{};
  };
  rig.feed();
  MicChunk c = next();
  EXPECT_EQ(c.samples, std::vector<float>(480, 0.5f));
  EXPECT_EQ(c.rate, 48000u);
  EXPECT_EQ(c.stream, 3u);
  EXPECT_FLOAT_EQ(rig.cells->level.load(), 12.5f);  // RMS 0.5 x 25, not clamped

  rig.cells->muted.store(true);
  rig.feed();
  EXPECT_EQ(next().samples, std::vector<float>(480, 0.0f));  // still sent: the timeline goes on
  EXPECT_EQ(rig.cells->level.load(), 0.0f);

  rig.cells->muted.store(false);
  rig.feed();
  EXPECT_EQ(next().samples, std::vector<float>(480, 0.5f));
  EXPECT_FLOAT_EQ(rig.cells->level.load(), 12.5f);

  rig.buffer.clear();  // an empty buffer leaves the level as it was
  rig.feed();
  EXPECT_FLOAT_EQ(rig.cells->level.load(), 12.5f);
}

// A fake audio host folder with microphones named as given (F32 mono, 0.5 for 3 s).
struct HostFolder {
  TempDir dir;
  fs::path folder = dir / "host";
  void mic(const std::string& file, uint32_t rate = 48000, float value = 0.5f) {
    write_float_device(folder / "input" / file, 1, rate, rate * 3, [=](size_t) { return value; });
  }
  void json(const std::string& text) { write_file(folder / "host.json", text); }
  // Can be called while a capture runs. The capture does not move by itself in these tests; it
  // does so when switch_to_default asks it to.
  void default_input(const std::string& name) { write_file(folder / "default-input", name); }
  std::shared_ptr<platform::AudioHost> host() { return open_fake_host(folder); }
};

// Stops the capture; its cells stay readable through the handle.
Status stop(SharedMicCapture& c) {
  // The move empties the handle, so the cells are held here and put back afterwards. Tests can
  // then compare the final frame count with the finished file.
  auto cells = c.cells;
  auto r = stop_shared_mic_capture(std::move(c));
  c.cells = cells;
  if (!r) return std::unexpected(r.error());
  return {};
}

// Sends the request and blocks until the worker has swapped, refused or kept its stream, so a test
// may check the log straight afterwards. Fifteen seconds without an answer count as a failure of
// their own.
Status switch_to_default(SharedMicCapture& c) {
  auto [reply, answer] = OneShot<Status>::make();
  EXPECT_TRUE(c.requests.send(mic_stream::SwitchToDefaultDevice{std::move(reply)}));
  auto r = answer.wait_for(15s);
  return r ? *r : fail("no reply");
}

// All of these failures happen before the writer is started. The check for rec therefore covers
// the directory as well as the file.
TEST(MicCapture, StartFailuresLeaveNothingOnDisk) {
  struct Case {
    const char* what;
    std::vector<std::string> mics;
    std::string host_json;
    // Without a value the default device is opened. Messages then name the device that was found,
    // or 'default' when its name cannot be read.
    std::optional<std::string> device;
    std::string text;
  };
  const Case cases[] = {
      {"unknown name", {"01-Mic.wav"}, "{}", "Nope", "Microphone device 'Nope' was not found"},
      {"no default input", {}, "{}", std::nullopt, "No default microphone device is available"},
      {"listing fails",
       {"01-Mic.wav"},
       R"({"fail": {"enumerate": "boom"}})",
       "Mic",
       "Failed to enumerate microphone devices: boom"},
      {"16-bit unsigned default",
       {"01-Mic.wav"},
       R"({"formats": {"Mic": "U16"}})",
       std::nullopt,
       "Unsupported microphone sample format for shared capture: U16"},
      {"configuration",
       {"01-Mic.wav"},
       R"({"fail": {"config:Mic": "boom"}})",
       "Mic",
       "Failed to read microphone input configuration for 'Mic': boom"},
      {"configuration, name unreadable",
       {"01-Mic.wav"},
       R"({"fail": {"config:Mic": "boom"}, "unreadable_names": ["Mic"]})",
       std::nullopt,
       "Failed to read microphone input configuration for 'default': boom"},
      {"build",
       {"01-Mic.wav"},
       R"({"fail": {"build:Mic": "boom"}})",
       std::nullopt,
       "Failed to build microphone capture stream: boom"},
      {"start",
       {"01-Mic.wav"},
       R"({"fail": {"start:Mic": "boom"}})",
       std::nullopt,
       "Failed to start microphone capture stream for 'Mic': boom"},
  };
  for (const auto& c : cases) {
    HostFolder h;
    // Created explicitly because one case has no microphone whose file would bring the folder into
    // being.
    fs::create_directories(h.folder);
    for (auto& m : c.mics) h.mic(m);
    h.json(c.host_json);
    const fs::path out = h.dir / "rec/s1-mic.wav";
    auto r = start_shared_mic_capture(h.host(), out, c.device, nullptr);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.text) << c.what;
    EXPECT_FALSE(fs::exists(h.dir / "rec")) << c.what;
  }
}

// The path runs through a regular file, so no directory can be made there. The stream is already
// running when the writer fails, so the start has to stop and join the worker before it returns
// the error.
TEST(MicCapture, AWriterThatCannotStartFailsTheStartAndStopsTheWorker) {
  HostFolder h;
  h.mic("01-Mic.wav");
  write_file(h.dir / "plain", "x");
  log::CaptureSink logs;
  auto r = start_shared_mic_capture(h.host(), h.dir / "plain/s1-mic.wav", std::nullopt, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Failed to create microphone capture directory '" +
                                              (h.dir / "plain").string() + "': "))
      << r.error().message();
  EXPECT_FALSE(logs.contains("did not acknowledge shutdown"));  // acknowledged and joined
}

TEST(MicCapture, CapturesTapsMutesAndStops) {
  HostFolder h;
  h.mic("01-Mic.wav");
  log::CaptureSink logs;
  std::mutex mu;
  std::vector<float> tapped;  // guarded by mu
  const fs::path out = h.dir / "rec/s1-mic.wav";
  // The tap refers to mu and tapped, which are declared before the capture and so are destroyed
  // after it.
  auto r = start_shared_mic_capture(h.host(), out, "Mic", [&](std::span<const float> f, uint32_t) {
    std::lock_guard l(mu);
    tapped.insert(tapped.end(), f.begin(), f.end());
  });
  ASSERT_TRUE(r) << r.error().message();
  SharedMicCapture& c = *r;
  EXPECT_TRUE(logs.contains(
      log::Level::info, "Started shared microphone capture to '" + out.string() + "' using Mic"));
  auto tapped_size = [&] {
    std::lock_guard l(mu);
    return tapped.size();
  };
  ASSERT_TRUE(wait_until([&] { return c.frames_written() >= 4800; }));
  EXPECT_TRUE(c.start_stamp().has_value());
  EXPECT_FLOAT_EQ(c.level(), 12.5f);

  c.set_muted(true);
  ASSERT_TRUE(wait_until([&] { return c.level() == 0.0f; }));
  // The frame in progress and chunks already queued may still hold audio.
  const size_t muted_from = tapped_size() + 2 * 960;
  // The stretch checked later is 4800 samples long. Unmuting only after it has passed the tap
  // keeps all of it inside the mute.
  ASSERT_TRUE(wait_until([&] { return tapped_size() >= muted_from + 4800; }));
  c.set_muted(false);
  ASSERT_TRUE(wait_until([&] { return c.level() > 12.0f; }));
  const size_t muted_to = tapped_size();
  // Makes sure that muted_to + 3000, read at the end, exists in the file. The 3000 samples are the
  // margin for zeros still queued when the level came back.
  ASSERT_TRUE(wait_until([&] { return tapped_size() >= muted_to + 4800; }));

  // The stop comes before mu is taken for the comparison. The tap needs the same lock, so holding
  // it here could keep the capture from finishing.
  ASSERT_TRUE(stop(c));
  const StemFile f = read_stem(out);
  // 3840 bytes are 960 frames of four bytes, so the file holds whole blocks only, even after a
  // stop at an arbitrary moment.
  EXPECT_EQ(f.data_size() % 3840, 0u);
  EXPECT_EQ(c.frames_written() * 4, f.data_size());
  const auto s = f.samples();
  std::lock_guard l(mu);
  ASSERT_EQ(tapped.size(), s.size());  // the tap saw exactly the file
  EXPECT_EQ(tapped, s);
  EXPECT_EQ(s[0], 0.5f);
  for (size_t i = muted_from; i < muted_from + 4800; ++i) ASSERT_EQ(s[i], 0.0f) << i;
  EXPECT_EQ(s[muted_to + 3000], 0.5f);
}

// Opening takes 500 ms and the caller waits for 100 ms. The worker cannot be interrupted while it
// opens, so it closes the unwanted stream later by itself, and the warning is the sign that it
// did. The error text is fixed and names 15s whatever wait was passed.
TEST(MicCapture, AnOpenThatOutlastsTheWaitTimesOutAndCleansUpLater) {
  HostFolder h;
  h.mic("01-Mic.wav");
  h.json(R"({"stall_ms": {"build:Mic": 500}})");
  log::CaptureSink logs;
  auto r =
      start_shared_mic_capture(h.host(), h.dir / "rec/s1-mic.wav", std::nullopt, nullptr, 100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Microphone open timed out after 15s — the audio system appears busy; try again or "
            "restart the app");
  EXPECT_FALSE(fs::exists(h.dir / "rec"));
  EXPECT_TRUE(wait_until([&] {
    return logs.contains(log::Level::warn,
                         "mic stream open completed after caller timeout — cleaning up");
  }));
}

// Reopening the device already in use would cut a hole into the recording for nothing, so the
// switch succeeds without touching the stream.
TEST(MicCapture, ASwitchToAnUnchangedDefaultKeepsTheStream) {
  HostFolder h;
  h.mic("01-Mic.wav");
  h.mic("02-Other.wav");
  log::CaptureSink logs;
  auto r = start_shared_mic_capture(h.host(), h.dir / "s1-mic.wav", std::nullopt, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(switch_to_default(*r));
  EXPECT_TRUE(
      logs.contains(log::Level::info, "Default input device unchanged — skipping mic restart"));
  EXPECT_FALSE(logs.contains("hot-swapped"));
  // A growing frame count shows that the stream is still alive. The log line alone would not.
  const uint64_t at = r->frames_written();
  EXPECT_TRUE(wait_until([&] { return r->frames_written() > at + 2000; }));
  ASSERT_TRUE(stop(*r));
}

TEST(MicCapture, TheDefaultDeviceBackAfterItsStreamFailedIsReopened) {
  HostFolder h;
  h.mic("01-Headset.wav");
  // Half a second into each stream the headset is pulled out.
  h.json(R"({"stream_error_after": {"Headset": 50}})");
  log::CaptureSink logs;
  auto r = start_shared_mic_capture(h.host(), h.dir / "s1-mic.wav", std::nullopt, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(wait_until([&] {
    return logs.contains(log::Level::error,
                         "Shared microphone capture stream error: the device was disconnected");
  }));
  const uint64_t dead = r->frames_written();
  // Plugged in again, it is the default once more, under the same name.
  h.default_input("Headset");
  // The default has the same name as before, but its stream has failed, so this switch must not be
  // skipped as unchanged.
  ASSERT_TRUE(switch_to_default(*r));
  EXPECT_FALSE(logs.contains("skipping mic restart"));
  EXPECT_TRUE(
      logs.contains(log::Level::info, "Mic capture hot-swapped to new default device: Headset"));
  // 12000 frames are a quarter of a second and fit into the half second that the new stream lasts
  // before its own error.
  EXPECT_TRUE(wait_until([&] { return r->frames_written() >= dead + 12000; }));
  ASSERT_TRUE(stop(*r));
}

// The old stream may be given up only once the new one runs. If it were dropped first, a busy
// device would leave the recording without any input.
TEST(MicCapture, ANewStreamThatCannotStartLeavesTheOldOneWriting) {
  HostFolder h;
  h.mic("01-Mic.wav");
  h.mic("02-Other.wav");
  h.json(R"({"fail": {"start:Other": "device busy"}})");
  auto r = start_shared_mic_capture(h.host(), h.dir / "s1-mic.wav", std::nullopt, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  h.default_input("Other");
  auto sw = switch_to_default(*r);
  ASSERT_FALSE(sw);
  EXPECT_EQ(sw.error().message(), "Failed to start new mic stream: device busy");
  const uint64_t at = r->frames_written();
  EXPECT_TRUE(wait_until([&] { return r->frames_written() > at + 4800; }));
  // 12.5 belongs to the first microphone's 0.5, so its buffers still reach the handler.
  EXPECT_FLOAT_EQ(r->level(), 12.5f);
  ASSERT_TRUE(stop(*r));
}

TEST(MicCapture, AHotSwapToADeviceOfAnotherRateKeepsOneStemAtTheStemRate) {
  HostFolder h;
  h.mic("01-Mic.wav", 48000, 0.25f);
  h.mic("02-Usb.wav", 44100, -0.5f);
  log::CaptureSink logs;
  // Atomic because the tap does not run on the test's thread.
  std::atomic<bool> other_rate{false};
  auto r = start_shared_mic_capture(h.host(), h.dir / "s1-mic.wav", std::nullopt,
                                    [&](std::span<const float>, uint32_t rate) {
                                      if (rate != 48000) other_rate = true;
                                    });
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(wait_until([&] { return r->frames_written() >= 9600; }));
  const auto stamp = r->start_stamp();
  h.default_input("Usb");
  ASSERT_TRUE(switch_to_default(*r));
  EXPECT_TRUE(
      logs.contains(log::Level::info, "Mic capture hot-swapped to new default device: Usb"));
  // Read after the swap, so sample at + 12000 was written well after it. The wait for 24000 more
  // frames makes sure that it exists.
  const uint64_t at = r->frames_written();
  ASSERT_TRUE(wait_until([&] { return r->frames_written() >= at + 24000; }));
  // The summary has a single start instant for the whole stem, so a new stream must not replace
  // it.
  EXPECT_EQ(r->start_stamp(), stamp);  // the first buffer's stamp stays
  ASSERT_TRUE(stop(*r));
  EXPECT_FALSE(other_rate.load());

  const auto s = read_stem(h.dir / "s1-mic.wav").samples();
  // At least 9600 frames were written before the swap, so sample 4800 still comes from the first
  // microphone.
  EXPECT_NEAR(s[4800], 0.25f, 1e-6);
  EXPECT_NEAR(s[at + 12000], -0.5f, 0.01f);
}

// A release does not wait for the writer, unlike a stop. The worker drops its stream, the queue
// runs dry and the writer completes the header on its own.
TEST(MicCapture, AReleasedCaptureWindsDownAndFinishesItsFile) {
  HostFolder h;
  h.mic("01-Mic.wav");
  const fs::path out = h.dir / "s1-mic.wav";
  auto r = start_shared_mic_capture(h.host(), out, std::nullopt, nullptr);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(wait_until([&] { return r->frames_written() >= 1920; }));
  // The handle is about to be moved away, and the frame count is still needed at the end.
  auto cells = r->cells;
  release_shared_mic_capture(std::move(*r));
  // The writer finishes by itself once the worker has dropped its stream.
  ASSERT_TRUE(wait_until([&] {
    // This may read the file while it is being written. It counts as finished once the size in the
    // header is above zero and matches the file's length; the length is tested first, so that
    // data_size is not asked of a file shorter than its header.
    const StemFile f = read_stem(out);
    return f.bytes.size() >= kStemHeader && f.data_size() > 0 &&
           f.bytes.size() == kStemHeader + f.data_size();
  }));
  const StemFile f = read_stem(out);
  EXPECT_EQ(f.riff_size(), f.data_size() + kStemRiffOverhead);
  EXPECT_EQ(cells->frames_written.load() * 4, f.data_size());
}

// A handle put together by hand: a worker that acknowledges a stop (or never answers, or is
// already gone) and a writer that finishes with the given outcome once asked to.
struct HandMadeCapture {
  enum class Worker { acknowledges, never_answers, gone };
  SharedMicCapture c;
  // Lets the test end a worker that never answers. It is shared because such a worker may still be
  // reading it when this object is gone.
  std::shared_ptr<std::atomic<bool>> release_worker = std::make_shared<std::atomic<bool>>(false);

  HandMadeCapture(Worker worker, std::function<Status()> writer_outcome, uint64_t frames,
                  bool stamped) {
    c.output_path = "/rec/s1-mic.wav";
    // Lies 1.5 s in the past, so a duration taken from the clock can be told from one taken from
    // the frame count.
    c.started_at = std::chrono::steady_clock::now() - 1500ms;
    c.cells = std::make_shared<MicCaptureCells>();
    c.cells->frames_written = frames;
    if (stamped) c.cells->start_stamp.try_set(c.started_at + 10ms);
    auto [tx, rx] = unbounded_channel<MicStreamCommand>();
    c.requests = tx;
    if (worker == Worker::gone) {
      // The thread has ended and its request queue is closed.
      auto dropped = std::move(rx);
      // The queue's receiver ends with this block, so a stop request has nobody to reach. The
      // thread itself returns at once.
      c.worker =
          *ResultThread<std::monostate>::spawn("mic-stream", [] { return std::monostate{}; });
    } else {
      c.worker = *ResultThread<std::monostate>::spawn(
          "mic-stream", [rx = std::move(rx), worker, release = release_worker]() mutable {
            // Takes one command, which has to be a Stop: std::get would throw on another kind. A
            // worker that never answers receives it too but leaves the acknowledgement unsent.
            auto cmd = rx.recv();
            if (worker == Worker::acknowledges && cmd) {
              std::get<mic_stream::Stop>(*cmd).ack.send(std::monostate{});
            }
            while (!release->load()) std::this_thread::sleep_for(1ms);
            return std::monostate{};
          });
      // Already released, so this worker ends straight after its acknowledgement and can be
      // joined.
      if (worker == Worker::acknowledges) release_worker->store(true);
    }
    // The writer holds its own reference to the cells, because the test moves the handle away
    // while it runs. It ends only after finish_requested is set, so every stop has to set that
    // flag, even when the worker gave no answer.
    c.writer = *ResultThread<Status>::spawn("mic-stem-writer", [cells = c.cells, writer_outcome] {
      while (!cells->finish_requested.load()) std::this_thread::sleep_for(1ms);
      return writer_outcome();
    });
  }
  // Ends the loop of a worker that was abandoned, which would otherwise go on after the test.
  ~HandMadeCapture() { release_worker->store(true); }
};

// Covers a normal stop, one without any frame, a writer that returns an error and one that throws.
TEST(MicCaptureStop, SummariesAndWriterOutcomes) {
  using W = HandMadeCapture::Worker;
  const auto ok = [] { return Status{}; };
  {
    log::CaptureSink logs;
    HandMadeCapture h(W::acknowledges, ok, 96'000, true);
    const auto stamp = h.c.cells->start_stamp.get();
    auto r = stop_shared_mic_capture(std::move(h.c));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->path, fs::path("/rec/s1-mic.wav"));
    EXPECT_EQ(r->frames, 96'000u);
    // 96000 frames at 48 kHz are exactly 2 s. The clock would say about 1.5 s, so the duration
    // comes from the frames.
    EXPECT_EQ(r->duration_secs, 2.0);
    EXPECT_EQ(r->start_stamp, stamp);
    EXPECT_EQ(r->sample_rate, 48'000u);
    EXPECT_EQ(r->channels, 1u);
    EXPECT_FALSE(logs.contains("did not acknowledge"));
    EXPECT_TRUE(
        logs.contains(log::Level::debug,
                      "Stopped shared microphone capture '/rec/s1-mic.wav' with 96000 frames"));
  }
  {
    // No frame: the time since the start, and no first-sample instant.
    HandMadeCapture h(W::acknowledges, ok, 0, false);
    auto r = stop_shared_mic_capture(std::move(h.c));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frames, 0u);
    EXPECT_GE(r->duration_secs, 1.5);
    EXPECT_LT(r->duration_secs, 60.0);
    EXPECT_FALSE(r->start_stamp);
  }
  {
    HandMadeCapture h(
        W::acknowledges,
        [] {
          return Status(
              fail("Failed to write microphone "
                   "capture sample: disk full"));
        },
        10, true);
    auto r = stop_shared_mic_capture(std::move(h.c));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Failed to write microphone capture sample: disk full");
  }
  {
    HandMadeCapture h(
        W::acknowledges, []() -> Status { throw std::runtime_error("boom"); }, 10, true);
    auto r = stop_shared_mic_capture(std::move(h.c));
    ASSERT_FALSE(r);
    // The text of the exception, "boom", is replaced by a fixed message, whereas an error returned
    // by the writer passes through unchanged.
    EXPECT_EQ(r.error().message(), "Microphone capture worker panicked while stopping");
  }
}

// A stream that never answers costs the wait and is abandoned; one that is already gone is
// abandoned at once (the long wait would otherwise stall this test). Either way the writer is
// still stopped and the summary is valid.
TEST(MicCaptureStop, AnUnansweredStopIsAbandonedWithAWarning) {
  // The message names 5s whichever wait the caller passes.
  const std::string warning =
      "Mic stream thread did not acknowledge shutdown within 5s — abandoning it (likely wedged in "
      "CoreAudio)";
  for (auto [worker, wait] : {std::pair{HandMadeCapture::Worker::never_answers, 200ms},
                              std::pair{HandMadeCapture::Worker::gone, 600'000ms}}) {
    log::CaptureSink logs;
    HandMadeCapture h(
        worker, [] { return Status{}; }, 48'000, true);
    auto r = stop_shared_mic_capture(std::move(h.c), wait);
    ASSERT_TRUE(r) << r.error().message();
    // 48000 frames at 48 kHz: the summary is still worked out from the frame count when the worker
    // was abandoned.
    EXPECT_EQ(r->duration_secs, 1.0);
    EXPECT_TRUE(logs.contains(log::Level::warn, warning));
  }
}

}  // namespace
}  // namespace vellumio::audio
