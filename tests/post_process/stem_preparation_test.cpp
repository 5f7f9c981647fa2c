/*
 * Checks how a session's microphone and system stems become one audio file: echo cancellation, the
 * skew between the stems, the alignment sidecar, the mix and the muxing into a video. Most tests
 * write stems with the fixture, call prepare_session_stems with chosen StemOps and then look at
 * the result, the files left in the session folder, the log and the recorded stage changes. Some
 * replace the echo canceller with one that reports a fixed offset, while others run the real one
 * over generated noise. The last test calls the splice of screen audio and system audio directly.
 */
#include <algorithm>
#include <atomic>
#include <limits>
#include <random>
#include <thread>

#include "audio/alignment.h"
#include "audio/mic_stem_aec.h"
#include "post_process_fixture.h"
#include "support/noise.h"
#include "util/log.h"

namespace vellumio::managers::testing {
namespace {

using vellumio::testing::bursty_noise;
using vellumio::testing::read_file;

// `mono` found `lag` samples later, in `channels` identical interleaved channels.
std::vector<float> trailing(const std::vector<float>& mono, int64_t lag, uint16_t channels) {
  // The output is as long as the input, so its first `lag` frames are silent and the last `lag`
  // input samples fall off the end. With lag 4800 and two channels, input sample 0 lands at
  // indices 9600 and 9601. The lag must not be negative, as it is cast to size_t.
  std::vector<float> out(mono.size() * channels, 0.0f);
  for (size_t i = 0; i + size_t(lag) < mono.size(); ++i)
    for (uint16_t c = 0; c < channels; ++c) out[(i + size_t(lag)) * channels + c] = mono[i];
  return out;
}

// Adds recorders to the database fixture: stage changes and echo-canceller calls are appended to
// members that a test reads after the preparation returns.
class StemPreparationTest : public PostProcessTest {
 protected:
  // Stages the preparation moved, as "<stage>:running" / "<stage>:completed".
  StemStages recording_stages() {
    StemStages st;
    st.set_running = [this](std::string_view s) {
      stage_log.push_back(std::string(s) + ":running");
    };
    st.complete = [this](std::string_view s) {
      stage_log.push_back(std::string(s) + ":completed");
    };
    return st;
  }
  // An echo canceller that reports `estimate` and records whether an echo path was assumed.
  StemOps fake_ops(std::optional<audio::StemOffsetEstimate> estimate) {
    StemOps ops;
    ops.has_echo_path = [this] { return echo_path; };
    // Leaves both stem files untouched and just returns the estimate, so a test controls the
    // offset and its confidence without real signal analysis. `mux` is not set here and keeps its
    // default.
    ops.echo_cancel = [this, estimate](const std::string&, const fs::path&, const fs::path&,
                                       bool has_echo, std::optional<int64_t>) {
      echo_calls.push_back(has_echo);
      return estimate;
    };
    return ops;
  }
  // Read when has_echo_path is called, not when the ops are built, so changing it after fake_ops()
  // still takes effect.
  bool echo_path = true;
  // One entry per call, so an empty list means that the canceller was never reached.
  std::vector<bool> echo_calls;
  std::vector<std::string> stage_log;
};

TEST_F(StemPreparationTest, ConfidenceDecidesTheSkewAndTheSidecar) {
  struct Case {
    float confidence;
    bool sidecar;
  };
  // The two values lie on either side of the limit, which is inclusive: 0.40 is trusted and writes
  // a sidecar, while 0.39 is dropped with a warning. The mixed file is made in both cases.
  for (const Case c : {Case{0.39f, false}, Case{0.40f, true}}) {
    SCOPED_TRACE(c.confidence);
    const std::string id = c.sidecar ? "conf40" : "conf39";
    auto job = job_with_stems(add_session(id));
    log::CaptureSink logs;
    auto r = prepare_session_stems(job, fake_ops(audio::StemOffsetEstimate{480, c.confidence}),
                                   recording_stages());
    // The name follows the system stem, with "-alignment.json" after its "-catap".
    const fs::path sidecar = folder(id) / (id + "-catap-alignment.json");
    ASSERT_TRUE(r.audio);
    EXPECT_EQ(*r.audio, folder(id) / (id + "-catap-mixed.wav"));
    EXPECT_TRUE(fs::exists(*r.audio));
    EXPECT_EQ(fs::exists(sidecar), c.sidecar);
    if (c.sidecar) {
      // The whole file is compared, because its exact form is fixed. The confidence is printed in
      // a float's short form: 0.40f widened to double would read 0.4000000059604645.
      const std::string bytes = read_file(sidecar);
      // Pretty, keys in declared order, no line feed after the closing brace.
      EXPECT_EQ(bytes,
                "{\n  \"sys_trails_mic_samples\": 480,\n  \"sample_rate\": 48000,\n"
                "  \"confidence\": 0.4,\n  \"source\": \"signal\"\n}");
      // 480 samples at 48000 Hz are 10 ms.
      EXPECT_TRUE(logs.contains("system content trails mic by 480 samples (10 ms)"));
    } else {
      EXPECT_TRUE(logs.contains(log::Level::warn, "No stem skew available for '" + id + "'"));
    }
  }
  // A confidence that is not a finite number is written as null.
  const std::string odd = audio::render_stem_alignment_sidecar(
      {480, 48000, std::numeric_limits<float>::quiet_NaN(), audio::AlignmentSource::kSignal});
  EXPECT_NE(odd.find("\"confidence\": null,"), std::string::npos) << odd;
}

// Headphones give the microphone no echo to remove, so the canceller is skipped. Its offset
// estimate is then missing too: the stems are mixed as they lie, and no sidecar is written, since
// there is no measured skew to record.
TEST_F(StemPreparationTest, HeadphonesSkipEchoCancellationAndMixWithoutCorrection) {
  auto job = job_with_stems(add_session("hp"));
  // A start time for the microphone alone gives no skew, since there is none for the system stem
  // to compare it with.
  job.mic_first_sample_at = std::chrono::system_clock::now();
  StemOps ops;
  ops.has_echo_path = [] { return false; };
  log::CaptureSink logs;
  auto r = prepare_session_stems(job, ops, recording_stages());
  EXPECT_TRUE(logs.contains(
      "Skipping AEC3 (output device has no acoustic echo path); leaving raw mic stem"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "No stem skew available for 'hp'"));
  EXPECT_FALSE(fs::exists(folder("hp") / "hp-catap-alignment.json"));
  ASSERT_TRUE(r.audio);
  EXPECT_TRUE(fs::exists(*r.audio));
}

TEST_F(StemPreparationTest, MismatchedRatesSkipEchoCancellationOnTheMicsFormat) {
  auto s = add_session("rates");
  PostProcessJob job;
  job.session = s;
  job.mic_stem_path = folder("rates") / "rates-mic.wav";
  job.system_stem_path = folder("rates") / "rates-catap.wav";
  // Both files last 2 s. The microphone has 88200 mono samples at 44100 Hz; the system stem has
  // 192000 samples that are read as 96000 stereo frames at 48000 Hz.
  write_wav(*job.mic_stem_path, tone(2, 0, 1, 44100), 44100, 1);
  write_wav(*job.system_stem_path, tone(4, 0, 2), 48000, 2);
  StemOps ops;
  ops.has_echo_path = [] { return true; };
  log::CaptureSink logs;
  // The result is not looked at: the test is about the reason logged for leaving the microphone
  // stem raw, which names both formats.
  prepare_session_stems(job, ops, recording_stages());
  EXPECT_TRUE(
      logs.contains("Skipping AEC3 (mic=44100Hz/1ch, sys=48000Hz/2ch); leaving raw mic stem"));
}

// A sidecar shows that an earlier run already measured these stems, so a missing marker alone must
// not lead to a second cancellation of the same microphone stem. As the canceller then yields no
// offset, the skew is read from the sidecar: 960 samples at 48000 Hz are 20 ms.
TEST_F(StemPreparationTest, AnExistingSidecarWithoutMarkerSkipsEchoCancellationAndGivesTheSkew) {
  auto job = job_with_stems(add_session("side"));
  audio::StemAlignmentSidecar car{960, 48000, 0.8f, audio::AlignmentSource::kSignal};
  // Written through the real renderer and before the preparation starts, so the reader is tested
  // on the format the code itself produces.
  vellumio::testing::write_file(folder("side") / "side-catap-alignment.json",
                                audio::render_stem_alignment_sidecar(car));
  StemOps ops;
  ops.has_echo_path = [] { return true; };
  log::CaptureSink logs;
  prepare_session_stems(job, ops, recording_stages());
  EXPECT_TRUE(logs.contains("predates AEC markers but has an alignment sidecar"));
  EXPECT_TRUE(logs.contains("was already echo-cancelled; skipping AEC3"));
  EXPECT_TRUE(logs.contains("system content trails mic by 960 samples (20 ms)"));
}

// The real echo canceller over 48 kHz stems whose system side trails the microphone by 4800
// samples: a confident offset advances the reference by the lag plus 20 ms (960 samples); 90 s
// and more of shared content give a drift model and its drift-tracking reference; a stereo
// system stem beside a mono microphone is still cancelled (only the microphone's channels
// count). A confident lag becomes the sidecar's skew.
TEST_F(StemPreparationTest, TheRealCancellerAlignsItsReferenceByTheMeasuredLag) {
  constexpr uint32_t kRate = 48000;
  // `lines` are pieces of text that must each appear in the info log, and `sidecar` says whether
  // an alignment file is expected.
  struct Case {
    std::string id;
    size_t seconds;
    uint16_t system_channels;
    std::vector<std::string> lines;
    bool sidecar;
  };
  const std::vector<Case> cases = {
      {"advance",
       12,
       1,
       {"Stem alignment: system content trails mic by 4800 samples (100 ms, confidence 1.00); "
        "advancing AEC reference by 5760 samples",
        "AEC3: cleaned mic stem for session 'advance'"},
       true},
      {"drift",
       95,
       1,
       {"Stem drift: lag 4800 -> 4800 samples across the file",
        "; using a drift-tracking AEC reference", "AEC3: cleaned mic stem for session 'drift'"},
       true},
      {"stereo", 12, 2, {"AEC3: cleaned mic stem for session 'stereo'"}, false},
  };
  // The stereo case must be cancelled like the others but leaves no sidecar, so a successful
  // cancellation does not imply a skew that can be stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto s = add_session(c.id);
    PostProcessJob job;
    job.session = s;
    job.mic_stem_path = folder(c.id) / (c.id + "-mic.wav");
    job.system_stem_path = folder(c.id) / (c.id + "-catap.wav");
    // Both stems come from this one signal, the system stem being the same noise 4800 samples
    // later. The true lag is therefore known, and the sidecar can be checked for exactly that
    // number.
    const auto mic = bursty_noise(kRate * c.seconds, kRate, 7, 0.1f);
    write_wav(*job.mic_stem_path, mic, kRate, 1);
    write_wav(*job.system_stem_path, trailing(mic, 4800, c.system_channels), kRate,
              c.system_channels);
    StemOps ops;  // the real echo canceller
    ops.has_echo_path = [] { return true; };
    log::CaptureSink logs;
    auto r = prepare_session_stems(job, ops, recording_stages());
    for (const auto& line : c.lines) EXPECT_TRUE(logs.contains(log::Level::info, line)) << line;
    EXPECT_FALSE(logs.contains("Skipping AEC3"));
    // The marker is left beside the stem once it has been processed, so that a later run can tell
    // an echo-cancelled stem from a raw one.
    EXPECT_TRUE(fs::exists(audio::aec_marker_path(*job.mic_stem_path)));
    const fs::path sidecar = folder(c.id) / (c.id + "-catap-alignment.json");
    ASSERT_EQ(fs::exists(sidecar), c.sidecar);
    if (c.sidecar) {
      EXPECT_NE(read_file(sidecar).find("\"sys_trails_mic_samples\": 4800,"), std::string::npos);
    }
    ASSERT_TRUE(r.audio);
    // The cleaned stem is sound audio.
    auto cleaned = wav::read_wav_f32(*job.mic_stem_path);
    // Read from the same path the raw stem was written to: the canceller replaces the microphone
    // file in place. The length must not change, or times measured on the stem would no longer fit
    // the recording.
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->samples.size(), mic.size());
    EXPECT_TRUE(std::ranges::all_of(cleaned->samples, [](float v) { return std::isfinite(v); }));
  }
}

TEST_F(StemPreparationTest, MissingStemsDecideTheSessionAudio) {
  // No microphone stem: the system stem is the session audio, nothing else happens.
  auto job = job_with_stems(add_session("nomic"));
  // Without a microphone there is nothing to cancel, align or mix. The result is the path of the
  // untouched system stem, and even the video in the job is not muxed.
  job.mic_stem_path.reset();
  job.video = VideoCaptureInfo{};
  job.video->path = folder("nomic") / "screen.mp4";
  auto r = prepare_session_stems(job, fake_ops(audio::StemOffsetEstimate{480, 0.9f}),
                                 recording_stages());
  EXPECT_EQ(r.audio, job.system_stem_path);
  EXPECT_TRUE(echo_calls.empty());
  EXPECT_TRUE(stage_log.empty());  // "muxing_video" is never set running here
  EXPECT_FALSE(fs::exists(folder("nomic") / "nomic-catap-mixed.wav"));
  EXPECT_FALSE(fs::exists(folder("nomic") / "nomic-catap-alignment.json"));

  // No system input at all: no session audio.
  auto none = job_with_stems(add_session("nosys"));
  // The reverse case. A microphone stem alone gives no session audio, yet the result still reports
  // that a microphone was there.
  none.system_stem_path.reset();
  auto n = prepare_session_stems(none, fake_ops(std::nullopt), recording_stages());
  EXPECT_FALSE(n.audio);
  EXPECT_FALSE(n.has_system_input);
  EXPECT_TRUE(n.has_mic);
}

TEST_F(StemPreparationTest, AnEarlierMixedFileIsReplacedAndAFailedCopyMixesInPlace) {
  auto job = job_with_stems(add_session("mix"));
  const fs::path mixed = folder("mix") / "mix-catap-mixed.wav";
  // Not audio at all, so if the preparation reused an existing file in place of building a new
  // mix, the content would still read "stale" below.
  vellumio::testing::write_file(mixed, "stale");
  auto r = prepare_session_stems(job, fake_ops(std::nullopt), recording_stages());
  EXPECT_EQ(r.audio, mixed);
  EXPECT_NE(read_file(mixed), "stale");

  // A folder where the mixed file would go makes the copy fail.
  auto job2 = job_with_stems(add_session("inplace"));
  fs::create_directories(folder("inplace") / "inplace-catap-mixed.wav");
  log::CaptureSink logs;
  auto r2 = prepare_session_stems(job2, fake_ops(std::nullopt), recording_stages());
  // When the copy fails, the microphone is mixed into the system stem itself, so that file becomes
  // the session audio and the session does not end up without any.
  EXPECT_EQ(r2.audio, job2.system_stem_path);
  EXPECT_TRUE(logs.contains(log::Level::warn, "Falling back to in-place mix."));
}

// Muxing is an extra on top of the mixed file. Whether it fails or takes too long, the preparation
// goes on and its stage is completed, or the progress display would hang on "muxing_video".
TEST_F(StemPreparationTest, AVideoIsMuxedOnItsOwnWorkerAndItsStageCompletesEitherWay) {
  auto job = job_with_stems(add_session("vid"));
  job.video = VideoCaptureInfo{};
  job.video->path = folder("vid") / "screen.mp4";
  {
    log::CaptureSink logs;
    auto r = prepare_session_stems(job, fake_ops(std::nullopt), recording_stages());
    // No screen recording on disk here: the mux fails and says the video holds no audio.
    EXPECT_TRUE(logs.contains(log::Level::warn, "Failed to mux audio into MP4: the video '"));
    EXPECT_TRUE(
        logs.contains(log::Level::warn, "The video file holds no audio; mixed audio is in"));
    EXPECT_EQ(stage_log, (std::vector<std::string>{"mixing_audio:completed", "muxing_video:running",
                                                   "muxing_video:completed"}));
  }
  // A mux that never answers within the wait is left behind.
  stage_log.clear();
  // Shared with the mux lambda by value, because the worker that is left behind may still read the
  // flag after this test's own variables are gone.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ops = fake_ops(std::nullopt);
  // Spins until the flag is set, so the 20 ms wait given below always runs out first.
  ops.mux = [release](const fs::path&, const fs::path&) -> Status {
    while (!release->load()) std::this_thread::yield();
    return {};
  };
  log::CaptureSink logs;
  prepare_session_stems(job, ops, recording_stages(), std::chrono::milliseconds(20));
  // Set only after the preparation has returned, which proves that it did not wait for the mux. It
  // also lets the abandoned worker finish.
  release->store(true);
  EXPECT_TRUE(
      logs.contains(log::Level::warn,
                    "Muxing audio into MP4 did not complete within 180s; continuing without it."));
  EXPECT_EQ(stage_log.back(), "muxing_video:completed");
}

// The output is the screen audio, then silence for the given gap, then the tap, written beside the
// screen file. The gap of 0.5 s at 48000 Hz is 24000 samples, so the whole is 4800 + 24000 + 9600
// = 38400.
TEST_F(StemPreparationTest, SpliceJoinsScreenAudioPadAndTapAndRefusesMismatchedFormats) {
  const fs::path dir = folder("sp");
  write_wav(dir / "screen.wav", std::vector<float>(4800, 0.5f));
  write_wav(dir / "tap.wav", std::vector<float>(9600, 0.25f));
  auto out = splice_screen_and_system_audio(dir / "screen.wav", dir / "tap.wav", 0.5, "sp");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, dir / "screen-spliced.wav");
  auto wav = wav::read_wav_f32(*out);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->samples.size(), 4800u + 24000u + 9600u);
  // One probe for each part: the last screen sample, a sample 100 into the silence and the last
  // tap sample. Together with the length this fixes the order of the parts and shows that none was
  // cut.
  EXPECT_EQ(wav->samples[4799], 0.5f);
  EXPECT_EQ(wav->samples[4800 + 100], 0.0f);
  EXPECT_EQ(wav->samples.back(), 0.25f);

  // Samples of different rates cannot simply be joined, as one part would play at the wrong speed.
  // The splice returns an error that names both formats, and does not resample.
  write_wav(dir / "tap44.wav", std::vector<float>(100, 0.1f), 44100);
  auto bad = splice_screen_and_system_audio(dir / "screen.wav", dir / "tap44.wav", -1, "sp");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "WAV spec mismatch: scstream=48000Hz/1ch, catap=44100Hz/1ch");
}

}  // namespace
}  // namespace vellumio::managers::testing
