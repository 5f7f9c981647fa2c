// The log level, telemetry mode and front-end reporting commands through the built program,
// with the analytics service a loopback stand-in named by the three ingest variables.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::request_line;

// Both values are distinctive enough that finding either one in the log file can only mean the
// program wrote it there.
constexpr std::string_view kKey = "Zx9Yw8Vu7T";
constexpr std::string_view kServerToken = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

// The requests form one session in which later answers depend on the mode or level set by earlier
// ones, so their order matters. The service and the environment variables have to be in place
// before `converse` starts the exchange.
TEST(TelemetryCommandsProgram, ScriptedSession) {
  HttpStandIn service;
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_ANALYTICS_HOST", service.url());
  program.set_env("VELLUMIO_ANALYTICS_KEY", std::string(kKey));
  program.set_env("VELLUMIO_ANALYTICS_ID", std::string(kServerToken));
  // Builds a wait condition on what the service has received instead of on the program's answer.
  // Step 3 uses it so that the event has arrived before step 4 turns the mode off. `n` is captured
  // by value because the returned lambda outlives this call.
  const auto sent = [&](size_t n) {
    return [&service, n](const auto&) { return service.request_count() >= n; };
  };
  // `attributesJson` is JSON text inside a string, not a nested object. The service is expected to
  // get it back as an object in `event_attributes`.
  const json page = {{"name", "page_viewed"}, {"attributesJson", R"({"page":"settings/sync"})"}};
  auto run = program.converse({
      {request_line(1, "set_telemetry_mode", {{"mode", "full"}}), answered(1)},
      {request_line(2, "get_telemetry_mode"), answered(2)},
      {request_line(3, "track_product_event", page), sent(1)},
      {request_line(4, "set_telemetry_mode", {{"mode", "off"}}), answered(4)},
      {request_line(5, "track_product_event", page), answered(5)},
      {request_line(6, "get_telemetry_mode"), answered(6)},
      {request_line(7, "report_frontend_error",
                    {{"source", "window_error"},
                     {"message", "frontend-marker"},
                     {"url", "app://x"},
                     {"stack", "s"}}),
       answered(7)},
      {request_line(8, "set_log_level", {{"level", 4}}), answered(8)},
      {request_line(9, "set_log_level", {{"level", "Warn"}}), answered(9)},
      {request_line(10, "set_log_level", {{"level", 0}}), answered(10)},
      {request_line(11, "set_log_level", {{"level", 6}}), answered(11)},
      {request_line(12, "get_app_settings"), answered(12)},
      {request_line(13, "set_log_level", {{"level", "info"}}), answered(13)},
      {request_line(14, "quick_ask_log", {{"message", "info-before-marker"}}), answered(14)},
      {request_line(15, "set_log_level", {{"level", "error"}}), answered(15)},
      {request_line(16, "quick_ask_log", {{"message", "info-after-marker"}}), answered(16)},
  });
  EXPECT_EQ(run.status, 0) << run.err;

  // Tracking answers null both with the mode full (3) and with it off (5), so the answer does not
  // tell whether an event was sent. Only the service's request count below does.
  for (int id : {1, 3, 4, 5, 7, 8, 13, 15})
    EXPECT_EQ(run.answer(id), (json{{"id", id}, {"ok", nullptr}})) << id;
  EXPECT_EQ(run.answer(2)["ok"], "full");
  EXPECT_EQ(run.answer(6)["ok"], "off");
  // The names are matched by case, so `Warn` is refused, and the numbers 0 and 6 are refused too.
  // One message covers all three.
  for (int id : {9, 10, 11}) {
    const json a = run.answer(id);
    EXPECT_FALSE(a.contains("ok")) << a;
    EXPECT_NE(a.dump().find("a string or integer representing log level"), std::string::npos) << a;
  }
  // Step 8 set the level as the number 4, which reads back as `warn`. The three refused values in
  // between have left it alone.
  EXPECT_EQ(run.answer(12)["ok"]["log_level"], "warn");

  // One event left the machine: the one sent while the mode was full.
  const auto requests = service.requests();
  // An assertion that stops the test, because the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), "/api/v1/s2s/event");
  const json body = json::parse(requests[0].body);
  EXPECT_EQ(body["event_type"], "page_viewed");
  // The path is `/desktop/` followed by the event's `page` attribute.
  EXPECT_EQ(body["doc_path"], "/desktop/settings/sync");
  EXPECT_EQ(body["event_attributes"], (json{{"page", "settings/sync"}}));

  const std::string log =
      read_file(program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log");
  // The same command logged both markers. The first was written at level `info`; the second came
  // after the level was raised to `error` and must be missing.
  EXPECT_NE(log.find("info-before-marker"), std::string::npos);
  EXPECT_EQ(log.find("info-after-marker"), std::string::npos);
  // The front-end report was answered with ok, yet its message must not reach the log file.
  EXPECT_EQ(log.find("frontend-marker"), std::string::npos);
  EXPECT_EQ(log.find(kKey), std::string::npos);
  EXPECT_EQ(log.find(kServerToken), std::string::npos);
}

// The service unreachable: the event's failure is logged by its kind, and the address with its
// key and server token stays out of the log file.
TEST(TelemetryCommandsProgram, UnreachableServiceKeepsTheTokenOutOfTheLog) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_ANALYTICS_HOST", HttpStandIn::unreachable_url());
  program.set_env("VELLUMIO_ANALYTICS_KEY", std::string(kKey));
  program.set_env("VELLUMIO_ANALYTICS_ID", std::string(kServerToken));
  const fs::path log_file =
      program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log";
  // Ends the last step once the warning is in the log file, since the answer to the event says
  // nothing about its delivery. The file may not exist yet on the first checks, hence the test for
  // it before the read.
  const auto warned = [&](const auto&) {
    return fs::exists(log_file) &&
           read_file(log_file).find("Usermaven ingest failed") != std::string::npos;
  };
  auto run = program.converse({
      {request_line(1, "set_telemetry_mode", {{"mode", "full"}}), answered(1)},
      {request_line(2, "track_product_event", {{"name", "dictation_started"}}), warned},
  });
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string log = read_file(log_file);
  // The log names the kind of failure right after the prefix. The whole log is printed on a
  // mismatch because the cause is the part that can differ.
  EXPECT_NE(log.find("Usermaven ingest failed: connection refused"), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos);
  EXPECT_EQ(log.find(kServerToken), std::string::npos);
}

}  // namespace
}  // namespace vellumio::commands
