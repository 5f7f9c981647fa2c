/*
 * Checks how a stage plan is built, which import settings skip processing, how a processing kind
 * is labelled, and how the registry tracks a session's stages and reports them. The registry tests
 * share a fixture that joins an event sink, a fake clock and a registry: a test begins a run for
 * "s1", changes stages, then reads back either the stored state or the emitted events. Time moves
 * only when a test advances the clock, so time stamps and throttling come out exact. The ordering
 * test uses two real threads and its own sink instead.
 */
#include "managers/processing_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "util/events.h"

namespace vellumio::managers {
namespace {

using nlohmann::json;

// Drops the required flag but keeps plan order, so comparing the result with a vector also checks
// the sequence of stages.
std::vector<std::string> ids(const StagePlan& plan) {
  std::vector<std::string> out;
  for (auto& [id, req] : plan) out.push_back(id);
  return out;
}

// The order of each wanted list matters. With auto_process a meeting gets "summary", then its
// action items stage, then "title"; a recording gets no "summary" but "title" followed by its
// template stage. Screen context without video adds nothing, which leaves the two stages that
// every case contains.
TEST(StagePlan, Table) {
  struct Case {
    const char* name;
    StagePlanOptions o;
    std::vector<std::string> want;
  } cases[] = {
      {"meeting with everything",
       {.has_video = true, .diarize = true, .screen_context = true, .auto_process = true},
       {"mixing_audio", "muxing_video", "transcribing", "diarizing", "screen_context", "summary",
        "title"}},
      {"recording, no diarization",
       {.auto_process = true, .is_recording = true},
       {"mixing_audio", "transcribing", "title", "template:builtin_recording_doc"}},
      {"meeting with action items",
       {.action_items_stage = "template:ai", .auto_process = true},
       {"mixing_audio", "transcribing", "summary", "template:ai", "title"}},
      {"screen context needs video", {.screen_context = true}, {"mixing_audio", "transcribing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = build_stage_plan(c.o);
    EXPECT_EQ(ids(plan), c.want);
    // Only the audio, video and transcription stages may be required; a stage added by
    // diarization, screen context or auto_process must stay optional, or its failure would end the
    // whole run.
    for (auto& [id, req] : plan)
      EXPECT_EQ(req, id == "mixing_audio" || id == "muxing_video" || id == "transcribing") << id;
  }
}

// Skipping takes an explicit opt-out: one of two processing modes, or the template id "none".
// Missing, unparsable or wrongly shaped metadata, such as an array or a string under "import",
// counts as false, so processing goes ahead.
TEST(ImportSkipsProcessing, Table) {
  struct Case {
    std::optional<std::string> meta;
    bool want;
  } cases[] = {
      {std::nullopt, false},
      {"not json", false},
      {R"([1])", false},
      {R"({"import":"x"})", false},
      {R"({"import":{"processing_mode":"transcribe_only"}})", true},
      {R"({"import":{"processing_mode":"store_only"}})", true},
      {R"({"import":{"processing_mode":"full"}})", false},
      {R"({"import":{"summary_template_id":"none"}})", true},
      {R"({"import":{"summary_template_id":"custom"}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meta.value_or("<none>"));
    EXPECT_EQ(import_skips_processing(c.meta), c.want);
  }
}

// A templated kind carries its id after "template:", the same form the plan uses for its template
// stages. A freeform kind gives a fixed label that leaves out its text, here "x".
TEST(ProcessingKindLabel, Forms) {
  using T = llm::ProcessingKind::Type;
  EXPECT_EQ(processing_kind_label(llm::ProcessingKind::of(T::action_items)), "action_items");
  EXPECT_EQ(processing_kind_label(llm::ProcessingKind::freeform("x", false)),
            "freeform_instruction");
  EXPECT_EQ(processing_kind_label(llm::ProcessingKind::templated("abc")), "template:abc");
}

// Members are initialized in declaration order, so the sink and the clock must stay above the
// registry that is built from them.
class RegistryTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingEventSink> sink_ = std::make_shared<RecordingEventSink>();
  FakeClock clock_;
  ProcessingRegistry reg_{sink_, clock_};
  // Two required stages followed by two optional ones: the failure tests depend on this split, and
  // the completion test reads "transcribing" by its index 1.
  const StagePlan plan_{
      {"mixing_audio", true}, {"transcribing", true}, {"summary", false}, {"title", false}};

  // Uses ADD_FAILURE because the ASSERT macros return without a value and can't be used in a
  // function that returns one. The fallback kPending can't hide a problem, since the test is
  // already marked as failed by then.
  StageState state_of(const std::string& stage) {
    // The registry answers with a copy: keep it alive while its stages are walked.
    const std::optional<ProcessingState> state = reg_.get("s1");
    if (!state) {
      ADD_FAILURE() << "no state for s1";
      return StageState::kPending;
    }
    for (const auto& s : state->stages)
      if (s.id == stage) return s.state;
    ADD_FAILURE() << stage;
    return StageState::kPending;
  }
};

// The payload is compared as text, so this pins the key order and that unset values appear as null
// instead of being left out. The start time is the fake clock's initial instant.
TEST_F(RegistryTest, BeginEmitsStateWithAllKeys) {
  reg_.begin("s1", {{"mixing_audio", true}});
  auto ev = sink_->events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "session-processing-state");
  EXPECT_EQ(ev[0].payload,
            R"({"session_id":"s1","stages":[{"id":"mixing_audio","state":"pending",)"
            R"("required":true,"started_at":null,"ended_at":null,"done_units":null,)"
            R"("total_units":null,"message":null}],"started_at":"2023-11-14T22:13:20+00:00",)"
            R"("finished_at":null,"failed":false})");
}

// One event comes from begin and two from set_stage, the state first and the progress after it, so
// the progress event sits at index 2.
TEST_F(RegistryTest, SetStageAlsoEmitsProgress) {
  reg_.begin("s1", plan_);
  reg_.set_stage("s1", "mixing_audio");
  auto ev = sink_->events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[2].name, "session-post-processing-progress");
  EXPECT_EQ(ev[2].payload,
            R"({"session_id":"s1","stage":"mixing_audio","progress_pct":null,"message":null})");
  // A stage outside the plan or an unknown session: nothing changes, nothing is emitted.
  reg_.set_stage("s1", "muxing_video");
  reg_.update_processing_state("s1", "nope", StageState::kFailed, "x");
  reg_.set_stage("other", "mixing_audio");
  EXPECT_EQ(sink_->events().size(), 3u);
}

// "mixing_audio" is required, so its failure turns the pending stages into skipped ones. No stage
// is then left open, which is why finished_at is set in the same step.
TEST_F(RegistryTest, RequiredFailureSkipsPendingAndFinishes) {
  reg_.begin("s1", plan_);
  reg_.update_processing_state("s1", "mixing_audio", StageState::kFailed, "boom");
  auto st = *reg_.get("s1");
  EXPECT_TRUE(st.failed);
  EXPECT_TRUE(st.finished_at);
  EXPECT_EQ(state_of("transcribing"), StageState::kSkipped);
  EXPECT_EQ(state_of("title"), StageState::kSkipped);
  EXPECT_EQ(st.stages[0].message, "boom");
}

// A failed optional stage leaves the run unfailed and later stages pending. The required failure
// that follows skips only what is still pending: "transcribing" is already running, so it keeps
// its state and holds the run open.
TEST_F(RegistryTest, OptionalFailureCarriesOnAndRunningStaysRunning) {
  reg_.begin("s1", plan_);
  reg_.set_stage("s1", "transcribing");
  reg_.update_processing_state("s1", "summary", StageState::kFailed, "no model");
  EXPECT_FALSE(reg_.get("s1")->failed);
  EXPECT_EQ(state_of("title"), StageState::kPending);
  reg_.update_processing_state("s1", "mixing_audio", StageState::kFailed, "x");
  EXPECT_EQ(state_of("transcribing"), StageState::kRunning);
  EXPECT_EQ(state_of("title"), StageState::kSkipped);
  EXPECT_FALSE(reg_.get("s1")->finished_at);  // transcribing still open
}

TEST_F(RegistryTest, CompletionFillsUnitsAndProgressIsThrottled) {
  reg_.begin("s1", plan_);
  reg_.set_stage("s1", "transcribing");
  // Taken after begin and set_stage have emitted their own events, so the difference counts
  // progress reports alone: 10, 37 and 120 get through, 20 does not.
  const size_t before = sink_->events().size();
  reg_.report_transcription_progress("s1", 10, 120);
  reg_.report_transcription_progress("s1", 20, 120);  // within 250 ms: not emitted
  // Exactly 250 ms is enough for the next report to pass; the limit itself is not throttled.
  clock_.advance(std::chrono::milliseconds(250));
  reg_.report_transcription_progress("s1", 37, 120);
  reg_.report_transcription_progress("s1", 120, 120);  // reaching the total always emits
  EXPECT_EQ(sink_->events().size(), before + 3);
  // A lower count arrives after the total was reached; completion must still leave the stage at
  // 120 of 120.
  reg_.report_transcription_progress("s1", 37, 120);
  reg_.update_processing_state("s1", "transcribing", StageState::kCompleted, std::nullopt);
  auto st = reg_.get("s1")->stages[1];
  EXPECT_EQ(st.done_units, 120u);
  EXPECT_EQ(st.total_units, 120u);
}

// The stage completes at 22:13:20 and fail_unfinished moves the finish to 22:13:25, so the age
// counts from there. At 59 s the entry survives the begin of "s2"; at exactly 60 s it is still
// readable, and the next change, made to "s2", removes it.
TEST_F(RegistryTest, FailUnfinishedAndPruneAfterSixtySeconds) {
  reg_.begin("s1", {{"mixing_audio", true}});
  reg_.update_processing_state("s1", "mixing_audio", StageState::kCompleted, std::nullopt);
  clock_.advance(std::chrono::seconds(5));
  reg_.fail_unfinished("s1", false);  // all terminal: still moves finished_at
  auto st = *reg_.get("s1");
  EXPECT_FALSE(st.failed);
  EXPECT_EQ(st.finished_at, "2023-11-14T22:13:25+00:00");

  clock_.advance(std::chrono::seconds(59));
  reg_.begin("s2", {{"mixing_audio", true}});
  EXPECT_TRUE(reg_.get("s1"));  // 59 s after its finish
  clock_.advance(std::chrono::seconds(1));
  EXPECT_TRUE(reg_.get("s1"));  // get never prunes
  reg_.set_stage("s2", "mixing_audio");
  EXPECT_FALSE(reg_.get("s1"));
}

// A second begin with the same id starts over: the old stages and the failed flag are gone, not
// merged with the new plan.
TEST_F(RegistryTest, BeginReplacesTheOldRun) {
  reg_.begin("s1", plan_);
  reg_.update_processing_state("s1", "mixing_audio", StageState::kFailed, "x");
  reg_.begin("s1", {{"transcribing", true}});
  auto st = *reg_.get("s1");
  ASSERT_EQ(st.stages.size(), 1u);
  EXPECT_FALSE(st.failed);
}

// A sink whose first delivery, once armed, makes another change on another thread and waits for
// that change's event (a little while at most) before it takes its own.
class OvertakingSink : public EventSink {
 public:
  // Runs once, inside the next state delivery. It is set while no second thread exists yet, so the
  // test assigns it without the lock.
  std::function<void()> during_first;

  Status deliver(std::string_view name, std::string_view payload) override {
    // Progress events are dropped here, so they neither trigger the hook nor count as states.
    if (name != kProcessingStateEvent) return {};
    std::unique_lock lock(m_);
    if (during_first) {
      // Cleared before the call, so the delivery that the hook causes on the other thread takes
      // the plain path and does not start the hook again.
      auto other = std::exchange(during_first, nullptr);
      const size_t before = states_.size();
      // The other thread's delivery needs this mutex, so holding it during the hook would keep
      // that event from ever being recorded.
      lock.unlock();
      other();
      lock.lock();
      // The wait must have a time limit: a registry that delivers strictly in order holds the
      // other event back until this call returns, so the condition can't come true and the wait
      // ends after 500 ms.
      grew_.wait_for(lock, std::chrono::milliseconds(500), [&] { return states_.size() > before; });
    }
    states_.push_back(json::parse(payload));
    grew_.notify_all();
    return {};
  }

  std::vector<json> states() {
    std::lock_guard lock(m_);
    return states_;
  }

 private:
  std::mutex m_;
  std::condition_variable grew_;
  std::vector<json> states_;
};

TEST(ProcessingRegistryOrder, TheFinishIsNeverOvertakenByAnOlderState) {
  auto sink = std::make_shared<OvertakingSink>();
  ProcessingRegistry reg(sink);
  reg.begin("s1", {{"summary", false}, {"title", false}});
  // Both stages are running before the hook is armed, so these deliveries don't trigger it.
  reg.set_stage("s1", "summary");
  reg.set_stage("s1", "title");
  // Two stages end at once on two threads: the summary here, the title (the run's last) beside
  // it while the summary's state is being delivered.
  std::thread title;
  sink->during_first = [&] {
    title = std::thread(
        [&] { reg.update_processing_state("s1", "title", StageState::kCompleted, std::nullopt); });
  };
  reg.update_processing_state("s1", "summary", StageState::kCompleted, std::nullopt);
  // The second thread may still be waiting to deliver when the summary's update returns; joining
  // it makes sure its state is in the list before the list is read.
  title.join();
  auto states = sink->states();
  // Guards the index size() - 2 below, which would wrap around with fewer than two states.
  ASSERT_GE(states.size(), 2u);
  // What a window keeps is the last state it hears: the finished run.
  EXPECT_FALSE(states.back()["finished_at"].is_null()) << states.back().dump();
  EXPECT_TRUE(states[states.size() - 2]["finished_at"].is_null());
}

// Without a message the key is left out altogether, unlike the progress event of the registry,
// which writes it as null.
TEST(ProcessingEvent, MessageOptional) {
  RecordingEventSink sink;
  ASSERT_TRUE(
      emit_processing_event(sink, "session-processing-started", "s1", "summary", std::nullopt));
  ASSERT_TRUE(emit_processing_event(sink, "session-processing-failed", "s1", "title",
                                    std::string("no model")));
  EXPECT_EQ(sink.events()[0].payload, R"({"session_id":"s1","kind":"summary"})");
  EXPECT_EQ(sink.events()[1].payload, R"({"session_id":"s1","kind":"title","message":"no model"})");
}

}  // namespace
}  // namespace vellumio::managers
