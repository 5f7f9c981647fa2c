// The pending-summary drain: prune, what it takes out without a retry, the retries, one drain
// at a time, a queued meeting that stays queued while its retry runs, and the drain a model
// chosen for meetings starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "auto_processing_fixture.h"
#include "processing/summary_retry.h"
#include "util/clock.h"
#include "util/time.h"
#include "vault/media/pending_summaries.h"

namespace vellumio::llm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::testing::AutoProcessingFixture;
using commands::testing::chat_reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

const char* kBlankSummary =
    "---\ntitle: Weekly sync\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
    "modified_at: '2024-05-01T10:00:00+00:00'\n---\n\n## Summary\n\n\n  \n\n## Notes\n\nMine\n\n"
    "## Transcript\n\n**You** (00:00)\nWe ship the budget on Friday.\n";

class DrainTest : public AutoProcessingFixture {
 protected:
  void queue(std::vector<vault::PendingEntry> entries) {
    ASSERT_TRUE(vault::write_pending_summaries(cache(), {1, std::move(entries)}));
  }
  std::string at(time::TimePoint t) const { return time::format_rfc3339_utc_offset(t); }
  // Waits until no drain is in flight (at most 10 s).
  static bool drain_finished() {
    for (int i = 0; i < 1000 && processing::pending_summary_drain_in_flight(); ++i)
      std::this_thread::sleep_for(10ms);
    return !processing::pending_summary_drain_in_flight();
  }

  FakeClock clock;
};

TEST_F(DrainTest, PrunesTakesOutAndRetriesInQueueOrder) {
  {  // No queue file: nothing logged, nothing created.
    log::CaptureSink logs;
    processing::drain_pending_summaries(fx.app, {&clock, [](auto&&...) { FAIL(); }});
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_FALSE(fs::exists(cache() / "pending-summaries.json"));
  }
  const time::TimePoint now = clock.wall_now();
  const time::TimePoint cutoff = now - std::chrono::hours(24 * 14);
  add_meeting("young", "Work/young");
  write_file(folder("Work/young") / "index.md", kBlankSummary);
  add_meeting("done", "Work/done");  // its file holds "Old summary"
  add_meeting("late", "Work/late");
  write_file(folder("Work/late") / "index.md",
             "---\ntitle: x\n---\n\n## Notes\n\nn\n\n## Transcript\n\n## Summary\n\nToo late\n");
  add_meeting("nofile", "Work/nofile");
  fs::remove(folder("Work/nofile") / "index.md");
  queue({{"old", at(cutoff), "needs_runtime"},
         {"young", at(cutoff + 1ns), "needs_runtime"},
         {"bad", "yesterday", std::nullopt},
         {"done", at(now), "pulling"},
         {"late", at(now), "needs_runtime"},
         {"gone", at(now), "needs_runtime"},
         {"nofile", at(now), "needs_runtime"}});

  std::vector<std::string> retried;
  processing::DrainOptions options{
      &clock, [&](app::App&, const std::string& id, const db::MeetingDatabase&) {
        retried.push_back(id);
        // Present while its retry runs.
        auto ids = *vault::pending_session_ids(cache());
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
        if (id != "young") (void)vault::remove_pending_summary(cache(), id);
      }};
  log::CaptureSink logs;
  processing::drain_pending_summaries(fx.app, options);

  EXPECT_THAT(retried, ElementsAre("young", "late", "nofile"));
  auto left = *vault::read_pending_summaries(cache());
  ASSERT_EQ(left.sessions.size(), 1u);
  EXPECT_EQ(left.sessions[0],
            (vault::PendingEntry{"young", at(clock.wall_now()), "needs_runtime"}));
  EXPECT_TRUE(
      logs.contains(log::Level::info,
                    R"(Dropped 2 pending summary/summaries older than 14 days: ["old", "bad"])"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Draining 5 pending summary/summaries"));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Pending summary for done already has content on disk \u2014 not "
                            "regenerating"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "Pending summary for gone no longer resolves ("));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Pending summary for young is still blocked \u2014 leaving it for the "
                            "next trigger"));
  EXPECT_FALSE(processing::pending_summary_drain_in_flight());
}

// A model chosen while a drain runs (the drain of the pull that fetched it reads the settings
// before the set-up saves them): no second drain beside the first, but one more pass of it.
TEST_F(DrainTest, ATriggerWhileADrainRunsGetsOneMorePassOfIt) {
  add_meeting("s1", "Work/s1");
  write_file(folder("Work/s1") / "index.md", kBlankSummary);
  queue({{"s1", at(clock.wall_now()), "needs_runtime"}});

  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<int> first_runs{0}, second_runs{0}, running{0}, most{0};
  processing::trigger_pending_summary_drain(fx.app, {&clock, [&](auto&&...) {
                                                       most = std::max(most.load(), ++running);
                                                       if (first_runs++ == 0) entered.set_value();
                                                       released.wait();
                                                       --running;
                                                     }});
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(processing::pending_summary_drain_in_flight());
  processing::trigger_pending_summary_drain(fx.app, {&clock, [&](auto&&...) { ++second_runs; }});
  processing::trigger_pending_summary_drain(fx.app, {&clock, [&](auto&&...) { ++second_runs; }});
  release.set_value();
  ASSERT_TRUE(drain_finished());
  // The two triggers while it ran make one more pass, by the drain that ran.
  EXPECT_EQ(first_runs.load(), 2);
  EXPECT_EQ(second_runs.load(), 0);
  EXPECT_EQ(most.load(), 1);

  // Once it has ended, a trigger starts a new drain.
  processing::trigger_pending_summary_drain(fx.app, {&clock, [&](auto&&...) { ++second_runs; }});
  for (int i = 0; i < 1000 && second_runs.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(drain_finished());
  EXPECT_EQ(second_runs.load(), 1);
  EXPECT_EQ(first_runs.load(), 2);
}

// The real retry: the queue file still names the meeting while the model is being asked, so a
// program ended at that moment would find it at its next start.
TEST_F(DrainTest, RetriedMeetingStaysQueuedUntilItsRunEnds) {
  change_settings(
      [](settings::AppSettings& s) { s.default_meeting_action_items_template_id.reset(); });
  add_meeting("s1", "Work/s1");
  write_file(folder("Work/s1") / "index.md", kBlankSummary);
  queue({{"s1", at(clock.wall_now() - 24h), "needs_runtime"}});
  std::vector<bool> queued_during_calls;
  int call = 0;
  model.set_handler([&](const vellumio::testing::RecordedRequest&) {
    auto ids = *vault::pending_session_ids(cache());
    queued_during_calls.push_back(std::find(ids.begin(), ids.end(), "s1") != ids.end());
    return ScriptedResponse::json(200, chat_reply(call++ == 0 ? "Budget ships Friday." : "Budget"));
  });
  processing::drain_pending_summaries(fx.app, {&clock, {}});

  EXPECT_THAT(queued_during_calls, ElementsAre(true, false));  // taken out after the summary
  EXPECT_EQ(*vault::pending_session_ids(cache()), std::vector<std::string>{});
  EXPECT_THAT(vellumio::testing::read_file(folder("Work/budget") / "index.md"),
              HasSubstr("## Summary\n\nBudget ships Friday.\n"));
  // The stages the run left open are closed.
  for (const auto& stage :
       registry->get("s1") ? registry->get("s1")->stages : std::vector<managers::StageProgress>{})
    EXPECT_FALSE(managers::is_open(stage.state)) << stage.id;
}

// Choosing the model for meetings retries the meeting that waits for one, once a model is named:
// a provider chosen before its model starts nothing, which would ask the provider for no model.
TEST_F(DrainTest, AModelChosenForMeetingsSummarisesTheWaitingMeeting) {
  change_settings([](settings::AppSettings& s) {
    s.post_process_provider_id = "";
    s.post_process_models.clear();
    s.default_meeting_action_items_template_id.reset();
  });
  add_meeting("s1", "Work/s1");
  write_file(folder("Work/s1") / "index.md", kBlankSummary);
  // Queued now by the real clock: the drain these commands start prunes by it.
  queue({{"s1", at(std::chrono::system_clock::now()), "needs_runtime"}});
  int call = 0;
  model.set_handler([&](const vellumio::testing::RecordedRequest&) {
    return ScriptedResponse::json(200, chat_reply(call++ == 0 ? "Budget ships Friday." : "Budget"));
  });

  change_settings([](settings::AppSettings& s) { s.meeting_processing_provider_id = "standin"; });
  processing::drain_for_chosen_model(fx.app);
  EXPECT_FALSE(processing::pending_summary_drain_in_flight());
  EXPECT_EQ(*vault::pending_session_ids(cache()), std::vector<std::string>{"s1"});

  change_settings([](settings::AppSettings& s) { s.meeting_processing_model = "m1"; });
  processing::drain_for_chosen_model(fx.app);
  ASSERT_TRUE(drain_finished());
  EXPECT_EQ(call, 2);
  EXPECT_EQ(*vault::pending_session_ids(cache()), std::vector<std::string>{});
  EXPECT_THAT(vellumio::testing::read_file(folder("Work/budget") / "index.md"),
              HasSubstr("## Summary\n\nBudget ships Friday.\n"));
}

TEST_F(DrainTest, StillBlockedMeetingsMoveToTheEndWithTheRetryTime) {
  change_settings([](settings::AppSettings& s) { s.post_process_provider_id = ""; });
  add_meeting("s1", "Work/s1");
  add_meeting("s2", "Work/s2");
  for (const char* dir : {"Work/s1", "Work/s2"})
    write_file(folder(dir) / "index.md", kBlankSummary);
  const std::string day_ago = at(clock.wall_now() - 24h);
  queue({{"s1", day_ago, "pulling"}, {"s2", day_ago, "needs_runtime"}});
  clock.advance(1h);
  processing::drain_pending_summaries(fx.app, {&clock, {}});
  auto left = *vault::read_pending_summaries(cache());
  EXPECT_EQ(left.sessions,
            (std::vector<vault::PendingEntry>{{"s1", at(clock.wall_now()), "needs_runtime"},
                                              {"s2", at(clock.wall_now()), "needs_runtime"}}));
  EXPECT_EQ(model.request_count(), 0u);
}

TEST(MeetingTextHasSummary, Table) {
  struct Case {
    const char* text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"---\ntitle: x\n---\n\n## Summary\n\nText\n\n## Notes\n", true},
      {"---\ntitle: x\n---\n\n## Summary\n\n\n   \n## Notes\n\nn\n", false},
      {"---\ntitle: x\n---\n## Summary\n### Details\nmore\n", true},  // "###" does not end it
      {"---\ntitle: x\n---\n## Notes\n\n## Transcript\n\n## Summary\nlate\n", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF---\ntitle: x\n---\n  ## Summary  \r\nText\r\n", true},
      {"---\n## Summary\nonly in the frontmatter\n---\n## Notes\n", false},
      {"No frontmatter\n## Summary\nText", true},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(processing::meeting_text_has_summary(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace vellumio::llm
