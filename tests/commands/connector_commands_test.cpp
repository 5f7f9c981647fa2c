// The connection commands through the dispatcher: the analytics they report, the refresh after
// a disconnect, the last known list when the cloud fails, and a session without the service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatch_fixture.h"
#include "commands/connectors/connection_commands.h"
#include "connectors/service.h"
#include "support/fake_auth.h"
#include "support/http_stand_in.h"
#include "telemetry/analytics.h"
#include "util/log.h"

namespace vellumio::commands::connectors {
namespace {

using nlohmann::json;
using telemetry::RecordedAnalyticsEvent;
using vellumio::connectors::ConnectorsService;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

constexpr const char* kList =
    R"({"toolkits":[{"toolkit":"GMAIL","display_name":"Gmail","auth":"oauth2",)"
    R"("provisioning":"managed","configured":true,"connected_account_id":"ca_1","status":"ACTIVE"}]})";

class ConnectorCommandsTest : public ::testing::Test {
 protected:
  ConnectorCommandsTest() { register_connection_commands(fx_.registry); }

  // Has to run before the first call that needs the service. The fake account is cast to
  // auth::Account first, so the app receives the interface type. The sink is shared with the
  // fixture, which lets a test read the events afterwards.
  void set_up_service() {
    service_ = std::make_shared<ConnectorsService>(*vellumio::connectors::build_connector_client(),
                                                   [this] { return cloud_.url(); });
    fx_.app.manage(service_);
    fx_.app.manage(std::static_pointer_cast<auth::Account>(
        std::make_shared<vellumio::testing::FakeAuth>(std::string("tok"))));
    fx_.app.manage(std::make_shared<telemetry::TelemetryState>(sink_));
  }
  // The answer of one call: ok and the answer's JSON.
  std::pair<bool, json> call(std::string name, json args) {
    fx_.call(answers_, std::move(name), std::move(args));
    // Answers pile up over the whole test, so the wait is for the running total: the third call
    // waits for three and takes the last. This holds only while calls are made one at a time; the
    // check below catches a surplus answer.
    auto all = answers_.wait_for(++calls_);
    EXPECT_EQ(all.size(), calls_);
    return {all.back().ok, json::parse(all.back().text)};
  }

  // Declared before the service and the app, so it is destroyed after them; the service's callback
  // asks it for the URL.
  HttpStandIn cloud_;
  std::shared_ptr<ConnectorsService> service_;
  std::shared_ptr<telemetry::RecordingAnalyticsSink> sink_ =
      std::make_shared<telemetry::RecordingAnalyticsSink>();
  app::testing::AppFixture fx_;
  app::testing::Answers answers_;
  size_t calls_ = 0;
};

TEST_F(ConnectorCommandsTest, WithoutTheServiceEveryCommandSaysSo) {
  // The arguments are filled in, so a refusal comes from the missing service and not from a
  // missing argument.
  for (auto [name, args] : std::vector<std::pair<std::string, json>>{
           {"list_connectors", json::object()},
           {"connect_connector", {{"toolkit", "GMAIL"}}},
           {"disconnect_connector", {{"connectedAccountId", "ca_1"}}},
           {"connector_tools", {{"toolkit", "GMAIL"}, {"forceRefresh", false}}}}) {
    auto [ok, answer] = call(name, args);
    EXPECT_FALSE(ok) << name;
    EXPECT_EQ(answer, "Connectors are unavailable in this session.") << name;
  }
}

TEST_F(ConnectorCommandsTest, ConnectionsAreReportedToAnalytics) {
  set_up_service();
  cloud_.push(ScriptedResponse::json(200, R"({"redirect_url":"https://x"})"));
  cloud_.push(ScriptedResponse::json(200, R"({})"));
  cloud_.push(ScriptedResponse::text(500, "boom"));
  EXPECT_EQ(call("connect_connector", {{"toolkit", "TAVILY"}}),
            std::make_pair(true, json("https://x")));
  // The presence of apiKey decides, not its content: an empty one is still reported as
  // used_api_key true. A reply without redirect_url is answered with null.
  EXPECT_EQ(call("connect_connector", {{"toolkit", "TAVILY"}, {"apiKey", ""}}),
            std::make_pair(true, json(nullptr)));
  // A failed connection is not reported.
  EXPECT_EQ(call("connect_connector", {{"toolkit", "TAVILY"}, {"apiKey", "k"}}),
            std::make_pair(false, json("Could not start connection: connectors/connect 500 "
                                       "Internal Server Error: boom")));
  EXPECT_EQ(call("connect_connector", {{"toolkit", "tavily"}}),
            std::make_pair(false, json("Unknown connector: tavily")));
  // Two events for four calls: neither the failed connection nor the unknown lower-case slug adds
  // one. The properties are compared as text, so their order counts.
  EXPECT_EQ(sink_->events(),
            (std::vector<RecordedAnalyticsEvent>{
                {"connector_connected", R"({"toolkit":"TAVILY","used_api_key":false})"},
                {"connector_connected", R"({"toolkit":"TAVILY","used_api_key":true})"}}));
}

TEST_F(ConnectorCommandsTest, DisconnectReportsAndRefreshesWhateverTheRefreshGives) {
  set_up_service();
  cloud_.push(ScriptedResponse::text(200, ""));
  cloud_.push(ScriptedResponse::text(503, "later"));  // the refresh fails: ignored
  EXPECT_EQ(call("disconnect_connector", {{"connectedAccountId", "ca_1"}}),
            std::make_pair(true, json(nullptr)));
  // Read straight after the answer, so the refresh must have been sent before the command answers.
  // Request 0 is the disconnect, request 1 the refresh.
  ASSERT_EQ(cloud_.request_count(), 2u);
  EXPECT_EQ(cloud_.requests()[1].target, "/api/connectors/list");
  EXPECT_EQ(sink_->events(),
            (std::vector<RecordedAnalyticsEvent>{{"connector_disconnected", "{}"}}));
  // A failed disconnect: no event, no refresh.
  cloud_.push(ScriptedResponse::text(500, "boom"));
  EXPECT_EQ(call("disconnect_connector", {{"connectedAccountId", "ca_1"}}),
            std::make_pair(false, json("Could not disconnect: connectors/disconnect 500 Internal "
                                       "Server Error: boom")));
  // Two requests from before plus the failed disconnect; a refresh would have made it four.
  EXPECT_EQ(cloud_.request_count(), 3u);
  EXPECT_EQ(sink_->events().size(), 1u);
}

TEST_F(ConnectorCommandsTest, AFailingCloudShowsTheLastNonEmptyList) {
  set_up_service();
  log::CaptureSink log;
  cloud_.push(ScriptedResponse::json(200, R"({"toolkits":[]})"));
  cloud_.push(ScriptedResponse::text(500, "down"));
  cloud_.push(ScriptedResponse::json(200, kList));
  cloud_.push(ScriptedResponse::text(500, "down"));
  EXPECT_EQ(call("list_connectors", json::object()), std::make_pair(true, json::array()));
  // An empty cached list is no last known state.
  EXPECT_EQ(call("list_connectors", json::object()),
            std::make_pair(false, json("Could not reach Vellumio: connectors/list 500 Internal "
                                       "Server Error: down")));
  auto listed = call("list_connectors", json::object());
  ASSERT_TRUE(listed.first);
  // The whole pair is compared: the fallback answers as a success with the same list, and the
  // failure shows in the log instead.
  EXPECT_EQ(call("list_connectors", json::object()), listed);
  EXPECT_TRUE(
      log.contains(log::Level::warn,
                   "[connectors] list failed: connectors/list 500 Internal Server Error: down"));
}

}  // namespace
}  // namespace vellumio::commands::connectors
