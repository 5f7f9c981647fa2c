// connector_usage_report through the real program: routine runs seeded into "meetings.db" and
// agent conversations written into the vault's chats folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/vault_program_fixture.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::request_line;
using vellumio::testing::write_file;

// Seeds the two stores that the report counts from, the routine_runs table through db_ and the
// chat files under scope_, and then asks the real program for the report. A test must finish its
// seeding before it calls program_.run, because both requests in the test are answered from that
// one run.
class ConnectorUsageProgram : public testing::VaultProgramTest {
 protected:
  // Passing nullopt for steps stores SQL NULL, while a string is stored unchecked, so a test can
  // also seed text that is not JSON. The ASSERT macros return only from this helper, so a failed
  // insert marks the test as failed but the caller carries on.
  void add_run(const std::string& id, const std::string& routine, int64_t queued_at,
               std::optional<std::string> steps) {
    auto conn = db_->get_connection();
    ASSERT_TRUE(conn);
    auto st = conn->prepare(
        "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at, steps) "
        "VALUES (?1, ?2, 'succeeded', 'manual', ?3, ?4)");
    ASSERT_TRUE(st);
    // The values follow ?1 to ?4 in order. Both arms of the conditional are wrapped in SqlValue
    // because a string and nullptr share no common type.
    ASSERT_TRUE(st->bind_values(
        {id, routine, queued_at, steps ? db::SqlValue(*steps) : db::SqlValue(nullptr)}));
    ASSERT_TRUE(st->run());
  }
  // One assistant message of an agent conversation, with the tool call it made.
  void add_conversation(const std::string& id, const std::string& created_at,
                        const std::string& tool) {
    // The id names the file, so two conversations need different ids or they would share a path.
    // created_at is written as given, which lets a test store a value that is no date.
    write_file(
        scope_ / "vault" / "chats" / "knowledge" / (id + ".jsonl"),
        json{{"id", "m-" + id},
             {"role", "assistant"},
             {"content", "a"},
             {"created_at", created_at},
             {"steps",
              json::array({{{"type", "tool_call"}, {"id", "x"}, {"name", tool}, {"args", "{}"}}})}}
                .dump() +
            "\n");
  }
};

std::string utc_day(int64_t seconds) {
  using namespace std::chrono;
  // Flooring to whole days gives the UTC date whatever the machine's time zone: 86,399 becomes
  // 1970-01-01 and 86,400 becomes 1970-01-02.
  const year_month_day d{floor<days>(sys_seconds{std::chrono::seconds{seconds}})};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()),
                unsigned(d.day()));
  return buf;
}

TEST_F(ConnectorUsageProgram, WindowOverRunsAndChat) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Just after midnight UTC an hour ago is still the previous day, so the expected day is computed
  // from this value and not from now.
  const int64_t recent = now - 3600;
  // These steps use the wrapped form, with the call under "step" beside its recorded access. The
  // failed result shares the id c1 with the call, so it adds one to rejected but is no second
  // call.
  add_run("r1", "daily", recent,
          json::array({{{"at", recent},
                        {"ms", nullptr},
                        {"tokens_in", nullptr},
                        {"tokens_out", nullptr},
                        {"access", "read"},
                        {"step",
                         {{"type", "tool_call"},
                          {"id", "c1"},
                          {"name", "GMAIL_FETCH_EMAILS"},
                          {"args", "{}"}}}},
                       {{"step",
                         {{"type", "tool_result"},
                          {"id", "c1"},
                          {"name", "GMAIL_FETCH_EMAILS"},
                          {"ok", false},
                          {"preview", "rate limited"}}}}})
              .dump());
  // Forty days lies outside the 30-day window. The steps here are bare, without the wrapper or an
  // access value.
  add_run("r2", "old", now - 40 * 86'400,
          R"([{"type":"tool_call","id":"o","name":"OUTLOOK_SEND_EMAIL","args":"{}"}])");
  // Missing steps and unreadable steps must add no calls and must not fail the command.
  add_run("r3", "quiet", recent, std::nullopt);
  add_run("r4", "garbled", recent, "not json");
  // "yesterday" is no timestamp: the call still counts in the window's total of 2, but per_day
  // shows only the run's single call.
  add_conversation("kept", "yesterday", "NOTION_FETCH_ROW");
  add_conversation("ancient", "2000-01-01T00:00:00Z", "TAVILY_SEARCH");

  auto run = program_.run(request_line(1, "connector_usage_report", {{"days", 30}}) +
                          request_line(2, "connector_usage_report", json::object()));
  ASSERT_EQ(run.status, 0) << run.err;

  const json window = run.answer(1)["ok"];
  // Parsed objects compare equal whatever their key order, so this checks the values alone. The
  // chat call is listed under the routine id "__chat__".
  EXPECT_EQ(window, json::parse(R"({
    "total_calls": 2, "reads": 2, "writes": 0, "rejected": 1,
    "per_day": [{"day": ")" + utc_day(recent) +
                                R"(", "calls": 1}],
    "by_connector": [
      {"toolkit": "GMAIL", "display_name": "Gmail", "calls": 1, "rejected": 1,
       "by_routine": [{"routine_id": "daily", "calls": 1}],
       "by_tool": [{"tool": "GMAIL_FETCH_EMAILS", "access": "read", "calls": 1}]},
      {"toolkit": "NOTION", "display_name": "Notion", "calls": 1, "rejected": 0,
       "by_routine": [{"routine_id": "__chat__", "calls": 1}],
       "by_tool": [{"tool": "NOTION_FETCH_ROW", "access": "read", "calls": 1}]}]})"))
      << window;
  // Keys in their declared order, as written.
  const std::string raw = testing::raw_answer(run, 1);
  EXPECT_TRUE(
      raw.starts_with(R"({"total_calls":2,"reads":2,"writes":0,"rejected":1,"per_day":[{"day":)"))
      << raw;
  // And the nested records' keys too, byte for byte.
  EXPECT_EQ(raw, R"({"total_calls":2,"reads":2,"writes":0,"rejected":1,"per_day":[{"day":")" +
                     utc_day(recent) +
                     R"(","calls":1}],"by_connector":[)"
                     R"({"toolkit":"GMAIL","display_name":"Gmail","calls":1,"rejected":1,)"
                     R"("by_routine":[{"routine_id":"daily","calls":1}],)"
                     R"("by_tool":[{"tool":"GMAIL_FETCH_EMAILS","access":"read","calls":1}]},)"
                     R"({"toolkit":"NOTION","display_name":"Notion","calls":1,"rejected":0,)"
                     R"("by_routine":[{"routine_id":"__chat__","calls":1}],)"
                     R"("by_tool":[{"tool":"NOTION_FETCH_ROW","access":"read","calls":1}]}]})");

  // No window: the old run and the old conversation count too.
  const json all = run.answer(2)["ok"];
  // The four calls are GMAIL, NOTION, OUTLOOK and TAVILY, one for each connector.
  EXPECT_EQ(all["total_calls"], 4) << all;
  EXPECT_EQ(all["writes"], 1);
  EXPECT_EQ(all["by_connector"].size(), 4u);
}

}  // namespace
}  // namespace vellumio::commands
