// The dictation recorder: configuration choice, sample conversion, the access-denied rule,
// and whole recordings on the file-backed audio host.
#include "audio/audio_toolkit/audio/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "audio/capture_fixture.h"
#include "audio/level_detector.h"
#include "support/eventually.h"
#include "util/log.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using testing::LevelDetector;
using namespace std::chrono_literals;
using platform::SampleFormat;
using platform::StreamConfig;
using platform::SupportedRange;
using testing::bytes_of;
using testing::open_fake_host;
using testing::wait_until;
using testing::write_float_device;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Answers only the two configuration queries; nothing else is called by the chooser.
class ConfigHost : public platform::AudioHost {
 public:
  Result<std::vector<SupportedRange>> ranges;
  // What the chooser should return when no range holds 16 kHz.
  Result<StreamConfig> fallback = StreamConfig{2, 48000, SampleFormat::kF32};

  Result<std::vector<SupportedRange>> supported_input_ranges(
      const platform::AudioDevice&) override {
    return ranges;
  }
  Result<StreamConfig> default_config(const platform::AudioDevice&) override { return fallback; }
  // The queries that the chooser has no need of fail or return an empty value, so relying on one
  // would tend to show up in the test.
  Result<std::vector<platform::AudioDevice>> devices() override { return fail("unused"); }
  Result<std::optional<platform::AudioDevice>> default_device(platform::DeviceDirection) override {
    return fail("unused");
  }
  Result<std::unique_ptr<platform::AudioStream>> build_input_stream(
      const platform::AudioDevice&, const StreamConfig&, platform::DataCallback,
      platform::ErrorCallback) override {
    return fail("unused");
  }
  Result<std::unique_ptr<platform::AudioStream>> build_loopback_stream(
      const platform::AudioDevice&, const StreamConfig&, platform::DataCallback,
      platform::ErrorCallback) override {
    return fail("unused");
  }
  Result<std::unique_ptr<platform::AudioStream>> build_output_stream(
      const platform::AudioDevice&, const StreamConfig&, platform::OutputCallback,
      platform::ErrorCallback) override {
    return fail("unused");
  }
  std::unique_ptr<platform::Subscription> on_default_device_changed(
      std::function<void()>) override {
    return nullptr;
  }
  std::expected<std::unique_ptr<platform::VolumeControl>, platform::EndpointFailure>
  capture_volume() override {
    return nullptr;
  }
  Status set_output_mute(bool) override { return {}; }
  Result<std::optional<std::string>> output_form_factor() override { return std::nullopt; }
  std::string_view backend_name() const override { return "config"; }
};

// A range that contains 16000 Hz is taken at exactly that rate, with the range's own channel
// count. The format decides between ranges: F32 wins with two channels over a mono I16.
TEST(RecorderConfig, SixteenKilohertzInTheBestFormatElseTheDefault) {
  const SupportedRange i16{1, 8000, 48000, SampleFormat::kI16};
  const SupportedRange f32{2, 16000, 16000, SampleFormat::kF32};
  const SupportedRange u8{1, 16000, 16000, SampleFormat::kU8};
  const SupportedRange i32{1, 16000, 96000, SampleFormat::kI32};
  const SupportedRange only48{2, 48000, 48000, SampleFormat::kF32};
  struct Case {
    const char* what;
    std::vector<SupportedRange> ranges;
    StreamConfig want;
  };
  // In the first two cases the better format is listed second, so list order cannot explain the
  // result. Order counts only for the tie between U8 and I8, where the first stays.
  const Case cases[] = {
      {"F32 beats I16", {i16, f32}, {2, 16000, SampleFormat::kF32}},
      {"I16 beats I32", {i32, i16}, {1, 16000, SampleFormat::kI16}},
      {"U8 only", {u8}, {1, 16000, SampleFormat::kU8}},
      {"equal scores keep the first",
       {u8, SupportedRange{2, 16000, 16000, SampleFormat::kI8}},
       {1, 16000, SampleFormat::kU8}},
      {"no range holds 16 kHz", {only48}, {2, 48000, SampleFormat::kF32}},
      {"no ranges", {}, {2, 48000, SampleFormat::kF32}},
  };
  for (const auto& c : cases) {
    ConfigHost host;
    host.ranges = c.ranges;
    auto r = choose_recorder_config(host, {});
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(*r, c.want) << c.what;
  }
  // A failed query is passed on with a prefix. The usable default configuration in `fallback` is
  // not tried, unlike when the query succeeds with an empty list.
  ConfigHost failing;
  failing.ranges = fail("device gone");
  EXPECT_EQ(choose_recorder_config(failing, {}).error().message(),
            "Failed to fetch preferred config: device gone");
}

// The same `out` serves all the calls, so each comparison also shows that the old content is
// replaced, not appended to. Integers are divided by half their range: for U8, (255 - 128) / 128 =
// 0.9921875, and for I16, 16384 / 32768 = 0.5.
TEST(RecorderConversion, FormatsAndMixDown) {
  std::vector<float> out;
  recorder_samples_to_mono(bytes_of<uint8_t>({0, 128, 255}), 1, SampleFormat::kU8, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.0f, 0.9921875f}));
  recorder_samples_to_mono(bytes_of<int8_t>({-128, 64}), 1, SampleFormat::kI8, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.5f}));
  recorder_samples_to_mono(bytes_of<int16_t>({-32768, 16384}), 1, SampleFormat::kI16, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.5f}));
  recorder_samples_to_mono(bytes_of<int32_t>({INT32_MIN, 1 << 30}), 1, SampleFormat::kI32, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 0.5f}));
  // Three channels, ten samples: three frames averaged, the tenth sample ignored.
  recorder_samples_to_mono(bytes_of<float>({0.3f, 0.6f, 0.9f, 0, 0, 0.3f, 1, 1, 1, 7}), 3,
                           SampleFormat::kF32, out);
  // Asserted before the indexing below, which would otherwise read past a short result.
  ASSERT_EQ(out.size(), 3u);
  // (0.3 + 0.6 + 0.9) / 3 is not exact in binary, hence the tolerant comparison here and the exact
  // one above.
  EXPECT_FLOAT_EQ(out[0], 0.6f);
  EXPECT_FLOAT_EQ(out[1], 0.1f);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
}

// Two wordings in differing case and one error code are replaced as a whole, prefix included; any
// other failure in the table keeps its text unchanged.
TEST(RecorderFailureText, AccessDeniedBecomesTheFixedMessage) {
  const std::pair<const char*, bool> cases[] = {
      {"Failed to start microphone stream: Access is denied.", true},
      {"Failed to build input stream: HRESULT 0x80070005", true},
      {"Failed to start microphone stream: Permission Denied", true},
      {"Failed to start microphone stream: device busy", false},
  };
  for (const auto& [text, denied] : cases)
    EXPECT_EQ(recorder_failure_text(text), denied ? std::string(kMicrophoneAccessDenied) : text);
  // Pins the length, so an accidental edit of the fixed text is noticed.
  EXPECT_EQ(std::string(kMicrophoneAccessDenied).size(), 174u);
}

// A file-backed host whose microphone "Mic" plays `seconds` of `value` (then silence).
struct MicRig {
  // Declared before `folder`, whose initializer uses it, and therefore also destroyed after the
  // members that follow.
  TempDir dir;
  fs::path folder = dir / "host";
  std::shared_ptr<SharedDetector> detector = std::make_shared<SharedDetector>();
  // Not owning: the detector belongs to the shared holder. Stays null when the rig is built
  // without a detector.
  LevelDetector* levels_detector = nullptr;
  // Atomic because the level callback can count while the test thread reads.
  std::atomic<int> level_calls{0};

  // `value` is given the channel index, which lets a stereo device play a different level on each
  // side. The length is in frames: 0.6 s at 16000 Hz gives 9600.
  MicRig(uint32_t rate, uint16_t channels, double seconds, std::function<float(size_t)> value,
         bool with_detector = true) {
    write_float_device(folder / "input/01-Mic.wav", channels, rate, size_t(rate * seconds), value);
    if (with_detector) {
      auto d = std::make_unique<LevelDetector>();
      // Taken before the move below, which leaves `d` empty.
      levels_detector = d.get();
      detector->detector = std::move(d);
    }
  }
  // The level callback captures the rig, so the rig must outlive the recorder. The tests declare
  // the rig first, and locals are destroyed in reverse order.
  std::unique_ptr<AudioRecorder> recorder() {
    return std::make_unique<AudioRecorder>(open_fake_host(folder), detector,
                                           [this](const std::vector<float>& v) {
                                             EXPECT_EQ(v.size(), 16u);
                                             ++level_calls;
                                           });
  }
};

// Threads named after the recorder's worker.
int workers_running() {
  int n = 0;
  // Linux lists one entry per thread here, with its name in `comm`. Names are cut at 15
  // characters; this one has 13. A thread that ends between the listing and the read leaves the
  // name empty and is not counted.
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(t.path() / "comm");
    std::string name;
    std::getline(in, name);
    n += name == "dictation-rec";
  }
  return n;
}

TEST(AudioRecorder, SpeechIsKeptInWholeFramesAndSilenceGivesNothing) {
  // 0.6 s of a loud tone, then silence.
  MicRig rig(16000, 1, 0.6, [](size_t) { return 0.5f; });
  auto rec = rig.recorder();
  // Stopping a recorder that was not opened is a success with no samples, not an error.
  EXPECT_TRUE(rec->stop()->empty());  // closed: empty at once
  ASSERT_TRUE(rec->open(std::nullopt));
  // The host's capture thread inherits the worker's name, so count before and after.
  const int running = workers_running();
  EXPECT_GE(running, 1);
  ASSERT_TRUE(rec->open(std::nullopt));  // already open: no second worker
  EXPECT_EQ(workers_running(), running);
  ASSERT_TRUE(rec->start());
  // Ends inside the 600 ms tone. With the second sleep of 400 ms the next recording starts after
  // at least 800 ms, when only silence is left.
  std::this_thread::sleep_for(400ms);
  auto speech = rec->stop();
  ASSERT_TRUE(speech) << speech.error().message();
  EXPECT_GT(speech->size(), 0u);
  EXPECT_EQ(speech->size() % kRecorderFrame, 0u);
  // Two opens, one start and two stops so far have reset the detector once.
  EXPECT_EQ(rig.levels_detector->resets.load(), 1);

  std::this_thread::sleep_for(400ms);  // the tone is over
  ASSERT_TRUE(rec->start());
  std::this_thread::sleep_for(300ms);
  auto silence = rec->stop();
  ASSERT_TRUE(silence);
  // Audio was captured for 300 ms, but the detector found no speech in it, so no frame is kept.
  EXPECT_TRUE(silence->empty());
  EXPECT_GT(rig.level_calls.load(), 0);
  rec->close();
  // Joined by close; a joined thread can stay listed by the kernel for a moment after.
  EXPECT_TRUE(vellumio::testing::eventually([] { return workers_running() == 0; },
                                            std::chrono::seconds(5)));
}

// The device has no 16 kHz range, so the recorder takes the default configuration and has to
// convert by itself. No detector is set, so frames are kept whatever their level.
TEST(AudioRecorder, TheDefaultConfigurationIsAveragedAndResampled) {
  // 48 kHz stereo only: the left channel 0.2, the right 0.6.
  MicRig rig(
      48000, 2, 3.0, [](size_t c) { return c == 0 ? 0.2f : 0.6f; }, false);
  auto rec = rig.recorder();
  ASSERT_TRUE(rec->open(std::nullopt));
  ASSERT_TRUE(rec->start());
  std::this_thread::sleep_for(300ms);
  auto r = rec->stop();
  ASSERT_TRUE(r) << r.error().message();
  // 300 ms at 16000 Hz are 4800 samples; the bound leaves 50 ms for start-up and for an unfinished
  // frame.
  ASSERT_GE(r->size(), 4000u);
  EXPECT_EQ(r->size() % kRecorderFrame, 0u);
  // The average of both channels, (0.2 + 0.6) / 2. The middle sample is used because the ends may
  // carry the resampler's edges.
  EXPECT_NEAR((*r)[r->size() / 2], 0.4f, 0.01f);
}

TEST(AudioRecorder, CloseDiscardsTheRecordingAndTheRecorderOpensAgain) {
  MicRig rig(
      16000, 1, 3.0, [](size_t) { return 0.5f; }, false);
  auto rec = rig.recorder();
  ASSERT_TRUE(rec->open(std::nullopt));
  ASSERT_TRUE(rec->start());
  // Long enough to tell the recordings apart: 500 ms are 8000 samples, above the limit of 6400
  // checked below, while the new recording's 100 ms are about 1600. Any carry-over of the whole
  // first recording would break the bound.
  std::this_thread::sleep_for(500ms);
  rec->close();
  EXPECT_FALSE(rec->is_open());
  ASSERT_TRUE(rec->open(std::nullopt));
  ASSERT_TRUE(rec->start());
  std::this_thread::sleep_for(100ms);
  auto r = rec->stop();
  ASSERT_TRUE(r);
  EXPECT_LT(r->size(), 16000u * 4 / 10);  // only the new recording's 0.1 s (and a margin)
}

TEST(AudioRecorder, AFullLiveSinkLosesOnlyTheLiveCopy) {
  MicRig rig(
      16000, 1, 3.0, [](size_t) { return 0.5f; }, false);
  auto rec = rig.recorder();
  ASSERT_TRUE(rec->open(std::nullopt));
  // Room for a single frame, and nobody receives until the recording has stopped. The first frame
  // takes the slot and the later ones find it full; a send that waited for room would hold up the
  // recording itself.
  auto [sink, live] = bounded_channel<std::vector<float>>(1);
  ASSERT_TRUE(rec->start());
  rec->set_live_sink(sink);
  std::this_thread::sleep_for(400ms);
  auto r = rec->stop();
  ASSERT_TRUE(r);
  auto first = live.try_recv();
  ASSERT_TRUE(first);
  // Live frames have the recorder's frame size, the same unit in which `stop` returns samples.
  EXPECT_EQ(first->size(), kRecorderFrame);
  EXPECT_FALSE(live.try_recv());          // everything after the first was dropped
  // 4800 of the roughly 6400 samples in 400 ms, leaving 100 ms of slack for timing.
  EXPECT_GE(r->size(), 16000u * 3 / 10);  // the recording kept every frame
  rec->set_live_sink(std::nullopt);
}

// Each case makes the host fail at a different step of opening. The full message must come back to
// the caller and also be logged as an error, and the recorder must stay closed.
TEST(AudioRecorder, StartFailures) {
  struct Case {
    const char* what;
    std::string host_json;
    std::string text;
  };
  const Case cases[] = {
      {"unsupported format", R"({"formats": {"Mic": "U16"}})", "Unsupported sample format: U16"},
      {"build", R"({"fail": {"build:Mic": "no such stream"}})",
       "Failed to build input stream: no such stream"},
      {"start", R"({"fail": {"start:Mic": "device busy"}})",
       "Failed to start microphone stream: device busy"},
      {"access denied", R"({"fail": {"start:Mic": "Access is denied."}})",
       std::string(kMicrophoneAccessDenied)},
  };
  for (const auto& c : cases) {
    MicRig rig(16000, 1, 1.0, [](size_t) { return 0.0f; });
    // Written after the rig has created the folder and before `recorder()` opens the host on it.
    write_file(rig.folder / "host.json", c.host_json);
    // In place before `open`, so its error line is caught; a new sink for each case keeps earlier
    // messages out.
    log::CaptureSink logs;
    auto rec = rig.recorder();
    auto r = rec->open(std::nullopt);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.text) << c.what;
    EXPECT_TRUE(logs.contains(log::Level::error, c.text)) << c.what;
    EXPECT_FALSE(rec->is_open());
    // Starting a closed recorder succeeds, so a caller learns of the failure from `open` and not
    // from here.
    EXPECT_TRUE(rec->start());  // not open: nothing sent
  }
  TempDir empty;
  // An input folder with no device file in it gives a host without a microphone. The search for a
  // device ends the attempt, so neither a detector nor a level callback is supplied.
  fs::create_directories(empty / "input");
  AudioRecorder none(open_fake_host(empty.path()), nullptr, nullptr);
  EXPECT_EQ(none.open(std::nullopt).error().message(), "No input device found");
}

}  // namespace
}  // namespace vellumio::audio
