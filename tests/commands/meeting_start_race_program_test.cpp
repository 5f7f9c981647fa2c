// Meeting starts that arrive together, through the real program: the headless shell, the
// session manager started by start-up and the file-backed audio host.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "audio/capture_fixture.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::request;

constexpr int kRounds = 20;

uintmax_t size_of(const fs::path& file) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

// The meeting that won round `round`: its answer's record, or null while none has one.
json winner(const HeadlessRun& r, int round) {
  for (int id : {2 * round - 1, 2 * round}) {
    const json a = r.answer(id);
    if (a.contains("ok")) return a["ok"];
  }
  return nullptr;
}

// Two starts in one write, twenty times over: each round one meeting records and the other
// start is refused, the refused start takes nothing of the recording meeting with it, and
// every meeting that recorded keeps its audio.
TEST(MeetingStartRaceProgram, TwoStartsInOneWriteKeepTheRecordingsAudio) {
  vellumio::testing::TempDir host;
  auto tone = [](size_t i) { return 0.2f * float((i / 24) % 2) - 0.1f; };
  audio::testing::write_float_device(host / "input/01-Desk Mic.wav", 1, 48000, 48000, tone);
  audio::testing::write_float_device(host / "output/01-Speakers.wav", 2, 48000, 48000, tone);
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());
  program.set_env("DISPLAY", "");
  const fs::path folders = program.scope() / "vault" / "folders";

  std::vector<HeadlessProgram::Step> steps;
  for (int round = 1; round <= kRounds; ++round) {
    const json args = {{"parentFolderId", ""}, {"recordVideo", false}};
    // Both lines in one write: the program reads them back to back.
    steps.push_back({request(2 * round - 1, "start_meeting_recording", args) + "\n" +
                         request(2 * round, "start_meeting_recording", args),
                     [round, folders](const HeadlessRun& r) {
                       if (r.answer(2 * round - 1).is_null() || r.answer(2 * round).is_null())
                         return false;
                       // Stopped only once the microphone has written audio.
                       const json won = winner(r, round);
                       if (won.is_null()) return true;
                       const std::string id = won["id"];
                       return size_of(folders / won["folder_id"].get<std::string>() /
                                      (id + "-mic.wav")) > 4096;
                     }});
    steps.push_back({request(1000 + round, "stop_meeting_recording"),
                     vellumio::testing::answered(1000 + round)});
  }
  const HeadlessRun run = program.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;

  std::set<std::string> ids, meeting_folders;
  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE(round);
    const json first = run.answer(2 * round - 1), second = run.answer(2 * round);
    ASSERT_NE(first.contains("ok"), second.contains("ok")) << first << second;
    const json& refused = first.contains("ok") ? second : first;
    EXPECT_EQ(refused["err"], "A meeting session is already active");

    const json won = winner(run, round);
    const std::string id = won["id"];
    const std::string folder_id = won["folder_id"];
    EXPECT_TRUE(ids.insert(id).second) << id;
    EXPECT_TRUE(meeting_folders.insert(folder_id).second) << folder_id;
    EXPECT_EQ(run.answer(1000 + round)["ok"]["id"], id);

    const fs::path folder = folders / folder_id;
    EXPECT_GT(size_of(folder / (id + "-mic.wav")), 4096u) << folder;
    EXPECT_GT(size_of(folder / (id + ".wav")), 44u) << folder;
    EXPECT_TRUE(fs::exists(folder / "index.md")) << folder;
  }
  // The refused starts left no folder of their own behind.
  size_t on_disk = 0;
  for (const auto& e : fs::directory_iterator(folders))
    on_disk += e.is_directory() && e.path().filename().string().starts_with("meeting-");
  EXPECT_EQ(on_disk, meeting_folders.size());
}

}  // namespace
}  // namespace vellumio::commands::meeting
