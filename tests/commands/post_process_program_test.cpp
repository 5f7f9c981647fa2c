// A stopped meeting through the real program's post-processing thread, on the file-backed
// audio host: the default output's form factor decides whether the microphone stem is
// echo-cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "audio/capture_fixture.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;

// The pipeline's own lifecycle event, sent once the stems are prepared and the row finished.
bool post_processed(const HeadlessRun& r) {
  for (const auto& e : r.events("session-lifecycle")) {
    const std::string status = e["payload"].value("status", "");
    if (status == "processing" || status == "enhancing" || status == "failed") return true;
  }
  return false;
}

TEST(PostProcessProgram, TheOutputFormFactorDecidesEchoCancellation) {
  struct Case {
    std::string form_factor;  // of the default output; empty: none given
    bool cancels;
  };
  for (const Case& c : {Case{"headphone", false}, Case{"speaker", true}}) {
    SCOPED_TRACE(c.form_factor);
    vellumio::testing::TempDir host;
    // The speaker plays what the microphone hears, so the stems share content.
    auto tone = [](size_t i) { return 0.2f * float((i / 24) % 2) - 0.1f; };
    audio::testing::write_float_device(host / "input/01-Desk Mic.wav", 1, 48000, 48000 * 4, tone);
    audio::testing::write_float_device(host / "output/01-Speakers.wav", 2, 48000, 48000 * 4, tone);
    vellumio::testing::write_file(host / "host.json",
                                  json{{"form_factors", {{"Speakers", c.form_factor}}}}.dump());
    HeadlessProgram program(VELLUMIO_BIN);
    program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());
    program.set_env("DISPLAY", "");

    std::chrono::steady_clock::time_point started{};
    auto run = program.converse({
        {R"({"id":1,"cmd":"start_meeting_recording","args":{"parentFolderId":"","title":"Sync","recordVideo":false}})",
         [&](const HeadlessRun& r) {
           if (r.answer(1).is_null()) return false;
           // About a second of both stems.
           if (started == std::chrono::steady_clock::time_point{})
             started = std::chrono::steady_clock::now();
           return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(1200);
         }},
        {R"({"id":2,"cmd":"stop_meeting_recording","args":{}})", post_processed},
    });
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1);
    ASSERT_TRUE(run.answer(2).contains("ok")) << run.answer(2);
    const std::string id = run.answer(1)["ok"]["id"];

    const std::string log = vellumio::testing::read_file(
        program.home() / "state/com.vellumio.desktop/logs/vellumio.log");
    // The lifecycle event the wait ended on follows the stem preparation.
    EXPECT_NE(log.find("Post-processing started for session '" + id + "'"), std::string::npos)
        << log;
    const bool skipped =
        log.find("Skipping AEC3 (output device has no acoustic echo path); leaving raw mic stem") !=
        std::string::npos;
    EXPECT_EQ(skipped, !c.cancels) << log;
    // Either way the microphone stem went through the echo-cancellation step and the mix.
    EXPECT_NE(log.find("AEC3: "), std::string::npos) << log;
    const fs::path folder = program.scope() / "vault/folders/sync";
    EXPECT_TRUE(fs::exists(folder / (id + "-mixed.wav"))) << folder;
  }
}

}  // namespace
}  // namespace vellumio::commands::meeting
