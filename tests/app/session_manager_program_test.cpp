// The session-manager thread as the built program starts it: running, and listening for the
// meeting banner's front-end events.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::startup {
namespace {

using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;

TEST(SessionManagerProgram, BannerEventsReachTheRunningLoop) {
  HeadlessProgram program(VELLUMIO_BIN);
  const auto log_path = program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log";
  auto log_has = [&](std::string needle) {
    return [&, needle](const HeadlessRun&) {
      return std::filesystem::exists(log_path) &&
             read_file(log_path).find(needle) != std::string::npos;
    };
  };
  auto run = program.converse({
      {R"({"event":"meeting-banner-dismiss-action","payload":{}})",
       log_has("on_dismissed called without a known last-shown app")},
      {R"({"event":"autorecord://dismissed","payload":"card-7"})",
       log_has("[autorecord] card dismissed: card-7")},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  const std::string log = read_file(log_path);
  // The listeners are in place before the thread runs, so the start line may come either side
  // of the first event's line.
  EXPECT_NE(log.find("[vellumio_app_lib::managers::session_manager][INFO] Session manager loop "
                     "started — meeting detection active"),
            std::string::npos)
      << log;
  const std::string in_order[] = {
      "[vellumio_app_lib::managers::session_manager][INFO] Received "
      "meeting-banner-dismiss-action event",
      "[vellumio_app_lib::managers::session_manager][INFO] Banner dismiss: setting cooldown on "
      "detector",
      "[vellumio_app_lib::audio::meeting_detector][WARN] on_dismissed called without a known "
      "last-shown app",
      "[vellumio_app_lib::managers::session_manager][INFO] [autorecord] card dismissed: card-7",
  };
  size_t pos = 0;
  for (const std::string& line : in_order) {
    size_t at = log.find(line, pos);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    pos = at + line.size();
  }
}

}  // namespace
}  // namespace vellumio::startup
