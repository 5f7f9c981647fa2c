// The log level, telemetry mode and front-end reporting commands on an application of the
// test's own: what they store, what they change in the running state, what they refuse.
#include "commands/settings/telemetry_commands.h"

#include <gtest/gtest.h>

#include "settings_commands_fixture.h"
#include "telemetry/analytics.h"
#include "util/log.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;
using testing::Reply;
using testing::SettingsCommandsFixture;

// Checks each mode in three places after the command: the number in the running state, the
// analytics switch, and the stored value that get_telemetry_mode returns.
TEST(TelemetryCommands, ModeSwitchesTheAnalyticsAndIsStored) {
  SettingsCommandsFixture f;
  // The test keeps its own pointer to the switch it hands to the state, so it can watch the
  // commands flip it.
  auto sw = telemetry::make_analytics_switch(telemetry::kTelemetryErrorsOnly);
  auto state = std::make_shared<telemetry::TelemetryState>(
      &f.app(), "id", telemetry::kTelemetryErrorsOnly,
      std::make_shared<telemetry::RecordingAnalyticsSink>(), sw);
  f.app().manage(state);
  struct Case {
    std::string mode;
    uint8_t value;
    bool analytics;
  };
  // Analytics are on in "full" alone. The last case returns there from "off", which shows that the
  // switch can be turned on again.
  for (const Case& c : {Case{"full", 2, true}, Case{"errors_only", 1, false}, Case{"off", 0, false},
                        Case{"full", 2, true}}) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(f.call("set_telemetry_mode", {{"mode", c.mode}}).ok);
    EXPECT_EQ(state->mode()->load(), c.value);
    EXPECT_EQ(sw->load(), c.analytics);
    Reply got = f.call("get_telemetry_mode");
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.value, c.mode);
  }
  // Mode names are case-sensitive, and a refused one leaves the stored mode as it was.
  EXPECT_FALSE(f.call("set_telemetry_mode", {{"mode", "Full"}}).ok);
  EXPECT_EQ(f.call("get_telemetry_mode").value, "full");
}

TEST(TelemetryCommands, WithoutTelemetryStateTheModeIsStillStoredAndEventsAreNoOps) {
  SettingsCommandsFixture f;
  ASSERT_TRUE(f.call("set_telemetry_mode", {{"mode", "off"}}).ok);
  EXPECT_EQ(f.call("get_telemetry_mode").value, "off");
  EXPECT_TRUE(f.call("track_product_event", {{"name", "x"}}).ok);
  EXPECT_TRUE(f.call("report_frontend_error", {{"source", "window_error"}, {"message", "m"}}).ok);
}

// Numbers count from the most verbose level, 1 for trace to 5 for error, while the file level
// counts the other way. For an accepted number n it is 6 - n: 4 is "warn" and gives 2. Names have
// to match in lower case; 0, 6, negative numbers, fractions, booleans and empty text are refused.
TEST(TelemetryCommands, LogLevelArgument) {
  SettingsCommandsFixture f;
  struct Case {
    json level;
    std::optional<std::string> stored;  // none: refused
    uint8_t file_level = 0;
  };
  const std::vector<Case> cases = {
      {4, "warn", 2},        {"trace", "trace", 5},  {1, "trace", 5},    {5, "error", 1},
      {"info", "info", 3},   {"Warn", std::nullopt}, {0, std::nullopt},  {6, std::nullopt},
      {-1, std::nullopt},    {2.5, std::nullopt},    {"", std::nullopt}, {true, std::nullopt},
      {"debug", "debug", 4},
  };
  // The file level is global to the process, so it is put back at the end for the tests that
  // follow.
  const uint8_t saved = log::FILE_LOG_LEVEL.load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level.dump());
    // Taken anew for each case, since a refused argument has to leave the level set by the last
    // accepted one.
    const uint8_t before = log::FILE_LOG_LEVEL.load();
    Reply r = f.call("set_log_level", {{"level", c.level}});
    ASSERT_EQ(r.ok, c.stored.has_value()) << r.value.dump();
    if (c.stored) {
      EXPECT_EQ(settings::wire_name(settings::get_settings().log_level), *c.stored);
      EXPECT_EQ(log::FILE_LOG_LEVEL.load(), c.file_level);
    } else {
      EXPECT_NE(r.value.get<std::string>().find("a string or integer representing log level"),
                std::string::npos)
          << r.value;
      EXPECT_EQ(log::FILE_LOG_LEVEL.load(), before);
    }
  }
  log::FILE_LOG_LEVEL.store(saved);
}

// The URL's place depends on the stack: alone it follows the message in parentheses, but with a
// stack it gets an indented line of its own between the message and the first frame.
TEST(TelemetryCommands, FrontendErrorReportText) {
  const std::optional<std::string> none;
  const std::optional<std::string> stack = "f@a.js:1\ng@b.js:2";
  const std::optional<std::string> url = "app://page/index.html";
  struct Case {
    std::optional<std::string> stack, url;
    std::string text;
  };
  for (const Case& c :
       {Case{none, none, "boom"}, Case{none, url, "boom (at app://page/index.html)"},
        Case{stack, none, "boom\nf@a.js:1\ng@b.js:2"},
        Case{stack, url, "boom\n  at app://page/index.html\nf@a.js:1\ng@b.js:2"}}) {
    FrontendErrorReport r = frontend_error_report("window_error", "boom", c.stack, c.url);
    EXPECT_EQ(r, (FrontendErrorReport{"frontend.window_error", c.text}));
  }
}

TEST(TelemetryCommands, ReportFrontendErrorWritesNothingToTheLog) {
  SettingsCommandsFixture f;
  // Telemetry is managed and its mode is full, so the command has a state to report to and the log
  // must stay free of the message even then.
  f.app().manage(std::make_shared<telemetry::TelemetryState>(
      &f.app(), "id", telemetry::kTelemetryFull,
      std::make_shared<telemetry::RecordingAnalyticsSink>()));
  // Set up before the call, since it has to be listening when the command runs.
  log::CaptureSink log;
  ASSERT_TRUE(f.call("report_frontend_error", {{"source", "unhandled_rejection"},
                                               {"message", "secret-marker"},
                                               {"stack", "s"},
                                               {"url", "u"}})
                  .ok);
  EXPECT_FALSE(log.contains("secret-marker"));
  EXPECT_FALSE(f.call("report_frontend_error", {{"message", "m"}}).ok);  // source is required
}

TEST(TelemetryCommands, ProductEventAttributes) {
  auto sink = std::make_shared<telemetry::RecordingAnalyticsSink>();
  SettingsCommandsFixture f;
  f.app().manage(
      std::make_shared<telemetry::TelemetryState>(&f.app(), "id", telemetry::kTelemetryOff, sink));
  struct Case {
    std::optional<std::string> text;
    std::string queued;
  };
  // Any single JSON value is accepted, including arrays, numbers and null, and whitespace around
  // it is dropped. Missing, empty, cut-off or doubled text is replaced by "{}" and the event is
  // still queued.
  const std::vector<Case> cases = {
      {std::nullopt, "{}"},
      {"", "{}"},
      {"  {\"page\":\"settings/sync\"} \n", R"({"page":"settings/sync"})"},
      {"[1,2]", "[1,2]"},
      {"7", "7"},
      {"null", "null"},
      {"{\"a\":1", "{}"},
      {"{} {}", "{}"},
      {"not json", "{}"},
  };
  for (const Case& c : cases) {
    json args = {{"name", "page_viewed"}};
    // A case without text leaves the argument out altogether, which is not the same input as an
    // empty string.
    if (c.text) args["attributesJson"] = *c.text;
    ASSERT_TRUE(f.call("track_product_event", args).ok);
  }
  const auto events = sink->events();
  // An ASSERT, because the loop below uses one index for both lists and would read past the events
  // if any were missing.
  ASSERT_EQ(events.size(), cases.size());  // queued whatever the mode says
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(events[i].name, "page_viewed");
    EXPECT_EQ(events[i].attributes_json, cases[i].queued) << i;
  }
}

}  // namespace
}  // namespace vellumio::commands
