// A new user's first meeting with nothing set up (local transcription, no model downloaded),
// through the real program: told at the start, a failure that says what to do without a
// machine path, and a meeting file (and so the console programs) showing it failed.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "audio/capture_fixture.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;

bool failed_lifecycle(const HeadlessRun& r) {
  for (const auto& e : r.events("session-lifecycle"))
    if (e["payload"].value("status", "") == "failed") return true;
  return false;
}

TEST(FirstMeetingProgram, WithNoModelTheMeetingSaysWhyAndShowsAsFailed) {
  vellumio::testing::TempDir host;
  auto tone = [](size_t i) { return 0.2f * float((i / 24) % 2) - 0.1f; };
  audio::testing::write_float_device(host / "input/01-Desk Mic.wav", 1, 48000, 48000, tone);
  audio::testing::write_float_device(host / "output/01-Speakers.wav", 2, 48000, 48000, tone);
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());
  program.set_env("DISPLAY", "");

  auto run = program.converse({
      {R"({"id":1,"cmd":"start_meeting_recording","args":{"parentFolderId":"","title":"First","recordVideo":false}})",
       [](const HeadlessRun& r) { return !r.answer(1).is_null(); }},
      {R"({"id":2,"cmd":"stop_meeting_recording","args":{}})", failed_lifecycle},
      // The meetings index the console programs read is refreshed off the command's thread:
      // the program stays until it lists the meeting as failed.
      {R"({"id":3,"cmd":"get_app_settings"})",
       [&program](const HeadlessRun&) {
         const fs::path index = program.scope() / "cache" / "meetings-index.json";
         std::error_code ec;
         return fs::exists(index, ec) && vellumio::testing::read_file(index).find(
                                             "\"status\": \"failed\"") != std::string::npos;
       }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1);
  const std::string id = run.answer(1)["ok"]["id"];

  // The start tells the front-end at once why nothing will be transcribed.
  const auto unavailable = run.events("meeting-stt-unavailable");
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_NE(unavailable[0]["payload"]["reason"].get<std::string>().find("Download"),
            std::string::npos)
      << unavailable[0];

  // The failure names the stem by its file name and says what to do next.
  std::string error;
  for (const auto& e : run.events("session-lifecycle"))
    if (e["payload"].value("status", "") == "failed") error = e["payload"].value("error", "");
  EXPECT_EQ(error.find(program.home().string()), std::string::npos) << error;
  EXPECT_EQ(error.find('/'), std::string::npos) << error;
  EXPECT_NE(error.find(id), std::string::npos) << error;
  EXPECT_NE(error.find("download a transcription model or choose a cloud provider, then "
                       "transcribe the meeting again"),
            std::string::npos)
      << error;

  // The meeting file follows the session: failed, with its length.
  const fs::path index = program.scope() / "vault" / "folders" / "first" / "index.md";
  const std::string text = vellumio::testing::read_file(index);
  EXPECT_NE(text.find("status: failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("status: recording"), std::string::npos) << text;

  // The console program reads the vault: the meeting is listed as failed.
  process::RunOptions cli;
  cli.argv = {VELLUMIO_CLI_BIN, "list-meetings", "--json"};
  cli.env = {{"HOME", program.home().string()}, {"XDG_DATA_HOME", program.data_home().string()}};
  cli.timeout = std::chrono::seconds(30);
  auto listed = process::run(cli);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->exit_code, 0) << listed->stderr_bytes;
  auto meetings = json::parse(listed->stdout_bytes, nullptr, false);
  ASSERT_TRUE(meetings.is_array()) << listed->stdout_bytes;
  ASSERT_EQ(meetings.size(), 1u) << listed->stdout_bytes;
  EXPECT_EQ(meetings[0].value("status", ""), "failed") << meetings[0];
}

}  // namespace
}  // namespace vellumio::startup
