// The onboarding proof: its verdict over injected takes and fixed transcriptions, its log line
// and JSON form, and its commands over a dictation microphone manager reading the file-backed
// audio host, with a level-based detector and a transcriber that answers fixed texts.
#include "commands/proof/proof.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_handle/app.h"
#include "audio/level_detector.h"
#include "managers/audio.h"
#include "platform/audio_host/audio_host_fake.h"
#include "support/piped_shell.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wire_json.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using managers::AudioRecordingManager;
using namespace std::chrono_literals;

std::vector<float> take(size_t n, float level) { return std::vector<float>(n, level); }

Result<std::string> words(std::string text) { return text; }
// The error carries the exact text, which the cases compare with the outcome's error field.
Result<std::string> failure(std::string text) { return fail(Error(std::move(text))); }

// The rows fix the order of the checks: length first, then loudness, then the transcriber's error,
// then the trimmed text. "under a second" has good words and is still kNoSamples, and "quiet and
// failing" is kSilent with no error, because the level is judged before the failure is looked at.
TEST(ProofVerdict, JudgedInOrder) {
  const std::string missing(kTranscriptionManagerMissing);
  // Half a second of speech as the recorder hands it on: padded with silence to 20,000.
  std::vector<float> padded = take(8000, 0.4f);
  // The length check sees the padded count. 8,000 samples alone would fall short of the 16,000
  // needed, but 20,000 pass, so a short spoken word is still judged.
  padded.resize(20000, 0.0f);
  std::vector<float> odd = take(16000, 0.005f);
  // The NaN must not reach the peak, since it would compare equal to nothing. The other samples
  // sit at 0.005, under the 0.01 floor, so the row is kOk only if the -0.5 below is found and
  // taken by its absolute value.
  odd[3] = std::numeric_limits<float>::quiet_NaN();
  odd[9] = -0.5f;
  struct Case {
    const char* name;
    std::vector<float> samples;
    Result<std::string> transcription;
    ProofStatus status;
    std::string text;
    float peak;
    std::optional<std::string> error;
  };
  // Both limits are tested from each side: 15,999 samples are too few and 16,000 are enough, while
  // a peak of 0.009 is silent and 0.01 itself passes.
  const std::vector<Case> cases = {
      {"no take", {}, words("hello"), ProofStatus::kNoSamples, "", 0.0f, std::nullopt},
      {"under a second", take(15999, 0.5f), words("hello"), ProofStatus::kNoSamples, "", 0.5f,
       std::nullopt},
      {"padded half second", padded, words(" hello there \n"), ProofStatus::kOk, "hello there",
       0.4f, std::nullopt},
      {"quiet", take(16000, 0.009f), words("hello"), ProofStatus::kSilent, "", 0.009f,
       std::nullopt},
      {"quiet and failing", take(16000, -0.009f), failure(missing), ProofStatus::kSilent, "",
       0.009f, std::nullopt},
      {"at the floor", take(16000, 0.01f), words("hi"), ProofStatus::kOk, "hi", 0.01f,
       std::nullopt},
      {"no transcriber", take(16000, 0.5f), failure(missing), ProofStatus::kFailed, "", 0.5f,
       missing},
      {"white space only", take(16000, 0.5f), words("  \t\n "), ProofStatus::kNoSpeech, "", 0.5f,
       std::nullopt},
      {"not-a-number passed over", odd, words("ok"), ProofStatus::kOk, "ok", 0.5f, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto o = judge_proof(c.samples, c.transcription, "tiny");
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.text, c.text);
    // Count, peak and model are reported for rejected takes too, so an outcome shows why it was
    // rejected.
    EXPECT_EQ(o.sample_count, c.samples.size());
    EXPECT_FLOAT_EQ(o.peak_level, c.peak);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.model, "tiny");
  }
}

TEST(ProofVerdict, JsonFormAndLogLine) {
  // A default outcome already reads as kNoSamples. The dump is compared as text, so the order of
  // the keys is part of what is tested, and empty optionals must appear as null rather than be
  // left out.
  ProofOutcome none;
  EXPECT_EQ(nlohmann::ordered_json(none).dump(),
            R"({"status":"no_samples","text":"","sample_count":0,"peak_level":0.0,)"
            R"("model":null,"error":null})");
  EXPECT_EQ(proof_log_line(none),
            "[onboarding-proof] NoSamples: 0 samples, peak 0.000, model None, err None");

  // The peak is written with three decimals, so 0.51249 becomes 0.512. A good outcome uses a
  // lower-case "ok" and drops the err part that other outcomes carry.
  const auto ok = judge_proof(take(20000, 0.51249f), words("Hi"), "tiny");
  EXPECT_EQ(proof_log_line(ok),
            R"([onboarding-proof] ok: 20000 samples, peak 0.512, model Some("tiny"))");
  EXPECT_EQ(nlohmann::ordered_json(ok)["text"], "Hi");

  // The log line quotes the error and escapes its quotes and backslash, while the JSON value keeps
  // the text as it was given.
  const auto failed =
      judge_proof(take(16000, 1.0f), failure(R"(bad "model" at C:\m)"), std::nullopt);
  EXPECT_EQ(proof_log_line(failed),
            R"([onboarding-proof] Failed: 16000 samples, peak 1.000, model None, )"
            R"(err Some("bad \"model\" at C:\\m"))");
  EXPECT_EQ(nlohmann::ordered_json(failed)["error"], R"(bad "model" at C:\m)");

  const std::pair<ProofStatus, const char*> names[] = {{ProofStatus::kOk, "Ok"},
                                                       {ProofStatus::kNoSamples, "NoSamples"},
                                                       {ProofStatus::kSilent, "Silent"},
                                                       {ProofStatus::kNoSpeech, "NoSpeech"},
                                                       {ProofStatus::kFailed, "Failed"}};
  // These are the log's names; the JSON form spells the same states differently, as in
  // "no_samples" for NoSamples.
  for (auto [status, name] : names) EXPECT_EQ(log_name(status), name);

  // A loudest sample that is not finite is written as null.
  auto loud = take(16000, 0.1f);
  // Unlike a NaN, infinity does count as the loudest sample. It lies above the floor, so the
  // verdict is kOk, but JSON has no number for it.
  loud[0] = std::numeric_limits<float>::infinity();
  const auto infinite = judge_proof(loud, words("x"), std::nullopt);
  EXPECT_EQ(infinite.status, ProofStatus::kOk);
  EXPECT_EQ(nlohmann::ordered_json(infinite).dump(),
            R"({"status":"ok","text":"x","sample_count":16000,"peak_level":null,)"
            R"("model":null,"error":null})");
}

// A microphone "Mic" playing `mic` once; the manager opens it on demand.
struct Rig {
  // The order of the members matters. They are destroyed in reverse, so audio is released before
  // settings and dir, which its callbacks reach through the captured this.
  vellumio::testing::TempDir dir;
  settings::AppSettings settings;
  std::shared_ptr<AudioRecordingManager> audio;
  // The counter can be raised from whichever thread runs the transcriber. last_take is a plain
  // field and is read only after the stop has returned.
  std::atomic<int> calls{0};
  size_t last_take = 0;

  // The callbacks below capture this, so a Rig has to stay where it was built. The atomic member
  // makes it impossible to copy or move.
  explicit Rig(const std::vector<float>& mic) {
    vellumio::testing::write_mono_wav(dir / "host/input/01-Mic.wav", mic, 16000);
    vellumio::testing::write_mono_wav(dir / "host/output/01-Speakers.wav", take(480, 0.0f));
    settings.audio_feedback = false;
    managers::AudioManagerDeps d;
    // The host is opened over the folder, so the wav files above have to be written first.
    d.host = [this]() -> Result<std::unique_ptr<platform::AudioHost>> {
      auto h = VL_TRY(platform::FakeAudioHost::open(dir / "host"));
      return std::unique_ptr<platform::AudioHost>(std::move(h));
    };
    d.settings = [this] { return settings; };
    // No file is written under this name. The detector callback ignores the path and builds a
    // LevelDetector, so no real model is needed.
    d.vad_model = [this]() -> Result<fs::path> { return dir / "vad.onnx"; };
    d.detector = [](const fs::path&) -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
      return std::make_unique<audio::testing::LevelDetector>();
    };
    d.levels = [](const std::vector<float>&) {};
    d.start_sound = [](const settings::AppSettings&) { return std::optional<fs::path>(); };
    audio = std::make_shared<AudioRecordingManager>(false, std::move(d));
  }

  // A transcriber answering `text`, counting its calls.
  ProofTranscription answering(std::string text) {
    // The text is copied into the callback, but the counters are reached through this, so the Rig
    // must outlive the returned transcription.
    return {[] { return std::optional<std::string>("tiny"); },
            [this, text](std::vector<float> samples) -> Result<std::string> {
              ++calls;
              last_take = samples.size();
              return text;
            }};
  }
};

TEST(ProofCommands, AHalfSecondTakeIsPaddedAndJudged) {
  std::vector<float> mic = take(8000, 0.4f);
  // Half a second of sound is followed by 2.5 seconds of silence. The wait below outlasts the
  // sound, and the exact count of 20,000 shows that the silence after it was not simply recorded
  // along.
  mic.resize(48000, 0.0f);
  Rig rig(mic);
  ASSERT_TRUE(start_onboarding_proof(*rig.audio));
  std::this_thread::sleep_for(1200ms);  // the host plays the file in real time
  log::CaptureSink logs;
  auto o = stop_onboarding_proof(rig.audio.get(), rig.answering(" said "));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, ProofStatus::kOk);
  EXPECT_EQ(o->text, "said");
  EXPECT_EQ(o->sample_count, 20000u);
  EXPECT_FLOAT_EQ(o->peak_level, 0.4f);
  EXPECT_EQ(o->model, "tiny");
  // The transcriber gets the same padded take that the verdict counts.
  EXPECT_EQ(rig.last_take, 20000u);
  EXPECT_TRUE(logs.contains(
      log::Level::info, R"([onboarding-proof] ok: 20000 samples, peak 0.400, model Some("tiny"))"));
}

TEST(ProofCommands, StartTwiceStopWithoutTakeAndNoTranscriber) {
  Rig rig(take(48000, 0.5f));
  ASSERT_TRUE(start_onboarding_proof(*rig.audio));
  auto again = start_onboarding_proof(*rig.audio);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Already recording");
  // At 16,000 samples a second, 1.2 seconds give about 19,200, which clears the minimum while the
  // three-second file is still playing. The exact count depends on timing, so only a lower bound
  // is checked below.
  std::this_thread::sleep_for(1200ms);

  // The program's form with no transcription manager registered: a loud take fails.
  vellumio::testing::PipedShell piped;
  app::App app(piped.shell, 2);
  // With no audio manager registered the command fails before it can touch the recording, so the
  // take is still there for the second stop.
  EXPECT_EQ(stop_onboarding_proof(app).error().message(), kAudioManagerMissing);
  app.manage(rig.audio);
  log::CaptureSink logs;
  auto failed = stop_onboarding_proof(app);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, ProofStatus::kFailed);
  EXPECT_GE(failed->sample_count, 16000u);
  EXPECT_EQ(failed->error, kTranscriptionManagerMissing);
  EXPECT_EQ(failed->model, std::nullopt);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[onboarding-proof] Failed: "));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            R"(model None, err Some("Transcription manager is not initialised"))"));

  // Nothing recording: no samples, and the transcriber still ran once.
  auto empty = stop_onboarding_proof(rig.audio.get(), rig.answering("words"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (ProofOutcome{ProofStatus::kNoSamples, "", 0, 0.0f, "tiny", std::nullopt}));
  // last_take would be 0 even if the transcriber had never run, so the call count is what proves
  // that it did.
  EXPECT_EQ(rig.calls, 1);
  EXPECT_EQ(rig.last_take, 0u);
}

TEST(ProofCommands, ALoudTakeTheModelHearsNothingIn) {
  Rig rig(take(48000, 0.5f));
  ASSERT_TRUE(start_onboarding_proof(*rig.audio));
  std::this_thread::sleep_for(1200ms);
  // Two spaces trim to nothing, which is a verdict of its own and not a failure, so error stays
  // empty.
  auto o = stop_onboarding_proof(rig.audio.get(), rig.answering("  "));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, ProofStatus::kNoSpeech);
  EXPECT_EQ(o->text, "");
  EXPECT_EQ(o->error, std::nullopt);
}

TEST(ProofCommands, AnotherBindingsDictationIsLeftOrCancelled) {
  Rig rig(take(48000, 0.5f));
  ASSERT_TRUE(rig.audio->try_start_recording("dictate"));
  EXPECT_EQ(start_onboarding_proof(*rig.audio).error().message(), "Already recording");
  // The proof stops only its own take. The one held by "dictate" goes on, and the transcriber's
  // words are dropped because there are no samples.
  auto o = stop_onboarding_proof(rig.audio.get(), rig.answering("words"));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->status, ProofStatus::kNoSamples);
  EXPECT_EQ(o->sample_count, 0u);
  EXPECT_TRUE(rig.audio->is_recording());
  EXPECT_TRUE(rig.audio->stop_recording("dictate").has_value());

  // A cancel discards whichever take runs, and with none nothing happens.
  ASSERT_TRUE(rig.audio->try_start_recording("dictate"));
  cancel_onboarding_proof(*rig.audio);
  EXPECT_FALSE(rig.audio->is_recording());
  EXPECT_FALSE(rig.audio->stop_recording("dictate").has_value());
  cancel_onboarding_proof(*rig.audio);
  EXPECT_FALSE(rig.audio->is_recording());
  ASSERT_TRUE(start_onboarding_proof(*rig.audio));
  cancel_onboarding_proof(*rig.audio);
  EXPECT_FALSE(rig.audio->is_recording());
}

TEST(ProofCommands, AJobThatCannotFinishFailsTheStop) {
  Rig rig(take(48000, 0.5f));
  // An error returned by the transcriber becomes a kFailed outcome, but an exception fails the
  // whole command. No take is needed to reach it, since the transcriber runs even with nothing
  // recorded.
  ProofTranscription throwing{{}, [](std::vector<float>) -> Result<std::string> {
                                throw std::runtime_error("worker died");
                              }};
  auto o = stop_onboarding_proof(rig.audio.get(), throwing);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().message(), "Proof transcription task failed: worker died");
}

}  // namespace
}  // namespace vellumio::commands
