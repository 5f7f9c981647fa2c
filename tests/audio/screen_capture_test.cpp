/*
 * Starts and stops screen recordings through start_windows_screen_capture and
 * stop_windows_screen_capture and checks the results, log lines and files they leave. A start
 * yields an outcome with a capture handle, or only deferred system audio when no video is wanted.
 * While recording, progress and errors collect in a status object shared with the handle. Stopping
 * consumes the handle and returns a summary or the error to show, so tests that need the status
 * afterwards fetch it first. Most tests run on a scripted fake screen; the last one records a real
 * X11 display.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "audio/capture_fixture.h"
#include "audio/video_probe.h"
#include "audio/windows_screen_capture.h"
#include "platform/screen_capture/screen_capture_fake.h"
#include "platform/video_encoder/video_encoder_fake.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/process.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FakeScreenCapture;
using platform::FakeScreenScript;
using settings::VideoQuality;
using testing::probe_video;
using testing::wait_until;
using vellumio::testing::TempDir;

constexpr std::string_view kNoFrames =
    "Screen capture produced no frames — the display may have been disconnected or the session "
    "blocked.";

// A start as the meeting start flow makes it, on a fake screen at a brisk frame rate.
struct Start {
  // Declared first and so destroyed last, after the backend and the arguments that hold paths
  // inside it.
  TempDir dir;
  // Shared with args.backend, so a test can still ask the fake about its probes after the start.
  std::shared_ptr<FakeScreenCapture> screen;
  ScreenCaptureStartArgs args;

  explicit Start(FakeScreenScript script = {}, bool video = true) {
    // A rate set by the script is kept. The default of 50 means a frame about every 20 ms, which
    // keeps the waits for a few frames short.
    if (!script.frame_rate) script.frame_rate = 50;
    screen = std::make_shared<FakeScreenCapture>(std::move(script));
    args.video_path = dir / "s1.mp4";
    args.video_file_name = "s1.mp4";
    args.system_audio_path = dir / "s1-system.wav";
    args.session_id = "s1";
    args.tag = "start_meeting_recording";
    args.video_requested = video;
    args.backend = screen;
  }
  // Tests change args before this call and read the paths from it afterwards.
  Result<ScreenCaptureOutcome> run() { return start_windows_screen_capture(args); }
};

TEST(ScreenCapture, PresetsFollowTheQuality) {
  struct Case {
    VideoQuality q;
    std::string_view name;
    float scale;
    uint32_t fps;
  };
  // The last row casts a number outside the named qualities and expects the Low preset instead of
  // a failure.
  const Case cases[] = {{VideoQuality::kLow, "Low", 0.4f, 8},
                        {VideoQuality::kMedium, "Medium", 0.5f, 12},
                        {VideoQuality::kHigh, "High", 0.75f, 20},
                        {VideoQuality(7), "Low", 0.4f, 8}};
  for (const auto& c : cases) {
    const VideoPreset p = video_preset(c.q);
    EXPECT_EQ(p.name, c.name);
    EXPECT_EQ(p.scale, c.scale);
    EXPECT_EQ(p.frame_rate, c.fps);
    EXPECT_EQ(p.codec, platform::VideoCodec::Hevc);
  }
}

// Without video: the quality line all the same, no probe, only the deferred system audio.
TEST(ScreenCapture, AudioOnlyStartDefersTheSystemAudio) {
  // Created before the start, because the lines checked below are written during it.
  log::CaptureSink logs;
  Start s({}, /*video=*/false);
  bool tapped = false;
  s.args.sink = [&](std::span<const float>) { tapped = true; };
  auto r = s.run();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(
      logs.contains(log::Level::info, "Meeting video quality: Low (scale=0.4, fps=8, codec=Hevc)"));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[start_meeting_recording] phase=catap_deferred session_id=s1 "
                            "mode=audio_only (tap created after mic open)"));
  // Without video the screen is not even asked whether it supports capture, so a system without a
  // display can still record audio.
  EXPECT_EQ(s.screen->probes(), 0);
  EXPECT_FALSE(r->screen_capture);
  EXPECT_FALSE(r->system_audio);
  EXPECT_FALSE(r->video_path);
  ASSERT_TRUE(r->deferred_system_audio);
  EXPECT_EQ(r->deferred_system_audio->path, s.dir / "s1-system.wav");
  ASSERT_TRUE(r->deferred_system_audio->sink);
  // Calling the returned sink sets the flag captured above, which shows that the caller's own sink
  // was handed through to the deferred audio.
  r->deferred_system_audio->sink({});
  EXPECT_TRUE(tapped);
}

TEST(ScreenCapture, StartFailures) {
  struct Case {
    const char* what;
    FakeScreenScript script;
    std::string error;
    std::string log;
  };
  FakeScreenScript unsupported;
  unsupported.supported = false;
  FakeScreenScript no_display;
  no_display.no_display = "no X display (DISPLAY is not set)";
  FakeScreenScript no_start;
  no_start.start_error = "cannot open X display :99";
  // Each row breaks a different step: the support check, finding the display, starting the
  // capture. For an unsupported system the log holds a short technical reason and the caller gets
  // a longer text with advice; in the other two rows both carry the same message.
  const Case cases[] = {
      {"unsupported", unsupported,
       "Recording video needs the screen, but this system offers no screen capture. Record "
       "audio only, or start Vellumio in a desktop session with an X11 display to capture video.",
       "[start_meeting_recording] phase=video_unsupported session_id=s1 "
       "err=this system offers no screen capture"},
      {"no display", no_display, "No primary display found: no X display (DISPLAY is not set)",
       "[start_meeting_recording] phase=picker_show FAILED session_id=s1 err=No primary display "
       "found: no X display (DISPLAY is not set)"},
      {"thread fails", no_start, "Failed to start screen capture: cannot open X display :99",
       "[start_meeting_recording] phase=picker_show FAILED session_id=s1 err=Failed to start "
       "screen capture: cannot open X display :99"},
  };
  for (const auto& c : cases) {
    // A new log sink and a new Start for each row, so neither lines nor files of an earlier row
    // can satisfy a later check.
    log::CaptureSink logs;
    Start s(c.script);
    auto r = s.run();
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
    EXPECT_TRUE(logs.contains(log::Level::error, c.log)) << c.what;
    EXPECT_FALSE(fs::exists(s.args.video_path)) << c.what;
  }
}

// A recording on the fake screen with the program's encoder, from start to summary.
TEST(ScreenCapture, RecordsAndSummarises) {
  log::CaptureSink logs;
  FakeScreenScript script;
  script.supported = std::nullopt;  // a failing probe counts as supported
  Start s(script);
  s.args.quality = VideoQuality::kHigh;
  // Asking for segmented recording must not make the start fail: it logs one notice and records a
  // single file.
  s.args.segmented_video_recording = true;
  auto r = s.run();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->screen_capture);
  EXPECT_EQ(r->video_path, "s1.mp4");
  EXPECT_TRUE(r->deferred_system_audio);
  EXPECT_EQ(r->screen_capture->source().log_form(), "Display(0)");
  EXPECT_TRUE(logs.contains(log::Level::debug,
                            "Could not probe Graphics Capture support (probe failed); assuming "
                            "supported"));
  EXPECT_EQ(logs.count("segmented/fMP4 recording is not implemented on Windows; falling back to "
                       "a single continuous file"),
            1u);
  EXPECT_TRUE(logs.contains(
      log::Level::info,
      "[windows-screen-capture] started on Fake Display; geometry is taken from the first frame"));
  EXPECT_TRUE(logs.contains(
      log::Level::info,
      "[start_meeting_recording] phase=picker_resolved session_id=s1 source=Display(0)"));

  // Fetched before the stop, which moves the handle away. The status is shared and stays readable,
  // so the frame count can be compared with the file later.
  auto status = r->screen_capture->status();
  ASSERT_TRUE(wait_until([&] { return status->frames_encoded.load() >= 5; }));
  // The duration runs from the earlier of the start instant and the first frame.
  const auto from = std::min(r->screen_capture->started_at(), *status->first_frame_at.get());
  // The stop happens somewhere between these two instants, so the reported duration must lie
  // between them. If recording began at 0.00 s, with before at 0.12 s and after at 0.15 s,
  // anything from 0.12 to 0.15 passes.
  const auto before = std::chrono::steady_clock::now();
  auto summary = stop_windows_screen_capture(std::move(*r->screen_capture));
  const auto after = std::chrono::steady_clock::now();
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_GE(summary->duration_secs, std::chrono::duration<double>(before - from).count());
  EXPECT_LE(summary->duration_secs, std::chrono::duration<double>(after - from).count());
  EXPECT_EQ(summary->output_path, s.args.video_path);
  EXPECT_EQ(summary->container, "mp4");
  EXPECT_EQ(summary->codec, "hevc");
  // This is the High preset's rate, not the 50 frames per second at which the fake screen
  // delivers.
  EXPECT_EQ(summary->frame_rate, 20.0);
  // The High preset's scale of 0.75 does not show here, since the scale affects the bit rate and
  // not the picture size.
  EXPECT_EQ(summary->width, 320u);
  EXPECT_EQ(summary->height, 240u);
  ASSERT_TRUE(summary->file_size);
  // The size can be compared only because the file is complete once the stop has returned.
  EXPECT_EQ(*summary->file_size, fs::file_size(s.args.video_path));
  const auto probe = probe_video(s.args.video_path);
  EXPECT_EQ(probe.width, 320);
  EXPECT_EQ(int64_t(status->frames_encoded.load()), probe.video_packets);
  EXPECT_TRUE(logs.contains(
      log::Level::info,
      fmt::format("[windows-screen-capture] stopped: {} frames, ", status->frames_encoded.load())));
}

// What the stop reports when the capture went wrong, and when the display went away.
TEST(ScreenCapture, StopOutcomes) {
  {
    FakeScreenScript script;
    // The start still succeeds; the lack of frames is reported only by the stop.
    script.no_frames = true;
    Start s(script);
    auto r = s.run();
    ASSERT_TRUE(r) << r.error().message();
    std::this_thread::sleep_for(50ms);
    auto summary = stop_windows_screen_capture(std::move(*r->screen_capture));
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message(), kNoFrames);
  }
  {
    // The recorder's first error wins over the no-frames text.
    Start s;
    platform::FakeVideoEncoderScript refuse;
    // The encoder is opened with the first frame and not at the start, so run() succeeds and the
    // refusal turns up in the status later.
    refuse.open_error = "no HEVC encoder is available (libx265 is missing)";
    platform::FakeVideoEncoders encoders(refuse);
    s.args.encoder_factory = encoders.factory();
    auto r = s.run();
    ASSERT_TRUE(r);
    // Without this wait the stop could come before the first frame, and then no encoder would have
    // been opened and no error recorded.
    ASSERT_TRUE(wait_until([&] { return r->screen_capture->status()->first_error().has_value(); }));
    auto summary = stop_windows_screen_capture(std::move(*r->screen_capture));
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message(),
              "Failed to create the video encoder: no HEVC encoder is available (libx265 is "
              "missing)");
  }
  {
    FakeScreenScript script;
    // The stop follows the start without waiting for a frame, so this error has to be reported
    // whether or not one was encoded.
    script.end_error = "the X connection was lost";
    Start s(script);
    auto r = s.run();
    ASSERT_TRUE(r);
    auto summary = stop_windows_screen_capture(std::move(*r->screen_capture));
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message(),
              "Failed to stop screen capture cleanly: the X connection was lost");
  }
  {
    // The display goes away after three frames: the thread ends by itself and the stop reports
    // the frames so far.
    log::CaptureSink logs;
    FakeScreenScript script;
    script.close_after = 3;
    Start s(script);
    auto r = s.run();
    ASSERT_TRUE(r);
    ASSERT_TRUE(wait_until(
        [&] { return logs.contains("[windows-screen-capture] capture item closed; finalizing"); }));
    // Gives the capture thread time to end, so that the stop meets a thread that has already
    // finished.
    std::this_thread::sleep_for(100ms);
    auto summary = stop_windows_screen_capture(std::move(*r->screen_capture));
    ASSERT_TRUE(summary) << summary.error().message();
    EXPECT_EQ(probe_video(s.args.video_path).video_packets, 3);
    EXPECT_EQ(summary->width, 320u);
  }
}

// A handle dropped while recording stops its capture: the file is complete and nothing more is
// counted.
TEST(ScreenCapture, ADroppedHandleStopsItsCapture) {
  Start s;
  // Declared outside the block so that the counters outlive the handle, which is destroyed with r
  // at the closing brace.
  std::shared_ptr<ScreenCaptureStatus> status;
  {
    auto r = s.run();
    ASSERT_TRUE(r);
    status = r->screen_capture->status();
    ASSERT_TRUE(wait_until([&] { return status->frames_encoded.load() >= 3; }));
  }
  // Read after the handle is gone. Its destructor must have ended the capture by then, or the
  // count could still grow.
  const uint64_t frames = status->frames_encoded.load();
  EXPECT_TRUE(status->stop_requested.load());
  // At 50 frames per second about five more frames would arrive in this time if the capture were
  // still running.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status->frames_encoded.load(), frames);
  EXPECT_EQ(probe_video(s.args.video_path).video_packets, int64_t(frames));
}

// The X11 capture of a virtual 320 × 240 screen through the program's encoder.
TEST(ScreenCaptureX11, RecordsAVirtualScreen) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  // Xvfb picks a free display itself and writes its number to our pipe once it accepts
  // connections.
  auto xvfb = process::Child::start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                     "320x240x24", "-nolisten", "tcp", "-noreset"});
  if (!xvfb) GTEST_SKIP() << "Xvfb could not start: " << xvfb.error().message();
  // Collects the display number across reads, as it may arrive in parts; the newline marks it as
  // complete.
  std::string number;
  wait_until(
      [&] {
        char buf[32];
        // Xvfb was told to write to descriptor 1, its standard output, which is read here. A
        // result of 0 or less adds nothing and the wait goes on.
        const ssize_t n = ::read(xvfb->output_fd(), buf, sizeof buf);
        if (n > 0) number.append(buf, size_t(n));
        return number.find('\n') != std::string::npos;
      },
      10s);
  if (number.find('\n') == std::string::npos) GTEST_SKIP() << "Xvfb did not come up";
  // The text "99" followed by a newline becomes ":99".
  const std::string display = ":" + number.substr(0, number.find('\n'));
  const char* old = std::getenv("DISPLAY");
  // Copied, because the pointer from getenv may no longer be valid after setenv. Later, old is
  // only tested for null.
  const std::string saved = old ? old : "";
  ::setenv("DISPLAY", display.c_str(), 1);

  log::CaptureSink logs;
  Start s;
  // The capture then finds its screen through DISPLAY, which is why the variable is set before
  // run().
  s.args.backend = nullptr;  // the X11 capture
  auto r = s.run();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->screen_capture);
  // Two seconds at the Low preset's 8 fps would be about 16 frames. The check at the end asks only
  // for more than none, as the real pace depends on the machine.
  std::this_thread::sleep_for(2s);
  auto summary = stop_windows_screen_capture(std::move(*r->screen_capture));
  // A variable that was not set before is removed again, not left behind as an empty string.
  if (old)
    ::setenv("DISPLAY", saved.c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->width, 320u);
  EXPECT_EQ(summary->height, 240u);
  EXPECT_TRUE(logs.contains(log::Level::info, "[windows-screen-capture] started on "));
  const auto probe = probe_video(s.args.video_path);
  EXPECT_EQ(probe.codec, "hevc");
  EXPECT_EQ(probe.width, 320);
  EXPECT_EQ(probe.height, 240);
  EXPECT_GT(probe.video_packets, 0);
}

}  // namespace
}  // namespace vellumio::audio
