// Second launches of the real program on one data folder, the scheme registration and the mini
// bar's dictation button, through the headless shell.
#include <gtest/gtest.h>

#include <chrono>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;

std::string log_of(const HeadlessProgram& program) {
  auto path = program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log";
  return fs::exists(path) ? read_file(path) : std::string();
}

bool shows_main(const HeadlessRun& run) {
  for (const auto& l : run.lines)
    if (l.value("shell", "") == "window" && l.value("label", "") == "main" &&
        l.value("op", "") == "show")
      return true;
  return false;
}

// Runs the program, and once it answered its first request launches it again with `args`;
// the conversation goes on until `done` holds for the first run's output.
struct SecondLaunchRun {
  HeadlessRun first;
  HeadlessRun second;
};
SecondLaunchRun with_second_launch(const HeadlessProgram& program, std::vector<std::string> args,
                                   std::function<bool(const HeadlessRun&)> done) {
  SecondLaunchRun out;
  bool launched = false;
  out.first = program.converse(
      {{R"({"id":1,"cmd":"toggle_dictation_from_minibar"})",
        [&](const HeadlessRun& so_far) {
          if (so_far.answer(1).is_null()) return false;
          if (!launched) {
            launched = true;
            out.second = program.launch_again(args);
          }
          return done(so_far);
        }}});
  return out;
}

TEST(SingleInstanceProgramTest, SecondLaunchWithADeepLinkIsHandedToTheFirst) {
  HeadlessProgram program(VELLUMIO_BIN);
  const std::string url = "vellumio://auth/callback?code=x#access_token=y";
  auto run = with_second_launch(program, {url}, [](const HeadlessRun& r) {
    return !r.events("deep-link-url").empty();
  });
  EXPECT_EQ(run.second.status, 0) << run.second.err;
  EXPECT_TRUE(run.second.lines.empty());  // the second launch started no shell of its own
  auto events = run.first.events("deep-link-url");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["payload"], url);
  EXPECT_TRUE(shows_main(run.first));
  std::string log = log_of(program);
  EXPECT_NE(log.find("vellumio://auth/callback"), std::string::npos);
  EXPECT_EQ(log.find("code=x"), std::string::npos);
  EXPECT_EQ(log.find("access_token"), std::string::npos);
}

TEST(SingleInstanceProgramTest, SecondLaunchWithCancelCancelsInTheFirst) {
  HeadlessProgram program(VELLUMIO_BIN);
  auto run = with_second_launch(program, {"--cancel"}, [&](const HeadlessRun&) {
    return log_of(program).find("Operation cancellation completed") != std::string::npos;
  });
  EXPECT_EQ(run.second.status, 0) << run.second.err;
  std::string log = log_of(program);
  EXPECT_NE(log.find("Initiating operation cancellation..."), std::string::npos);
  EXPECT_NE(log.find("Operation cancellation completed - returned to idle state."),
            std::string::npos);
}

TEST(SingleInstanceProgramTest, MinibarToggleReachesTheCoordinator) {
  HeadlessProgram program(VELLUMIO_BIN);
  // The coordinator thread logs the input after the command answered: wait for its line.
  auto run = program.converse({{R"({"id":1,"cmd":"toggle_dictation_from_minibar"})",
                                [&](const HeadlessRun& r) {
                                  return !r.answer(1).is_null() &&
                                         log_of(program).find("source=minibar") !=
                                             std::string::npos;
                                }}});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
  std::string log = log_of(program);
  EXPECT_NE(log.find("Coordinator input: binding=transcribe source=minibar pressed=true "
                     "push_to_talk=false"),
            std::string::npos);
  EXPECT_EQ(log.find("TranscriptionCoordinator not initialized"), std::string::npos);
}

TEST(SingleInstanceProgramTest, StartUpRegistersTheSchemeWithTheDesktop) {
  HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.run("");
  EXPECT_EQ(run.status, 0);
  bool reported = false;
  for (const auto& l : run.lines)
    reported |= l == json{{"shell", "scheme"}, {"scheme", "vellumio"}};
  EXPECT_TRUE(reported);
  auto entry = program.home() / "data" / "applications" / "vellumio-url-handler.desktop";
  ASSERT_TRUE(fs::exists(entry));
  EXPECT_NE(read_file(entry).find("MimeType=x-scheme-handler/vellumio;"), std::string::npos);
  EXPECT_NE(read_file(program.home() / "config" / "mimeapps.list")
                .find("x-scheme-handler/vellumio=vellumio-url-handler.desktop"),
            std::string::npos);
  // The telemetry install id of this data folder.
  EXPECT_TRUE(fs::exists(program.data_home() / "com.vellumio.desktop" / "telemetry.json"));
}

}  // namespace
}  // namespace vellumio::startup
