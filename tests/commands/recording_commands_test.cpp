// The meeting recording commands in-process, against a session-manager thread of the test's
// own: what reaches analytics on a stop, and the three ways a request can fail in transport.
#include "commands/meeting/recording_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

#include "app/dispatch_fixture.h"
#include "managers/meeting_session/session_manager.h"
#include "telemetry/analytics.h"

namespace vellumio::commands::meeting {
namespace {

using namespace std::chrono_literals;
using app::testing::Answer;
using app::testing::Answers;
using app::testing::AppFixture;
using nlohmann::json;

// The fraction is dropped toward zero, so -3.7 gives -3 and not -4. An absent duration and NaN
// both count as 0.
TEST(StoppedDuration, CutTowardZeroAndHeldToTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> in;
    int64_t want;
  };
  // Converting a double outside the int64_t range is undefined in C++, so the limits must be
  // applied before the cast. The last case is the narrow one: the literal becomes 2^63, one more
  // than the largest int64_t, and a plain "greater than max" test in doubles would let it through
  // because max itself rounds to 2^63.
  const Case cases[] = {
      {12.9, 12},
      {-3.7, -3},
      {std::nullopt, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e30, std::numeric_limits<int64_t>::max()},
      {inf, std::numeric_limits<int64_t>::max()},
      {-inf, std::numeric_limits<int64_t>::min()},
      {9223372036854775807.0, std::numeric_limits<int64_t>::max()},  // rounds to 2^63
  };
  for (const Case& c : cases) EXPECT_EQ(stopped_duration_secs(c.in), c.want) << c.in.value_or(-1);
}

// A session-manager thread whose behaviour each test chooses.
struct ThreadRig {
  AppFixture fx;
  // Shared with the app's telemetry state, so a test can read the events after the command has
  // run.
  std::shared_ptr<telemetry::RecordingAnalyticsSink> sink =
      std::make_shared<telemetry::RecordingAnalyticsSink>();
  // Optional so that a test can destroy the receiver and close the channel while the manager still
  // holds the sender.
  std::optional<Receiver<managers::SessionCommand>> rx;
  std::thread worker;

  // The wait is how long the manager lets a request go unanswered: long where an answer is
  // expected, short in the timeout case. The sender moves into the manager, so the rig keeps no
  // second one.
  explicit ThreadRig(std::chrono::milliseconds wait) {
    register_meeting_recording_commands(fx.registry);
    fx.app.manage(std::make_shared<telemetry::TelemetryState>(sink));
    auto [tx, r] = unbounded_channel<managers::SessionCommand>();
    rx.emplace(std::move(r));
    fx.app.manage(std::make_shared<managers::SessionManager>(
        std::make_shared<std::atomic<bool>>(false), std::move(tx), wait));
  }
  ~ThreadRig() {
    // The worker uses the rig's receiver by reference, so it must end before the members go. A
    // std::thread destroyed while still joinable would also terminate the program.
    if (worker.joinable()) worker.join();
  }
  Answer call(const std::string& name) {
    // Waits for the one answer, so a test reads the result as if the command were a plain call.
    Answers answers;
    fx.call(answers, name);
    return answers.wait_for(1).at(0);
  }
};

TEST(MeetingRecordingCommands, StopReportsTheWholeSecondsToAnalytics) {
  ThreadRig rig(10s);
  rig.worker = std::thread([&] {
    auto cmd = rig.rx->recv();
    auto* stop = std::get_if<managers::session_command::StopMeeting>(&*cmd);
    // An ASSERT in a lambda leaves just the lambda. The command is then destroyed unanswered, so
    // the caller gets an error instead of waiting forever.
    ASSERT_NE(stop, nullptr);
    db::MeetingSession s;
    s.id = "meeting-1";
    s.duration_seconds = 12.9;
    s.started_at = s.created_at = s.updated_at = "2026-03-07T14:00:00.000Z";
    stop->reply.send(s);
  });
  auto a = rig.call("stop_meeting_recording");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(json::parse(a.text)["id"], "meeting-1");
  EXPECT_EQ(rig.sink->events(), (std::vector<telemetry::RecordedAnalyticsEvent>{
                                    {"meeting_stopped", R"({"duration_secs":12})"}}));
}

TEST(MeetingRecordingCommands, RefusedStopSendsNothing) {
  ThreadRig rig(10s);
  rig.worker = std::thread([&] {
    auto cmd = rig.rx->recv();
    // The worker's text must reach the caller unchanged, and a refused stop must not count as a
    // meeting stopped.
    std::get<managers::session_command::StopMeeting>(*cmd).reply.send(
        fail("No meeting session is currently active"));
  });
  auto a = rig.call("stop_meeting_recording");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(json::parse(a.text), "No meeting session is currently active");
  EXPECT_TRUE(rig.sink->events().empty());
}

TEST(MeetingRecordingCommands, TransportFailuresOfEveryRequest) {
  const char* commands[] = {"stop_meeting_recording", "get_active_meeting_recording",
                            "toggle_meeting_mic_mute"};
  for (const char* name : commands) {
    SCOPED_TRACE(name);
    {
      SCOPED_TRACE("the thread is gone");
      ThreadRig rig(10s);
      // With the receiver gone the request cannot even be sent, so no worker is started here.
      rig.rx.reset();
      auto a = rig.call(name);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(json::parse(a.text), "Session manager worker is unavailable");
    }
    {
      SCOPED_TRACE("the reply is dropped unanswered");
      ThreadRig rig(10s);
      // The received command is a temporary that dies at the end of this statement, and its reply
      // channel goes with it. That is what wakes the caller.
      rig.worker = std::thread([&] { (void)rig.rx->recv(); });
      auto a = rig.call(name);
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(json::parse(a.text), "Session manager worker dropped the response");
    }
    {
      SCOPED_TRACE("no answer in time; the request is still carried out afterwards");
      ThreadRig rig(50ms);
      std::atomic<bool> answered{false}, carried_out{false};
      // Holding the command keeps its reply channel open. If it were dropped, the caller would see
      // the dropped response of the block above and not a timeout.
      std::optional<managers::SessionCommand> held;
      rig.worker = std::thread([&] {
        held = rig.rx->recv();
        while (!answered) std::this_thread::sleep_for(1ms);  // until the caller gave up
        carried_out = true;
      });
      auto a = rig.call(name);
      // Lets the worker leave its loop; the join below would hang without it.
      answered = true;
      EXPECT_FALSE(a.ok);
      EXPECT_EQ(json::parse(a.text), "Session manager request timed out after 30s");
      // Joined by hand because held is written by the worker without a lock and is read next. Both
      // locals are also destroyed before the rig, whose destructor would join too late for them.
      rig.worker.join();
      EXPECT_TRUE(carried_out);
      EXPECT_TRUE(held.has_value());
      // A stop that timed out is not reported, though the worker did receive it.
      EXPECT_TRUE(rig.sink->events().empty());
    }
  }
}

}  // namespace
}  // namespace vellumio::commands::meeting
