// The dispatch of fired shortcuts in virtual time: the press filter shared by every binding,
// dictation bindings to the coordinator, the cancel binding, and the other bindings' actions.
#include <gtest/gtest.h>

#include "audio/capture_fixture.h"
#include "audio/level_detector.h"
#include "managers/audio.h"
#include "platform/audio_host/audio_host_fake.h"
#include "shortcut/bindings.h"
#include "shortcut/shortcut_app.h"
#include "util/clock.h"
#include "util/log.h"

namespace vellumio::shortcut {
namespace {

using namespace std::chrono_literals;

TEST(ShortcutDispatch, PressFilterAndRoutesInVirtualTime) {
  testing::ShortcutApp f;
  FakeClock clock;
  f.app().manage(std::make_shared<LastPressStamp>(clock));
  f.seed([](settings::AppSettings& s) { s.push_to_talk = false; });
  log::CaptureSink logs;

  struct Step {
    std::chrono::milliseconds after;  // since the previous step
    std::string id;
    std::string shortcut;
    bool pressed;
    std::vector<std::string> seen;  // what reached the actions or the coordinator
  };
  const Step script[] = {
      {0ms, "start_meeting", "ctrl+alt+m", true, {"start start_meeting ctrl+alt+m"}},
      // A release 5 ms after its press is delivered: releases are never filtered.
      {5ms, "start_meeting", "ctrl+alt+m", false, {"stop start_meeting ctrl+alt+m"}},
      // 30 ms after the press: repeat. The stamp now holds this press, so 30 ms later again.
      {25ms, "start_meeting", "ctrl+alt+m", true, {}},
      {30ms, "start_meeting", "ctrl+alt+m", true, {}},
      // One stamp for every binding.
      {100ms, "quick_ask", "ctrl+alt+space", true, {"start quick_ask ctrl+alt+space"}},
      {20ms, "transcribe", "ctrl+space", true, {}},
      {50ms, "transcribe", "ctrl+space", true, {"input transcribe ctrl+space press ptt=false"}},
      {5ms, "transcribe", "ctrl+space", false, {"input transcribe ctrl+space release ptt=false"}},
      {100ms, "action_dictation", "x", true, {"input action_dictation x press ptt=false"}},
      // No dictation records: the cancel binding does nothing, its release never does.
      {100ms, "cancel", "escape", true, {}},
      {5ms, "cancel", "escape", false, {}},
      {100ms, "nope", "ctrl+j", true, {}},
      {5ms, "nope", "ctrl+j", false, {}},
  };
  f.start_coordinator();
  for (size_t i = 0; i < std::size(script); ++i) {
    const Step& s = script[i];
    clock.advance(s.after);
    handle_shortcut_event(f.app(), s.id, s.shortcut, s.pressed);
    EXPECT_EQ(f.take(), s.seen) << "step " << i << ": " << s.id;
  }
  EXPECT_EQ(logs.count("Debounced key-repeat for 'start_meeting' in handler"), 2u);
  EXPECT_TRUE(logs.contains(log::Level::debug, "Debounced key-repeat for 'transcribe' in handler"));
  EXPECT_TRUE(logs.contains(
      log::Level::warn,
      "No action defined in ACTION_MAP for shortcut ID 'nope'. Shortcut: 'ctrl+j', Pressed: true"));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "No action defined in ACTION_MAP for shortcut ID 'nope'. Shortcut: "
                            "'ctrl+j', Pressed: false"));
}

TEST(ShortcutDispatch, DictationBeforeTheCoordinatorIsDropped) {
  testing::ShortcutApp f;
  FakeClock clock;
  f.app().manage(std::make_shared<LastPressStamp>(clock));
  log::CaptureSink logs;
  handle_shortcut_event(f.app(), "quick_ask_dictate", "ctrl+alt+q", true);
  EXPECT_TRUE(f.take().empty());
  EXPECT_TRUE(logs.contains(log::Level::warn, "TranscriptionCoordinator is not initialized"));
  f.start_coordinator();
  handle_shortcut_event(f.app(), "quick_ask_dictate", "ctrl+alt+q", false);
  EXPECT_EQ(f.take(),
            (std::vector<std::string>{"input quick_ask_dictate ctrl+alt+q release ptt=true"}));
}

// While a dictation records, a press of the cancel binding runs its action; its release does not.
TEST(ShortcutDispatch, CancelPressWhileRecording) {
  testing::ShortcutApp f;
  FakeClock clock;
  f.app().manage(std::make_shared<LastPressStamp>(clock));
  vellumio::testing::TempDir dir;
  audio::testing::write_float_device(dir / "host/input/01-Mic.wav", 1, 16000, 48000,
                                     [](size_t) { return 0.5f; });
  managers::AudioManagerDeps deps;
  deps.host = [&]() -> Result<std::unique_ptr<platform::AudioHost>> {
    auto h = VL_TRY(platform::FakeAudioHost::open(dir / "host"));
    return std::unique_ptr<platform::AudioHost>(std::move(h));
  };
  deps.settings = [] {
    settings::AppSettings s;
    s.audio_feedback = false;
    return s;
  };
  deps.vad_model = [&]() -> Result<std::filesystem::path> { return dir / "vad.onnx"; };
  deps.detector =
      [](const std::filesystem::path&) -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
    return std::make_unique<audio::testing::LevelDetector>();
  };
  deps.levels = [](const std::vector<float>&) {};
  deps.start_sound = [](const settings::AppSettings&) -> std::optional<std::filesystem::path> {
    return std::nullopt;
  };
  auto recording = std::make_shared<managers::AudioRecordingManager>(false, std::move(deps));
  f.app().manage(recording);
  ASSERT_TRUE(recording->try_start_recording("transcribe"));

  handle_shortcut_event(f.app(), "cancel", "escape", true);
  clock.advance(5ms);
  handle_shortcut_event(f.app(), "cancel", "escape", false);
  EXPECT_EQ(f.take(), (std::vector<std::string>{"start cancel escape"}));
  recording->cancel_recording();
}

// The wall clock going back counts as no time at all: the press is repeat.
TEST(ShortcutDispatch, ClockGoingBackIsRepeat) {
  FakeClock clock;
  LastPressStamp stamp(clock);
  EXPECT_GT(stamp.exchange_now(), 49u);
  clock.advance(50ms);
  EXPECT_EQ(stamp.exchange_now(), 50u);
  clock.set_wall(clock.wall_now() - 1s);
  EXPECT_EQ(stamp.exchange_now(), 0u);
  clock.set_wall(Clock::Wall{} - 10s);  // before the epoch reads as 0
  EXPECT_EQ(stamp.exchange_now(), 0u);
}

}  // namespace
}  // namespace vellumio::shortcut
