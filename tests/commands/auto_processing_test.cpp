// Automatic meeting processing end to end: a real data folder, meetings database, vault and
// settings store, and a loopback model server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "auto_processing_fixture.h"
#include "commands/models/ollama_pull_registry.h"
#include "commands/processing.h"
#include "llm/http_client.h"
#include "llm/summary_retry/summary_retry.h"
#include "vault/pending_summaries.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::AutoProcessingFixture;
using testing::chat_reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using vellumio::testing::read_file;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

const std::string kBundle = json{{"title", "Budget review"},
                                 {"summary", "The budget ships on Friday."},
                                 {"action_items", "- [ ] Send the deck (@Sam)"}}
                                .dump();

std::vector<std::string> processing_steps(const std::vector<std::string>& all) {
  std::vector<std::string> out;
  for (const auto& s : all)
    if (!s.starts_with("session-speakers")) out.push_back(s);
  return out;
}

// ---- Remote provider: the combined pass ---------------------------------------------------

class RemoteAutoProcessingTest : public AutoProcessingFixture {
 protected:
  RemoteAutoProcessingTest() : AutoProcessingFixture("127.0.0.2") {}
};

TEST_F(RemoteAutoProcessingTest, OneCombinedCallWritesEverything) {
  add_meeting("s1", "Work/weekly-sync");
  begin_stages("s1");
  ASSERT_TRUE(vault::enqueue_pending_summary(cache(), "s1", std::chrono::system_clock::now(),
                                             "needs_runtime"));
  model.push(ScriptedResponse::json(200, chat_reply(kBundle)));

  run_auto_processing(fx.app, "s1", *db_);

  ASSERT_EQ(model.request_count(), 1u);
  EXPECT_THAT(model.requests()[0].body, HasSubstr("We ship the budget on Friday."));
  auto r = row("s1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "Budget review");
  EXPECT_EQ(r->folder_id, "Work/budget-review");  // renamed after the title
  std::string file = read_file(folder("Work/budget-review") / "index.md");
  EXPECT_THAT(file, HasSubstr("## Summary\n\nThe budget ships on Friday.\n\n## Notes\n\nMine"));
  EXPECT_THAT(file, HasSubstr("summary_variant: enhanced\n"));
  EXPECT_THAT(file, HasSubstr("title: Budget review\n"));
  EXPECT_THAT(read_file(folder("Work/budget-review") / "action-items.yml"),
              HasSubstr("text: Send the deck\n"));
  auto meta = json::parse(r->metadata.value_or("{}"));
  ASSERT_EQ(meta["action_items"].size(), 1u);
  EXPECT_EQ(meta["action_items"][0], json({{"description", "Send the deck"}, {"assignee", "Sam"}}));
  EXPECT_EQ(*vault::pending_session_ids(cache()), std::vector<std::string>{});

  EXPECT_THAT(processing_steps(events.steps()),
              ElementsAre("session-processing-started summary",
                          "session-processing-completed summary",
                          "session-processing-started title", "session-processing-completed title",
                          "session-processing-started template:builtin_action_items",
                          "session-processing-completed template:builtin_action_items"));
  auto state = registry->get("s1");
  ASSERT_TRUE(state);
  for (const auto& stage : state->stages)
    EXPECT_EQ(stage.state, managers::StageState::kCompleted) << stage.id;
  using E = telemetry::RecordedAnalyticsEvent;
  EXPECT_EQ(analytics->events(),
            (std::vector<E>{
                {"meeting_transcript_ready", R"({"ready":true,"reason":"ok","segments":1})"},
                {"summary_generated", R"({"stage":"builtin","success":true,"trigger":"auto"})"}}));
}

TEST_F(RemoteAutoProcessingTest, UnusableCombinedAnswersFallBackToThreeCalls) {
  const std::string same = json{{"title", "T"}, {"summary", "- [ ] x"}, {"action_items", "- [ ] x"}}.dump();
  struct Case {
    const char* name;
    ScriptedResponse combined;
    const char* warning;
  };
  ScriptedResponse cut = ScriptedResponse::json(200, chat_reply(kBundle));
  cut.cut_after = 20;
  ScriptedResponse stall;
  stall.stall = true;
  const std::vector<Case> cases = {
      {"summary equals action items", ScriptedResponse::json(200, chat_reply(same)),
       "returned an unparseable body (len "},
      {"HTTP 500 with a body", ScriptedResponse::json(500, R"({"error":"boom"})"),
       "combined pass failed for s1 ("},
      {"HTTP 429 with a body", ScriptedResponse::json(429, R"({"error":"slow down"})"),
       "combined pass failed for s1 ("},
      {"not JSON", ScriptedResponse::text(200, "<html>oops</html>"),
       "combined pass failed for s1 ("},
      {"cut off", cut, "combined pass failed for s1 ("},
      {"no answer in time", stall, "combined pass failed for s1 ("},
  };
  llm::set_llm_client_timeouts({.connect = 2s, .inactivity = 300ms});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vellumio::testing::HttpStandIn server("127.0.0.2");
    use_provider(server.url("/v1"));
    const std::string id = std::string("s-") + std::to_string(&c - cases.data());
    add_meeting(id, "Work/" + id);
    server.push(c.combined);
    server.push(ScriptedResponse::json(200, chat_reply("Separate summary.")));
    server.push(ScriptedResponse::json(200, chat_reply("Separate title")));
    server.push(ScriptedResponse::json(200, chat_reply("- [ ] Separate item")));
    log::CaptureSink logs;
    run_auto_processing(fx.app, id, *db_);
    EXPECT_EQ(server.request_count(), 4u);
    std::string warning = c.warning;
    if (warning.find("s1") != std::string::npos) warning.replace(warning.find("s1"), 2, id);
    EXPECT_TRUE(logs.contains(log::Level::warn, warning));
    EXPECT_EQ(row(id)->title, "Separate title");
    EXPECT_THAT(read_file(folder("Work/separate-title") / "index.md"),
                HasSubstr("## Summary\n\nSeparate summary.\n"));
    fs::rename(folder("Work/separate-title"), folder("Work/done-" + id));
  }
  llm::set_llm_client_timeouts({.connect = 15s, .inactivity = 180s});
}

// ---- Local provider: separate calls --------------------------------------------------------

class AutoProcessingTest : public AutoProcessingFixture {};

TEST_F(AutoProcessingTest, LocalProviderMakesThreeCalls) {
  add_meeting("s1", "Work/weekly-sync");
  model.push(ScriptedResponse::json(200, chat_reply("# Summary\n\nShipping Friday.")));
  model.push(ScriptedResponse::json(200, chat_reply("\"Friday shipping\"")));
  model.push(ScriptedResponse::json(200, chat_reply("- [ ] Send the deck (@Sam)")));
  run_auto_processing(fx.app, "s1", *db_);

  auto requests = model.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The title is made from the summary, not from the transcript.
  EXPECT_THAT(requests[1].body, HasSubstr("Shipping Friday."));
  EXPECT_THAT(requests[1].body, Not(HasSubstr("We ship the budget")));
  EXPECT_EQ(row("s1")->title, "Friday shipping");
  std::string file = read_file(folder("Work/friday-shipping") / "index.md");
  EXPECT_THAT(file, HasSubstr("## Summary\n\nShipping Friday.\n"));
  EXPECT_THAT(read_file(folder("Work/friday-shipping") / "action-items.yml"),
              HasSubstr("assignee: Sam\n"));
}

// A bad reply in one separate call fails that step only: its stage and event carry the
// message, the file it would have written keeps its bytes, the next step runs, nothing is
// queued.
TEST_F(AutoProcessingTest, BadReplyInASeparateCallFailsOnlyThatStep) {
  ScriptedResponse cut = ScriptedResponse::json(200, chat_reply("A long enough summary text"));
  cut.cut_after = 20;
  ScriptedResponse stall;
  stall.stall = true;
  const std::vector<std::pair<const char*, ScriptedResponse>> replies = {
      {"HTTP 500", ScriptedResponse::json(500, R"({"error":{"message":"boom"}})")},
      {"HTTP 429", ScriptedResponse::json(429, R"({"error":{"message":"slow down"}})")},
      {"not JSON", ScriptedResponse::text(200, "<html>oops</html>")},
      {"cut off", cut},
      {"no answer in time", stall},
  };
  llm::set_llm_client_timeouts({.connect = 2s, .inactivity = 300ms});
  int n = 0;
  for (const auto& [name, bad] : replies) {
    for (const std::string step : {"summary", "title", "template:builtin_action_items"}) {
      SCOPED_TRACE(std::string(name) + " in " + step);
      const std::string id = "b" + std::to_string(n++);
      const std::string dir = "Work/" + id;
      add_meeting(id, dir);
      write_file(folder(dir) / "action-items.yml", "earlier: bytes\n");
      vellumio::testing::HttpStandIn server;
      use_provider(server.url("/v1"));
      server.push(step == "summary" ? bad : ScriptedResponse::json(200, chat_reply("Good summary.")));
      server.push(step == "title" ? bad : ScriptedResponse::json(200, chat_reply("Good title")));
      server.push(step == "template:builtin_action_items"
                      ? bad
                      : ScriptedResponse::json(200, chat_reply("- [ ] Good item")));
      const size_t mark = events.all().size();
      run_auto_processing(fx.app, id, *db_);

      EXPECT_EQ(server.request_count(), 3u);  // every step ran
      std::vector<json> failed;
      auto all = events.all();
      for (size_t i = mark; i < all.size(); ++i)
        if (all[i].first == "session-processing-failed") failed.push_back(all[i].second);
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0]["kind"], step);
      EXPECT_THAT(failed[0]["message"].get<std::string>(), HasSubstr("LLM API call failed: "));
      const std::string now_dir = step == "title" ? dir : "Work/good-title";
      std::string file = read_file(folder(now_dir) / "index.md");
      if (step == "summary") EXPECT_THAT(file, HasSubstr("## Summary\n\nOld summary\n"));
      if (step == "title") EXPECT_EQ(row(id)->title, "Weekly sync");
      if (step == "template:builtin_action_items")
        EXPECT_EQ(read_file(folder(now_dir) / "action-items.yml"), "earlier: bytes\n");
      EXPECT_EQ(*vault::pending_session_ids(cache()), std::vector<std::string>{});
      if (now_dir != dir) fs::rename(folder(now_dir), folder(dir + "-done"));
    }
  }
  llm::set_llm_client_timeouts({.connect = 15s, .inactivity = 180s});
}

}  // namespace
}  // namespace vellumio::commands
