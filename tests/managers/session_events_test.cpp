// The session's level and state payloads as exact text, and the meeting window hides.
#include "managers/meeting_session/session_events.h"

#include <gtest/gtest.h>

#include "managers/meeting_session/active_session.h"
#include "managers/recording_shell.h"
#include "overlay/meeting_windows.h"
#include "util/log.h"

namespace vellumio::managers {
namespace {

// An absent level and a NaN both become null, as JSON has no NaN, and the key stays in place.
// Levels are written as 32-bit floats: 0.1f gives 0.1, not the longer digits it would show after
// widening to double. A whole number keeps its decimal, as in 0.0, and a quote in the session id
// is escaped.
TEST(SessionLevelsJson, ExactText) {
  struct Case {
    SessionLevels levels;
    std::string want;
  };
  const Case cases[] = {
      {{"s1", 0.1f, std::nullopt, true, "2026-01-02T03:04:05.678Z"},
       R"({"session_id":"s1","microphone_level":0.1,"system_audio_level":null,"available":true,"emitted_at":"2026-01-02T03:04:05.678Z"})"},
      // Not clamped; 32-bit shortest text.
      {{"s1", 2.3456f, std::nullopt, true, "t"},
       R"({"session_id":"s1","microphone_level":2.3456,"system_audio_level":null,"available":true,"emitted_at":"t"})"},
      {{"s1", 0.0f, 1.0f, true, "t"},
       R"({"session_id":"s1","microphone_level":0.0,"system_audio_level":1.0,"available":true,"emitted_at":"t"})"},
      // The last event of a session.
      {{"a\"b", std::nullopt, std::nullopt, false, "t"},
       R"({"session_id":"a\"b","microphone_level":null,"system_audio_level":null,"available":false,"emitted_at":"t"})"},
      {{"s1", std::numeric_limits<float>::quiet_NaN(), std::nullopt, true, "t"},
       R"({"session_id":"s1","microphone_level":null,"system_audio_level":null,"available":true,"emitted_at":"t"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(session_levels_json(c.levels), c.want);
}

// Only the availability is passed in: both levels come out as null, and emitted_at is taken from
// the given clock, with milliseconds and a Z.
TEST(SessionLevelsJson, AvailabilityEvent) {
  auto shell = std::make_shared<vellumio::testing::RecordingShell>();
  app::App app(shell, 1);
  FakeClock clock;
  emit_session_levels_availability(app, "s9", false, clock);
  EXPECT_EQ(
      shell->payloads("session-levels"),
      std::vector<std::string>{
          R"({"session_id":"s9","microphone_level":null,"system_audio_level":null,"available":false,"emitted_at":"2023-11-14T22:13:20.000Z"})"});
}

// Builds a session with just the fields the payload reads. Id, kind and start time are fixed, so
// the cases differ only in source, title and audio path.
ActiveMeetingSession session_with(audio::CaptureSource source, std::optional<std::string> title,
                                  std::optional<std::string> audio_path) {
  ActiveMeetingSession s;
  s.session.id = "s1";
  s.session.kind = db::SessionKind::kRecording;
  s.session.title = std::move(title);
  s.session.started_at = "2026-01-02T03:04:05.678Z";
  s.session.audio_path = std::move(audio_path);
  s.capture_source = std::move(source);
  return s;
}

// Absent values are not treated alike: a missing title becomes null while an empty one stays "",
// and a missing audio path becomes "". A window or application source shows its own label, a
// display without one gets "Display 0", and a default source reads as "unknown" with the label
// "Screen".
TEST(ActiveMeetingRecordingJson, ExactText) {
  using Kind = audio::CaptureSource::Kind;
  struct Case {
    audio::CaptureSource source;
    std::optional<std::string> title;
    std::optional<std::string> audio_path;
    std::string want;
  };
  const Case cases[] = {
      {{Kind::Display, "", 0},
       "Standup",
       "system.wav",
       R"({"session_id":"s1","kind":"recording","title":"Standup","started_at":"2026-01-02T03:04:05.678Z","audio_path":"system.wav","capture_source_kind":"display","capture_source_label":"Display 0"})"},
      {{},
       std::nullopt,
       std::nullopt,
       R"({"session_id":"s1","kind":"recording","title":null,"started_at":"2026-01-02T03:04:05.678Z","audio_path":"","capture_source_kind":"unknown","capture_source_label":"Screen"})"},
      {{Kind::Window, "Planning — Call", 0},
       std::nullopt,
       "a.wav",
       R"({"session_id":"s1","kind":"recording","title":null,"started_at":"2026-01-02T03:04:05.678Z","audio_path":"a.wav","capture_source_kind":"window","capture_source_label":"Planning — Call"})"},
      {{Kind::Application, "Meet", 0},
       "",
       "a.wav",
       R"({"session_id":"s1","kind":"recording","title":"","started_at":"2026-01-02T03:04:05.678Z","audio_path":"a.wav","capture_source_kind":"application","capture_source_label":"Meet"})"},
  };
  for (const Case& c : cases) {
    auto s = session_with(c.source, c.title, c.audio_path);
    EXPECT_EQ(active_meeting_recording_json(ActiveMeetingRecording::from_active_session(s)),
              c.want);
  }
}

// Passing a session emits its JSON, and a null pointer emits the bare text "null", which tells
// listeners that no recording is active. The first payload is compared with the serializer's own
// output, as its exact text is already pinned by the table above.
TEST(ActiveMeetingRecordingJson, StateEvent) {
  auto shell = std::make_shared<vellumio::testing::RecordingShell>();
  app::App app(shell, 1);
  auto s = session_with({}, "T", "a.wav");
  emit_meeting_recording_state(app, &s);
  emit_meeting_recording_state(app, nullptr);
  auto payloads = shell->payloads("meeting-recording-state-changed");
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0],
            active_meeting_recording_json(ActiveMeetingRecording::from_active_session(s)));
  EXPECT_EQ(payloads[1], "null");
}

// The recording shell keeps a window in its map after a hide, so the second call finds it again.
// Two hides and two log lines show that the function does not remember having hidden the banner.
TEST(MeetingWindows, BannerHiddenTwiceLogsTwice) {
  log::CaptureSink logs;
  auto shell = std::make_shared<vellumio::testing::RecordingShell>();
  app::App app(shell, 1);
  shell->add_window("meeting_banner");
  overlay::hide_meeting_banner(app);
  overlay::hide_meeting_banner(app);
  EXPECT_EQ(shell->hidden(), (std::vector<std::string>{"meeting_banner", "meeting_banner"}));
  EXPECT_EQ(logs.count("Meeting banner: hidden"), 2u);
  // The log target is part of what is checked, so a line written under another target fails here
  // even if its text matches.
  for (const auto& l : logs.lines()) EXPECT_EQ(l.target, "vellumio_app_lib::overlay");
}

// The shell would record a hide for an unknown label as well, so an empty list proves that the
// functions look the window up first and make no call when it is absent.
TEST(MeetingWindows, MissingWindowsAreSkippedSilently) {
  log::CaptureSink logs;
  auto shell = std::make_shared<vellumio::testing::RecordingShell>();
  app::App app(shell, 1);
  overlay::hide_meeting_recorder_window(app);
  overlay::hide_meeting_banner(app);
  EXPECT_TRUE(shell->hidden().empty());
  EXPECT_TRUE(logs.lines().empty());

  // Once the window exists the hide goes through, but still without a log line; only the banner's
  // hide writes one.
  shell->add_window("meeting_recorder");
  overlay::hide_meeting_recorder_window(app);
  EXPECT_EQ(shell->hidden(), std::vector<std::string>{"meeting_recorder"});
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace vellumio::managers
