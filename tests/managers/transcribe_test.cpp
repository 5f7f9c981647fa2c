// Transcribing through the manager: the on-demand load, failures, unloading after use, two
// transcriptions at once, and dictations of every length. The engine is a real tiny Whisper
// model whose run the test replaces (held at a gate, failing, or finishing with no text).
#include <gtest/gtest.h>

#include <future>

#include "managers/transcribe_fixture.h"
#include "util/log.h"

namespace vellumio::managers {
namespace {

using std::chrono::milliseconds;

using test_support::Gate;

// Drives the manager's transcribe, transcribe_dictation and load_model calls and judges them by
// the returned text or error, the captured log lines, the event list and two counters: builds_ for
// engine builds and runs_ for engine runs. Counters and events add up over a whole test, so later
// expectations include earlier calls. A test steers the engine through run_, where 0 is success
// and the other values used here are failures, or holds a build through build_gate_.
class TranscribeTest : public test_support::TranscribeFixture {};

// The call succeeds with empty text before it needs an engine, so nothing is built and a missing
// model is not an error.
TEST_F(TranscribeTest, EmptySamplesTouchNoSlot) {
  log::CaptureSink logs;
  auto text = manager().transcribe({});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(logs.contains(log::Level::debug, "Empty audio vector"));
  EXPECT_EQ(builds_.load(), 0);
  EXPECT_TRUE(event_types().empty());
  EXPECT_FALSE(manager().is_model_loaded());
}

TEST_F(TranscribeTest, LoadsTheSelectedModelOnDemand) {
  log::CaptureSink logs;
  auto text = manager().transcribe(seconds(1));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "No model loaded at transcription time; loading tiny on demand"));
  EXPECT_TRUE(logs.contains(log::Level::debug, "Audio vector length: 16000"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Transcription result is empty"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Transcription completed in "));
  EXPECT_FALSE(logs.contains("(translated)"));
  EXPECT_EQ(event_types(), (std::vector<std::string>{"loading_started", "loading_completed"}));
  EXPECT_TRUE(manager().is_model_loaded());
  EXPECT_EQ(manager().current_model_id(), "tiny");

  // Loaded: the next call builds nothing; with translation the completion line says so.
  change([](settings::AppSettings& s) { s.translate_to_english = true; });
  // A sink of its own keeps the first call's "on demand" line out of the check below.
  log::CaptureSink again;
  ASSERT_TRUE(manager().transcribe(seconds(1)));
  EXPECT_FALSE(again.contains("on demand"));
  EXPECT_TRUE(again.contains(log::Level::info, "ms (translated)"));
  EXPECT_EQ(builds_.load(), 1);
  EXPECT_EQ(runs_.load(), 2);
}

TEST_F(TranscribeTest, Failures) {
  // The load fails: the slot stays empty and the next call tries again.
  change([](settings::AppSettings& s) { s.selected_model = "small"; });
  // The second round shows that a failed load is not remembered: builds_ rises to 2 with the same
  // message.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    log::CaptureSink logs;
    auto text = manager().transcribe(seconds(1));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(),
              "Model is not loaded for transcription and loading small failed: Failed to load "
              "whisper model small: inference error: Failed to create a new whisper context. "
              "The model's files may be damaged: delete the model under Settings, Models and "
              "download it again.");
    EXPECT_EQ(builds_.load(), attempt);
    EXPECT_FALSE(manager().is_model_loaded());
    EXPECT_FALSE(logs.contains("Transcription completed"));
  }

  // The engine fails: its error inside the family's message, the engine still loaded, no
  // completion lines and no unload even with "immediately".
  change([](settings::AppSettings& s) {
    s.selected_model = "tiny";
    s.model_unload_timeout = settings::ModelUnloadTimeout::kImmediately;
  });
  // The newly selected model loads on demand first, so the error below comes from this nonzero run
  // result and not from the load.
  run_ = [] { return 8; };
  log::CaptureSink logs;
  auto text = manager().transcribe(seconds(1));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "Whisper transcription failed: inference error: Failed to run the decoder.");
  EXPECT_TRUE(manager().is_model_loaded());
  EXPECT_EQ(manager().current_model_id(), "tiny");
  EXPECT_FALSE(logs.contains("Transcription completed"));
  EXPECT_FALSE(logs.contains("Immediately unloading"));
}

TEST_F(TranscribeTest, ImmediatelyUnloadsAfterEachCall) {
  change([](settings::AppSettings& s) {
    s.model_unload_timeout = settings::ModelUnloadTimeout::kImmediately;
  });
  log::CaptureSink logs;
  ASSERT_TRUE(manager().transcribe(seconds(1)));
  EXPECT_FALSE(manager().is_model_loaded());
  ASSERT_TRUE(manager().transcribe(seconds(1)));
  // The first unload leaves the slot empty, so the second call has to build again.
  EXPECT_EQ(builds_.load(), 2);
  EXPECT_EQ(logs.count("Immediately unloading model after transcription"), 2u);
  EXPECT_EQ(event_types(),
            (std::vector<std::string>{"loading_started", "loading_completed", "unloaded",
                                      "loading_started", "loading_completed", "unloaded"}));
  // Empty audio runs only the unload check.
  ASSERT_TRUE(manager().load_model("tiny"));
  // Both earlier calls left the slot empty; without the load just above there would be nothing to
  // unload.
  ASSERT_TRUE(manager().transcribe({}));
  EXPECT_TRUE(logs.contains(log::Level::info, "Immediately unloading model after empty audio"));
  EXPECT_FALSE(manager().is_model_loaded());
}

// Only EXPECT checks stand before the gate opens. An ASSERT would return early, and the destructor
// of a std::async future would then wait forever for a task still held at the gate.
TEST_F(TranscribeTest, TwoTranscriptionsShareOneEngine) {
  Gate running;
  run_ = [&] {
    running.wait();
    return 0;
  };
  auto first = std::async(std::launch::async, [&] { return manager().transcribe(seconds(1)); });
  running.wait_for_waiters(1);  // the first has the engine out, mid-run
  auto second = std::async(std::launch::async, [&] { return manager().transcribe(seconds(1)); });
  // The second waits for the engine rather than loading a copy of its own.
  EXPECT_EQ(second.wait_for(milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(builds_.load(), 1);
  running.open();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(builds_.load(), 1);
  EXPECT_EQ(runs_.load(), 2);
  EXPECT_TRUE(manager().is_model_loaded());
}

// Waiting for one waiter makes sure the load is inside the build before the transcription starts;
// otherwise the transcription could find no load under way and begin one itself. The gate opens
// before the first ASSERT, so an early return cannot hang.
TEST_F(TranscribeTest, ATranscriptionStartedDuringALoadWaitsForIt) {
  Gate building;
  build_gate_ = &building;
  auto load = std::async(std::launch::async, [&] { return manager().load_model("tiny"); });
  building.wait_for_waiters(1);
  auto text = std::async(std::launch::async, [&] { return manager().transcribe(seconds(1)); });
  EXPECT_EQ(text.wait_for(milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(runs_.load(), 0);
  building.open();
  ASSERT_TRUE(load.get());
  auto result = text.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(builds_.load(), 1);
  EXPECT_EQ(runs_.load(), 1);
}

// At 16 kHz, 480'000 samples are exactly 30 s and still one engine call. One more sample splits
// the audio: the cut falls at 479520, 480 samples before the window's end, which leaves 481 for
// the second call.
TEST_F(TranscribeTest, DictationLengths) {
  struct Case {
    size_t samples;
    std::vector<std::string> lengths;  // "Audio vector length: …" of each engine call
    bool chunked;
  };
  const Case cases[] = {
      {480'000, {"480000"}, false},
      // Silence: the last frame of the window is silent, so the cut falls there.
      {480'001, {"479520", "481"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    log::CaptureSink logs;
    // runs_ carries over between cases, so the difference counts this case's calls alone.
    const int before = runs_.load();
    auto text = manager().transcribe_dictation(std::vector<float>(c.samples, 0.0f));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "");
    EXPECT_EQ(runs_.load() - before, static_cast<int>(c.lengths.size()));
    for (const auto& n : c.lengths)
      EXPECT_TRUE(logs.contains(log::Level::debug, "Audio vector length: " + n)) << n;
    EXPECT_EQ(logs.contains(log::Level::info,
                            "Dictation audio is 30.0s (> 30s); routing through VAD-chunked "
                            "transcription"),
              c.chunked);
    if (c.chunked) {
      EXPECT_TRUE(logs.contains(log::Level::info, "Split long dictation into 2 chunks"));
      // The log rounds the lengths: 479520 samples are 29.97 s and print as 30.0, 481 are 0.03 s
      // and print as 0.0.
      EXPECT_TRUE(logs.contains(log::Level::debug, "Transcribing dictation chunk 0: 30.0s"));
      EXPECT_TRUE(logs.contains(log::Level::debug, "Transcribing dictation chunk 1: 0.0s"));
    }
  }
}

TEST_F(TranscribeTest, DictationFallsBackToFixedWindows) {
  vellumio::testing::TempDir no_resources;
  // An empty resource directory makes creating the VAD fail, while the Whisper model still loads
  // and runs.
  platform::set_resource_dir(no_resources.path());
  log::CaptureSink logs;
  auto text = manager().transcribe_dictation(seconds(65));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "VAD chunking failed (Failed to create Silero VAD: "));
  EXPECT_TRUE(logs.contains(log::Level::warn, "); falling back to fixed-window chunking"));
  // 65 s are 1'040'000 samples: two full windows of 480'000 and a rest of 80'000.
  EXPECT_EQ(logs.count("Audio vector length: 480000"), 2u);
  EXPECT_TRUE(logs.contains("Audio vector length: 80000"));
  EXPECT_EQ(runs_.load(), 3);
}

// 61 s need more than one chunk, so a count of one run shows that the first error ends the call,
// with no partial text returned.
TEST_F(TranscribeTest, DictationStopsAtTheFirstFailingChunk) {
  run_ = [] { return -1; };
  auto text = manager().transcribe_dictation(seconds(61));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "Whisper transcription failed: inference error: Failed to calculate the spectrogram "
            "for some reason.");
  EXPECT_EQ(runs_.load(), 1);
}

}  // namespace
}  // namespace vellumio::managers
