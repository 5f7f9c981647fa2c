// The connector settings commands through the built program: limits and chat exposure written
// to the settings record, the usage before any tool call, and the routines of the vault listed
// under the connectors they use, before and after the connection states were fetched.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "portable/portable.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands::connectors {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;

using vellumio::testing::answered;
using vellumio::testing::request;

// Runs the built program through one conversation of fourteen requests, so later answers rest on
// the settings and states left by earlier ones. Before the start, the test writes a signed-in
// session and, through write_routine, two routines into that user's vault. The tools text is put
// between the brackets unchanged, so several tools are passed as one comma-separated string.
// Answers are looked up by request id, and the raw output lines are read as well where the order
// of fields matters.
void write_routine(const fs::path& vault, std::string_view id, std::string_view name, bool enabled,
                   std::string_view tools) {
  vellumio::testing::write_file(
      vault / ".routines" / std::string(id) / "routine.md",
      fmt::format("---\nid: {}\ndisplay_name: {}\nenabled: {}\ntrigger:\n  kind: manual\n"
                  "tools: [{}]\n---\n\nDo it.\n",
                  id, name, enabled, tools));
}

TEST(ConnectorSettingsProgram, LimitsChatUsageAndDependants) {
  HttpStandIn cloud;
  // A fallback needs no script of replies; the request count at the end shows how often it was
  // used. Each toolkit is an array here, its values told apart by position.
  cloud.set_fallback(ScriptedResponse::json(
      200, R"({"toolkits":[["GMAIL","Gmail","oauth2","managed",true,false,"ca_1","ACTIVE"],)"
           R"(["NOTION","Notion","oauth2","managed",true,false,"ca_2","ACTIVE"]]})"));
  HeadlessProgram program{VELLUMIO_BIN};
  program.set_env("VELLUMIO_API_URL", cloud.url());
  // Replaces the address inherited from the session in which the tests run.
  program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  const fs::path app_data = program.data_home() / "com.vellumio.desktop";
  // The user_id has to match the one given to user_slug_for below, or the routines would lie in
  // another user's vault.
  vellumio::testing::write_file(
      app_data / "supabase-auth.json",
      R"({"vellumio_session":{"user_id":"user-1","access_token":"tok-1","refresh_token":"r"}})");
  // The signed-in user's vault.
  const fs::path vault = app_data / "users" / portable::user_slug_for("user-1") / "vault";
  // The first routine uses Gmail and Notion, so its effect can change once one of them counts as
  // connected. The second has Gmail as its sole connector and therefore stays at "pauses".
  write_routine(vault, "brief", "Brief", true, "GMAIL_FETCH_EMAILS, NOTION_SEARCH_NOTION_PAGE");
  write_routine(vault, "archive", "Archive", false, "GMAIL_LIST_THREADS, search_vault");

  // The order carries the test: 2 reads the settings while the Gmail limit is still off and 3
  // turns it back on, 7 repeats 5 after NOTION was added, and 11 and 13 ask the same question on
  // either side of the listing in 12.
  auto run = program.converse({
      {request(1, "set_connector_limit",
               {{"toolkit", "gmail"}, {"key", "recent_only"}, {"enabled", false}}),
       answered(1)},
      {request(2, "get_app_settings"), answered(2)},
      {request(3, "set_connector_limit",
               {{"toolkit", "GMAIL"}, {"key", "recent_only"}, {"enabled", true}}),
       answered(3)},
      {request(4, "set_connector_limit",
               {{"toolkit", "OUTLOOK"}, {"key", "skip_personal"}, {"enabled", true}}),
       answered(4)},
      {request(5, "set_connector_chat_enabled", {{"toolkit", "GMAIL"}, {"enabled", true}}),
       answered(5)},
      {request(6, "set_connector_chat_enabled", {{"toolkit", "NOTION"}, {"enabled", true}}),
       answered(6)},
      {request(7, "set_connector_chat_enabled", {{"toolkit", "GMAIL"}, {"enabled", true}}),
       answered(7)},
      {request(8, "set_connector_chat_enabled", {{"toolkit", "gmail"}, {"enabled", true}}),
       answered(8)},
      {request(9, "connectors_enabled_in_chat"), answered(9)},
      {request(10, "connector_usage"), answered(10)},
      {request(11, "connector_dependants"), answered(11)},
      {request(12, "list_connectors"), answered(12)},
      {request(13, "connector_dependants"), answered(13)},
      {request(14, "get_app_settings"), answered(14)},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  const json recent = {{"key", "recent_only"},
                       {"label", "Only mail from the last 90 days"},
                       {"description", "Older threads stay out of every routine's reach"}};
  const json personal = {{"key", "skip_personal"},
                         {"label", "Skip threads labelled Personal"},
                         {"description", "Excluded before anything is read"}};
  // Takes the limit by value, so recent and personal stay without "enabled" and can be used again.
  auto with = [](json limit, bool enabled) {
    limit["enabled"] = enabled;
    return limit;
  };
  EXPECT_EQ(run.answer(1)["ok"], json({with(recent, false), with(personal, false)}));
  // The request said "gmail", but the override is stored under the slug GMAIL.
  EXPECT_EQ(run.answer(2)["ok"]["connector_limits"], json({{"GMAIL", {{"recent_only", false}}}}));
  EXPECT_EQ(run.answer(3)["ok"], json({with(recent, true), with(personal, false)}));
  EXPECT_EQ(run.answer(4)["err"], "Outlook (mail) has no limit called skip_personal");
  EXPECT_EQ(run.answer(5)["ok"], json({"GMAIL"}));
  // Enabling a toolkit again moves it to the end: GMAIL, then GMAIL and NOTION, then NOTION and
  // GMAIL.
  EXPECT_EQ(run.answer(7)["ok"], json({"NOTION", "GMAIL"}));
  // The chat command wants the exact slug, unlike the limit command, which took "gmail" in request
  // 1.
  EXPECT_EQ(run.answer(8)["err"], "Unknown connector: gmail");
  EXPECT_EQ(run.answer(9)["ok"], json({"NOTION", "GMAIL"}));
  // Comparing the whole answer shows that "ok" is present with null and that no "err" stands
  // beside it.
  EXPECT_EQ(run.answer(10), json({{"id", 10}, {"ok", nullptr}}));

  // Before the states were fetched no toolkit counts as connected; afterwards Notion does.
  auto dependants = [](const char* brief_effect) {
    // Doubled braces come out of the formatting as single ones. The placeholder {0} stands in both
    // entries of the brief, while the archive's effect is fixed.
    return json::parse(fmt::format(R"([
      {{"toolkit":"GMAIL","dependants":[
        {{"routine_id":"archive","routine_name":"Archive","enabled":false,"effect":"pauses",
          "tools":["GMAIL_LIST_THREADS"]}},
        {{"routine_id":"brief","routine_name":"Brief","enabled":true,"effect":"{0}",
          "tools":["GMAIL_FETCH_EMAILS"]}}]}},
      {{"toolkit":"OUTLOOK","dependants":[]}},
      {{"toolkit":"NOTION","dependants":[
        {{"routine_id":"brief","routine_name":"Brief","enabled":true,"effect":"{0}",
          "tools":["NOTION_SEARCH_NOTION_PAGE"]}}]}},
      {{"toolkit":"TAVILY","dependants":[]}}])",
                                   brief_effect));
  };
  EXPECT_EQ(run.answer(11)["ok"], dependants("pauses")) << run.answer(11);
  // With both toolkits active, the brief keeps Notion when Gmail goes and Gmail when Notion goes,
  // so both of its entries change.
  EXPECT_EQ(run.answer(13)["ok"], dependants("degrades")) << run.answer(13);
  // Only the listing asked the cloud anything.
  EXPECT_EQ(cloud.request_count(), 1u);

  // Written in field order.
  bool ordered = false;
  // A parsed json object sorts its keys, so field order can be seen only in the raw lines. The
  // comma in the prefix keeps ids 10 to 14 from matching, and a missing line leaves ordered false.
  for (const auto& line : run.raw_lines)
    if (line.starts_with(R"({"id":1,)"))
      ordered = line.find(R"({"key":"recent_only","label":"Only mail from the last 90 days",)"
                          R"("description":"Older threads stay out of every routine's reach",)"
                          R"("enabled":false})") != std::string::npos;
  EXPECT_TRUE(ordered);
  std::string dependants_line;
  for (const auto& line : run.raw_lines)
    if (line.starts_with(R"({"id":11,)")) dependants_line = line;
  // Toolkits without dependants are listed with an empty array, and the archive comes before the
  // brief although it was written second.
  EXPECT_EQ(dependants_line,
            R"({"id":11,"ok":[{"toolkit":"GMAIL","dependants":[)"
            R"({"routine_id":"archive","routine_name":"Archive","enabled":false,"effect":"pauses",)"
            R"("tools":["GMAIL_LIST_THREADS"]},)"
            R"({"routine_id":"brief","routine_name":"Brief","enabled":true,"effect":"pauses",)"
            R"("tools":["GMAIL_FETCH_EMAILS"]}]},{"toolkit":"OUTLOOK","dependants":[]},)"
            R"({"toolkit":"NOTION","dependants":[{"routine_id":"brief","routine_name":"Brief",)"
            R"("enabled":true,"effect":"pauses","tools":["NOTION_SEARCH_NOTION_PAGE"]}]},)"
            R"({"toolkit":"TAVILY","dependants":[]}]})");

  json last = run.answer(14)["ok"];
  // Request 3 went back to the default, which removed the override and with it the emptied GMAIL
  // entry; the refused request 4 left nothing behind.
  EXPECT_EQ(last["connector_limits"], json::object());
  EXPECT_EQ(last["connectors_enabled_in_chat"], json({"NOTION", "GMAIL"}));
}

}  // namespace
}  // namespace vellumio::commands::connectors
