// Counting connector calls out of step traces.
#include "routines/connector_usage_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "routines/chat_traces.h"

namespace vellumio::routines {
namespace {

using connectors::ToolAccess;
using llm::agent::AgentStep;

RunStep call(std::string id, std::string name, std::optional<int64_t> at = std::nullopt,
             std::optional<ToolAccess> access = std::nullopt) {
  RunStep s;
  s.at = at;
  s.access = access;
  s.step.kind = AgentStep::ToolCall{std::move(id), std::move(name), "{}"};
  return s;
}

RunStep result(std::string id, std::string name, bool ok) {
  RunStep s;
  s.step.kind = AgentStep::ToolResult{std::move(id), std::move(name), ok, "p"};
  return s;
}

constexpr int64_t k2024_05_01_235959 = 1714607999;

TEST(ConnectorUsageReport, NothingToCount) {
  EXPECT_EQ(build_connector_usage_report({}), ConnectorUsageReport{});
  // Tool calls of vault and meta tools, and connector names in the wrong case, are not counted.
  const std::vector<UsageTrace> others = {
      {"r",
       {call("1", "connector_run"), call("2", "create_note"), call("3", "gmail_fetch_emails"),
        call("4", "GMAILFETCH")}}};
  EXPECT_EQ(build_connector_usage_report(others), ConnectorUsageReport{});
}

TEST(ConnectorUsageReport, OneRejectedReadOfARunAndTheSameFromChat) {
  const std::vector<RunStep> steps = {
      call("c1", "GMAIL_FETCH_EMAILS", k2024_05_01_235959, ToolAccess::kRead),
      result("c1", "GMAIL_FETCH_EMAILS", false)};
  const ConnectorUsageReport run = build_connector_usage_report({{UsageTrace{"routine", steps}}});
  const ConnectorCalls gmail{.toolkit = "GMAIL",
                             .display_name = "Gmail",
                             .calls = 1,
                             .rejected = 1,
                             .by_routine = {{"routine", 1}},
                             .by_tool = {{"GMAIL_FETCH_EMAILS", ToolAccess::kRead, 1}}};
  EXPECT_EQ(run, (ConnectorUsageReport{.total_calls = 1,
                                       .reads = 1,
                                       .writes = 0,
                                       .rejected = 1,
                                       .per_day = {{"2024-05-01", 1}},
                                       .by_connector = {gmail}}));

  // Chat steps carry no time: no day row, the caller is the chat's.
  std::vector<RunStep> untimed = steps;
  untimed[0].at.reset();
  const ConnectorUsageReport chat =
      build_connector_usage_report({{UsageTrace{std::string(kChatTraceSource), untimed}}});
  EXPECT_TRUE(chat.per_day.empty());
  ASSERT_EQ(chat.by_connector.size(), 1u);
  EXPECT_EQ(chat.by_connector[0].by_routine, std::vector<CallerCalls>({{"__chat__", 1}}));
  EXPECT_EQ(chat.rejected, 1u);
}

TEST(ConnectorUsageReport, OutcomesAccessDaysAndOrder) {
  const std::vector<UsageTrace> traces = {
      {"b-routine",
       {call("1", "NOTION_CREATE_PAGE", k2024_05_01_235959),  // write by the catalogue
        call("2", "OUTLOOK_SEND_EMAIL", k2024_05_01_235959 + 1),
        result("1", "NOTION_CREATE_PAGE", false), result("1", "NOTION_CREATE_PAGE", true),
        result("2", "OUTLOOK_SEND_EMAIL", false)}},
      // An id of another trace's outcome does not carry over; the step's access stands.
      {"a-routine", {call("2", "NOTION_CREATE_PAGE", std::nullopt, ToolAccess::kRead)}},
  };
  const ConnectorUsageReport r = build_connector_usage_report(traces);
  EXPECT_EQ(r.total_calls, 3u);
  EXPECT_EQ(r.writes, 2u);
  EXPECT_EQ(r.reads, 1u);
  EXPECT_EQ(r.rejected, 1u);  // the later ok result of call 1 wins
  EXPECT_EQ(r.per_day, std::vector<DayCount>({{"2024-05-01", 1}, {"2024-05-02", 1}}));
  ASSERT_EQ(r.by_connector.size(), 2u);
  EXPECT_EQ(r.by_connector[0].toolkit, "NOTION");
  EXPECT_EQ(r.by_connector[0].by_routine,
            std::vector<CallerCalls>({{"a-routine", 1}, {"b-routine", 1}}));
  // The tool's access is that of its first call.
  EXPECT_EQ(r.by_connector[0].by_tool,
            std::vector<ToolCalls>({{"NOTION_CREATE_PAGE", ToolAccess::kWrite, 2}}));
  EXPECT_EQ(r.by_connector[1].toolkit, "OUTLOOK");
  EXPECT_EQ(r.by_connector[1].rejected, 1u);

  // Equal counts keep slug order: NOTION before OUTLOOK.
  const ConnectorUsageReport tie = build_connector_usage_report(
      {{UsageTrace{"r", {call("1", "OUTLOOK_LIST_MESSAGES"), call("2", "NOTION_FETCH_ROW")}}}});
  ASSERT_EQ(tie.by_connector.size(), 2u);
  EXPECT_EQ(tie.by_connector[0].toolkit, "NOTION");
  EXPECT_EQ(tie.by_connector[1].toolkit, "OUTLOOK");
}

}  // namespace
}  // namespace vellumio::routines
