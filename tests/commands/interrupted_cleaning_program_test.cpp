// The program killed while it cancels the echo out of a stopped meeting's microphone stem, and
// started again: what the interrupted step was writing goes, and the vault's history never
// holds it. Through the real program on the file-backed audio host.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "audio/capture_fixture.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::commands::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;

// `git -C <repo> args...` with no configuration of the user's or the system's; its output.
std::string git(const fs::path& repo, const fs::path& home, std::vector<std::string> args) {
  process::RunOptions o;
  o.argv = {"git", "-C", repo.string()};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.env = {
      {"HOME", home.string()}, {"XDG_CONFIG_HOME", home.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  auto r = process::run(o);
  return r && r->success() ? r->stdout_bytes : std::string("<git failed>");
}

// The meeting's recorded session id, once its start is answered.
std::string started_id(const HeadlessRun& r) {
  const json a = r.answer(1);
  return a.contains("ok") ? a["ok"]["id"].get<std::string>() : std::string();
}

TEST(InterruptedCleaningProgram, AKillDuringEchoCancellationLeavesNoTemporaryAndNoneInGit) {
  constexpr uint32_t kRate = 48000;
  // Long enough that the cancellation takes a good while on any machine: the kill must land in it.
  constexpr double kSeconds = 24;
  vellumio::testing::TempDir host;
  // Speech-like noise on both sides, so that the canceller has work to do.
  auto noise = [](size_t i) {
    uint32_t x = uint32_t(i) * 2654435761u;
    return float(int32_t(x >> 8) % 2000) / 10000.0f;
  };
  audio::testing::write_float_device(host / "input/01-Desk Mic.wav", 1, kRate, kRate * 40, noise);
  audio::testing::write_float_device(host / "output/01-Speakers.wav", 2, kRate, kRate * 40, noise);
  vellumio::testing::write_file(host / "host.json",
                                json{{"form_factors", {{"Speakers", "speaker"}}}}.dump());
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());
  program.set_env("DISPLAY", "");
  const fs::path vault = program.scope() / "vault";
  const fs::path folder = vault / "folders" / "cleaning";
  const uintmax_t want = uintmax_t(kSeconds * kRate) * 4 + 104;  // the stem header

  std::string id;
  const HeadlessRun killed = program.converse({
      {R"({"id":1,"cmd":"start_meeting_recording","args":{"parentFolderId":"","title":"Cleaning","recordVideo":false}})",
       [&](const HeadlessRun& r) {
         id = started_id(r);
         if (id.empty()) return !r.answer(1).is_null();
         std::error_code ec;
         const uintmax_t size = fs::file_size(folder / (id + "-mic.wav"), ec);
         return !ec && size >= want;
       }},
      // Killed the moment the cleaned stem's temporary appears.
      {R"({"id":2,"cmd":"stop_meeting_recording","args":{}})",
       [&](const HeadlessRun&) { return fs::exists(folder / ("." + id + "-mic-clean.wav.tmp")); },
       {},
       true},
  });
  ASSERT_FALSE(id.empty()) << killed.answer(1);
  const fs::path temporary = folder / ("." + id + "-mic-clean.wav.tmp");
  ASSERT_TRUE(fs::exists(temporary)) << "the kill came after the echo cancellation";
  ASSERT_FALSE(fs::exists(folder / (id + "-mic-clean.wav")));

  // The next start: the temporary is gone, the stems that were complete stay, and once the
  // vault's history has caught up nothing of the temporary is in any commit.
  auto settled = [&](const HeadlessRun&) {
    return !fs::exists(temporary) &&
           git(vault, program.home(), {"rev-parse", "HEAD"}) != "<git failed>" &&
           git(vault, program.home(), {"status", "--porcelain", "-uall"}).empty();
  };
  const HeadlessRun again = program.converse({
      {R"({"id":1,"cmd":"get_session","args":{"sessionId":")" + id + R"("}})", settled},
  });
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_GT(fs::file_size(folder / (id + "-mic.wav")), want - 104);
  EXPECT_TRUE(fs::exists(folder / (id + ".wav")));
  // The interrupted session is failed, to be processed again.
  EXPECT_EQ(again.answer(1)["ok"]["status"], "failed") << again.answer(1);
  const std::string history =
      git(vault, program.home(), {"log", "--all", "--name-only", "--format="});
  EXPECT_EQ(history.find(".tmp"), std::string::npos) << history;
  EXPECT_EQ(history.find(".mixing"), std::string::npos) << history;
  EXPECT_EQ(
      git(vault, program.home(), {"status", "--porcelain", "-uall", "--ignored"}).find(".tmp"),
      std::string::npos);
}

}  // namespace
}  // namespace vellumio::commands::meeting
