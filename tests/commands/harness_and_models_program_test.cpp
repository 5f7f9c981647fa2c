// change_harness_settings and fetch_post_process_models through the real program and its
// headless shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;

// Serves twice: as the group a new program reports, and as the values that fields left out of a
// change fall back to.
const json kDefaultHarness = {{"enabled", false},
                              {"enabled_for_chat", false},
                              {"enabled_for_routines", false},
                              {"enabled_for_summaries", false},
                              {"backend_id", "claude_code"},
                              {"model", ""},
                              {"max_runs_per_window", 20}};

TEST(HarnessSettingsProgram, WholeGroupReplacedAndBadArgumentsChangeNothing) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  // The reads at 1, 3 and 5 stand between the changes, so each has to show the settings as the
  // change before it left them.
  auto first = program.run(
      R"({"id":1,"cmd":"get_app_settings"})"
      "\n"
      R"({"id":2,"cmd":"change_harness_settings","args":{"harness":{"enabled":true,"enabled_for_chat":true,"backend_id":"codex","model":"gpt-5","max_runs_per_window":0,"unknown":1}}})"
      "\n"
      R"({"id":3,"cmd":"get_app_settings"})"
      "\n"
      R"({"id":4,"cmd":"change_harness_settings","args":{"harness":{"enabled":true}}})"
      "\n"
      R"({"id":5,"cmd":"get_app_settings"})"
      "\n"
      R"({"id":6,"cmd":"change_harness_settings","args":{"harness":{"model":""}}})"
      "\n");
  ASSERT_EQ(first.status, 0) << first.err;
  json before = first.answer(1)["ok"];
  EXPECT_EQ(before["harness"], kDefaultHarness);
  EXPECT_EQ(first.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  json after = first.answer(3)["ok"];
  // Request 2 left out routines and summaries, which come back as false. Its unknown member is
  // dropped without an error, and a limit of 0 is kept as given, not replaced by 20.
  EXPECT_EQ(after["harness"], json({{"enabled", true},
                                    {"enabled_for_chat", true},
                                    {"enabled_for_routines", false},
                                    {"enabled_for_summaries", false},
                                    {"backend_id", "codex"},
                                    {"model", "gpt-5"},
                                    {"max_runs_per_window", 0}}));
  // Every other setting as it was.
  before.erase("harness");
  // With the harness group taken out of both copies, whatever remains has to be identical.
  after.erase("harness");
  EXPECT_EQ(after, before);
  // Only `enabled`: the other six fields go back to their defaults.
  json reset = kDefaultHarness;
  reset["enabled"] = true;
  EXPECT_EQ(first.answer(5)["ok"]["harness"], reset);
  EXPECT_EQ(first.answer(6), json({{"id", 6}, {"ok", nullptr}}));

  const auto store = program.data_home() / "com.vellumio.desktop" / "settings_store.json";
  ASSERT_TRUE(std::filesystem::exists(store));
  // Taken once the first run has ended, so it holds the group left by request 6. Each refused
  // change below starts the program again and must leave these bytes as they are.
  const std::string stored = testing::read_file(store);
  // Each pair is a bad argument and a word its error must contain. 4294967296 is 2 to the power of
  // 32, one more than an unsigned 32-bit number can hold, and the text "true" is not taken for the
  // boolean.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"enabled":true,"max_runs_per_window":-1})", "max_runs_per_window"},
      {R"({"enabled":true,"max_runs_per_window":2.5})", "max_runs_per_window"},
      {R"({"enabled":true,"max_runs_per_window":4294967296})", "max_runs_per_window"},
      {R"({"enabled":true,"model":null})", "model"},
      {R"({"enabled":"true"})", "enabled"},
      {R"({"enabled":true,"enabled":true})", "duplicate key"},
      {R"([true])", "HarnessSettings"},
  };
  for (const auto& [harness, mention] : refused) {
    SCOPED_TRACE(harness);
    // The request is joined as text because a json object cannot hold the same key twice, which
    // one of the cases needs.
    auto run =
        program.run(std::string(R"({"id":1,"cmd":"change_harness_settings","args":{"harness":)") +
                    harness + "}}\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // A key given twice is refused by the request reader, which cannot know the request's id.
    json answer;
    for (const auto& line : run.lines)
      if (line.contains("err")) answer = line;
    ASSERT_TRUE(answer.contains("err")) << run.err;
    EXPECT_NE(answer["err"].get<std::string>().find(mention), std::string::npos) << answer;
    EXPECT_EQ(testing::read_file(store), stored);
  }
}

TEST(ModelListProgram, AsksTheProviderAndReportsFailures) {
  testing::HttpStandIn server;
  // The two entries name their model differently, one by id and one by name, and both have to
  // appear in the list.
  server.push(testing::ScriptedResponse::json(200, R"({"data":[{"id":"llama"},{"name":"qwen"}]})"));
  server.push(testing::ScriptedResponse::text(401, "no"));
  testing::HeadlessProgram program(VELLUMIO_BIN);
  // Ends in a slash on purpose: the request must go to /v1/models, with neither a doubled nor a
  // missing slash.
  const std::string base = server.url("/v1/");
  auto run = program.run(
      R"({"id":1,"cmd":"change_post_process_base_url_setting","args":{"providerId":"custom","baseUrl":")" +
      base +
      R"("}})"
      "\n"
      R"({"id":2,"cmd":"fetch_post_process_models","args":{"providerId":"custom"}})"
      "\n"
      R"({"id":3,"cmd":"fetch_post_process_models","args":{"providerId":"custom"}})"
      "\n"
      R"({"id":4,"cmd":"fetch_post_process_models","args":{"providerId":"nobody"}})"
      "\n"
      R"({"id":5,"cmd":"fetch_post_process_models","args":{"providerId":"openai"}})"
      "\n"
      R"({"id":6,"cmd":"fetch_post_process_models","args":{"providerId":"vellumio_cloud"}})"
      "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}}));
  // Requests 2 and 3 run at once: the stand-in's first reply goes to whichever came first.
  std::multiset<std::string> replies;
  // The id is removed because either request may get either reply. Comparing the two as a multiset
  // then accepts both orders but still demands one success and one refusal.
  for (int id : {2, 3}) {
    json a = run.answer(id);
    a.erase("id");
    replies.insert(a.dump());
  }
  EXPECT_EQ(replies, (std::multiset<std::string>{
                         json({{"ok", {"llama", "qwen"}}}).dump(),
                         // A refused key says so and where to change it, the service's words after.
                         json({{"err",
                                "Custom refused the API key (401 Unauthorized). Change the key in "
                                "Settings → Models. The service said: no"}})
                             .dump()}));
  EXPECT_EQ(run.answer(4), json({{"id", 4}, {"err", "Provider 'nobody' not found"}}));
  // Without a key the command answers by itself, naming the provider by its display name and not
  // by its id.
  EXPECT_EQ(run.answer(5),
            json({{"id", 5},
                  {"err",
                   "API key is required for OpenAI. Please add an API key to list available "
                   "models."}}));
  // The product's cloud entry has no models endpoint.
  EXPECT_EQ(run.answer(6), json({{"id", 6}, {"ok", json::array()}}));
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[0].target, "/v1/models");
  // No key was set for the custom provider, so the header is left out altogether and not sent with
  // an empty value.
  EXPECT_FALSE(server.requests()[0].has_header("authorization"));
}

}  // namespace
}  // namespace vellumio::commands
