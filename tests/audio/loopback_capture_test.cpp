/*
 * Runs the loopback capture against a fake, file-backed audio host and checks the stem it writes,
 * the summary it returns, its log lines and its shared status. Rig prepares the device files, and
 * LoopbackRun runs the real routine on a thread: its constructor waits for the ready report, the
 * test lets time pass, and finish() sends the stop and joins. The handle tests mostly replace that
 * routine with bodies wrapped by Routine, so that start and stop meet threads that stay quiet,
 * fail or throw. The captures run in real time, so positions and durations are compared with
 * tolerances.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "audio/capture_fixture.h"
#include "audio/wasapi_loopback.h"
#include "util/log.h"
#include "util/result_thread.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vellumio::audio::testing;
using platform::SampleFormat;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Integer samples are scaled to the range -1 to 1 by a rule per format, and the channels of a
// frame are then averaged. For u16, 65535 - 32767.5 = 32767.5, which over 32767.5 gives 1.0. In
// the stereo case 0.2 and 0.6 give 0.4, -1.0 and 0.0 give -0.5, and the fifth value has no
// partner, so it yields no frame.
TEST(LoopbackCapture, BuffersBecomeMonoFloats) {
  struct Case {
    const char* what;
    SampleFormat format;
    uint16_t channels;
    std::vector<uint8_t> bytes;
    std::vector<float> want;
  };
  const Case cases[] = {
      {"i16 over 32767",
       SampleFormat::kI16,
       1,
       bytes_of<int16_t>({32767, -32767, 0}),
       {1.0f, -1.0f, 0.0f}},
      {"i32 times 2^-31",
       SampleFormat::kI32,
       1,
       bytes_of<int32_t>({INT32_MIN, 1 << 30}),
       {-1.0f, 0.5f}},
      {"u16 around 32767.5", SampleFormat::kU16, 1, bytes_of<uint16_t>({0, 65535}), {-1.0f, 1.0f}},
      {"f32 stereo mean, partial frame dropped",
       SampleFormat::kF32,
       2,
       bytes_of<float>({0.2f, 0.6f, -1.0f, 0.0f, 0.9f}),
       {0.4f, -0.5f}},
  };
  for (const auto& c : cases) {
    const auto got = loopback_buffer_to_mono(c.bytes, c.channels, c.format);
    ASSERT_TRUE(got) << c.what;
    // The sizes must agree before the loop, which indexes want by the length of got and would read
    // past its end if got were longer.
    ASSERT_EQ(got->size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got->size(); ++i) EXPECT_FLOAT_EQ((*got)[i], c.want[i]) << c.what;
  }
  // Three bytes hold one whole I24 sample or three 8-bit ones, so for those formats the refusal
  // comes from the format and not from a short buffer. The result is a failure and not an empty
  // list, which lets a caller tell it from a buffer without a whole frame.
  for (auto f : {SampleFormat::kI24, SampleFormat::kF64, SampleFormat::kU8, SampleFormat::kI8})
    EXPECT_FALSE(loopback_buffer_to_mono(bytes_of<uint8_t>({1, 2, 3}), 1, f));
}

// A fake host folder whose outputs are given by the test, and a capture thread on it driven
// through the ready and stop protocol.
struct Rig {
  // Has to be declared before folder and out: members are initialised in declaration order, and
  // both paths are built from it.
  TempDir dir;
  fs::path folder = dir / "host";
  // Nothing in the rig creates rec, so a run that succeeds has made the directory itself.
  fs::path out = dir / "rec/s1-system.wav";

  // Writes a device file in which even channels carry value and odd ones three times value, so
  // that a stereo mixdown differs from either channel: 0.1 gives (0.1 + 0.3) / 2 = 0.2 in the
  // stem. A mono device carries value alone. The frame count is rate times seconds, so 0.0 seconds
  // makes a device that exists but has nothing to play.
  void output(const std::string& file, uint16_t channels, uint32_t rate, double seconds,
              float value) {
    write_float_device(folder / "output" / file, channels, rate, size_t(rate * seconds),
                       [=](size_t c) { return c % 2 ? value * 3.0f : value; });
  }
  // The tests write these settings before they open the host; those that need no special behaviour
  // leave the file out.
  void json(const std::string& text) { write_file(folder / "host.json", text); }
};

// Holds one capture thread and what it shares with the test. The tap keeps a pointer to this
// object, so it must stay at one address while the thread runs; the mutex member rules out copying
// and moving it.
struct LoopbackRun {
  std::shared_ptr<LoopbackCaptureStatus> status = std::make_shared<LoopbackCaptureStatus>();
  Sender<LoopbackStop> stop;
  ResultThread<Result<LoopbackCaptureSummary>> thread;
  // Empty when no report came in time. A report that did come may itself be a failure, which is
  // why the tests check both run.ready and *run.ready.
  std::optional<Status> ready;
  std::mutex mu;
  std::vector<size_t> tapped;  // frame sizes; guarded by mu

  // Starts the capture and returns once it has reported, or after five seconds without a report.
  // With stop_first the stop is queued before the thread exists, so the capture cannot miss it or
  // run ahead of it. max_bytes limits the sample data of the stem.
  LoopbackRun(std::shared_ptr<platform::AudioHost> host, const fs::path& out,
              bool stop_first = false, uint64_t max_bytes = wav::kMaxStemDataBytes) {
    auto [stop_tx, stop_rx] = unbounded_channel<LoopbackStop>();
    if (stop_first) stop_tx.send({});
    // The sender has to live on in the member. If it ended with the constructor, the queue would
    // close, and the capture takes a closed queue as a stop.
    stop = std::move(stop_tx);
    auto [ready_tx, ready_rx] = OneShot<Status>::make();
    LoopbackCaptureArgs args{std::move(host),
                             std::move(ready_tx),
                             std::move(stop_rx),
                             out,
                             status,
                             [this](std::span<const float> f) {
                               std::lock_guard l(mu);
                               tapped.push_back(f.size());
                             },
                             max_bytes};
    // The lambda is mutable so that it can move the arguments on into the routine. After that one
    // call they are spent.
    thread = *ResultThread<Result<LoopbackCaptureSummary>>::spawn(
        std::string(kLoopbackThreadName),
        [a = std::move(args)]() mutable { return run_loopback_capture(std::move(a)); });
    if (auto r = ready_rx.wait_for(5s)) ready = *r;
  }
  // The stop goes out before the join, because a healthy capture runs until it is told to end and
  // the join would otherwise block. Tests whose thread ends for another reason join it directly.
  Result<LoopbackCaptureSummary> finish() {
    stop.send({});
    return *thread.join();
  }
};

// The wall-clock seconds of the closing log line.
double logged_wall_clock(const log::CaptureSink& logs) {
  for (auto& l : logs.lines()) {
    // " over " is six characters long, so the number starts at at + 6. stod reads as far as the
    // number goes and ignores the text behind it.
    const auto at = l.text.find(" over ");
    if (l.text.starts_with("[wasapi-loopback] captured ") && at != std::string::npos)
      return std::stod(l.text.substr(at + 6));
  }
  // No real duration is negative, so a missing log line cannot pass for a short capture.
  return -1.0;
}

// Each case breaks one stage of the start: finding the device, reading its configuration, making
// the folder, creating the file, opening the stream or starting it. The same message has to arrive
// twice, through the ready report for the starter and as the result of the thread.
TEST(LoopbackCapture, StartFailuresAreTheReadyReportAndTheResult) {
  struct Case {
    const char* what;
    bool with_output;
    std::string host_json;
    std::string out;   // relative to the test folder
    std::string text;  // a prefix when it ends with ": "
  };
  const Case cases[] = {
      {"no output", false, "{}", "rec/s.wav",
       "No default audio output device — nothing to capture"},
      {"configuration", true, R"({"fail": {"config:Speakers": "boom"}})", "rec/s.wav",
       "Failed to read output config for 'Speakers': boom"},
      {"configuration, unreadable name", true,
       R"({"fail": {"config:Speakers": "boom"}, "unreadable_names": ["Speakers"]})", "rec/s.wav",
       "Failed to read output config for '<unknown>': boom"},
      {"folder", true, "{}", "plain/sub/s.wav", "Failed to create output directory: "},
      {"file", true, "{}", "taken", "Failed to create {dir}/taken: "},
      {"open", true, R"({"fail": {"build:Speakers": "boom"}})", "rec/s.wav",
       "Failed to open loopback stream on 'Speakers': boom"},
      {"start", true, R"({"fail": {"start:Speakers": "boom"}})", "rec/s.wav",
       "Failed to start loopback stream: boom"},
  };
  for (const auto& c : cases) {
    Rig rig;
    fs::create_directories(rig.folder);
    // A directory named taken cannot be opened as a file, and the regular file plain cannot have a
    // directory beneath it. These two make the "file" and "folder" cases fail without any setting
    // in the host.
    fs::create_directories(rig.dir / "taken");
    write_file(rig.dir / "plain", "x");
    // Without this file the host folder exists but lists no output, which is the first case.
    if (c.with_output) rig.output("01-Speakers.wav", 2, 48000, 0.1, 0.1f);
    rig.json(c.host_json);
    LoopbackRun run(open_fake_host(rig.folder), rig.dir / c.out);
    std::string text = c.text;
    // The temporary path is known only once the rig exists, so the table holds a five-character
    // placeholder that is replaced here.
    if (auto at = text.find("{dir}"); at != std::string::npos)
      text.replace(at, 5, rig.dir.path().string());
    // The first check rules out a wait that timed out, the second a report of success.
    ASSERT_TRUE(run.ready) << c.what;
    ASSERT_FALSE(*run.ready) << c.what;
    // No stop has been sent and the sender is still open, so this join returns only if a failed
    // start ends the thread by itself.
    const auto result = *run.thread.join();
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().message(), run.ready->error().message()) << c.what;
    // What follows ": " in these messages comes from the operating system and varies, so only the
    // beginning is compared.
    if (text.ends_with(": "))
      EXPECT_TRUE(result.error().message().starts_with(text))
          << c.what << ": " << result.error().message();
    else
      EXPECT_EQ(result.error().message(), text) << c.what;
  }
}

// A device that plays nothing delivers no buffers, so the length of the stem has to come from the
// clock. Were it to follow the buffers alone, the stem would be empty here and later sound would
// sit too early in it.
TEST(LoopbackCapture, NothingPlayingWritesSilenceInStepWithTheClock) {
  Rig rig;
  rig.output("01-Speakers.wav", 2, 48000, 0.0, 0.0f);  // plays nothing: no buffers at all
  log::CaptureSink logs;
  LoopbackRun run(open_fake_host(rig.folder), rig.out);
  ASSERT_TRUE(run.ready && *run.ready);
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[wasapi-loopback] capturing 'Speakers' at 48000 Hz, 2 ch, F32"));
  EXPECT_EQ(run.status->stream_rate.load(), 48000u);
  std::this_thread::sleep_for(700ms);
  auto s = run.finish();
  ASSERT_TRUE(s) << s.error().message();

  const double wall = logged_wall_clock(logs);
  EXPECT_NEAR(s->duration_secs, wall, 0.04 + 0.005);  // the log rounds to 10 ms
  // The comparison with the wall clock would also hold if both values were close to zero. This
  // bound, 100 ms under the sleep, shows that time was really recorded.
  EXPECT_GT(s->duration_secs, 0.6);
  EXPECT_NEAR(s->trailing_silence_secs, s->duration_secs, 0.04);
  // Zero is the value that stays when no audible sample was ever seen.
  EXPECT_EQ(run.status->last_audible_ms.load(), 0u);
  EXPECT_EQ(s->path, rig.out);
  EXPECT_EQ(s->sample_rate, 48000u);
  EXPECT_EQ(s->channels, 1u);
  const StemFile f = read_stem(rig.out);
  // The stem is mono with 32-bit floats, so a frame takes four bytes. Both size fields in the
  // header have to agree with the frame count of the summary.
  EXPECT_EQ(f.data_size(), s->frames * 4);
  EXPECT_EQ(f.riff_size(), kStemRiffOverhead + s->frames * 4);
  // ASSERT ends the test at the first wrong sample, where EXPECT could print tens of thousands of
  // failures.
  for (float x : f.samples()) ASSERT_EQ(x, 0.0f);
  EXPECT_TRUE(run.tapped.empty());  // padding never reaches the tap
}

// The index of the stem's first audible sample (its size when none is).
size_t first_audible(const std::vector<float>& samples) {
  // Values below a thousandth count as silence, so the search does not stop at tiny non-zero
  // samples. When nothing is audible the result is the size, which is no valid index, so callers
  // check the range before they use it.
  size_t first = 0;
  while (first < samples.size() && std::fabs(samples[first]) < 1e-3f) ++first;
  return first;
}

// Half a second of sound starts two seconds into a capture of about 2.8 seconds. It should
// therefore begin near 2.0 s, be last heard near 2.5 s and leave about 0.3 s of silence behind it.
TEST(LoopbackCapture, PlaybackThatStartsLateIsPrecededBySilence) {
  Rig rig;
  // 44.1 kHz stereo, left 0.1 and right 0.3: the stem holds their mean at 48 kHz.
  rig.output("01-Speakers.wav", 2, 44100, 0.5, 0.1f);
  rig.json(R"({"loopback_starts_after_ms": {"Speakers": 2000}})");
  log::CaptureSink logs;
  LoopbackRun run(open_fake_host(rig.folder), rig.out);
  ASSERT_TRUE(run.ready && *run.ready);
  std::this_thread::sleep_for(2800ms);
  auto s = run.finish();
  ASSERT_TRUE(s) << s.error().message();

  const auto samples = read_stem(rig.out).samples();
  const size_t first = first_audible(samples);
  // The index is divided by the stem's rate and not by the device's 44100: sound at index 96000
  // starts at 2.0 s.
  EXPECT_NEAR(double(first) / 48000.0, 2.0, 0.15);
  // 12000 samples are a quarter of a second, which lands in the middle of the half-second sound,
  // away from its edges. The assertion keeps the index on the next line in range.
  ASSERT_LT(first + 12000, samples.size());
  EXPECT_NEAR(samples[first + 12000], 0.2f, 0.01f);
  EXPECT_NEAR(double(run.status->last_audible_ms.load()), 2500.0, 150.0);
  EXPECT_NEAR(s->trailing_silence_secs, 0.3, 0.15);
  EXPECT_TRUE(logs.contains(log::Level::debug, "[wasapi-loopback] first audio after "));
  std::lock_guard l(run.mu);
  ASSERT_FALSE(run.tapped.empty());
  // The tap receives blocks of 480 frames, 10 ms at 48 kHz, although the device itself runs at
  // 44.1 kHz.
  for (size_t n : run.tapped) EXPECT_EQ(n, 480u);
}

// The file-backed host with a loopback stream thread that a busy machine wakes late once: the
// buffers of `held` periods reach the data handler together, each with its own capture instant.
class LateLoopbackHost : public platform::AudioHost {
 public:
  // Buffers are counted from zero, and those numbered from up to from + held - 1 are kept back.
  // With 20 and 30 these are buffers 20 to 49, and buffer 50 releases them. Apart from loopback
  // streams, calls go straight through to the inner host.
  LateLoopbackHost(std::shared_ptr<platform::AudioHost> inner, size_t from, size_t held)
      : inner_(std::move(inner)), from_(from), held_(held) {}

  Result<std::vector<platform::AudioDevice>> devices() override { return inner_->devices(); }
  Result<std::optional<platform::AudioDevice>> default_device(
      platform::DeviceDirection direction) override {
    return inner_->default_device(direction);
  }
  Result<platform::StreamConfig> default_config(const platform::AudioDevice& device) override {
    return inner_->default_config(device);
  }
  Result<std::vector<platform::SupportedRange>> supported_input_ranges(
      const platform::AudioDevice& device) override {
    return inner_->supported_input_ranges(device);
  }
  Result<std::unique_ptr<platform::AudioStream>> build_input_stream(
      const platform::AudioDevice& device, const platform::StreamConfig& config,
      platform::DataCallback data, platform::ErrorCallback error) override {
    return inner_->build_input_stream(device, config, std::move(data), std::move(error));
  }
  Result<std::unique_ptr<platform::AudioStream>> build_loopback_stream(
      const platform::AudioDevice& output, const platform::StreamConfig& config,
      platform::DataCallback data, platform::ErrorCallback error) override {
    // An InputBuffer only views its bytes, so a buffer that is kept beyond its callback needs a
    // copy of them.
    struct Owed {
      std::vector<uint8_t> bytes;
      platform::InputBuffer buffer;
    };
    // The wrapper takes copies of from_ and held_ and keeps its counter and the owed buffers
    // inside itself, so it never reaches back to this host object.
    auto late = [data = std::move(data), from = from_, held = held_, seen = size_t(0),
                 owed = std::vector<Owed>()](const platform::InputBuffer& b) mutable {
      const size_t i = seen++;
      // Outside the held range the owed buffers go first and the current one after them, so the
      // capture still sees them in the order they were recorded. Before the range starts, owed is
      // empty and the buffer simply passes through.
      if (i < from || i >= from + held) {
        for (auto& o : owed) {
          // The stored buffer still views the inner host's memory, so it is pointed at the kept
          // copy before it is handed on.
          o.buffer.bytes = o.bytes;
          // Only the callback instant moves to the late hand-over. The capture instant stays as it
          // was and is what tells the handler that the sound was played earlier.
          o.buffer.callback = b.callback;
          data(o.buffer);
        }
        // Without this, every later buffer would deliver the held sound again.
        owed.clear();
        data(b);
        return;
      }
      owed.push_back({std::vector<uint8_t>(b.bytes.begin(), b.bytes.end()), b});
    };
    return inner_->build_loopback_stream(output, config, std::move(late), std::move(error));
  }
  Result<std::unique_ptr<platform::AudioStream>> build_output_stream(
      const platform::AudioDevice& device, const platform::StreamConfig& config,
      platform::OutputCallback data, platform::ErrorCallback error) override {
    return inner_->build_output_stream(device, config, std::move(data), std::move(error));
  }
  std::unique_ptr<platform::Subscription> on_default_device_changed(
      std::function<void()> fn) override {
    return inner_->on_default_device_changed(std::move(fn));
  }
  std::expected<std::unique_ptr<platform::VolumeControl>, platform::EndpointFailure>
  capture_volume() override {
    return inner_->capture_volume();
  }
  Status set_output_mute(bool muted) override { return inner_->set_output_mute(muted); }
  Result<std::optional<std::string>> output_form_factor() override {
    return inner_->output_form_factor();
  }
  std::string_view backend_name() const override { return inner_->backend_name(); }

 private:
  std::shared_ptr<platform::AudioHost> inner_;
  size_t from_, held_;
};

// What arrives late was still played on time: the stem holds the sound without a gap, and only
// a real gap in the device's buffers is padded.
TEST(LoopbackCapture, BuffersThatArriveLateTogetherLeaveNoGapInTheStem) {
  Rig rig;
  rig.output("01-Speakers.wav", 2, 48000, 1.0, 0.1f);  // one second at 0.2 in the stem
  // Thirty buffers (300 ms) held back from the 20th on, then handed over at once.
  LoopbackRun run(std::make_shared<LateLoopbackHost>(open_fake_host(rig.folder), 20, 30), rig.out);
  ASSERT_TRUE(run.ready && *run.ready);
  // Leaves 300 ms after the one-second sound, so that its end is in the stem before the stop.
  std::this_thread::sleep_for(1300ms);
  auto s = run.finish();
  ASSERT_TRUE(s) << s.error().message();

  const auto samples = read_stem(rig.out).samples();
  const size_t first = first_audible(samples);
  // last ends up one past the final audible sample, so the silence before and after the sound is
  // not counted as a gap.
  size_t last = samples.size();
  while (last > first && std::fabs(samples[last - 1]) < 1e-3f) --last;
  size_t silent = 0;
  for (size_t i = first; i < last; ++i)
    if (std::fabs(samples[i]) < 1e-3f) ++silent;
  EXPECT_EQ(silent, 0u) << "silence inside the sound, from " << first << " to " << last;
  // Also catches a stem without any sound: first and last would then both be its size and the
  // count above would be zero. The tolerance of 480 samples is 10 ms, the length of one device
  // buffer.
  EXPECT_NEAR(double(last - first), 48000.0, 480.0);
}

// The stop is waiting before the thread begins, yet the capture still has to open its stream,
// report ready and close a valid file.
TEST(LoopbackCapture, AStopAtOnceLeavesAnEmptyFinishedStem) {
  Rig rig;
  rig.output("01-Speakers.wav", 2, 48000, 0.0, 0.0f);
  log::CaptureSink logs;
  LoopbackRun run(open_fake_host(rig.folder), rig.out, /*stop_first=*/true);
  ASSERT_TRUE(run.ready && *run.ready);
  // Joined directly, since the stop is already in the queue.
  auto s = *run.thread.join();
  ASSERT_TRUE(s) << s.error().message();
  const StemFile f = read_stem(rig.out);
  // In a RIFF file the size field leaves out the first eight bytes, which hold the tag and the
  // field itself.
  EXPECT_EQ(f.riff_size() + 8, f.bytes.size());
  EXPECT_EQ(f.data_size(), s->frames * 4);
  // Within the lag tolerance nothing is padded. A machine so busy that tearing the stream down
  // took longer than that pads silence up to the wall clock instead, which is also right.
  // The logged wall clock is rounded to hundredths of a second.
  const double wall = logged_wall_clock(logs);
  ASSERT_GE(wall, 0.0);
  // Half a rounding step is added, so the bound cannot fall below the true time. A logged 0.03 s
  // may have been up to 0.035 s, which is 1680 frames.
  const double at_most = (wall + 0.005) * 48000.0;
  // Both sides are counts of stem frames at 48 kHz.
  if (at_most <= double(kLoopbackLagTolerance)) {
    EXPECT_EQ(s->frames, 0u);
    EXPECT_EQ(f.bytes.size(), kStemHeader);
  } else {
    // Padding may stay behind the clock but must not run ahead of it.
    EXPECT_LE(double(s->frames), at_most);
  }
}

// A closed queue has to count as a stop. Otherwise a starter that goes away would leave the
// capture running, and the join below would never return.
TEST(LoopbackCapture, AStopQueueWithoutSendersEndsTheCapture) {
  Rig rig;
  rig.output("01-Speakers.wav", 2, 48000, 0.0, 0.0f);
  LoopbackRun run(open_fake_host(rig.folder), rig.out);
  ASSERT_TRUE(run.ready && *run.ready);
  // Assigning an empty sender drops the one this run held, and with it the queue's last sender.
  run.stop = Sender<LoopbackStop>();  // the starter gave up without a message
  auto s = *run.thread.join();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(read_stem(rig.out).data_size(), s->frames * 4);
}

// A format that cannot be converted does not prevent the start. The device holds a quarter of a
// second, about 25 buffers of 10 ms, so asking for at least ten warnings leaves room for a slow
// machine. The stem is still filled with silence.
TEST(LoopbackCapture, AnUnsupportedFormatWarnsPerBufferAndStaysSilent) {
  Rig rig;
  write_int_device(rig.folder / "output/01-Speakers.wav", 48000, 24, 48000 / 4);
  log::CaptureSink logs;
  LoopbackRun run(open_fake_host(rig.folder), rig.out);
  ASSERT_TRUE(run.ready && *run.ready);
  std::this_thread::sleep_for(400ms);
  auto s = run.finish();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_GE(logs.count("[wasapi-loopback] unsupported sample format I24"), 10u);
  for (float x : read_stem(rig.out).samples()) ASSERT_EQ(x, 0.0f);
}

// An error in the stream does not end the capture: the thread stays until the stop and returns a
// normal summary. The error is logged when it happens and once more, as a warning, at the end.
TEST(LoopbackCapture, AStreamErrorIsLoggedAndReportedAtTheEnd) {
  Rig rig;
  rig.output("01-Speakers.wav", 1, 48000, 1.0, 0.5f);
  rig.json(R"({"stream_error_after": {"Speakers": 5}})");
  log::CaptureSink logs;
  LoopbackRun run(open_fake_host(rig.folder), rig.out);
  ASSERT_TRUE(run.ready && *run.ready);
  // Waiting for the log line keeps the stop from overtaking the error.
  ASSERT_TRUE(wait_until([&] { return logs.contains("[wasapi-loopback] stream error: "); }));
  auto s = run.finish();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "[wasapi-loopback] stream error: the device was disconnected"));
  EXPECT_TRUE(
      logs.contains(log::Level::warn,
                    "[wasapi-loopback] finished with a stream error: the device was disconnected"));
}

TEST(LoopbackCapture, WriteFailuresAreLoggedOnceAndTheCaptureGoesOn) {
  Rig rig;
  rig.output("01-Speakers.wav", 1, 48000, 2.0, 0.5f);
  log::CaptureSink logs;
  LoopbackRun run(open_fake_host(rig.folder), rig.out);
  ASSERT_TRUE(run.ready && *run.ready);
  // A file-size limit makes every write past 16 KiB fail for a while (a full disk that clears).
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ has to be ignored before the limit drops. Its default action ends the process, whereas
  // an ignored signal lets the write return an error.
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit low = old;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
  // without privileges. At four bytes a frame, 16384 bytes are reached after about 85 ms of audio,
  // well within the 400 ms that follow.
  low.rlim_cur = 16384;
  setrlimit(RLIMIT_FSIZE, &low);
  std::this_thread::sleep_for(400ms);
  // The limit goes back before the signal handler does. In the other order, a write in between
  // could end the test process.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  // Gives the capture time to write again before the stop, so that finishing the file does not
  // meet the limit.
  std::this_thread::sleep_for(200ms);
  auto s = run.finish();
  ASSERT_TRUE(s) << s.error().message();
  // Many writes fail during the 400 ms, but only the first of them is reported.
  EXPECT_EQ(logs.count("[wasapi-loopback] write failed: "), 1u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[wasapi-loopback] write failed: "));
}

// The limit counts sample data without the header: 4800 frames of four bytes are 19200 bytes, a
// tenth of a second. The capture goes on for about four times as long, so the limit is met early,
// yet it is logged once and the header still matches the data.
TEST(LoopbackCapture, StopsAppendingAtTheSizeLimitAndKeepsTheFileValid) {
  Rig rig;
  rig.output("01-Speakers.wav", 2, 48000, 0.0, 0.0f);
  log::CaptureSink logs;
  LoopbackRun run(open_fake_host(rig.folder), rig.out, false, /*max_bytes=*/4800 * 4);
  ASSERT_TRUE(run.ready && *run.ready);
  std::this_thread::sleep_for(400ms);
  auto s = run.finish();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->frames, 4800u);
  const StemFile f = read_stem(rig.out);
  EXPECT_EQ(f.data_size(), 4800u * 4);
  EXPECT_EQ(f.bytes.size(), kStemHeader + 4800 * 4);
  EXPECT_EQ(logs.count("[wasapi-loopback] WAV size limit reached"), 1u);
}

TEST(LoopbackCapture, ANewDefaultOutputIsCapturedFromThenOnInTheSameStem) {
  Rig rig;
  // The speakers play a short sound; the headphones, once they are the default, another one
  // at another rate.
  rig.output("01-Speakers.wav", 1, 48000, 0.3, 0.25f);
  rig.output("02-Headphones.wav", 2, 44100, 1.0, -0.1f);
  log::CaptureSink logs;
  LoopbackRun run(open_fake_host(rig.folder), rig.out);
  ASSERT_TRUE(run.ready && *run.ready);
  const auto started = std::chrono::steady_clock::now();
  // By now the speakers' 0.3 s are over, so the two sounds do not overlap.
  ASSERT_TRUE(wait_until([&] { return std::chrono::steady_clock::now() - started >= 600ms; }));
  write_file(rig.folder / "default-output", "Headphones");
  ASSERT_TRUE(wait_until([&] {
    return logs.contains(log::Level::info,
                         "[wasapi-loopback] default output changed: capturing 'Headphones' at "
                         "44100 Hz, 2 ch, F32");
  }));
  // Taken when the log line is seen, slightly after the real switch, which is one reason for the
  // wide tolerance below.
  const double switched =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Audible up to near the end of the headphones' second.
  ASSERT_TRUE(wait_until(
      [&] { return double(run.status->last_audible_ms.load()) >= (switched + 0.8) * 1000.0; }));
  auto s = run.finish();
  ASSERT_TRUE(s) << s.error().message();
  // The status follows the device being captured and not the one the capture began with.
  EXPECT_EQ(run.status->stream_rate.load(), 44100u);

  const auto samples = read_stem(rig.out).samples();
  // Sample 4800 is 0.1 s in, within the speakers' 0.3 s. A mono device at the stem's own rate
  // needs neither mixing nor resampling, hence the tight tolerance.
  EXPECT_NEAR(samples[4800], 0.25f, 1e-6f);
  // What the headphones play comes after the switch, in step with the clock, as their mean.
  size_t at = 0;
  while (at < samples.size() && samples[at] >= -0.1f) ++at;
  // Only the headphones play negative values, so the loop above stops at their sound, or at the
  // size if it never comes. Half a second further in, the value is the mean of -0.1 and -0.3.
  ASSERT_LT(at + 24000, samples.size());
  EXPECT_NEAR(double(at) / 48000.0, switched, 0.3);
  EXPECT_NEAR(samples[at + 24000], -0.2f, 0.01f);
}

// The returning device has the name of the one already in use, so a comparison of names alone
// would find no change and leave the capture on a dead stream.
TEST(LoopbackCapture, TheDefaultOutputBackAfterItsStreamFailedIsCapturedAgain) {
  Rig rig;
  rig.output("01-Headset.wav", 1, 48000, 3.0, 0.5f);
  // Its first stream ends with an error a tenth of a second in: the headset was pulled out.
  rig.json(R"({"stream_error_after": {"Headset": 10}})");
  log::CaptureSink logs;
  LoopbackRun run(open_fake_host(rig.folder), rig.out);
  ASSERT_TRUE(run.ready && *run.ready);
  ASSERT_TRUE(wait_until([&] { return logs.contains("[wasapi-loopback] stream error: "); }));
  // Plugged in again, it is the default output once more, under the same name.
  write_file(rig.folder / "default-output", "Headset");
  ASSERT_TRUE(wait_until([&] {
    return logs.count("[wasapi-loopback] default output changed: capturing 'Headset'") == 1;
  }));
  // The setting applies to the second stream too. Waiting for its error as well makes sure its
  // whole tenth of a second was delivered before the stop.
  ASSERT_TRUE(wait_until([&] { return logs.count("[wasapi-loopback] stream error: ") == 2; }));
  auto s = run.finish();
  ASSERT_TRUE(s) << s.error().message();
  // Both streams' tenths of a second are in the stem.
  const auto samples = read_stem(rig.out).samples();
  // A comparison adds one or zero, so this counts the samples close to 0.5. Two streams of 0.1 s
  // at 48 kHz give 2 x 4800 = 9600.
  size_t audible = 0;
  for (float v : samples) audible += v > 0.4f;
  EXPECT_NEAR(double(audible), 9600.0, 2000.0);
}

// Calls the check directly, without a capture thread. It compares the default output's rate with
// the one in the status and stores the new rate when it warns, so a repeated check stays quiet
// until the next change.
TEST(LoopbackCapture, ARateChangeOfTheDefaultOutputWarnsOncePerChange) {
  Rig rig;
  rig.output("01-Speakers.wav", 2, 48000, 0.0, 0.0f);
  rig.output("02-Hdmi.wav", 2, 44100, 0.0, 0.0f);
  auto host = open_fake_host(rig.folder);
  log::CaptureSink logs;
  LoopbackCaptureStatus status;
  check_output_rate_change(*host, status);  // rate not known yet: nothing
  status.stream_rate = 48000;
  check_output_rate_change(*host, status);
  EXPECT_EQ(logs.count("default output format changed"), 0u);

  write_file(rig.folder / "default-output", "Hdmi");
  check_output_rate_change(*host, status);
  // The call before has already set the stored rate to 44100, so this one finds no difference.
  check_output_rate_change(*host, status);
  EXPECT_EQ(logs.count("[wasapi-loopback] default output format changed mid-session (48000 Hz -> "
                       "44100 Hz); the capture stream is still on the old device"),
            1u);
  EXPECT_EQ(status.stream_rate.load(), 44100u);
}

// The capture handle over stand-in routines: what a start and a stop make of each way a
// capture thread can behave.
struct Routine {
  // Shared with the running thread, which may outlive the Routine when a start gives up on it.
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

  // Waits until the stop queue is closed (or a stop arrives), as the real capture does.
  static void wait_for_stop(LoopbackCaptureArgs& a) {
    // A message does not end the loop; only an empty recv does, once the queue has no sender left.
    // A body that waits here therefore ends when the handle lets go of its sender.
    while (a.stop.recv()) {
    }
  }
  // Wraps a body so that the test can see when it has finished. The flag is set by the destructor
  // of Mark and so also when the body throws. The lambda holds its own reference to the flag.
  LoopbackRoutine make(std::function<Result<LoopbackCaptureSummary>(LoopbackCaptureArgs&)> body) {
    return [body, ended = ended](LoopbackCaptureArgs a) -> Result<LoopbackCaptureSummary> {
      struct Mark {
        std::shared_ptr<std::atomic<bool>> e;
        ~Mark() { e->store(true); }
      } mark{ended};
      return body(a);
    };
  }
};

// The path differs from the one the tests pass to the start, which shows that a summary really
// came from the routine. 4800 frames give a duration of 0.1 s.
LoopbackCaptureSummary summary_of(uint64_t frames) {
  LoopbackCaptureSummary s;
  s.path = "/rec/s1-system.wav";
  s.frames = frames;
  s.duration_secs = double(frames) / 48000.0;
  return s;
}

TEST(LoopbackCaptureHandle, StartOutcomes) {
  {
    // No report: the start gives up, and the thread still ends once its stop queue is closed.
    Routine r;
    auto h = start_loopback_capture(nullptr, "/rec/s.wav", nullptr, 100ms,
                                    r.make([](LoopbackCaptureArgs& a) {
                                      Routine::wait_for_stop(a);
                                      return summary_of(0);
                                    }));
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), "Timed out starting WASAPI loopback capture");
    // A start that timed out does not wait for the thread, so its end has to be polled for.
    EXPECT_TRUE(wait_until([&] { return r.ended->load(); }));
  }
  {
    // A failure report: its text, once the thread has ended.
    Routine r;
    auto h =
        start_loopback_capture(nullptr, "/rec/s.wav", nullptr, 5s,
                               r.make([](LoopbackCaptureArgs& a) -> Result<LoopbackCaptureSummary> {
                                 a.ready.send(fail("Failed to start loopback stream: busy"));
                                 // Keeps the thread alive for a while after its report. Unless the
                                 // start joins it, the flag checked below would still be false.
                                 std::this_thread::sleep_for(50ms);
                                 return fail("Failed to start loopback stream: busy");
                               }));
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), "Failed to start loopback stream: busy");
    EXPECT_TRUE(r.ended->load());
  }
  {
    // A thread that ends without any report.
    Routine r;
    // The body returns at once without using its ready sender. Dropping that sender ends the wait,
    // so the error differs from the one for a timeout and the five seconds are not spent.
    auto h = start_loopback_capture(nullptr, "/rec/s.wav", nullptr, 5s,
                                    r.make([](LoopbackCaptureArgs&) { return summary_of(0); }));
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), "Loopback capture thread exited before reporting its status");
    EXPECT_TRUE(r.ended->load());
  }
}

TEST(LoopbackCaptureHandle, StopOutcomes) {
  // Builds a body that starts well, waits for the stop and only then produces its outcome, so the
  // result under test always comes from the stop.
  const auto reporting = [](std::function<Result<LoopbackCaptureSummary>()> then) {
    return [then](LoopbackCaptureArgs& a) {
      a.ready.send({});
      Routine::wait_for_stop(a);
      return then();
    };
  };
  {
    Routine r;
    auto h = start_loopback_capture(nullptr, "/rec/s.wav", nullptr, 5s,
                                    r.make(reporting([] { return summary_of(4800); })));
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_TRUE(h->status());
    auto s = stop_loopback_capture(std::move(*h));
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->frames, 4800u);
    EXPECT_EQ(s->path, fs::path("/rec/s1-system.wav"));
    // The handle moved away holds no thread any more.
    auto again = stop_loopback_capture(std::move(*h));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "Loopback capture session already stopped");
  }
  {
    Routine r;
    auto h = start_loopback_capture(nullptr, "/rec/s.wav", nullptr, 5s,
                                    r.make(reporting([]() -> Result<LoopbackCaptureSummary> {
                                      return fail("Failed to finalize loopback WAV: disk full");
                                    })));
    ASSERT_TRUE(h);
    auto s = stop_loopback_capture(std::move(*h));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Failed to finalize loopback WAV: disk full");
  }
  {
    Routine r;
    auto h = start_loopback_capture(nullptr, "/rec/s.wav", nullptr, 5s,
                                    r.make(reporting([]() -> Result<LoopbackCaptureSummary> {
                                      // The exception leaves the body on the capture thread and
                                      // must not bring the process down. The stop turns it into an
                                      // error with a fixed text, in which "device gone" does not
                                      // appear.
                                      throw std::runtime_error("device gone");
                                    })));
    ASSERT_TRUE(h);
    auto s = stop_loopback_capture(std::move(*h));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "Loopback capture thread panicked");
  }
}

// No explicit stop: leaving the scope destroys the handle, which has to close the queue and then
// join. Without the first the join would hang; without the second the 50 ms in the body would
// still be running when the flag is read.
TEST(LoopbackCaptureHandle, ReleasingARunningHandleEndsAndJoinsItsThread) {
  Routine r;
  {
    auto h = start_loopback_capture(nullptr, "/rec/s.wav", nullptr, 5s,
                                    r.make([](LoopbackCaptureArgs& a) {
                                      a.ready.send({});
                                      Routine::wait_for_stop(a);
                                      std::this_thread::sleep_for(50ms);
                                      return summary_of(0);
                                    }));
    ASSERT_TRUE(h);
  }
  EXPECT_TRUE(r.ended->load());
}

// The real capture routine behind the handle, on the file-backed host.
TEST(LoopbackCaptureHandle, CapturesThroughTheHandle) {
  Rig rig;
  rig.output("01-Speakers.wav", 2, 48000, 0.5, 0.1f);
  // The wait and the routine are left at their defaults, so this takes the real capture through
  // start and stop. The start returns only after the ready report, and the 100 ms that follow are
  // recording time.
  auto h = start_loopback_capture(open_fake_host(rig.folder), rig.out, nullptr);
  ASSERT_TRUE(h) << h.error().message();
  std::this_thread::sleep_for(100ms);
  auto s = stop_loopback_capture(std::move(*h));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->path, rig.out);
  EXPECT_GT(s->frames, 0u);
  EXPECT_EQ(read_stem(rig.out).data_size(), s->frames * 4);
}

}  // namespace
}  // namespace vellumio::audio
