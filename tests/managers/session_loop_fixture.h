// The session-manager loop run step by step on the test's thread, in virtual time: every wait
// that finds no command advances the fake clock by one 250 ms tick. The start and stop of a
// session are a fake that fills the slot with what the test prepared and records each
// finalize.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_handle/app.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/meeting_session/session_manager_loop.h"
#include "managers/recording_shell.h"
#include "util/log.h"

namespace vellumio::managers::testing {

inline db::MeetingSession row(std::string id, std::string started_at) {
  db::MeetingSession s;
  s.id = std::move(id);
  s.started_at = std::move(started_at);
  return s;
}

// A microphone capture with nothing behind it but its shared cells.
inline audio::SharedMicCapture bare_mic(float level = 0.0f) {
  audio::SharedMicCapture mic;
  mic.cells = std::make_shared<audio::MicCaptureCells>();
  mic.cells->level.store(level);
  return mic;
}

// A loopback capture with nothing behind it but its start instant and shared cells.
inline audio::LoopbackCapture bare_loopback(Clock::Monotonic started_at,
                                            uint64_t last_packet_ms = 0, uint64_t stream_rate = 0) {
  auto status = std::make_shared<audio::LoopbackCaptureStatus>();
  status->last_audible_ms.store(last_packet_ms);
  status->stream_rate.store(stream_rate);
  return audio::LoopbackCapture(Sender<audio::LoopbackStop>(), started_at, status, {});
}

class FakeLifecycle : public MeetingSessionLifecycle {
 public:
  // What the next register puts in the slot (its row id is the request's session id).
  std::function<ActiveMeetingSession()> make_session = [] { return ActiveMeetingSession{}; };
  // Runs inside register before it answers (a slow start).
  std::function<void()> register_delay;
  // finalize: fail with this text, emptying the slot first when `empty_on_failure`.
  std::optional<std::string> finalize_error;
  bool empty_on_failure = true;

  Result<db::MeetingSession> register_meeting_session(SessionLoopContext&,
                                                      std::optional<ActiveMeetingSession>& slot,
                                                      MeetingStartRequest request) override {
    if (register_delay) register_delay();
    if (slot) return fail("A meeting session is already active");
    ActiveMeetingSession s = make_session();
    s.session.id = request.session_id;
    if (s.session.started_at.empty()) s.session.started_at = "2023-11-14T22:13:20.000Z";
    slot.emplace(std::move(s));
    registered_.fetch_add(1);
    return slot->session;
  }
  Result<db::MeetingSession> finalize_meeting_session(SessionLoopContext&,
                                                      std::optional<ActiveMeetingSession>& slot,
                                                      FinalizeMode mode) override {
    if (!slot) return fail("No meeting session is currently active");
    {
      std::lock_guard l(m_);
      finalized_.push_back(slot->session.id);
      modes_.push_back(mode);
    }
    if (finalize_error) {
      if (empty_on_failure) slot.reset();
      return fail("{}", *finalize_error);
    }
    db::MeetingSession r = slot->session;
    r.status = "completed";
    slot.reset();
    return r;
  }

  std::vector<std::string> finalized() const {
    std::lock_guard l(m_);
    return finalized_;
  }
  std::vector<FinalizeMode> modes() const {
    std::lock_guard l(m_);
    return modes_;
  }
  int registered() const { return registered_.load(); }

 private:
  mutable std::mutex m_;
  std::vector<std::string> finalized_;  // guarded by m_
  std::vector<FinalizeMode> modes_;     // guarded by m_
  std::atomic<int> registered_{0};
};

// A loop driven by the test, with its handle's channel end.
struct LoopRig {
  FakeClock clock;
  std::shared_ptr<vellumio::testing::RecordingShell> shell =
      std::make_shared<vellumio::testing::RecordingShell>();
  app::App app{shell, 2};
  std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
  std::shared_ptr<std::atomic<bool>> meeting_active = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> tray_recomputes{0};
  std::vector<float> mic_levels;
  std::function<bool()> dictation_busy;
  std::shared_ptr<platform::AudioHost> host;
  SessionThreadInputs inputs;
  Sender<SessionCommand> commands;
  std::unique_ptr<SessionManagerLoop> loop;

  SessionLoopServices services() {
    SessionLoopServices s;
    s.app = &app;
    s.lifecycle = lifecycle;
    s.recompute_tray = [this] { tray_recomputes.fetch_add(1); };
    s.emit_mic_level = [this](float v) { mic_levels.push_back(v); };
    s.dictation_busy = [this] { return dictation_busy && dictation_busy(); };
    s.audio_host = [this]() -> Result<std::shared_ptr<platform::AudioHost>> {
      if (!host) return fail("no host in this test");
      return host;
    };
    s.clock = &clock;
    s.wait = [this](Receiver<SessionCommand>& rx, std::chrono::milliseconds tick) -> NextCommand {
      if (auto c = rx.try_recv()) return {std::move(c), false};
      if (rx.senders_gone()) return {std::nullopt, true};
      clock.advance(tick);
      return {};
    };
    return s;
  }

  // Builds and starts the loop (after the test set up inputs, host and hooks).
  void start() {
    auto [tx, rx] = unbounded_channel<SessionCommand>();
    commands = std::move(tx);
    auto [post_tx, post_rx] = unbounded_channel<PostProcessJob>();
    post_rx_ = std::make_unique<Receiver<PostProcessJob>>(std::move(post_rx));
    loop = std::make_unique<SessionManagerLoop>(std::move(rx), std::move(post_tx), inputs,
                                                meeting_active, services());
    loop->start();
  }

  // Idle iterations (each a 250 ms time-out).
  void ticks(int n) {
    for (int i = 0; i < n; ++i) loop->iterate();
  }

  // Sends one command, runs one iteration and returns its answer.
  template <class T, class Make>
  T call(Make make) {
    auto [tx, rx] = OneShot<T>::make();
    commands.send(make(std::move(tx)));
    loop->iterate();
    auto v = rx.try_recv();
    EXPECT_TRUE(v.has_value()) << "no answer";
    return std::move(*v);
  }
  Result<db::MeetingSession> start_session(std::string id = "s1") {
    return call<Result<db::MeetingSession>>([&](auto reply) -> SessionCommand {
      MeetingStartRequest r;
      r.session_id = id;
      return session_command::StartMeetingWithCapture{std::move(r), std::move(reply)};
    });
  }
  Result<db::MeetingSession> stop() {
    return call<Result<db::MeetingSession>>([](auto reply) -> SessionCommand {
      return session_command::StopMeeting{std::move(reply)};
    });
  }
  std::optional<ActiveMeetingRecording> active() {
    return call<std::optional<ActiveMeetingRecording>>([](auto reply) -> SessionCommand {
      return session_command::GetActiveRecording{std::move(reply)};
    });
  }
  Result<bool> toggle_mute() {
    return call<Result<bool>>([](auto reply) -> SessionCommand {
      return session_command::ToggleMicMute{std::move(reply)};
    });
  }
  Result<float> undo_boost() {
    return call<Result<float>>([](auto reply) -> SessionCommand {
      return session_command::UndoInputVolumeBoost{std::move(reply)};
    });
  }

 private:
  std::unique_ptr<Receiver<PostProcessJob>> post_rx_;
};

}  // namespace vellumio::managers::testing
