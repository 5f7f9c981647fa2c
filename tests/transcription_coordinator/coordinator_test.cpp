// The coordinator's decisions in virtual time: a fake clock, a sleep that only moves it, and
// actions that record their calls and say whether a recording began.
#include "transcription_coordinator/coordinator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app_handle/app.h"
#include "support/piped_shell.h"
#include "transcription_coordinator/shortcut_action.h"
#include "util/log.h"

namespace vellumio::transcription_coordinator {
namespace {

using namespace std::chrono_literals;

// Shared by the fake actions: what they were asked and whether the recorder records.
struct Recorder {
  // Entries read "start", id and source, or "stop" and id, in the order the calls were made, so
  // comparing the whole vector checks the calls, their arguments and their order at once.
  std::vector<std::string> calls;
  // Stands in for the real recorder's state: the fakes write it and the is_recording service reads
  // it back.
  bool recording = false;
};

// Holds its Recorder by reference, so the Recorder must outlive the action. The fakes of one case
// share a single Recorder, which keeps their calls in one common order.
class FakeAction final : public transcription_coordinator::ShortcutAction {
 public:
  FakeAction(Recorder& r, bool starts_recording) : r_(r), records_(starts_recording) {}
  void start(app::App&, std::string_view id, std::string_view source) override {
    r_.calls.push_back("start " + std::string(id) + " " + std::string(source));
    // Set from the constructor's flag, not simply to true. With starts_recording false the call is
    // still noted but is_recording goes on answering false, which is how a start that fails to
    // record is played.
    r_.recording = records_;
  }
  void stop(app::App&, std::string_view id, std::string_view) override {
    r_.calls.push_back("stop " + std::string(id));
    r_.recording = false;
  }

 private:
  Recorder& r_;
  bool records_;
};

// One step of a case: at `at` (virtual time since the case began) the event arrives.
struct Step {
  // Counted from the start of the case, not from the step before, so time that the machine spends
  // in a hold is part of it.
  std::chrono::milliseconds at;
  CoordinatorEvent event;
};

// The defaults fit the usual case of each: a press is a toggle press, a release belongs to
// push-to-talk. Both carry "src" as source, which is why the expected start calls end in it.
Input press(std::string id, bool ptt = false) { return Input{std::move(id), "src", true, ptt}; }
Input release(std::string id, bool ptt = true) { return Input{std::move(id), "src", false, ptt}; }

struct Case {
  std::string name;
  std::vector<Step> steps;
  std::vector<std::string> calls;
  CoordinatorState state;
  // Left empty, this still asserts something: the machine must not have slept at all. An empty
  // logs list checks nothing.
  std::vector<std::chrono::milliseconds> sleeps = {};
  std::vector<std::string> logs = {};  // debug or warning lines that must appear
};

TEST(CoordinatorMachineTest, StateTableInVirtualTime) {
  // The first row shows where the debounce interval begins. The presses at 10 ms and 25 ms are
  // dropped, and the one at 40 ms counts because it is 40 ms after the accepted press. Were
  // dropped presses to restart the interval, it would come only 15 ms after the last one and be
  // lost too, and no stop would be recorded.
  const std::vector<Case> cases = {
      {"presses 10 ms and 25 ms after an accepted press are debounced",
       {{0ms, press("transcribe")},
        {10ms, press("transcribe")},
        {25ms, press("transcribe")},
        {40ms, press("transcribe")}},
       {"start transcribe src", "stop transcribe"},
       Processing{},
       {},
       {"Debounced press for 'transcribe'"}},
      {"a toggle press while processing is lost; after the end a press starts anew",
       {{0ms, press("transcribe")},
        {100ms, press("transcribe")},
        {200ms, press("transcribe")},
        {300ms, ProcessingFinished{}},
        {400ms, press("transcribe")}},
       {"start transcribe src", "stop transcribe", "start transcribe src"},
       Recording{"transcribe"},
       {},
       {"Ignoring press for 'transcribe': pipeline busy"}},
      {"push-to-talk released after 100 ms holds 300 ms",
       {{0ms, press("transcribe", true)}, {100ms, release("transcribe")}},
       {"start transcribe src", "stop transcribe"},
       Processing{},
       {300ms},
       {"Release of 'transcribe' beat the microphone; holding 300.00ms so the clip is not empty"}},
      {"push-to-talk released after 2 s does not hold",
       {{0ms, press("transcribe", true)}, {2000ms, release("transcribe")}},
       {"start transcribe src", "stop transcribe"},
       Processing{}},
      {"the release of another binding is ignored",
       {{0ms, press("transcribe", true)},
        {100ms, release("action_dictation")},
        {150ms, release("transcribe", false)}},
       {"start transcribe src"},
       Recording{"transcribe"}},
      {"a press of B while A records is ignored",
       {{0ms, press("transcribe")}, {100ms, press("action_dictation")}},
       {"start transcribe src"},
       Recording{"transcribe"},
       {},
       {"Ignoring press for 'action_dictation': pipeline busy"}},
      {"a push-to-talk press while recording does nothing",
       {{0ms, press("transcribe", true)}, {100ms, press("action_dictation", true)}},
       {"start transcribe src"},
       Recording{"transcribe"}},
      {"a start without a recording stays idle and the next press starts at once",
       {{0ms, press("broken")}, {40ms, press("broken")}},
       {"start broken src", "start broken src"},
       Idle{},
       {},
       {"Start for 'broken' did not begin recording; staying idle"}},
      {"cancel while recording goes idle; a press then starts anew",
       {{0ms, press("transcribe")}, {50ms, Cancel{true}}, {100ms, press("transcribe")}},
       {"start transcribe src", "start transcribe src"},
       Recording{"transcribe"}},
      {"cancel while processing changes nothing",
       {{0ms, press("transcribe")}, {100ms, press("transcribe")}, {150ms, Cancel{true}}},
       {"start transcribe src", "stop transcribe"},
       Processing{}},
      {"cancel while idle stays idle", {{0ms, Cancel{false}}}, {}, Idle{}},
      {"a binding without an action changes nothing",
       {{0ms, press("nope")}},
       {},
       Idle{},
       {},
       {"No action in ACTION_MAP for 'nope'"}},
  };

  // App, recorder, clock and machine are built anew for each row, so no press time or state
  // carries over from one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::PipedShell piped;
    app::App app(piped.shell, 1);
    // In place before the first event, so that the lines logged while the steps run are captured.
    log::CaptureSink logs;
    Recorder r;
    // The transparent comparator std::less<> lets find take the string_view directly, without
    // building a std::string for each lookup.
    std::map<std::string, std::shared_ptr<transcription_coordinator::ShortcutAction>, std::less<>>
        actions = {{"transcribe", std::make_shared<FakeAction>(r, true)},
                   {"action_dictation", std::make_shared<FakeAction>(r, true)},
                   {"broken", std::make_shared<FakeAction>(r, false)}};
    FakeClock clock;
    std::vector<std::chrono::milliseconds> sleeps;
    int back_to_idle = 0;
    CoordinatorServices services;
    // An unknown id gives a null pointer. The "nope" row relies on it: no call, no change of
    // state, only the log line.
    services.action =
        [&](std::string_view id) -> std::shared_ptr<transcription_coordinator::ShortcutAction> {
      auto it = actions.find(id);
      return it == actions.end() ? nullptr : it->second;
    };
    services.is_recording = [&] { return r.recording; };
    services.clock = &clock;
    // Moves the clock as a real sleep would, without waiting. In the row released at 100 ms the
    // hold adds 300 ms, so the clock stands at 400 ms afterwards.
    services.sleep = [&](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      clock.advance(d);
    };
    services.returned_to_idle = [&] { ++back_to_idle; };
    // Shared with the machine, so the test reads the very values that the machine publishes.
    auto flags = std::make_shared<CoordinatorFlags>();
    CoordinatorMachine machine(app, services, flags);

    const Clock::Monotonic begin = clock.monotonic_now();
    for (const Step& step : c.steps) {
      // Only the missing part is added: going from the step at 100 ms to the one at 200 ms
      // advances 100 ms. If a hold has already carried the clock past the step's time, the event
      // is delivered at once and the clock is left alone.
      if (clock.monotonic_now() - begin < step.at)
        clock.advance(step.at - (clock.monotonic_now() - begin));
      machine.handle(step.event);
    }
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(machine.state(), c.state);
    EXPECT_EQ(sleeps, c.sleeps);
    // The flags have to mirror the state: each is true for its own state alone, and both are false
    // when idle.
    EXPECT_EQ(flags->recording.load(), std::holds_alternative<Recording>(c.state));
    EXPECT_EQ(flags->processing.load(), std::holds_alternative<Processing>(c.state));
    // Other lines may be logged as well; only the absence of a listed one fails the case.
    for (const std::string& line : c.logs) EXPECT_TRUE(logs.contains(line)) << line;
  }
}

// A debounced press has to return before the flags are written. The machine stays idle throughout,
// so a value planted in a flag by hand shows whether a write took place.
TEST(CoordinatorMachineTest, DebouncedPressLeavesTheFlagsAsTheyWere) {
  testing::PipedShell piped;
  app::App app(piped.shell, 1);
  FakeClock clock;
  CoordinatorServices services;
  services.clock = &clock;
  auto flags = std::make_shared<CoordinatorFlags>();
  CoordinatorMachine machine(app, services, flags);
  machine.handle(Input{"nope", "src", true, false});  // accepted (no action), stamps the press
  flags->processing.store(true);                      // a value only a rewrite would clear
  clock.advance(5ms);
  machine.handle(Input{"nope", "src", true, false});
  // 5 ms after the accepted press the second one is dropped, so the planted value survives.
  EXPECT_TRUE(flags->processing.load());
  // Now 55 ms after the accepted press, so the next one gets through. The flags are written again
  // from the idle state, and the planted value goes.
  clock.advance(50ms);
  machine.handle(Input{"nope", "src", true, false});
  EXPECT_FALSE(flags->processing.load());
}

TEST(CoordinatorMachineTest, ReturningToIdleIsAnnouncedOnlyAfterCancelOrTheEnd) {
  testing::PipedShell piped;
  app::App app(piped.shell, 1);
  Recorder r;
  auto action = std::make_shared<FakeAction>(r, true);
  FakeClock clock;
  int announced = 0;
  CoordinatorServices services;
  // Gives the same action for whatever id is asked. The sleep service stays unset, because toggle
  // presses do not hold before the stop.
  services.action = [&](std::string_view) { return action; };
  services.is_recording = [&] { return r.recording; };
  services.clock = &clock;
  services.returned_to_idle = [&] { ++announced; };
  auto flags = std::make_shared<CoordinatorFlags>();
  CoordinatorMachine machine(app, services, flags);
  machine.handle(Cancel{false});  // idle already
  EXPECT_EQ(announced, 0);
  machine.handle(press("transcribe"));
  // Cancel does not call the action's stop, so r.recording stays true here. The announcement and
  // the cleared flag come from the machine's own state.
  machine.handle(Cancel{true});
  EXPECT_EQ(announced, 1);
  EXPECT_FALSE(flags->recording.load());
  // Takes the next press past the debounce interval. The press after this starts a recording, the
  // one 100 ms later stops it, and ProcessingFinished then brings the second return to idle.
  clock.advance(100ms);
  machine.handle(press("transcribe"));
  clock.advance(100ms);
  machine.handle(press("transcribe"));
  machine.handle(ProcessingFinished{});
  EXPECT_EQ(announced, 2);
  EXPECT_FALSE(flags->processing.load());
}

TEST(TranscriptionCoordinatorTest, SendsAfterTheLoopEndedLogTheWarning) {
  // over() puts the coordinator on a channel the test owns, so the test can end the receiving side
  // itself. Moving rx into a local of an inner block destroys it at the block's end, which closes
  // the channel.
  auto [tx, rx] = unbounded_channel<CoordinatorEvent>();
  auto coordinator =
      TranscriptionCoordinator::over(std::move(tx), std::make_shared<CoordinatorFlags>());
  { auto gone = std::move(rx); }
  log::CaptureSink logs;
  coordinator->send_input("transcribe", "minibar", true, false);
  coordinator->cancel(true);
  coordinator->notify_processing_finished();
  // One warning for each of the three sends, none of which throws or blocks.
  EXPECT_EQ(logs.count("Transcription coordinator channel closed"), 3u);
}

// The one test here with the real thread and real time. send_input only queues an event, so the
// test has to wait until the published flags show its effect.
TEST(TranscriptionCoordinatorTest, TheThreadStartsAndStopsTheBindingsAction) {
  testing::PipedShell piped;
  app::App app(piped.shell, 1);
  Recorder r;
  auto action = std::make_shared<FakeAction>(r, true);
  CoordinatorServices services;
  services.action = [&](std::string_view) { return action; };
  services.is_recording = [&] { return r.recording; };
  auto coordinator = TranscriptionCoordinator::spawn(app, services);
  ASSERT_TRUE(coordinator.has_value());
  (*coordinator)->send_input("transcribe", "minibar", true, false);
  // Looks up to 500 times, 2 ms apart, so about a second at the least before it gives up. The loop
  // ends early on success, and the expectation below reports a timeout.
  for (int i = 0; i < 500 && !(*coordinator)->recording(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE((*coordinator)->recording());
  std::this_thread::sleep_for(40ms);  // past the debounce interval
  (*coordinator)->send_input("transcribe", "minibar", true, false);
  for (int i = 0; i < 500 && !(*coordinator)->processing(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_TRUE((*coordinator)->processing());
  (*coordinator)->notify_processing_finished();
  for (int i = 0; i < 500 && (*coordinator)->processing(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE((*coordinator)->processing());
  // Needed before r.calls is read: the coordinator's thread appends to that vector, and only the
  // join makes reading it from here free of a race.
  coordinator->reset();  // joins the thread
  EXPECT_EQ(r.calls, (std::vector<std::string>{"start transcribe minibar", "stop transcribe"}));
}

}  // namespace
}  // namespace vellumio::transcription_coordinator
