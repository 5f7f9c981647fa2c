// The body of the session-manager thread. It owns the one running meeting session, wakes at
// least every 250 ms to watch it, and runs the SessionCommands of the handle one at a time.
//
// Each iteration: the meeting detector's duties; a call the call detector reports (a card that
// asks, in PendingCards and the banner, or an automatic start); the system-audio checks when a
// session with a loopback capture runs (output-rate change, starvation); the microphone sent to
// the system's new default input when the default changed during a session (a headset plugged
// in, or the device it recorded gone); then one wait for a command. A command is handled; a
// time-out with a session runs the time-out duties (levels, the overlay meter, the duration
// checkpoint every 1,200 idle ticks); a closed channel ends the loop.
//
// The loop is the only writer of the slot and of `meeting_active`; after every start, stop and
// rollback the flag is whether the slot holds a session. The capture threads write the cells it
// reads (level, last packet, stream rate) and read the flags it writes (mute, guard stop).
//
// Threads: everything here runs on the session-manager thread, except the two front-end
// listeners, which only send on the detector's channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app_handle/app.h"
#include "audio/meeting_detector.h"
#include "managers/meeting_session/session_manager.h"
#include "util/wire_record.h"

namespace vellumio::platform {
class Subscription;
}

namespace vellumio::managers {

inline constexpr std::chrono::milliseconds kSessionLoopTick{250};
// How long the loop waits for the microphone to reopen on a new default input device.
inline constexpr std::chrono::milliseconds kMicSwitchTimeout{15'000};
// 1,200 idle ticks of 250 ms: five minutes.
inline constexpr uint32_t kCheckpointTicks = 1200;
// System audio silent for longer than this is reported as lost.
inline constexpr double kStarvationSeconds = 120.0;
inline constexpr std::string_view kSystemAudioLostEvent = "meeting://system-audio-lost";
inline constexpr std::string_view kMicMuteChangedEvent = "meeting-mic-mute-changed";
// The payload of kSystemAudioLostEvent: the session, how long the system audio has been silent
// (null: not a finite number) and why it counts as lost.
struct SystemAudioLost {
  std::string sessionId;
  std::optional<double> elapsedSeconds;
  std::string reason;
};
VELLUMIO_WIRE_RECORD(SystemAudioLost, sessionId, elapsedSeconds, reason)
// The payload of kMicMuteChangedEvent: whether the microphone is now muted.
struct MicMuteChanged {
  bool muted = false;
};
VELLUMIO_WIRE_RECORD(MicMuteChanged, muted)
inline constexpr std::string_view kNoActiveSession = "No active meeting session";
inline constexpr std::string_view kMicrophoneUnavailable =
    "Microphone is unavailable for this meeting";
inline constexpr std::string_view kNoBoostToUndo = "No input-volume boost to undo";
inline constexpr std::string_view kStartUnavailable = "Meeting session start is not available";
inline constexpr std::string_view kNoSessionToStop = "No meeting session is currently active";

// session_manager_loop in steps, so that tests can run iterations one by one in virtual time.
// Not copyable; used by one thread.
class SessionManagerLoop {
 public:
  SessionManagerLoop(Receiver<SessionCommand> commands, Sender<PostProcessJob> post_process,
                     SessionThreadInputs inputs, std::shared_ptr<std::atomic<bool>> meeting_active,
                     SessionLoopServices services);
  // Releases what the loop holds: the listeners, the detector's channel and a session still in
  // the slot (released by its handles' own rules, without finalizing). Nothing is logged.
  ~SessionManagerLoop();
  SessionManagerLoop(const SessionManagerLoop&) = delete;
  SessionManagerLoop& operator=(const SessionManagerLoop&) = delete;

  // Registers the detector's two front-end listeners (once). Start-up calls it before the
  // thread runs, so that no banner event sent meanwhile is missed: the channel keeps it.
  void listen();
  // listen() when not done yet, then logs that the loop started.
  void start();
  // One iteration; false once the command channel is closed (all handles gone).
  bool iterate();

  const std::optional<ActiveMeetingSession>& active_session() const { return slot_; }

 private:
  void session_checks();
  void follow_default_input();
  void call_checks();
  void on_card_dismissed(std::string_view token);
  void timeout_duties();
  void checkpoint_duration();
  void handle(SessionCommand command);
  void handle(session_command::StartMeetingWithCapture command);
  void handle(session_command::StopMeeting command);
  void handle(session_command::GetActiveRecording command);
  void handle(session_command::ToggleMicMute command);
  void handle(session_command::UndoInputVolumeBoost command);
  Result<db::MeetingSession> finalize(FinalizeMode mode = FinalizeMode::kStop);
  // meeting_active := whether the slot holds a session; then the tray.
  void settle_meeting_flag();
  void recompute_tray();
  platform::AudioHost* audio_host();

  Receiver<SessionCommand> commands_;
  Sender<PostProcessJob> post_process_;
  SessionThreadInputs inputs_;
  std::shared_ptr<std::atomic<bool>> meeting_active_;
  SessionLoopServices services_;
  const Clock& clock_;
  SessionLoopContext ctx_;
  audio::MeetingDetector detector_;
  std::optional<ActiveMeetingSession> slot_;
  uint32_t checkpoint_ticks_ = 0;
  std::vector<app::ListenerId> listeners_;
  // The calls prompted for, by card token, until the card is dismissed.
  std::map<std::string, autorecord::CallKey, std::less<>> prompted_calls_;
  bool listening_ = false;
  bool host_asked_ = false;
  std::shared_ptr<platform::AudioHost> host_;
  // The host's default-device notifications while a session records the microphone (declared
  // after the host, so that it goes first), the session it was made for, and the flag its host
  // thread raises for the loop.
  std::unique_ptr<platform::Subscription> default_input_watch_;
  std::string default_input_watched_;
  std::shared_ptr<std::atomic<bool>> default_input_moved_ =
      std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vellumio::managers
