#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatch_fixture.h"
#include "app_handle/app_events.h"
#include "commands/processing/processing_commands.h"
#include "managers/processing_progress.h"
#include "portable/portable.h"
#include "processing/processing.h"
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
  auto reg =
      std::make_shared<managers::ProcessingRegistry>(std::make_shared<app::AppEventSink>(fx.app));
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

TEST(GetPendingSummaryState, ThroughTheDispatcher) {
  vellumio::testing::TempDir tmp;
  portable::set_current_user_slug("anon");
  portable::set_portable_data_dir(tmp.path() / "data");
  auto queue = tmp.path() / "data" / "users" / "anon" / "cache" / "pending-summaries.json";
  testing::write_file(queue, R"({"schema_version":1,"sessions":[
      {"session_id":"s1","queued_at":"2026-01-01T00:00:00+00:00","reason":null},
      {"session_id":"s2","queued_at":"2026-01-01T00:00:00+00:00","reason":"pulling"},
      {"session_id":"s2","queued_at":"2026-01-01T00:00:00+00:00","reason":"needs_runtime"}]})");
  app::testing::AppFixture fx;
  register_processing_commands(fx.registry);
  app::testing::Answers answers;
  size_t n = 0;
  for (const char* id : {"s1", "s2", "s3"}) {
    fx.call(answers, "get_pending_summary_state", json{{"sessionId", id}});
    answers.wait_for(++n);  // in order
  }
  auto got = answers.now();
  portable::set_portable_data_dir(std::nullopt);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "\"needs_runtime\"");  // a null reason
  EXPECT_EQ(got[1].text, "\"pulling\"");        // the first entry
  EXPECT_EQ(got[2].text, "null");
}

// The program drains the queue at start-up (entries older than 14 days go), so the command is
// shown here on what the drain leaves alone.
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

  // An entry long past its 14 days is gone once the program has started.
  testing::write_file(queue, R"({"schema_version":1,"sessions":[
      {"session_id":"s1","queued_at":"2026-01-01T00:00:00+00:00","reason":null}]})");
  // The drain runs beside the command loop and the program does not wait for it at exit:
  // give it a few starts.
  for (int i = 0; i < 5 && json::parse(testing::read_file(queue))["sessions"] != json::array();
       ++i) {
    run = program.run("");
    EXPECT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(json::parse(testing::read_file(queue))["sessions"], json::array());
  run = program.run(ask(1, "s1"));
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}}));

  std::filesystem::remove(queue);
  // A folder where the file should be cannot be read: it is set aside, kept, and the queue
  // starts empty.
  std::filesystem::create_directories(queue / "inside");
  run = program.run(ask(1, "s1"));
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", nullptr}}));
  EXPECT_TRUE(std::filesystem::is_directory(queue.string() + ".corrupt" + "/inside"));
}

}  // namespace
}  // namespace vellumio::commands
