#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatch_fixture.h"
#include "commands/app_events.h"
#include "commands/processing.h"
#include "managers/processing_progress.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

using nlohmann::json;

TEST(GetProcessingState, RunAndUnknownSessionThroughTheDispatcher) {
  app::testing::AppFixture fx;
  register_processing_commands(fx.registry);
  app::testing::Answers answers;
  fx.call(answers, "get_processing_state", json{{"sessionId", "s1"}});
  auto reg = std::make_shared<managers::ProcessingRegistry>(std::make_shared<AppEventSink>(fx.app));
  fx.app.manage(reg);
  reg->begin("s1", {{"mixing_audio", true}});
  fx.call(answers, "get_processing_state", json{{"sessionId", "s1"}});
  fx.call(answers, "get_processing_state", json{{"sessionId", "other"}});
  auto got = answers.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].text,
            "\"managed state `registry` is not registered for command `get_processing_state`\"");
  ASSERT_TRUE(got[1].ok);
  auto state = json::parse(got[1].text);
  EXPECT_EQ(state["session_id"], "s1");
  EXPECT_EQ(state["stages"][0]["state"], "pending");
  EXPECT_EQ(got[2].text, "null");
}

TEST(GetProcessingState, ThroughTheProgram) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  auto run = program.run(
      "{\"id\":1,\"cmd\":\"get_processing_state\",\"args\":{\"sessionId\":\"nope\"}}\n"
      "{\"id\":2,\"cmd\":\"get_processing_state\",\"args\":{}}\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(2)["err"],
            "invalid args `sessionId` for command `get_processing_state`: command "
            "get_processing_state missing required key sessionId");
}

TEST(GetPendingSummaryState, ThroughTheProgram) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  auto queue = program.scope() / "cache" / "pending-summaries.json";
  auto ask = [](int id, const char* session) {
    return json{
               {"id", id}, {"cmd", "get_pending_summary_state"}, {"args", {{"sessionId", session}}}}
               .dump() +
           "\n";
  };

  // No queue file: null, and the file is not created.
  auto run = program.run(ask(1, "s1"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_FALSE(std::filesystem::exists(queue));

  testing::write_file(queue, R"({"schema_version":1,"sessions":[
      {"session_id":"s1","queued_at":"2026-01-01T00:00:00+00:00","reason":null},
      {"session_id":"s2","queued_at":"2026-01-01T00:00:00+00:00","reason":"pulling"},
      {"session_id":"s2","queued_at":"2026-01-01T00:00:00+00:00","reason":"needs_runtime"}]})");
  run = program.run(ask(1, "s1") + ask(2, "s2") + ask(3, "s3"));
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", "needs_runtime"}}));
  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"ok", "pulling"}}));  // the first entry
  EXPECT_EQ(run.answer(3), json({{"id", 3}, {"ok", nullptr}}));

  std::filesystem::remove(queue);
  std::filesystem::create_directories(queue);  // a folder where the file should be
  run = program.run(ask(1, "s1"));
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"err", "read pending-summaries.json"}}));
}

}  // namespace
}  // namespace vellumio::commands
