// The readiness and onboarding proof commands through the built program: a spoken sentence
// made with espeak-ng as the file-backed microphone, transcribed by a random-weight tiny
// Whisper model made the active model; and a copy of the program in portable mode whose
// microphone is next to silent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "support/headless_program.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper_model.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::answered;
using vellumio::testing::HeadlessRun;
using vellumio::testing::request;

// Once `id` is answered, a further `wait` of recording.
std::function<bool(const HeadlessRun&)> answered_then(int id, std::chrono::milliseconds wait) {
  // The start time sits behind a shared pointer because the lambda captures by value and
  // std::function may copy it. Every copy then sees the same first moment.
  auto seen = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
  return [=](const HeadlessRun& r) {
    if (r.answer(id).is_null()) return false;
    const auto now = std::chrono::steady_clock::now();
    // The wait runs from the first poll that sees the answer, not from when the request was sent,
    // so a slow start does not shorten the recording.
    if (!*seen) *seen = now;
    return now - **seen >= wait;
  };
}

std::string log_text(const fs::path& file) {
  // A missing log reads as empty, so the search for a line fails as a normal expectation instead
  // of an exception on opening the file.
  return fs::exists(file) ? vellumio::testing::read_file(file) : std::string();
}

// A second of silence, the sentence, a second of silence: the microphone's one play.
std::vector<float> spoken(float gain) {
  auto speech = vellumio::testing::synthesize_speech_16k(
      "The quick brown fox jumps over the lazy dog near the river bank.");
  std::vector<float> mic(16000, 0.0f);
  // Both tests pass a gain of 1 and set the loudness afterwards with scale_to_peak.
  for (float s : speech) mic.push_back(s * gain);
  mic.resize(mic.size() + 16000, 0.0f);
  return mic;
}

// Scales by the loudest absolute value, so the shape of the sound is kept: with a top of 0.3 and a
// wanted peak of 0.6, a sample of 0.15 becomes 0.3. The input needs at least one sample that is
// not zero, because it is divided by the top.
void scale_to_peak(std::vector<float>& v, float peak) {
  float top = 0.0f;
  for (float s : v) top = std::max(top, std::abs(s));
  for (float& s : v) s = s / top * peak;
}

TEST(ReadinessProofProgram, ProofOfASpokenSentenceAndReadiness) {
  vellumio::testing::TempDir host;
  auto mic = spoken(1.0f);
  // A peak of 0.6 is far above the proof's floor of 0.01, so the verdict cannot be "silent" once
  // speech is recorded.
  scale_to_peak(mic, 0.6f);
  vellumio::testing::write_mono_wav(host / "input/01-Desk Mic.wav", mic, 16000);
  vellumio::testing::write_mono_wav(host / "output/01-Speakers.wav", std::vector<float>(480, 0.0f));

  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());
  const fs::path program_tmp = host / "tmp";
  fs::create_directories(program_tmp);
  // Temporary files that follow TMPDIR land inside the test's folder and are removed with it.
  program.set_env("TMPDIR", program_tmp.string());
  const fs::path models = program.data_home() / "com.vellumio.desktop" / "models";
  fs::create_directories(models);
  // The model has to be on disk before the first request makes it active.
  vellumio::testing::write_tiny_whisper_model(models / "tiny.bin");

  // Each step pairs a request with the condition that must hold before the next one is sent. The
  // two seconds after request 3 cover the leading second of silence and about a second of speech.
  // Request 4 arrives while that take is running, and request 8 follows a cancelled one.
  auto run = program.converse({
      {request(1, "set_active_model", {{"modelId", "tiny"}}), answered(1)},
      {request(2, "get_readiness"), answered(2)},
      {request(3, "start_onboarding_proof"), answered_then(3, std::chrono::milliseconds(2000))},
      {request(4, "start_onboarding_proof"), answered(4)},
      {request(5, "stop_onboarding_proof"), answered(5)},
      {request(6, "start_onboarding_proof"), answered(6)},
      {request(7, "cancel_onboarding_proof"), answered(7)},
      {request(8, "stop_onboarding_proof"), answered(8)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));

  const json checks = run.answer(2).value("ok", json());
  // The size is asserted because the checks are indexed below.
  ASSERT_EQ(checks.size(), 6u) << run.answer(2);
  EXPECT_EQ(checks[0], (json{{"id", "microphone"}, {"state", "ok"}, {"remedy", ""}}));
  // The file-backed host has a loopback source; the tiny model is downloaded and meeting-capable.
  EXPECT_EQ(checks[1], (json{{"id", "system_audio"}, {"state", "ok"}, {"remedy", ""}}));
  EXPECT_EQ(checks[2]["id"], "transcription_model");

  EXPECT_EQ(run.answer(3), (json{{"id", 3}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(4), (json{{"id", 4}, {"err", "Already recording"}}));
  const json proof = run.answer(5).value("ok", json());
  ASSERT_TRUE(proof.is_object()) << run.answer(5);
  // The random model's words are arbitrary; what it made of the sentence is shown.
  std::cout << "[proof] " << proof.dump() << "\n";
  const std::string status = proof["status"];
  // Either verdict shows that the take was long and loud enough and that the transcriber ran
  // without an error.
  EXPECT_TRUE(status == "ok" || status == "no_speech") << proof;
  EXPECT_GE(proof["sample_count"].get<uint32_t>(), 16000u) << proof;
  EXPECT_GE(proof["peak_level"].get<double>(), 0.01) << proof;
  EXPECT_EQ(proof["model"], "tiny") << proof;
  EXPECT_EQ(proof["error"], nullptr) << proof;
  // The text is empty exactly when the status is "no_speech", so the two fields cannot contradict
  // each other.
  EXPECT_EQ(proof["text"].get<std::string>().empty(), status == "no_speech") << proof;
  EXPECT_EQ(run.answer(6), (json{{"id", 6}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(7), (json{{"id", 7}, {"ok", nullptr}}));
  // The cancel threw the second take away, so this stop finds no samples. The active model is
  // named all the same.
  EXPECT_EQ(run.answer(8)["ok"], (json{{"status", "no_samples"},
                                       {"text", ""},
                                       {"sample_count", 0},
                                       {"peak_level", 0.0},
                                       {"model", "tiny"},
                                       {"error", nullptr}}));

  const std::string log =
      log_text(program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log");
  // Request 5 had samples, so this line can only come from the stop after the cancel.
  EXPECT_NE(log.find("[onboarding-proof] NoSamples: 0 samples, peak 0.000, model "
                     "Some(\"tiny\"), err None"),
            std::string::npos)
      << log;
}

// A copy of the program beside a "portable" marker keeps its data in "Data" next to it.
TEST(ReadinessProofProgram, PortableFolderReadinessAndASilentMicrophone) {
  vellumio::testing::TempDir dir;
  fs::copy_file(VELLUMIO_BIN, dir / "vellumio");
  fs::permissions(dir / "vellumio", fs::perms::owner_all);
  fs::create_directory_symlink(fs::path(VELLUMIO_BIN).parent_path() / "resources",
                               dir / "resources");
  // The marker is empty; its presence is what counts.
  vellumio::testing::write_file(dir / "portable", "");
  auto mic = spoken(1.0f);
  // A peak of 0.008 lies just under the floor of 0.01, so there is real sound in the file and the
  // proof still has to call it silent.
  scale_to_peak(mic, 0.008f);
  vellumio::testing::write_mono_wav(dir / "host/input/01-Desk Mic.wav", mic, 16000);
  vellumio::testing::write_mono_wav(dir / "host/output/01-Speakers.wav",
                                    std::vector<float>(480, 0.0f));

  vellumio::testing::HeadlessProgram program(dir / "vellumio");
  program.set_env("VELLUMIO_AUDIO", "fake:" + (dir / "host").string());
  fs::create_directories(dir / "tmp");
  program.set_env("TMPDIR", (dir / "tmp").string());
  // No model is made active here. The proof must still end as "silent", because the level is
  // judged before the transcriber's result.
  auto run = program.converse({
      {request(1, "get_readiness"), answered(1)},
      {request(2, "start_onboarding_proof"), answered_then(2, std::chrono::milliseconds(2000))},
      {request(3, "stop_onboarding_proof"), answered(3)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  // The data folder beside the copy shows that portable mode was really in use, which the log path
  // at the end also relies on.
  ASSERT_TRUE(fs::is_directory(dir / "Data" / "users" / "anon"));

  const json checks = run.answer(1).value("ok", json());
  ASSERT_EQ(checks.size(), 6u) << run.answer(1);
  EXPECT_EQ(checks[0], (json{{"id", "microphone"}, {"state", "ok"}, {"remedy", ""}}));
  std::vector<std::string> ids;
  for (const auto& c : checks) ids.push_back(c["id"]);
  // With no onboarding intent stored, the checks come in their default order.
  EXPECT_EQ(ids, (std::vector<std::string>{"microphone", "system_audio", "transcription_model",
                                           "screen_recording", "diarization", "vault"}));
  // Nothing downloaded and nothing skipped in the fresh folder.
  EXPECT_EQ(checks[2], (json{{"id", "transcription_model"},
                             {"state", "gap"},
                             {"remedy", "readiness.model.unresolved"}}));
  EXPECT_EQ(
      checks[4],
      (json{{"id", "diarization"}, {"state", "gap"}, {"remedy", "readiness.diarization.missing"}}));
  EXPECT_EQ(checks[5], (json{{"id", "vault"}, {"state", "ok"}, {"remedy", ""}}));

  const json proof = run.answer(3).value("ok", json());
  ASSERT_TRUE(proof.is_object()) << run.answer(3);
  std::cout << "[proof] " << proof.dump() << "\n";
  EXPECT_EQ(proof["status"], "silent") << proof;
  // Enough samples arrived, so the verdict rests on the level and not on the length. The
  // microphone check above is "ok" even though the sound is too quiet.
  EXPECT_GE(proof["sample_count"].get<uint32_t>(), 16000u) << proof;
  EXPECT_LT(proof["peak_level"].get<double>(), 0.01) << proof;
  // No model was chosen, so none is named, and that is not reported as an error.
  EXPECT_EQ(proof["model"], nullptr) << proof;
  EXPECT_EQ(proof["text"], "") << proof;
  EXPECT_NE(log_text(dir / "Data" / "logs" / "vellumio.log").find("[onboarding-proof] Silent: "),
            std::string::npos);
}

}  // namespace
}  // namespace vellumio::commands
