// The onboarding and permission commands through the built program: one scripted headless
// session over a fresh home, with a file-backed audio host that has a loopback source.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/speech.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::request_line;

// All 21 requests go in as one input, and the answers are looked up by id afterwards. The program
// runs on the real clock, so times are checked by their UTC offset and against each other, not by
// value.
TEST(OnboardingProgramTest, EachCommandAnswersThroughTheProgram) {
  testing::TempDir host;
  // The output file gives the fake host its loopback source, which the last answer reports as
  // supported.
  testing::write_mono_wav(host / "output" / "01-Speakers.wav", std::vector<float>(480, 0.0f));
  testing::HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());
  // Later answers depend on earlier requests: 4 repeats the gap of 3, 5 clears it, and 12 reads
  // the state that 11 completed.
  const std::string input =
      request_line(1, "get_onboarding_state") +
      request_line(2, "set_onboarding_step", {{"step", "proof"}}) +
      request_line(3, "record_onboarding_gap", {{"step", "model"}}) +
      request_line(4, "record_onboarding_gap", {{"step", "model"}}) +
      request_line(5, "clear_onboarding_gap", {{"step", "model"}}) +
      request_line(6, "mark_tour_chapter_seen", {{"chapter", "basics"}}) +
      request_line(7, "reset_tour_progress") +
      request_line(8, "set_onboarding_intent", {{"intent", "podcast"}}) +
      request_line(9, "mark_notice_accepted") + request_line(10, "mark_home_guide_seen") +
      request_line(11, "mark_onboarding_completed") + request_line(12, "get_onboarding_state") +
      request_line(13, "get_microphone_permission_status") +
      request_line(14, "check_microphone_permission_fresh") +
      request_line(15, "can_open_microphone_preferences") +
      request_line(16, "open_microphone_preferences") +
      request_line(17, "open_screen_recording_preferences") +
      request_line(18, "request_microphone_permission") +
      request_line(19, "request_audio_capture_permission") +
      request_line(20, "request_meeting_screen_recording_permission") +
      request_line(21, "get_meeting_recording_capabilities");
  auto run = program.run(input);
  ASSERT_EQ(run.status, 0) << run.err;
  // An answer that carries "err" has no "ok" key and yields the text "no answer", so the
  // comparison fails with something readable.
  auto ok = [&](int id) { return run.answer(id).value("ok", json("no answer")); };

  EXPECT_EQ(ok(1), (json{{"completed_at", nullptr},
                         {"notice_accepted_at", nullptr},
                         {"home_guide_seen_at", nullptr},
                         {"tour_progress", json::object()},
                         {"step", nullptr},
                         {"gaps", json::array()}}));
  EXPECT_EQ(ok(2), nullptr);
  EXPECT_EQ(ok(3), json::array({"model"}));
  EXPECT_EQ(ok(4), json::array({"model"}));
  EXPECT_EQ(ok(5), json::array());
  // The command returns the whole map of chapters, so the time is found under its chapter name.
  EXPECT_TRUE(ok(6)["basics"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(ok(7), nullptr);
  EXPECT_EQ(ok(8), nullptr);
  for (int id : {9, 10, 11}) EXPECT_TRUE(ok(id).get<std::string>().ends_with("+00:00")) << id;

  // Completion: the event to every window, then the tray shows itself (it listens for it).
  const json completed = ok(11);
  EXPECT_EQ(ok(12)["completed_at"], completed);
  EXPECT_EQ(ok(12)["step"], nullptr);
  // Gives the position of a line in the output, or the number of lines if it is absent. Both
  // positions are therefore checked against the size before they are compared; a missing tray line
  // would otherwise pass as coming later.
  auto at = [&](const json& line) {
    return std::find(run.lines.begin(), run.lines.end(), line) - run.lines.begin();
  };
  const auto event =
      at(json{{"event", "onboarding-completed"}, {"to", nullptr}, {"payload", nullptr}});
  const auto visible = at(json{{"shell", "tray"}, {"op", "visible"}, {"value", true}});
  ASSERT_LT(size_t(event), run.lines.size());
  ASSERT_LT(size_t(visible), run.lines.size());
  EXPECT_LT(event, visible);

  EXPECT_EQ(ok(13), "granted");
  EXPECT_EQ(ok(14), true);
  EXPECT_EQ(ok(15), true);
  // Opening the page fails although request 15 says it can be opened, because no handler for that
  // address exists here.
  EXPECT_EQ(run.answer(16)["err"],
            "failed to open ms-settings:privacy-microphone: ms-settings:privacy-microphone: No "
            "such file or directory");
  EXPECT_EQ(run.answer(17)["err"], "Windows does not gate screen capture behind a privacy setting");
  EXPECT_EQ(ok(18), true);
  EXPECT_EQ(ok(19), "granted");
  EXPECT_EQ(ok(20), "granted");
  // The position found among the parsed lines is used to fetch the raw text, as the two lists run
  // in parallel. The raw text is needed to check the key order.
  EXPECT_EQ(run.raw_lines[size_t(at(run.answer(21)))],
            R"({"id":21,"ok":{"system_audio_capture":{"supported":true,"backend":"fake_loopback"},)"
            R"("audio_capture_permission":"granted","screen_recording_permission":"granted",)"
            R"("can_open_screen_recording_preferences":false}})");
}

}  // namespace
}  // namespace vellumio::commands
