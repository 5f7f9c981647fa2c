// The calendar scheduler inside the built program: a signed-in account, the cloud at a loopback
// stand-in, one meeting about to start.
//
// VELLUMIO_TEST_CALENDAR_TICK_MS is a test-only variable: it replaces the scheduler's 60 s first
// delay and tick interval so that this test need not wait a minute. No setting changes them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "util/time.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::HttpStandIn;
using vellumio::testing::RecordedRequest;
using vellumio::testing::ScriptedResponse;

constexpr std::string_view kEvent = "calendar://meeting-starting";

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(CalendarSchedulerProgram, AnnouncesAMeetingAboutToStart) {
  HttpStandIn cloud;
  // Every answer lists one meeting starting 60 s after the request.
  cloud.set_handler([](const RecordedRequest& r) {
    if (r.path() != "/api/integrations/upcoming-events") return ScriptedResponse::json(404, "{}");
    const int64_t start = now_ms() + 60'000;
    json event = {
        {"id", "ev-1"},
        {"integration_id", "i1"},
        {"provider_event_id", "g-1"},
        {"source", "google"},
        {"title", "Quarterly planning"},
        {"starts_at", time::format_rfc3339_utc_millis(time::from_unix_millis(start))},
        {"ends_at", time::format_rfc3339_utc_millis(time::from_unix_millis(start + 1'800'000))},
        {"conferencing_url", "https://meet.google.com/abc-defg-hij"},
        {"integration_email", "me@acme.io"},
        {"attendees", json::array({"guest@other.com"})},
        {"is_all_day", false}};
    return ScriptedResponse::json(200, json{{"events", json::array({event})}}.dump());
  });

  HeadlessProgram program(VELLUMIO_BIN);
  const fs::path app_data = program.data_home() / "com.vellumio.desktop";
  fs::create_directories(app_data);
  // A signed-in account (the file-backed credential store, never a desktop Secret Service).
  program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  std::ofstream(app_data / "supabase-auth.json")
      << R"({"vellumio_session":{"user_id":"user-1","access_token":"tok-1",)"
         R"("refresh_token":"ref-1","email":"me@acme.io"}})";
  program.set_env("VELLUMIO_API_URL", cloud.url());
  program.set_env("VELLUMIO_TEST_CALENDAR_TICK_MS", "300");

  auto announced = [](const HeadlessRun& run) { return !run.events(kEvent).empty(); };
  auto run = program.converse({{R"({"id":1,"cmd":"is_authenticated","args":{}})", announced}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], true);
  ASSERT_EQ(run.events(kEvent).size(), 1u) << run.err;
  const json payload = run.events(kEvent)[0]["payload"];
  std::vector<std::string> keys;
  // The line as written keeps the payload's member order.
  for (const std::string& line : run.raw_lines) {
    if (line.find(std::string(kEvent)) == std::string::npos) continue;
    const auto ordered = nlohmann::ordered_json::parse(line)["payload"];
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"event_id", "provider_event_id", "source", "title",
                                            "conferencing_url", "starts_at_ms",
                                            "seconds_until_start", "title_suggestion", "folder"}));
  EXPECT_EQ(payload["event_id"], "cloud:ev-1");
  EXPECT_EQ(payload["provider_event_id"], "g-1");
  EXPECT_EQ(payload["source"], "google");
  EXPECT_EQ(payload["title"], "Quarterly planning");
  EXPECT_EQ(payload["conferencing_url"], "https://meet.google.com/abc-defg-hij");
  EXPECT_GE(payload["seconds_until_start"].get<int>(), 59);
  EXPECT_LE(payload["seconds_until_start"].get<int>(), 60);
  EXPECT_EQ(payload["title_suggestion"], "Quarterly planning");
  EXPECT_EQ(payload["folder"], "Inbox");
  EXPECT_EQ(cloud.requests()[0].header("Authorization"), "Bearer tok-1");
}

}  // namespace
}  // namespace vellumio::startup
