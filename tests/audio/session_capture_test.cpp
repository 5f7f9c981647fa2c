// Captures started and stopped by capture mode, and the summaries of what they recorded.
#include "audio/session_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio/capture_fixture.h"
#include "util/wire_json.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kStemHeader;
using testing::kStemRiffOverhead;
using testing::open_fake_host;
using testing::read_stem;
using testing::StemFile;
using testing::wait_until;
using testing::write_float_device;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// The frame count follows from the length at 48000 frames a second, so 1.5 seconds gives the 72000
// frames the JSON test expects. The path is only a label here, as nothing opens it.
MicCaptureSummary mic_summary(double secs) {
  MicCaptureSummary s;
  s.path = "/rec/s1-mic.wav";
  s.frames = static_cast<uint64_t>(secs * 48000);
  s.duration_secs = secs;
  return s;
}

LoopbackCaptureSummary system_summary(double secs) {
  LoopbackCaptureSummary s;
  s.path = "/rec/s1-system.wav";
  s.frames = static_cast<uint64_t>(secs * 48000);
  s.duration_secs = secs;
  return s;
}

TEST(SessionCaptureSummary, DualStopOutcomes) {
  const auto t0 = std::chrono::system_clock::now();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // `want` holds either the expected duration or the exact error text, and the alternative it
  // holds decides which half of the loop checks the case.
  struct Case {
    const char* what;
    Result<MicCaptureSummary> mic;
    Result<LoopbackCaptureSummary> system;
    double elapsed;
    std::variant<double, std::string> want;
  };
  // The expected duration is the largest of the elapsed time and the two track lengths: 10.5 beats
  // 10.0 and 10.2, but an elapsed 9.0 loses to the 10.2 of the system track. Comparisons with NaN
  // are false, so a plain maximum could depend on argument order; the third case pins 10.0. When
  // both tracks fail, one message must carry both causes.
  const Case cases[] = {
      {"elapsed time is the longest", mic_summary(10.0), system_summary(10.2), 10.5, 10.5},
      {"the system track is the longest", mic_summary(10.0), system_summary(10.2), 9.0, 10.2},
      {"a NaN elapsed time is ignored", mic_summary(10.0), system_summary(9.0), nan, 10.0},
      {"both fail", fail("disk full"), fail("Loopback capture thread panicked"), 1.0,
       "Failed to stop dual capture. Microphone: disk full. System audio: Loopback capture "
       "thread panicked"},
      {"microphone fails", fail("disk full"), system_summary(1.0), 1.0,
       "Failed to stop microphone track in dual capture: disk full"},
      {"system audio fails", mic_summary(1.0), fail("Loopback capture thread panicked"), 1.0,
       "Failed to stop system audio track in dual capture: Loopback capture thread panicked"},
  };
  for (const auto& c : cases) {
    auto r = summarize_dual_stop(c.mic, c.system, "fake", c.elapsed, t0);
    if (const auto* text = std::get_if<std::string>(&c.want)) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), *text) << c.what;
      // A failed result holds no summary, so the case ends before the checks that dereference it.
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().message();
    EXPECT_DOUBLE_EQ(r->duration_seconds, std::get<double>(c.want)) << c.what;
    EXPECT_EQ(r->capture_mode, db::CaptureMode::kDual);
    ASSERT_EQ(r->tracks.size(), 2u);
    EXPECT_EQ(r->tracks[0].role, CaptureTrackRole::kMicrophone);
    EXPECT_EQ(r->tracks[0].backend, "fake");
    EXPECT_EQ(r->tracks[1].role, CaptureTrackRole::kSystemAudio);
    // The "fake" passed in names the microphone's backend only; the system track reports its own
    // fixed name.
    EXPECT_EQ(r->tracks[1].backend, "core_audio_tap");
  }
}

TEST(SessionCaptureSummary, JsonFormKeepsKeyOrderAndWritesAbsentValuesAsNull) {
  MicCaptureSummary mic = mic_summary(1.5);
  // The byte 0xFF can't occur in valid UTF-8, and nlohmann's default dump throws on such strings.
  // The output path is therefore expected back with U+FFFD, the bytes EF BF BD, in its place.
  mic.path = fs::path(std::string("/rec/bad-\xff-mic.wav"));
  auto r = summarize_dual_stop(
      mic, system_summary(1.0), "pulse", 0.0,
      std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 9h + 15min + 2s + 123ms);
  ASSERT_TRUE(r);
  // The ordered variant keeps insertion order, whereas plain `nlohmann::json` sorts its keys and
  // would hide the order being tested.
  const nlohmann::ordered_json j = *r;
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"capture_mode", "started_at", "ended_at",
                                            "duration_seconds", "tracks"}));
  EXPECT_EQ(j["capture_mode"], "dual");
  EXPECT_EQ(j["started_at"], "2025-03-04T09:15:02.123Z");
  // No end time is passed in, so only its shape is checked: text such as 2025-03-04T09:15:02.123Z
  // has 24 characters.
  EXPECT_EQ(j["ended_at"].get<std::string>().size(), 24u);
  const auto& t = j["tracks"][0];
  keys.clear();
  for (const auto& [k, v] : t.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"role", "backend", "output_path", "duration_seconds",
                                            "sample_rate", "channels", "frames_captured",
                                            "file_size_bytes", "video_width", "video_height",
                                            "video_frame_rate", "codec", "container_format"}));
  EXPECT_EQ(t["role"], "microphone");
  EXPECT_EQ(t["backend"], "pulse");
  EXPECT_EQ(t["output_path"], "/rec/bad-\xEF\xBF\xBD-mic.wav");
  EXPECT_EQ(t["sample_rate"], 48000);
  EXPECT_EQ(t["channels"], 1);
  EXPECT_EQ(t["frames_captured"], 72000);
  // The key list above already shows these keys are present, so this tells a value written as null
  // from one left out.
  for (const char* k : {"file_size_bytes", "video_width", "video_height", "video_frame_rate",
                        "codec", "container_format"})
    EXPECT_TRUE(t[k].is_null()) << k;
  EXPECT_EQ(j["tracks"][1]["role"], "system_audio");
}

// A file-backed host with one microphone and, unless told otherwise, one output.
struct Host {
  // Members are initialized in declaration order, so `dir` has to stay ahead of the paths built
  // from it.
  TempDir dir;
  fs::path folder = dir / "host";
  fs::path mic = dir / "rec/s1-mic.wav";
  fs::path system = dir / "rec/s1-system.wav";
  // Without an output the folder still exists but is empty, which gives a host with a microphone
  // and no default output.
  explicit Host(bool with_output = true) {
    write_float_device(folder / "input/01-Mic.wav", 1, 48000, 48000 * 3,
                       [](size_t) { return 0.5f; });
    if (with_output)
      write_float_device(folder / "output/01-Speakers.wav", 2, 48000, 48000,
                         [](size_t) { return 0.1f; });
    else
      std::filesystem::create_directories(folder / "output");
  }
  std::shared_ptr<platform::AudioHost> host() { return open_fake_host(folder); }
};

// Finished: both size fields written (an unfinished stem holds zeros there), even when the
// capture was let go before any audio arrived.
bool finished_stem(const fs::path& p) {
  // The length check comes first so the size fields are read only when a whole header is there. A
  // capture with no audio passes with a data size of 0 and a file of exactly `kStemHeader` bytes.
  const StemFile f = read_stem(p);
  return f.bytes.size() >= kStemHeader && f.riff_size() == kStemRiffOverhead + f.data_size() &&
         f.bytes.size() == kStemHeader + f.data_size();
}

TEST(SessionCapture, RefusalsBeforeAnythingStarts) {
  Host h;
  struct Case {
    db::CaptureMode mode;
    bool mic_path, system_path;
    const char* text;
  };
  // The imported mode has both paths, so only the mode can cause its refusal. The dual case lacks
  // just the microphone path; a missing system path is refused later, after the microphone has
  // started, and has its own test.
  const Case cases[] = {
      {db::CaptureMode::kImportedAudio, true, true,
       "Imported audio capture is not a live capture mode"},
      {db::CaptureMode::kMicrophone, false, true, "Microphone output path was not configured"},
      {db::CaptureMode::kSystemAudio, true, false, "System audio output path was not configured"},
      {db::CaptureMode::kDual, false, true, "Microphone output path was not configured"},
  };
  for (const auto& c : cases) {
    SessionCaptureRequest req;
    req.capture_mode = c.mode;
    if (c.mic_path) req.mic_output_path = h.mic;
    if (c.system_path) req.system_output_path = h.system;
    auto r = start_session_capture(h.host(), req);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.text);
    // The host is shared by all cases and doesn't create `rec` itself, so the folder's absence
    // shows that no refused start got as far as making output.
    EXPECT_FALSE(fs::exists(h.dir / "rec")) << c.text;
  }
}

TEST(SessionCapture, DualWithoutASystemPathReleasesTheMicrophoneWhichFinishesItsFile) {
  Host h;
  SessionCaptureRequest req{db::CaptureMode::kDual, h.mic, std::nullopt, std::nullopt};
  auto r = start_session_capture(h.host(), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "System audio output path was not configured");
  // The released microphone finishes its file in its own time, possibly after the start has
  // returned, so the check polls instead of looking once.
  EXPECT_TRUE(wait_until([&] { return finished_stem(h.mic); }));
}

TEST(SessionCapture, DualWhoseLoopbackCannotStartStopsTheMicrophone) {
  Host h(/*with_output=*/false);
  SessionCaptureRequest req{db::CaptureMode::kDual, h.mic, h.system, "Mic"};
  auto r = start_session_capture(h.host(), req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "No default audio output device — nothing to capture");
  // Stopped, not let go: the stem is already finished when the start returns.
  EXPECT_TRUE(finished_stem(h.mic));
  EXPECT_FALSE(fs::exists(h.system));
}

TEST(SessionCapture, EachModeRecordsItsTracks) {
  for (auto mode :
       {db::CaptureMode::kMicrophone, db::CaptureMode::kSystemAudio, db::CaptureMode::kDual}) {
    // A fresh host for each mode keeps one mode's files from upsetting the next one's existence
    // checks.
    Host h;
    SessionCaptureRequest req{mode, h.mic, h.system, std::nullopt};
    const auto before = std::chrono::system_clock::now();
    auto c = start_session_capture(h.host(), req);
    ASSERT_TRUE(c) << c.error().message();
    std::this_thread::sleep_for(200ms);
    auto s = stop_session_capture(std::move(*c));
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->capture_mode, mode);
    // Times of this fixed-width UTC form sort as text in time order. The spare millisecond absorbs
    // precision lost when the start time is written in milliseconds.
    EXPECT_LE(time::format_rfc3339_utc_millis(before - 1ms), s->started_at);
    EXPECT_LE(s->started_at, s->ended_at);
    const bool with_mic = mode != db::CaptureMode::kSystemAudio;
    const bool with_system = mode != db::CaptureMode::kMicrophone;
    // The flags add up to one track for a single mode and two for dual. Stopping here on a
    // mismatch also protects the `tracks[0]` access below.
    ASSERT_EQ(s->tracks.size(), size_t(with_mic) + size_t(with_system));
    EXPECT_EQ(fs::exists(h.mic), with_mic);
    EXPECT_EQ(fs::exists(h.system), with_system);
    double longest = 0;
    for (const auto& t : s->tracks) {
      const auto& path = t.role == CaptureTrackRole::kMicrophone ? h.mic : h.system;
      EXPECT_EQ(t.output_path, path.string());
      EXPECT_EQ(t.backend, t.role == CaptureTrackRole::kMicrophone ? "fake" : "core_audio_tap");
      // Each captured frame takes four bytes in the stem, so 9600 frames would mean 38400 bytes.
      // This holds for the system track too, although its output device has two channels.
      EXPECT_EQ(*t.frames_captured * 4, read_stem(path).data_size());
      longest = std::max(longest, t.duration_seconds);
    }
    if (with_mic) {
      EXPECT_EQ(s->tracks[0].role, CaptureTrackRole::kMicrophone);
    }
    // A dual capture also weighs the elapsed time, which may exceed both tracks, so only a lower
    // bound holds. A single capture lasts exactly as long as its one track.
    if (mode == db::CaptureMode::kDual) {
      EXPECT_GE(s->duration_seconds, longest);
    } else {
      EXPECT_DOUBLE_EQ(s->duration_seconds, longest);
    }
  }
}

}  // namespace
}  // namespace vellumio::audio
