#include "connectors/service.h"

#include <gtest/gtest.h>

#include "util/http/http.h"

namespace vellumio::connectors {
namespace {

ConnectorStatus status_of(std::string toolkit, std::string status) {
  return {.toolkit = std::move(toolkit), .display_name = "x", .auth = "oauth2",
          .provisioning = "managed", .configured = true, .needs_user_api_key = false,
          .connected_account_id = std::nullopt, .status = std::move(status)};
}

TEST(ConnectorsService, StartsWithBothCachesAbsent) {
  auto client = build_connector_client();
  ASSERT_TRUE(client) << client.error().message();
  EXPECT_EQ((*client)->options().timeouts.total, std::chrono::milliseconds(60000));
  ConnectorsService service(*client, [] { return std::string("http://127.0.0.1:9"); });
  EXPECT_EQ(service.cached_statuses(), std::nullopt);
  EXPECT_EQ(service.active_connector_toolkits(), std::nullopt);
  EXPECT_EQ(service.last_usage(), std::nullopt);
  EXPECT_EQ(service.base_url(), "http://127.0.0.1:9");
}

TEST(ConnectorsService, ActiveToolkitsCompareTheWordWithoutLetterCase) {
  ConnectorsService service(*build_connector_client());
  service.replace_statuses({status_of("GMAIL", "ACTIVE"), status_of("OUTLOOK", "active"),
                            status_of("NOTION", "ACTIVE "), status_of("TAVILY", "Active"),
                            status_of("X", "INITIATED")});
  EXPECT_EQ(service.active_connector_toolkits(),
            (std::vector<std::string>{"GMAIL", "OUTLOOK", "TAVILY"}));
  service.replace_statuses({});
  EXPECT_EQ(service.active_connector_toolkits(), std::vector<std::string>{});
  EXPECT_EQ(service.cached_statuses(), std::vector<ConnectorStatus>{});
}

TEST(ConnectorsService, KeepsTheLastReportedUsage) {
  ConnectorsService service(*build_connector_client());
  service.record_usage({.calls_used = 3, .call_budget = 100, .period = "month",
                        .resets_at = "2026-01-01"});
  service.record_usage({.calls_used = 4, .call_budget = 100, .period = "month",
                        .resets_at = "2026-01-01"});
  ASSERT_TRUE(service.last_usage());
  EXPECT_EQ(service.last_usage()->calls_used, 4);
}

}  // namespace
}  // namespace vellumio::connectors
