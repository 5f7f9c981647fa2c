// Automatic meeting processing end to end: a real data folder, meetings database, vault and
// settings store, and a loopback model server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "auto_processing_fixture.h"
#include "calendar/calendar_event.h"
#include "commands/session/session_commands.h"
#include "llm/http_client.h"
#include "processing/ollama_pull_registry.h"
#include "processing/processing.h"
#include "processing/summary_retry.h"
#include "vault/media/pending_summaries.h"
#include "vault/templates/template.h"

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

// The combined answer is itself a JSON text, which chat_reply then wraps as a string. The "(@Sam)"
// at the end of the item is expected to come out as its assignee, not as part of its text.
const std::string kBundle = json{{"title", "Budget review"},
                                 {"summary", "The budget ships on Friday."},
                                 {"action_items", "- [ ] Send the deck (@Sam)"}}
                                .dump();

// Drops the speaker prompts, which are not a stage's start or end, and keeps the order of the
// rest, so that a test can compare the exact sequence of stages.
std::vector<std::string> processing_steps(const std::vector<std::string>& all) {
  std::vector<std::string> out;
  for (const auto& s : all)
    if (!s.starts_with("session-speakers")) out.push_back(s);
  return out;
}

// ---- Remote provider: the combined pass ---------------------------------------------------

class RemoteAutoProcessingTest : public AutoProcessingFixture {
 protected:
  // This address is still loopback, so nothing leaves the machine, but the run treats it as a
  // remote provider and tries the combined call first.
  RemoteAutoProcessingTest() : AutoProcessingFixture("127.0.0.2") {}
};

TEST_F(RemoteAutoProcessingTest, OneCombinedCallWritesEverything) {
  add_meeting("s1", "Work/weekly-sync");
  begin_stages("s1");
  // Queued beforehand so that the empty queue checked further down shows that a successful run
  // takes its meeting out.
  ASSERT_TRUE(vault::enqueue_pending_summary(cache(), "s1", std::chrono::system_clock::now(),
                                             "needs_runtime"));
  model.push(ScriptedResponse::json(200, chat_reply(kBundle)));

  processing::run_auto_processing(fx.app, "s1", *db_);

  // Must be an assertion that ends the test: the next line indexes the first request.
  ASSERT_EQ(model.request_count(), 1u);
  EXPECT_THAT(model.requests()[0].body, HasSubstr("We ship the budget on Friday."));
  auto r = row("s1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "Budget review");
  EXPECT_EQ(r->folder_id, "Work/budget-review");  // renamed after the title
  // The new title moved the folder, so both files are looked for under the new name and not under
  // Work/weekly-sync.
  std::string file = read_file(folder("Work/budget-review") / "index.md");
  // The match runs on into the Notes section, which shows that only the summary was replaced and
  // the person's own notes were kept.
  EXPECT_THAT(file, HasSubstr("## Summary\n\nThe budget ships on Friday.\n\n## Notes\n\nMine"));
  EXPECT_THAT(file, HasSubstr("summary_variant: enhanced\n"));
  EXPECT_THAT(file, HasSubstr("title: Budget review\n"));
  EXPECT_THAT(read_file(folder("Work/budget-review") / "action-items.yml"),
              HasSubstr("text: Send the deck\n"));
  // The metadata may be absent; "{}" stands in so that the size check fails cleanly instead of the
  // parser throwing.
  auto meta = json::parse(r->metadata.value_or("{}"));
  ASSERT_EQ(meta["action_items"].size(), 1u);
  EXPECT_EQ(meta["action_items"][0], json({{"description", "Send the deck"}, {"assignee", "Sam"}}));
  EXPECT_EQ(*vault::pending_session_ids(cache()), std::vector<std::string>{});

  // One model call still reports three stages, each started and completed in turn, just as
  // separate calls would.
  EXPECT_THAT(
      processing_steps(events.steps()),
      ElementsAre("session-processing-started summary", "session-processing-completed summary",
                  "session-processing-started title", "session-processing-completed title",
                  "session-processing-started template:builtin_action_items",
                  "session-processing-completed template:builtin_action_items"));
  auto state = registry->get("s1");
  ASSERT_TRUE(state);
  for (const auto& stage : state->stages)
    EXPECT_EQ(stage.state, managers::StageState::kCompleted) << stage.id;
  using E = telemetry::RecordedAnalyticsEvent;
  // Compares the whole list, so an extra or repeated analytics event fails the test. The segment
  // count is 1 because add_meeting writes one transcript line.
  EXPECT_EQ(analytics->events(),
            (std::vector<E>{
                {"meeting_transcript_ready", R"({"ready":true,"reason":"ok","segments":1})"},
                {"summary_generated", R"({"stage":"builtin","success":true,"trigger":"auto"})"}}));
}

// Runs one meeting per kind of bad combined answer. Each must log its warning and then get all
// three results from separate calls, so that the person sees no difference.
TEST_F(RemoteAutoProcessingTest, UnusableCombinedAnswersFallBackToThreeCalls) {
  // Well-formed JSON with all three keys, yet unusable, because the summary merely repeats the
  // action items.
  const std::string same =
      json{{"title", "T"}, {"summary", "- [ ] x"}, {"action_items", "- [ ] x"}}.dump();
  struct Case {
    const char* name;
    ScriptedResponse combined;
    // The "s1" in a warning is a placeholder that the loop replaces with the id of the case's own
    // meeting.
    const char* warning;
  };
  ScriptedResponse cut = ScriptedResponse::json(200, chat_reply(kBundle));
  // Stops the reply early, so the client gets only the start of an otherwise good answer.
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
  // The stalled reply ends only by timeout, so 300 ms without data keeps that case short. The
  // timeouts belong to the client as a whole, not to this test, hence the second call after the
  // loop.
  llm::set_llm_client_timeouts({.connect = 2s, .inactivity = 300ms});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case starts with no queued replies and a request count of zero. It
    // needs the same remote host, or the combined call would not be made at all.
    vellumio::testing::HttpStandIn server("127.0.0.2");
    use_provider(server.url("/v1"));
    // The index comes from the distance to the first element, which works only because c is a
    // reference into the vector. The ids run from "s-0" to "s-5".
    const std::string id = std::string("s-") + std::to_string(&c - cases.data());
    add_meeting(id, "Work/" + id);
    // Replies are used in the order they are pushed: the combined answer, then summary, title and
    // action items.
    server.push(c.combined);
    server.push(ScriptedResponse::json(200, chat_reply("Separate summary.")));
    server.push(ScriptedResponse::json(200, chat_reply("Separate title")));
    server.push(ScriptedResponse::json(200, chat_reply("- [ ] Separate item")));
    log::CaptureSink logs;
    processing::run_auto_processing(fx.app, id, *db_);
    // One combined call and three separate ones. A fifth request would mean that the bad answer
    // had been tried again.
    EXPECT_EQ(server.request_count(), 4u);
    std::string warning = c.warning;
    // For the second case "combined pass failed for s1 (" becomes "combined pass failed for s-1
    // (". The first case's warning names no meeting and stays as it is.
    if (warning.find("s1") != std::string::npos) warning.replace(warning.find("s1"), 2, id);
    EXPECT_TRUE(logs.contains(log::Level::warn, warning));
    EXPECT_EQ(row(id)->title, "Separate title");
    EXPECT_THAT(read_file(folder("Work/separate-title") / "index.md"),
                HasSubstr("## Summary\n\nSeparate summary.\n"));
    // Every case ends with the same title and so the same folder name. Moving the folder away
    // frees the name, so the next case can be checked at Work/separate-title too.
    fs::rename(folder("Work/separate-title"), folder("Work/done-" + id));
  }
  llm::set_llm_client_timeouts({.connect = 15s, .inactivity = 180s});
}

// ---- Local provider: separate calls --------------------------------------------------------

class AutoProcessingTest : public AutoProcessingFixture {};

// The default host counts as local, so there is no combined attempt: the first request is already
// the summary.
TEST_F(AutoProcessingTest, LocalProviderMakesThreeCalls) {
  add_meeting("s1", "Work/weekly-sync");
  // Models often add a heading of their own or put quotes round a title. Neither may reach the
  // file or the row: "# Summary" is cut from the start of this text, and the quotes are taken off
  // the next one.
  model.push(ScriptedResponse::json(200, chat_reply("# Summary\n\nShipping Friday.")));
  model.push(ScriptedResponse::json(200, chat_reply("\"Friday shipping\"")));
  model.push(ScriptedResponse::json(200, chat_reply("- [ ] Send the deck (@Sam)")));
  processing::run_auto_processing(fx.app, "s1", *db_);

  auto requests = model.requests();
  // Ends the test on a wrong count, because the lines below index into the requests.
  ASSERT_EQ(requests.size(), 3u);
  // The title is made from the summary, not from the transcript.
  EXPECT_THAT(requests[1].body, HasSubstr("Shipping Friday."));
  EXPECT_THAT(requests[1].body, Not(HasSubstr("We ship the budget")));
  EXPECT_EQ(row("s1")->title, "Friday shipping");
  std::string file = read_file(folder("Work/friday-shipping") / "index.md");
  // The text follows the file's own heading directly, so the model's "# Summary" line is gone.
  EXPECT_THAT(file, HasSubstr("## Summary\n\nShipping Friday.\n"));
  EXPECT_THAT(read_file(folder("Work/friday-shipping") / "action-items.yml"),
              HasSubstr("assignee: Sam\n"));
}

// A bad reply in one separate call fails that step only: its stage and event carry the
// message, the file it would have written keeps its bytes, the next step runs, nothing is
// queued.
TEST_F(AutoProcessingTest, BadReplyInASeparateCallFailsOnlyThatStep) {
  // Shares the shape of a good answer, so that the early end of the reply is the only thing wrong
  // with it.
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
  // Needed for the stalled reply, which comes up three times here, once for each step.
  llm::set_llm_client_timeouts({.connect = 2s, .inactivity = 300ms});
  // Counts across both loops: five replies in three steps give the ids b0 to b14, so no two runs
  // share a meeting or a folder.
  int n = 0;
  for (const auto& [name, bad] : replies) {
    for (const std::string step : {"summary", "title", "template:builtin_action_items"}) {
      SCOPED_TRACE(std::string(name) + " in " + step);
      const std::string id = "b" + std::to_string(n++);
      const std::string dir = "Work/" + id;
      add_meeting(id, dir);
      // Known content to compare with later. When the action-items step fails, the file must still
      // hold exactly these bytes.
      write_file(folder(dir) / "action-items.yml", "earlier: bytes\n");
      vellumio::testing::HttpStandIn server;
      use_provider(server.url("/v1"));
      // The three replies are queued in the order the steps ask for them, with the bad one in the
      // place of the step under test.
      server.push(step == "summary" ? bad
                                    : ScriptedResponse::json(200, chat_reply("Good summary.")));
      server.push(step == "title" ? bad : ScriptedResponse::json(200, chat_reply("Good title")));
      server.push(step == "template:builtin_action_items"
                      ? bad
                      : ScriptedResponse::json(200, chat_reply("- [ ] Good item")));
      // The event log grows over all fifteen runs; only the events from this position on belong to
      // the current one.
      const size_t mark = events.all().size();
      processing::run_auto_processing(fx.app, id, *db_);

      // Three requests also show that a bad reply is not asked for again within its step.
      EXPECT_EQ(server.request_count(), 3u);  // every step ran
      std::vector<json> failed;
      auto all = events.all();
      for (size_t i = mark; i < all.size(); ++i)
        if (all[i].first == "session-processing-failed") failed.push_back(all[i].second);
      // Exactly one failure: the two other steps must not be dragged down, whether they come
      // before or after the bad one.
      ASSERT_EQ(failed.size(), 1u);
      EXPECT_EQ(failed[0]["kind"], step);
      EXPECT_THAT(failed[0]["message"].get<std::string>(), HasSubstr("LLM API call failed: "));
      // A failed title step leaves the folder where it was. In the other two cases "Good title"
      // has moved it, so b0 is found at Work/good-title.
      const std::string now_dir = step == "title" ? dir : "Work/good-title";
      std::string file = read_file(folder(now_dir) / "index.md");
      if (step == "summary") EXPECT_THAT(file, HasSubstr("## Summary\n\nOld summary\n"));
      if (step == "title") EXPECT_EQ(row(id)->title, "Weekly sync");
      if (step == "template:builtin_action_items")
        EXPECT_EQ(read_file(folder(now_dir) / "action-items.yml"), "earlier: bytes\n");
      EXPECT_EQ(*vault::pending_session_ids(cache()), std::vector<std::string>{});
      // Frees Work/good-title for the next run, so b0 ends up at Work/b0-done. After a failed
      // title nothing has moved and there is nothing to free.
      if (now_dir != dir) fs::rename(folder(now_dir), folder(dir + "-done"));
    }
  }
  llm::set_llm_client_timeouts({.connect = 15s, .inactivity = 180s});
}

// A meeting template of the user's own writes the summary and the title: the planned stages
// "summary" and "title" are the ones that run and end, so that the page shows their progress
// and a failure of the user's summary prompt, while the events name the template.
TEST_F(AutoProcessingTest, AUsersTemplatesFillTheSummaryAndTitleStages) {
  vault::ScopeResolver scope = [this]() -> Result<fs::path> { return this->scope(); };
  // The output type links a template to the stage it fills: tpl_s writes the summary and tpl_t the
  // title.
  for (const auto& [id, output] : {std::pair{"tpl_s", "summary"}, std::pair{"tpl_t", "title"}}) {
    vault::ProcessingTemplate t;
    t.id = id;
    t.name = id;
    t.system_prompt = t.default_prompt = std::string("Write the ") + output + ".";
    t.session_kinds = "meeting";
    t.output_type = output;
    t.created_at = t.updated_at = "2026-01-01T00:00:00Z";
    ASSERT_TRUE(vault::save_template_file(scope, t));
  }
  // Saving the files is not enough; the settings must also name the two templates as the defaults
  // for meetings.
  change_settings([](settings::AppSettings& s) {
    s.default_meeting_summary_template_id = "tpl_s";
    s.default_meeting_title_template_id = "tpl_t";
  });
  add_meeting("s1", "Work/weekly-sync");
  begin_stages("s1");
  // Only the summary prompt fails. The two good replies after it show that the title and the
  // action items still run.
  model.push(ScriptedResponse::json(500, R"({"error":{"message":"boom"}})"));
  model.push(ScriptedResponse::json(200, chat_reply("Budget review")));
  model.push(ScriptedResponse::json(200, chat_reply("- [ ] Send the deck")));
  processing::run_auto_processing(fx.app, "s1", *db_);

  auto state = registry->get("s1");
  ASSERT_TRUE(state);
  // Keyed by stage id, so these checks do not depend on the order of the stages.
  std::map<std::string, std::pair<managers::StageState, std::optional<std::string>>> stages;
  for (const auto& st : state->stages) stages[st.id] = {st.state, st.message};
  EXPECT_EQ(stages["summary"].first, managers::StageState::kFailed);
  EXPECT_THAT(stages["summary"].second.value_or(""), HasSubstr("LLM API call failed: "));
  EXPECT_EQ(stages["title"].first, managers::StageState::kCompleted);
  EXPECT_EQ(stages["template:builtin_action_items"].first, managers::StageState::kCompleted);
  EXPECT_EQ(row("s1")->title, "Budget review");
  std::vector<std::string> failed;
  for (const auto& [name, payload] : events.all())
    if (name == "session-processing-failed") failed.push_back(payload["kind"]);
  // The same failure carries two names: the stage checked above is "summary", while the event's
  // kind is the template that ran.
  EXPECT_EQ(failed, std::vector<std::string>{"template:tpl_s"});
}

// The summary and action items written again from the meeting page fill the stages the run
// planned for them, so that a step that had failed there no longer says so.
TEST_F(AutoProcessingTest, VariantsFillThePlannedStages) {
  add_meeting("v1", "Work/v1");
  // The stages have to be planned first, since the test is about filling existing ones and not
  // about adding new ones.
  begin_stages("v1");
  // Two replies for two calls, as neither variant asks for a title.
  model.push(ScriptedResponse::json(200, chat_reply("Shipping Friday.")));
  model.push(ScriptedResponse::json(200, chat_reply("- [ ] Send the deck")));
  ASSERT_TRUE(processing::apply_summary_variant(fx.app, *db_, "v1", "enhanced"));
  ASSERT_TRUE(processing::apply_action_items_variant(fx.app, *db_, "v1", "enhanced"));
  auto state = registry->get("v1");
  ASSERT_TRUE(state);
  // The positions follow the list in begin_stages: summary, title, action items.
  EXPECT_EQ(state->stages[0].id, "summary");
  EXPECT_EQ(state->stages[0].state, managers::StageState::kCompleted);
  EXPECT_EQ(state->stages[2].id, "template:builtin_action_items");
  EXPECT_EQ(state->stages[2].state, managers::StageState::kCompleted);
  EXPECT_EQ(state->stages[1].state, managers::StageState::kPending);  // the title is not rerun
}

// ---- Readiness -----------------------------------------------------------------------------

// A local Ollama stand-in: version answers, the model is missing, a pull never finishes (until
// the stand-in stops).
ScriptedResponse ollama_answer(const vellumio::testing::RecordedRequest& r, bool version_ok) {
  if (r.path() == "/api/version") {
    // Closes the connection without an answer, which to the caller looks like a runtime that is
    // not running.
    if (!version_ok) {
      ScriptedResponse gone;
      gone.hang_up = true;
      return gone;
    }
    return ScriptedResponse::json(200, R"({"version":"0.6.0"})");
  }
  // This is how a running Ollama says that it does not have the model, and it is what leads a run
  // to start a pull.
  if (r.path() == "/api/show") return ScriptedResponse::json(404, R"({"error":"not found"})");
  ScriptedResponse stall;
  stall.stall = true;
  return stall;
}

// Each case makes the provider unusable in a different way, and the outcome must be the same: one
// blocked event, one queue entry, a skipped summary stage and no request to the model server.
TEST_F(AutoProcessingTest, WithoutAUsableModelTheMeetingIsQueuedAndNothingElseRuns) {
  vellumio::testing::HttpStandIn ollama;
  ollama.set_handler([](const auto& r) { return ollama_answer(r, false); });
  struct Case {
    const char* name;
    std::function<void(settings::AppSettings&)> setup;
  };
  const std::vector<Case> cases = {
      {"blank provider", [](settings::AppSettings& s) { s.post_process_provider_id = "  "; }},
      {"required key missing",
       [](settings::AppSettings& s) { s.post_process_providers[0].requires_api_key = true; }},
      {"Ollama not answering",
       [&](settings::AppSettings& s) {
         // The id has to change in the provider, the selection and the model map together, or the
         // run would fail to find its provider for another reason than the one tested.
         s.post_process_providers[0].id = "ollama";
         s.post_process_providers[0].base_url = ollama.url("/v1");
         s.post_process_provider_id = "ollama";
         s.post_process_models = {{"ollama", "never-pulled-1"}};
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back a working provider first, so that each case breaks only its own setting and
    // nothing is left over from the case before.
    use_provider(model.url("/v1"));
    change_settings(c.setup);
    const std::string id = "q" + std::to_string(n++);
    add_meeting(id, "Work/" + id);
    begin_stages(id);
    const size_t mark = events.all().size();
    log::CaptureSink logs;
    processing::run_auto_processing(fx.app, id, *db_);

    auto all = events.all();
    // One new event and no more: the run stops before any stage reports a start.
    ASSERT_EQ(all.size(), mark + 1);
    EXPECT_EQ(all[mark].first, "session-processing-blocked");
    EXPECT_EQ(all[mark].second,
              json({{"session_id", id}, {"kind", "summary"}, {"message", "needs_runtime"}}));
    EXPECT_TRUE(logs.contains(log::Level::info, "Auto-processing: no usable model for " + id +
                                                    " (needs_runtime) \u2014 queued for retry"));
    // Entries of earlier cases stay in the queue, so the meeting just added is the last one.
    auto queue = vault::read_pending_summaries(cache());
    ASSERT_TRUE(queue);
    ASSERT_FALSE(queue->sessions.empty());
    EXPECT_EQ(queue->sessions.back().session_id, id);
    EXPECT_EQ(queue->sessions.back().reason, "needs_runtime");
    auto state = registry->get(id);
    // Only the summary stage is marked, with the reason as its message. The title stays pending
    // because the run is to be made up for later.
    EXPECT_EQ(state->stages[0].state, managers::StageState::kSkipped);
    EXPECT_EQ(state->stages[0].message, "needs_runtime");
    EXPECT_EQ(state->stages[1].state, managers::StageState::kPending);
    EXPECT_EQ(row(id)->title, "Weekly sync");
    // In the first two cases the provider's address is still this server, so a count of zero shows
    // that the settings were judged before any call.
    EXPECT_EQ(model.request_count(), 0u);
  }
  // The unanswering runtime was asked for its version only.
  for (const auto& r : ollama.requests()) EXPECT_EQ(r.path(), "/api/version");
}

TEST_F(AutoProcessingTest, MissingLocalModelStartsOnePull) {
  vellumio::testing::HttpStandIn ollama;
  ollama.set_handler([](const auto& r) { return ollama_answer(r, true); });
  use_provider(ollama.url("/v1"), "ollama");
  change_settings([](settings::AppSettings& s) {
    // The spaces round the name are deliberate. The request and the log must both carry it
    // trimmed.
    s.post_process_models = {{"ollama", " auto-pull-model "}};
  });
  add_meeting("p1", "Work/p1");
  add_meeting("p2", "Work/p2");

  processing::run_auto_processing(fx.app, "p1", *db_);
  // The pull goes on in the background after the run has returned, so its request may arrive a
  // little later. Without this wait the checks below could look too early.
  ASSERT_TRUE(ollama.wait_for_requests(3));  // version, show, pull
  auto requests = ollama.requests();
  EXPECT_EQ(requests[1].path(), "/api/show");
  EXPECT_THAT(requests[1].body, HasSubstr(R"("auto-pull-model")"));
  auto queue = *vault::read_pending_summaries(cache());
  EXPECT_EQ(queue.sessions.at(0).reason, "pulling");
  // The lookup takes only a model name, so it covers every meeting that uses the model, not just
  // p1.
  EXPECT_TRUE(processing::ollama_pull_blocked("auto-pull-model"));

  // Set up after the first run, so that it holds the log of the second one.
  log::CaptureSink logs;
  processing::run_auto_processing(fx.app, "p2", *db_);
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Auto-processing: pull of 'auto-pull-model' already running or "
                            "recently failed \u2014 not retrying for p2"));
  queue = *vault::read_pending_summaries(cache());
  // The first meeting waits on the pull it started; the second started none and so waits with the
  // general reason.
  EXPECT_EQ(queue.sessions.at(1).reason, "needs_runtime");
  // Counted by path and not by total, because the second run may ask for the version and the model
  // again.
  size_t pulls = 0;
  for (const auto& r : ollama.requests()) pulls += r.path() == "/api/pull";
  EXPECT_EQ(pulls, 1u);
  EXPECT_EQ(model.request_count(), 0u);
}

// A background pull that fails leaves no meeting saying a local model is being set up: the
// meeting waits for the set-up instead, and its page hears so.
TEST_F(AutoProcessingTest, AFailedPullLeavesTheMeetingWaitingForTheSetUp) {
  vellumio::testing::HttpStandIn ollama;
  ollama.set_handler([](const vellumio::testing::RecordedRequest& r) {
    if (r.path() == "/api/pull") return ScriptedResponse::json(500, R"({"error":"disk full"})");
    return ollama_answer(r, true);
  });
  use_provider(ollama.url("/v1"), "ollama");
  change_settings([](settings::AppSettings& s) {
    // A model name of its own, so that a pull started under another name in an earlier test has no
    // effect on this one.
    s.post_process_models = {{"ollama", "fails-to-pull-1"}};
  });
  add_meeting("f1", "Work/f1");
  // No summary yet in its file: a drain retries it rather than take it out.
  write_file(folder("Work/f1") / "index.md",
             "---\ntitle: Weekly sync\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
             "modified_at: '2024-05-01T10:00:00+00:00'\n---\n\n## Summary\n\n## Notes\n");
  processing::run_auto_processing(fx.app, "f1", *db_);

  std::optional<std::string> reason;
  // The reason changes only once the background pull has failed, so the test polls: 1000 rounds of
  // 10 ms, about ten seconds at most.
  for (int i = 0; i < 1000; ++i) {
    auto queue = vault::read_pending_summaries(cache());
    ASSERT_TRUE(queue);
    // The meeting must keep its one place in the queue in every round, neither lost nor entered
    // twice.
    ASSERT_EQ(queue->sessions.size(), 1u);
    reason = queue->sessions[0].reason;
    // Waiting for the reason alone is not enough. A drain may still be running and could add
    // events or requests after the checks below have looked.
    if (reason == "needs_runtime" && !processing::pending_summary_drain_in_flight()) break;
    std::this_thread::sleep_for(10ms);
  }
  // If the loop runs out, this fails and shows the last reason seen.
  EXPECT_EQ(reason, "needs_runtime");
  auto all = events.all();
  ASSERT_FALSE(all.empty());
  // Looks at the last event, since the page goes by the newest one and must not be left with the
  // message about a pull.
  EXPECT_EQ(all.back().first, "session-processing-blocked");
  EXPECT_EQ(all.back().second,
            json({{"session_id", "f1"}, {"kind", "summary"}, {"message", "needs_runtime"}}));
  size_t pulls = 0;
  for (const auto& r : ollama.requests()) pulls += r.path() == "/api/pull";
  EXPECT_EQ(pulls, 1u);  // the failed pull is not tried again at once
}

// ---- Transcript, titles and writes ---------------------------------------------------------

TEST_F(AutoProcessingTest, UnreadableOrEmptyTranscriptEndsTheRun) {
  add_meeting("u1", "Work/u1");
  fs::remove(folder("Work/u1") / "transcript.jsonl");  // no transcript was written
  add_meeting("u2", "Work/u2");
  // Written straight into the row, because the folder helpers and add_meeting would use the path
  // on disk. The folder points out of the vault and is expected to be refused.
  ASSERT_TRUE(db_->get_connection()->execute(  // a folder that cannot be resolved
      "UPDATE sessions SET folder_id = '../outside' WHERE id = 'u2'"));
  add_meeting("e1", "Work/e1");
  write_file(folder("Work/e1") / "transcript.jsonl", "");
  // This meeting was imported with a summary template of its own, so its failure must be reported
  // under "template:mine" and not under "summary".
  add_meeting("e2", "Work/e2", R"({"import":{"summary_template_id":"mine"}})");
  write_file(folder("Work/e2") / "transcript.jsonl", "");
  // All four are queued, so the empty queue at the end shows that each of these endings takes its
  // meeting out, the unreadable one included.
  for (const char* id : {"u1", "u2", "e1", "e2"})
    ASSERT_TRUE(vault::enqueue_pending_summary(cache(), id, std::chrono::system_clock::now(),
                                               "needs_runtime"));
  log::CaptureSink logs;

  // Runs first, while the event log is still empty; after the others the check for no events could
  // not be this simple.
  processing::run_auto_processing(fx.app, "u2", *db_);
  EXPECT_TRUE(events.all().empty());  // an unreadable transcript touches no stage
  EXPECT_TRUE(logs.contains(
      log::Level::error, "Auto-processing: failed to load transcript for u2: invalid folder_id"));

  for (const char* id : {"u1", "e1", "e2"}) processing::run_auto_processing(fx.app, id, *db_);
  // A missing transcript file is treated like an empty one, with a warning, and not like the
  // unreadable case above.
  EXPECT_TRUE(logs.contains(log::Level::warn, "Auto-processing: no transcript segments for u1"));
  const std::string message =
      "No transcript was produced for this meeting, so no summary could be generated";
  auto all = events.all();
  // One event for each of u1, e1 and e2, in the order they ran, and still none for u2.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].second, json({{"session_id", "u1"}, {"kind", "summary"}, {"message", message}}));
  EXPECT_EQ(all[1].second, json({{"session_id", "e1"}, {"kind", "summary"}, {"message", message}}));
  EXPECT_EQ(all[2].second,
            json({{"session_id", "e2"}, {"kind", "template:mine"}, {"message", message}}));
  EXPECT_EQ(*vault::pending_session_ids(cache()), std::vector<std::string>{});
  EXPECT_EQ(model.request_count(), 0u);
  using E = telemetry::RecordedAnalyticsEvent;
  // The entries follow the order of the runs: u2 comes first as unreadable, then u1 as empty.
  EXPECT_EQ(
      analytics->events().at(0),
      (E{"meeting_transcript_ready", R"({"ready":false,"reason":"unreadable","segments":0})"}));
  EXPECT_EQ(analytics->events().at(1),
            (E{"meeting_transcript_ready", R"({"ready":false,"reason":"empty","segments":0})"}));
}

TEST_F(AutoProcessingTest, EmptySummaryStillTitlesFromTheTranscript) {
  // A template id of only spaces counts as no template, so the action-items step is left out.
  change_settings(
      [](settings::AppSettings& s) { s.default_meeting_action_items_template_id = " "; });
  add_meeting("s1", "Work/s1");
  // An empty text and one of only spaces both count as no result. It takes both to make the step
  // fail, as the first is followed by one more try.
  model.push(ScriptedResponse::json(200, chat_reply("")));
  model.push(ScriptedResponse::json(200, chat_reply("  ")));  // the processor's one retry
  model.push(ScriptedResponse::json(200, chat_reply("Budget talk")));
  processing::run_auto_processing(fx.app, "s1", *db_);

  auto requests = model.requests();
  // Two tries for the summary and one call for the title.
  ASSERT_EQ(requests.size(), 3u);  // no action-items call for a blank template
  // With no summary to work from, the title request falls back on the transcript, unlike in a
  // normal local run.
  EXPECT_THAT(requests[2].body, HasSubstr("We ship the budget on Friday."));
  EXPECT_EQ(row("s1")->title, "Budget talk");
  EXPECT_THAT(
      processing_steps(events.steps()),
      ElementsAre("session-processing-started summary", "session-processing-failed summary",
                  "session-processing-started title", "session-processing-completed title"));
  // Position 1 is the failure: position 0 is the start of the summary stage.
  EXPECT_EQ(events.all()[1].second["message"], "LLM returned an empty summary result");
}

TEST_F(RemoteAutoProcessingTest, CalendarTitleIsPreferredWithoutAModelCall) {
  calendar::CalendarEvent event;
  event.id = "ev1";
  // The spaces are there to be trimmed: the row must hold "Board meeting".
  event.title = "  Board meeting ";
  json meta = {{"calendar_event", json::parse(calendar::calendar_event_to_json(event).dump())}};
  change_settings([](settings::AppSettings& s) { s.prefer_calendar_event_title = true; });
  add_meeting("c1", "Work/c1", meta.dump());
  model.push(ScriptedResponse::json(200, chat_reply(kBundle)));
  processing::run_auto_processing(fx.app, "c1", *db_);
  // The combined call is still made for the summary and the action items. The title it brings,
  // "Budget review", is dropped in favour of the calendar's.
  EXPECT_EQ(model.request_count(), 1u);
  EXPECT_EQ(row("c1")->title, "Board meeting");

  // Separate calls: summary and action items only.
  vellumio::testing::HttpStandIn local;
  // The default host switches the run to separate calls, while the calendar setting made above
  // stays on.
  use_provider(local.url("/v1"));
  add_meeting("c2", "Work/c2", meta.dump());
  // No reply is queued for a title, because none may be asked for. The count of two below confirms
  // it.
  local.push(ScriptedResponse::json(200, chat_reply("A summary.")));
  local.push(ScriptedResponse::json(200, chat_reply("- [ ] An item")));
  processing::run_auto_processing(fx.app, "c2", *db_);
  EXPECT_EQ(local.request_count(), 2u);
  EXPECT_EQ(row("c2")->title, "Board meeting");
}

// A title the person gives the meeting is theirs: typed as the meeting started, or on its page
// while the run still goes (the page unlocks the title once the transcript is done), neither the
// model's title of that run nor any later run replaces it, and its stage still ends.
TEST_F(AutoProcessingTest, ATitleTheUserGaveIsNeverReplacedByTheModels) {
  // Typed at the start: no title is asked of the model at all.
  add_meeting("typed", "Work/typed", json{{"title_set_by_user", true}}.dump());
  model.push(ScriptedResponse::json(200, chat_reply("A summary.")));
  model.push(ScriptedResponse::json(200, chat_reply("- [ ] An item")));
  processing::run_auto_processing(fx.app, "typed", *db_);
  EXPECT_EQ(model.request_count(), 2u);
  EXPECT_EQ(row("typed")->title, "Weekly sync");
  // The folder is named after the title, so an unchanged title must leave it in place too.
  EXPECT_EQ(row("typed")->folder_id, "Work/typed");
  EXPECT_THAT(read_file(folder("Work/typed") / "index.md"), HasSubstr("title: Weekly sync\n"));

  // Renamed on the page while the model writes its title: the rename stands.
  add_meeting("s1", "Work/weekly-sync");
  begin_stages("s1");
  size_t calls = 0;
  // The handler tells the steps apart by their number alone: the first call is the summary, the
  // second the title, and any other gets the action item.
  model.set_handler([&](const vellumio::testing::RecordedRequest&) {
    ++calls;
    if (calls == 1) return ScriptedResponse::json(200, chat_reply("A summary."));
    if (calls == 2) {
      // Renaming from inside the handler puts the change exactly between the request for the title
      // and its answer, the moment at which the run could overwrite it.
      auto renamed = session::rename_session(*db_, "s1", "Pier costs");
      EXPECT_TRUE(renamed) << renamed.error().message();
      return ScriptedResponse::json(200, chat_reply("Friday shipping"));
    }
    return ScriptedResponse::json(200, chat_reply("- [ ] An item"));
  });
  processing::run_auto_processing(fx.app, "s1", *db_);
  // The title was still asked for here, as nobody had set one when the run began. It is the answer
  // that must be dropped.
  ASSERT_EQ(calls, 3u);
  EXPECT_EQ(row("s1")->title, "Pier costs");
  // The folder follows the person's title. The next check makes sure that the model's title left
  // no folder behind.
  EXPECT_EQ(row("s1")->folder_id, "Work/pier-costs");
  EXPECT_FALSE(fs::exists(folder("Work/friday-shipping")));
  EXPECT_THAT(read_file(folder("Work/pier-costs") / "index.md"), HasSubstr("title: Pier costs\n"));
  auto state = registry->get("s1");
  ASSERT_TRUE(state);
  // Searched by id and not by position. The assertion below guards the use of the iterator.
  auto title = std::ranges::find(state->stages, std::string("title"), &managers::StageProgress::id);
  ASSERT_NE(title, state->stages.end());
  // The stage ends as completed although the model's title was not used, so the page does not wait
  // for it or show a failure.
  EXPECT_EQ(title->state, managers::StageState::kCompleted);

  // A later run (a new transcription) leaves it too.
  calls = 10;
  processing::run_auto_processing(fx.app, "s1", *db_);
  // Counting from 10 keeps the handler out of its first two branches, so no second rename takes
  // place. Two more calls, summary and action items, make 12: this time no title is requested.
  EXPECT_EQ(calls, 12u);
  EXPECT_EQ(row("s1")->title, "Pier costs");
}

TEST_F(AutoProcessingTest, FailedWritesDoNotFailTheirStages) {
  add_meeting("w1", "Work/w1");
  // Rename refused while the meeting counts as still processing; the meeting file cannot be
  // written (a folder stands in its place); the action-items sidecar cannot be written either.
  ASSERT_TRUE(
      db_->get_connection()->execute("UPDATE sessions SET status = 'processing' WHERE id = 'w1'"));
  // The file has to go first, because a folder cannot be created where a file of that name exists.
  fs::remove(folder("Work/w1") / "index.md");
  fs::create_directories(folder("Work/w1") / "index.md");
  fs::create_directories(folder("Work/w1") / "action-items.yml");
  model.push(ScriptedResponse::json(200, chat_reply("A summary.")));
  model.push(ScriptedResponse::json(200, chat_reply("New name")));
  model.push(ScriptedResponse::json(200, chat_reply("- [ ] Send the deck")));
  log::CaptureSink logs;
  processing::run_auto_processing(fx.app, "w1", *db_);

  // The summary stage does end as failed, since the text could not be put into the meeting file.
  // The title and the action items complete, because their results also live in the database row.
  EXPECT_THAT(processing_steps(events.steps()),
              ElementsAre("session-processing-started summary", "session-processing-failed summary",
                          "session-processing-started title", "session-processing-completed title",
                          "session-processing-started template:builtin_action_items",
                          "session-processing-completed template:builtin_action_items"));
  // Position 1 is the failed summary, right after its start.
  EXPECT_THAT(events.all()[1].second["message"].get<std::string>(),
              HasSubstr("Failed to write summary: "));
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "Auto-processing: failed to rename meeting folder: "));
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "Auto-processing: failed to rewrite meeting.md after title: Failed to "
                            "rewrite meeting.md: "));
  // The new title is stored even though the folder could not be renamed, so the row keeps pointing
  // at Work/w1, where the files still are.
  EXPECT_EQ(row("w1")->title, "New name");
  EXPECT_EQ(row("w1")->folder_id, "Work/w1");
  // The item is kept in the row's metadata and so is not lost with the file that could not be
  // written.
  auto meta = json::parse(row("w1")->metadata.value_or("{}"));
  EXPECT_EQ(meta["action_items"].size(), 1u);
  // The folder in the way must be left alone, not removed to make room for the file.
  EXPECT_TRUE(fs::is_directory(folder("Work/w1") / "action-items.yml"));
}

TEST_F(AutoProcessingTest, SpeakerPromptUntilMarkedShown) {
  add_meeting("v1", "Work/v1");
  // Two different speakers with generic labels, which is what raises the prompt and gives the
  // count of 2 in the log.
  write_file(folder("Work/v1") / "transcript.jsonl",
             R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"SPEAKER_1","text":"Hello there."})"
             "\n"
             R"({"i":1,"start_ms":1000,"end_ms":1900,"speaker":"SPEAKER_2","text":"Hi back."})"
             "\n");
  add_meeting("v2", "Work/v2", R"({"speaker_prompt_shown":true})");
  // Both meetings get the same transcript, so the flag in the metadata is the only thing that can
  // keep the second prompt away.
  write_file(folder("Work/v2") / "transcript.jsonl",
             read_file(folder("Work/v1") / "transcript.jsonl"));
  change_settings(
      [](settings::AppSettings& s) { s.default_meeting_action_items_template_id.reset(); });
  // Answers whatever number of calls the two runs make, since this test is not about the model's
  // replies.
  model.set_fallback(ScriptedResponse::json(200, chat_reply("Some text")));
  log::CaptureSink logs;
  processing::run_auto_processing(fx.app, "v1", *db_);
  processing::run_auto_processing(fx.app, "v2", *db_);
  std::vector<json> prompts;
  for (const auto& [name, payload] : events.all())
    if (name == "session-speakers-need-review") prompts.push_back(payload);
  // One prompt for two runs, and its payload names the meeting and nothing else.
  EXPECT_EQ(prompts, std::vector<json>{json({{"session_id", "v1"}})});
  // A debug message, so it is recorded only because SetUp lowers the log level that far.
  EXPECT_TRUE(logs.contains(
      log::Level::debug, "Auto-processing: 2 speaker(s) need naming for v1 \u2014 raising prompt"));
}

}  // namespace
}  // namespace vellumio::commands
