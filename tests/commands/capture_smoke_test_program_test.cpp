// The capture smoke test: its duration rule, and the command through the real program on the
// file-backed audio host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/capture_fixture.h"
#include "commands/audio/audio_commands.h"
#include "support/headless_program.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Checks the length rule of a smoke capture by calling it directly, then drives the real binary
// with JSON command lines while its audio devices are WAV files in a temporary folder.
// SmokeProgram lays down the device files and the environment before a run, and afterwards lists
// what the run left in the debug folder. The program tests then compare the replies with those
// files, for a capture that works and for requests that are refused.
TEST(CaptureSmokeTest, DurationIsClampedWithThreeSecondsByDefault) {
  // Lengths under 500 are raised to it and lengths over 30000 lowered to it. The UINT64_MAX row
  // guards the order of the steps: converted to signed milliseconds before the clamp it would
  // become -1 and come out as 500ms.
  const std::pair<std::optional<uint64_t>, std::chrono::milliseconds> cases[] = {
      {std::nullopt, 3000ms}, {0, 500ms},       {499, 500ms},      {500, 500ms},
      {1234, 1234ms},         {30000, 30000ms}, {120000, 30000ms}, {UINT64_MAX, 30000ms},
  };
  for (const auto& [given, want] : cases)
    EXPECT_EQ(smoke_test_duration(given), want) << (given ? std::to_string(*given) : "absent");
}

// The folder is declared before the program, so it is destroyed after it and the device files last
// as long as the program object does.
struct SmokeProgram {
  vellumio::testing::TempDir host_dir;
  vellumio::testing::HeadlessProgram program{VELLUMIO_BIN};
  SmokeProgram() {
    audio::testing::write_float_device(host_dir / "input/01-Mic.wav", 1, 48000, 48000 * 2,
                                       [](size_t) { return 0.25f; });
    audio::testing::write_float_device(host_dir / "output/01-Speakers.wav", 2, 48000, 48000,
                                       [](size_t) { return 0.1f; });
    // Has to be set before the first run, since the program learns from its environment where the
    // device files are.
    program.set_env("VELLUMIO_AUDIO", "fake:" + host_dir.path().string());
  }
  fs::path debug() const { return program.scope() / "recordings/debug"; }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    // A directory_iterator throws on a missing folder, so a run that made none gives an empty list
    // instead.
    if (fs::exists(debug()))
      for (const auto& e : fs::directory_iterator(debug())) out.push_back(e.path());
    // Directory iteration has no fixed order. Sorted, "-microphone.wav" comes before
    // "-system-audio.wav" when both share a base name, which lets the dual test use files[0] and
    // files[1].
    std::ranges::sort(out);
    return out;
  }
};

TEST(CaptureSmokeTestProgram, DualRecordsTwoStemsWithOneBaseName) {
  SmokeProgram p;
  auto run = p.program.run(
      R"({"id":1,"cmd":"run_debug_capture_smoke_test","args":{"mode":"dual","durationMs":200,"microphoneDeviceName":"Mic"}})"
      "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const json reply = run.answer(1);
  // Must stop the test on failure: reply is const, and operator[] on a const json may not be given
  // a key that is absent.
  ASSERT_TRUE(reply.contains("ok")) << reply.dump();
  const json& s = reply["ok"];
  EXPECT_EQ(s["capture_mode"], "dual");
  EXPECT_GE(s["duration_seconds"].get<double>(), 0.5);  // raised to the shortest length
  ASSERT_EQ(s["tracks"].size(), 2u);
  EXPECT_EQ(s["tracks"][0]["role"], "microphone");
  EXPECT_EQ(s["tracks"][0]["backend"], "fake");
  EXPECT_EQ(s["tracks"][1]["role"], "system_audio");
  EXPECT_TRUE(s["tracks"][1]["codec"].is_null());

  const auto files = p.files();
  ASSERT_EQ(files.size(), 2u);
  const std::string mic = files[0].filename().string();
  const std::string system = files[1].filename().string();
  // An assertion rather than an expectation, because the substr below subtracts the suffix length
  // from the name's length.
  ASSERT_TRUE(mic.ends_with("-microphone.wav")) << mic;
  ASSERT_TRUE(system.ends_with("-system-audio.wav")) << system;
  const std::string base = mic.substr(0, mic.size() - std::string("-microphone.wav").size());
  EXPECT_EQ(system, base + "-system-audio.wav");
  // capture-YYYYMMDDTHHMMSS.mmmZ
  EXPECT_EQ(base.size(), std::string("capture-20250304T091502.123Z").size()) << base;
  EXPECT_TRUE(base.starts_with("capture-2")) << base;
  // "capture-" takes 8 characters and the date 8 more, so 'T' is at 16. Six time digits fill 17 to
  // 22, which puts the dot at 23.
  EXPECT_EQ(base[16], 'T');
  EXPECT_EQ(base[23], '.');
  EXPECT_EQ(base.back(), 'Z');
  EXPECT_EQ(s["tracks"][0]["output_path"], files[0].string());
  EXPECT_EQ(s["tracks"][1]["output_path"], files[1].string());
}

TEST(CaptureSmokeTestProgram, RefusalsAndArgumentErrors) {
  SmokeProgram p;
  auto run = p.program.run(
      R"({"id":1,"cmd":"run_debug_capture_smoke_test","args":{"mode":"imported_audio"}})"
      "\n"
      R"({"id":2,"cmd":"run_debug_capture_smoke_test","args":{"mode":"stereo"}})"
      "\n"
      R"({"id":3,"cmd":"run_debug_capture_smoke_test","args":{"mode":"microphone","durationMs":-1}})"
      "\n"
      R"({"id":4,"cmd":"run_debug_capture_smoke_test","args":{"mode":"microphone","microphoneDeviceName":"Nope"}})"
      "\n");
  // Refused requests are answered one by one and do not change the exit status, so all four can
  // share a run.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"err", "Imported audio is not a live capture mode"}}));
  EXPECT_EQ(run.answer(2)["err"],
            "invalid args `mode` for command `run_debug_capture_smoke_test`: unknown variant "
            "`stereo`, expected one of `microphone`, `system_audio`, `dual`, `imported_audio`");
  EXPECT_TRUE(run.answer(3)["err"].get<std::string>().starts_with(
      "invalid args `durationMs` for command `run_debug_capture_smoke_test`: "))
      << run.answer(3);
  EXPECT_EQ(run.answer(4), json({{"id", 4}, {"err", "Microphone device 'Nope' was not found"}}));
  // The refused modes still made the folder; nothing was recorded into it.
  EXPECT_TRUE(fs::is_directory(p.debug()));
  // files() is also empty when the folder is missing, so the check above is what proves that it
  // was made.
  EXPECT_TRUE(p.files().empty());
}

}  // namespace
}  // namespace vellumio::commands
