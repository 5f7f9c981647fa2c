// The handle's requests against a real session-manager thread: the transport texts, the
// rollback of a start whose caller gave up, and the race between the answer and the deadline.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "managers/session_loop_fixture.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace vellumio::managers {
namespace {

using namespace std::chrono_literals;
using testing::FakeLifecycle;

std::string error_of(const auto& r) { return r ? std::string("<no error>") : r.error().message(); }

// The five requests, each reduced to its error text.
std::vector<std::pair<std::string, std::function<std::string(SessionManager&)>>> all_requests() {
  return {
      {"start",
       [](SessionManager& m) {
         MeetingStartRequest r;
         r.session_id = "s1";
         return error_of(m.start_meeting_with_capture(std::move(r)));
       }},
      {"stop", [](SessionManager& m) { return error_of(m.stop_meeting()); }},
      {"active", [](SessionManager& m) { return error_of(m.get_active_recording()); }},
      {"mute", [](SessionManager& m) { return error_of(m.toggle_mic_mute()); }},
      {"undo", [](SessionManager& m) { return error_of(m.undo_input_volume_boost()); }},
  };
}

TEST(SessionManagerHandle, ThreadGoneIsUnavailableAtOnce) {
  auto [tx, rx] = unbounded_channel<SessionCommand>();
  { auto gone = std::move(rx); }
  // A wait that would outlast the test's time-out if the request waited at all.
  SessionManager manager(std::make_shared<std::atomic<bool>>(false), std::move(tx), 1h);
  for (auto& [name, call] : all_requests())
    EXPECT_EQ(call(manager), "Session manager worker is unavailable") << name;
}

TEST(SessionManagerHandle, DroppedReply) {
  auto [tx, rx] = unbounded_channel<SessionCommand>();
  // A worker that takes each command and lets it go unanswered.
  std::thread worker([rx = std::move(rx)]() mutable {
    while (auto c = rx.recv()) {
    }
  });
  {
    SessionManager manager(std::make_shared<std::atomic<bool>>(false), std::move(tx), 1h);
    for (auto& [name, call] : all_requests())
      EXPECT_EQ(call(manager), "Session manager worker dropped the response") << name;
  }
  worker.join();
}

// A loop thread owned by the test, with handles of any reply wait over one channel.
struct ThreadRig {
  std::shared_ptr<vellumio::testing::RecordingShell> shell =
      std::make_shared<vellumio::testing::RecordingShell>();
  app::App app{shell, 2};
  std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
  std::shared_ptr<std::atomic<bool>> meeting_active = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> tray_recomputes{0};
  Sender<SessionCommand> commands;
  std::thread thread;

  ThreadRig() {
    auto [tx, rx] = unbounded_channel<SessionCommand>();
    commands = tx;
    auto [post_tx, post_rx] = unbounded_channel<PostProcessJob>();
    SessionLoopServices s;
    s.app = &app;
    s.lifecycle = lifecycle;
    s.recompute_tray = [this] { tray_recomputes.fetch_add(1); };
    thread = std::thread([this, rx = std::move(rx), post_tx = std::move(post_tx), s]() mutable {
      session_manager_loop(std::move(rx), std::move(post_tx), {}, meeting_active, std::move(s));
    });
  }
  ~ThreadRig() {
    commands = Sender<SessionCommand>();
    thread.join();
  }
  std::unique_ptr<SessionManager> handle(std::chrono::milliseconds wait) {
    return std::make_unique<SessionManager>(meeting_active, commands, wait);
  }
};

TEST(SessionManagerHandle, LateStartIsRolledBack) {
  log::CaptureSink logs;
  ThreadRig rig;
  rig.lifecycle->register_delay = [] { std::this_thread::sleep_for(300ms); };
  auto impatient = rig.handle(20ms);
  auto patient = rig.handle(10s);

  MeetingStartRequest r;
  r.session_id = "late";
  EXPECT_EQ(error_of(impatient->start_meeting_with_capture(std::move(r))),
            "Session manager request timed out after 30s");

  // Commands run in order: once this answers, the start and its rollback are done.
  auto active = patient->get_active_recording();
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, std::nullopt);
  EXPECT_EQ(rig.lifecycle->finalized(), std::vector<std::string>{"late"});
  EXPECT_EQ(rig.lifecycle->modes(), std::vector<FinalizeMode>{FinalizeMode::kRollback});
  EXPECT_FALSE(rig.meeting_active->load());
  EXPECT_EQ(rig.tray_recomputes.load(), 2);  // the start, then the rollback
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[session-manager] StartMeetingWithCapture caller timed out; rolling "
                            "back zombie session"));
  EXPECT_TRUE(
      logs.contains(log::Level::info, "[session-manager] zombie session rolled back cleanly"));
}

TEST(SessionManagerHandle, FailedRollbackIsLoggedAndFollowsTheSlot) {
  log::CaptureSink logs;
  ThreadRig rig;
  rig.lifecycle->register_delay = [] { std::this_thread::sleep_for(200ms); };
  rig.lifecycle->finalize_error = "Failed to stop capture";
  rig.lifecycle->empty_on_failure = false;
  auto impatient = rig.handle(20ms);
  auto patient = rig.handle(10s);
  MeetingStartRequest r;
  r.session_id = "late";
  EXPECT_EQ(error_of(impatient->start_meeting_with_capture(std::move(r))),
            "Session manager request timed out after 30s");
  auto active = patient->get_active_recording();
  ASSERT_TRUE(active && *active);
  EXPECT_TRUE(rig.meeting_active->load());
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "[session-manager] zombie session rollback failed: Failed to stop "
                            "capture"));
}

// Answers that land right at the caller's deadline: whichever side wins, never a timed-out
// caller with a session left running, nor a successful caller whose session was rolled back.
TEST(SessionManagerHandle, AnswersAtTheDeadlineNeverLeaveAZombie) {
  ThreadRig rig;
  std::mt19937 rng(67);
  std::uniform_int_distribution<int> jitter(-300, 300);
  std::atomic<int> delay_us{0};
  rig.lifecycle->register_delay = [&] {
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us.load()));
  };
  auto impatient = rig.handle(2ms);
  auto patient = rig.handle(10s);
  int timed_out = 0, succeeded = 0;
  for (int i = 0; i < 300; ++i) {
    delay_us = 2000 + jitter(rng);
    MeetingStartRequest r;
    r.session_id = "s" + std::to_string(i);
    auto started = impatient->start_meeting_with_capture(std::move(r));
    auto active = patient->get_active_recording();
    ASSERT_TRUE(active);
    if (started) {
      ++succeeded;
      ASSERT_TRUE(*active) << "round " << i << ": answered, then rolled back";
      EXPECT_EQ((*active)->session_id, "s" + std::to_string(i));
      ASSERT_TRUE(patient->stop_meeting());
    } else {
      ++timed_out;
      ASSERT_EQ(started.error().message(), "Session manager request timed out after 30s");
      ASSERT_EQ(*active, std::nullopt) << "round " << i << ": timed out, session left running";
      ASSERT_FALSE(rig.meeting_active->load());
    }
  }
  // Each session was finalized exactly once: by its stop or by its rollback.
  EXPECT_EQ(rig.lifecycle->finalized().size(), size_t(timed_out + succeeded));
  EXPECT_GT(timed_out, 0);
  EXPECT_GT(succeeded, 0);
}

TEST(SessionManagerHandle, ConcurrentMutesApplyInReceiveOrder) {
  ThreadRig rig;
  rig.lifecycle->make_session = [] {
    ActiveMeetingSession s;
    s.mic_capture = testing::bare_mic();
    return s;
  };
  auto m = rig.handle(10s);
  MeetingStartRequest r;
  r.session_id = "s1";
  ASSERT_TRUE(m->start_meeting_with_capture(std::move(r)));
  std::vector<std::thread> callers;
  std::atomic<int> muted{0}, unmuted{0};
  for (int i = 0; i < 8; ++i)
    callers.emplace_back([&] {
      auto v = m->toggle_mic_mute();
      ASSERT_TRUE(v);
      (*v ? muted : unmuted).fetch_add(1);
    });
  for (auto& t : callers) t.join();
  // Each caller saw the state after its own toggle: alternate states, four of each.
  EXPECT_EQ(muted.load(), 4);
  EXPECT_EQ(unmuted.load(), 4);
  auto events = rig.shell->payloads("meeting-mic-mute-changed");
  ASSERT_EQ(events.size(), 8u);
  for (size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i], i % 2 == 0 ? R"({"muted":true})" : R"({"muted":false})");
}

TEST(SessionManagerHandle, StartedThroughStartUp) {
  vellumio::testing::TempDir dir;
  SessionLoopServices services;
  services.request_timeout = 5s;
  auto m = start_session_manager([p = dir.path()]() -> Result<std::filesystem::path> { return p; },
                                 {}, spawn_named_thread, std::move(services));
  ASSERT_TRUE(m) << m.error().message();
  auto active = (*m)->get_active_recording();
  ASSERT_TRUE(active);
  EXPECT_EQ(*active, std::nullopt);
  // Without the session code a start is refused by the thread, not by the transport.
  MeetingStartRequest r;
  r.session_id = "s1";
  EXPECT_EQ(error_of((*m)->start_meeting_with_capture(std::move(r))),
            "Meeting session start is not available");
  EXPECT_EQ(error_of((*m)->stop_meeting()), "No meeting session is currently active");
  EXPECT_FALSE((*m)->is_meeting_active());
}

TEST(SpawnNamedThread, AThrowingBodyIsReportedAsPanicked) {
  log::CaptureSink logs;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(spawn_named_thread("a-rather-long-thread-name", [&] {
    ran = true;
    throw std::runtime_error("boom");
  }));
  EXPECT_TRUE(vellumio::testing::eventually([&] {
    return logs.contains(log::Level::error, "Thread 'a-rather-long-thread-name' panicked: boom");
  }));
  EXPECT_TRUE(ran.load());
  EXPECT_TRUE(logs.contains("Thread 'a-rather-long-thread-name' runs as 'a-rather-long-t'"));
}

}  // namespace
}  // namespace vellumio::managers
