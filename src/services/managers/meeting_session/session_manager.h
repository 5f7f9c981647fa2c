// The meeting session manager: its shared handle and the two long-lived threads behind it (the
// "session-manager" thread that owns the one running meeting session and serves the recording
// commands, and the "session-post-process" thread that post-processes finished sessions), and
// the session event log.
//
// Each thread serves its own unbounded, first-in-first-out channel and ends when that channel
// closes. Everything else in the program reaches the running session only through
// SessionManager: each request travels as a SessionCommand with its own one-slot reply, and
// every way the exchange can fail maps to one fixed text (kWorkerUnavailable,
// kRequestTimedOut, kWorkerDroppedResponse). The loop itself is session_manager_loop.h.
//
// The event log is a diagnostic journal of what happened to recordings ("events.jsonl" in the
// user's data folder, one compact JSON object a line). Nothing in the program reads it back;
// writing it must never disturb a recording, so every failure is logged at debug level and
// swallowed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio/mic_capture.h"
#include "audio/wasapi_loopback.h"
#include "audio/windows_screen_capture.h"
#include "db/session.h"
#include "db/session_updates.h"
#include "managers/meeting_session/active_session.h"
#include "managers/meeting_session/autorecord_calls.h"
#include "managers/meeting_session/session_events.h"
#include "settings/app_settings.h"
#include "util/channel.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/oneshot.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::platform {
class AudioHost;
}
namespace vellumio::stt {
struct SessionTranscriptionService;
class LiveTranscriber;
}  // namespace vellumio::stt

namespace vellumio::managers {

class TranscriptionManager;

// What the runtime table keeps of a live session: written by the meeting start, removed by its
// stop.
struct SessionRuntimeState {
  std::string session_id;
  std::string started_at;
  std::optional<std::string> title;
  db::SessionRuntimeState runtime_state = db::SessionRuntimeState::kActive;
  db::CaptureMode capture_mode = db::CaptureMode::kDual;
  db::SessionKind kind = db::SessionKind::kMeeting;
  db::ProviderPolicy provider_policy = db::ProviderPolicy::kManual;
};

// Per-session runtime state keyed by session id, behind one mutex; shared by the
// session-manager and post-processing threads.
class SessionRuntimeStates {
 public:
  // Runs `f` on the map with the lock held; `f` must not call back into this object.
  template <class F>
  auto with(F&& f) {
    std::lock_guard l(mutex_);
    return f(states_);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, SessionRuntimeState, std::less<>> states_;  // guarded by mutex_
};
// The names the meeting session code uses. Our mutexes cannot be left broken, so the start's
// and the stop's "poisoned" refusals have no way to happen.
using SessionRuntimeTable = SessionRuntimeStates;
using SessionRuntimeEntry = SessionRuntimeState;

// How long a request waits for the thread's answer.
inline constexpr std::chrono::milliseconds kSessionRequestTimeout{30'000};

// The transport failures of a request, exact texts.
inline constexpr std::string_view kWorkerUnavailable = "Session manager worker is unavailable";
inline constexpr std::string_view kRequestTimedOut = "Session manager request timed out after 30s";
inline constexpr std::string_view kWorkerDroppedResponse =
    "Session manager worker dropped the response";

// The requests to the session-manager thread. Each carries the sending end of a fresh one-slot
// reply made for that one request, so the thread's answer never blocks it.
namespace session_command {
struct StartMeetingWithCapture {
  MeetingStartRequest request;
  OneShot<Result<db::MeetingSession>>::Sender reply;
};
struct StopMeeting {
  OneShot<Result<db::MeetingSession>>::Sender reply;
};
struct GetActiveRecording {
  OneShot<std::optional<ActiveMeetingRecording>>::Sender reply;
};
// The answer is the new mute state (true: muted).
struct ToggleMicMute {
  OneShot<Result<bool>>::Sender reply;
};
// The answer is the input-volume scalar that was restored.
struct UndoInputVolumeBoost {
  OneShot<Result<float>>::Sender reply;
};
}  // namespace session_command

using SessionCommand =
    std::variant<session_command::StartMeetingWithCapture, session_command::StopMeeting,
                 session_command::GetActiveRecording, session_command::ToggleMicMute,
                 session_command::UndoInputVolumeBoost>;

// A screen recording as post-processing sees it. The screen recorder of this platform writes
// video only, so the two screen-audio fields stay empty here.
struct VideoCaptureInfo {
  std::filesystem::path path;
  std::string format;  // container
  std::string codec;
  uint32_t width = 0;
  uint32_t height = 0;
  double frame_rate = 0.0;
  std::optional<uint64_t> file_size_bytes;
  double duration_seconds = 0.0;
  std::optional<std::filesystem::path> screen_audio_path;  // WAV captured with the screen
  std::optional<std::chrono::system_clock::time_point> screen_audio_first_sample_at;
};

// A stopped meeting handed to the post-processing thread: everything post-processing needs of
// the session, owned by the job.
struct PostProcessJob {
  db::MeetingSession session;  // the row as registered at the start, not the finished one
  std::optional<double> screen_lost_tail_secs;
  std::optional<audio::ScreenVideoSummary> screen_video;
  std::string ended_at;  // UTC RFC 3339 with milliseconds and "Z"
  std::optional<audio::LoopbackCaptureSummary> system_audio;
  std::optional<audio::MicCaptureSummary> mic;
  audio::MicTap mic_sink;      // the live transcription's microphone tap; empty: none
  double duration_secs = 0.0;  // from started_at to the stop, not clamped (may be negative)

  // What the post-processing pipeline reads besides `session` and `ended_at`.
  // Seconds of silence between screen-capture audio and the system stem when they are spliced.
  std::optional<double> splice_pad_seconds;
  std::optional<VideoCaptureInfo> video;
  std::optional<std::filesystem::path> system_stem_path;  // "-catap.wav"
  double system_stem_duration_seconds = 0.0;
  std::optional<std::chrono::system_clock::time_point> system_first_sample_at;
  std::optional<std::filesystem::path> mic_stem_path;  // "-mic.wav"
  std::optional<std::chrono::system_clock::time_point> mic_first_sample_at;
  // Set when live transcription ran and still has to be stopped.
  std::shared_ptr<stt::LiveTranscriber> live_transcriber;
  double recorded_duration_seconds = 0.0;  // by the session's clock
};

// Fills the fields the post-processing pipeline reads from the capture summaries of `job`.
void fill_post_process_fields(PostProcessJob& job);

// How the slot's session is ended: a stop hands it to post-processing; a rollback undoes a
// start whose caller stopped waiting (the caller reported a failure, so nothing of the
// session may stay behind: no row, no job, no event-log line).
enum class FinalizeMode { kStop, kRollback };

// The handle registered as managed state: the sending end of the command channel and the flag
// that is true while a meeting session is registered (written only by the session thread).
//
// Any number of threads may call the requests at once: the mutex serialises only the sends,
// never the waits, and the thread runs the commands one at a time in the order it receives
// them. A request blocks its caller for up to the reply wait. A request whose wait runs out is
// not cancelled: the thread still runs it, and its answer then finds nobody listening (for a
// start, that is how the thread learns to roll the new session back).
class SessionManager {
 public:
  SessionManager(std::shared_ptr<std::atomic<bool>> meeting_active, Sender<SessionCommand> commands,
                 std::chrono::milliseconds request_timeout = kSessionRequestTimeout)
      : meeting_active_(std::move(meeting_active)),
        commands_(std::move(commands)),
        request_timeout_(request_timeout) {}
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // May lag the thread's state by one command.
  bool is_meeting_active() const { return meeting_active_->load(); }
  const std::shared_ptr<std::atomic<bool>>& meeting_active() const { return meeting_active_; }

  // Each answers the thread's reply or its error text unchanged, or one of the three transport
  // texts: kWorkerUnavailable at once when the thread is gone, kRequestTimedOut when no answer
  // came within the reply wait, kWorkerDroppedResponse when the thread let the reply go
  // unanswered.
  //
  // The registered row: the session runs and is_meeting_active() is true.
  Result<db::MeetingSession> start_meeting_with_capture(MeetingStartRequest request);
  // The finalized row once the session was handed to post-processing.
  Result<db::MeetingSession> stop_meeting();
  // Nothing when no session runs; errors are transport errors only.
  Result<std::optional<ActiveMeetingRecording>> get_active_recording();
  // The new mute state of the meeting's microphone.
  Result<bool> toggle_mic_mute();
  // The input-volume scalar restored from before the session's boost.
  Result<float> undo_input_volume_boost();

 private:
  // Sends the command `make(reply sender)` builds and waits for its answer.
  template <class T, class Make>
  Result<T> request(Make make);

  std::shared_ptr<std::atomic<bool>> meeting_active_;
  std::mutex mutex_;
  Sender<SessionCommand> commands_;  // guarded by mutex_
  std::chrono::milliseconds request_timeout_;
};

inline constexpr std::string_view kSessionManagerThread = "session-manager";
// Linux keeps 15 bytes of a thread name: "session-post-process" is known as "session-post-pr".
inline constexpr std::string_view kPostProcessThread = "session-post-process";

// The shared objects both threads are given.
struct SessionThreadInputs {
  std::shared_ptr<db::MeetingDatabase> meetings;
  std::shared_ptr<SessionRuntimeStates> states;
  std::shared_ptr<TranscriptionManager> transcription;
  std::shared_ptr<stt::SessionTranscriptionService> transcription_service;
  // The body of the post-processing thread once it has the channel (the pipeline lives above
  // this library); empty: jobs are taken and dropped.
  std::function<void(Receiver<PostProcessJob> jobs)> post_processor;
};

struct SessionLoopContext;

// The start and stop of a session, which the session-manager loop calls; the meeting session
// code implements it (tests put in fakes). Both run on the session-manager thread only.
class MeetingSessionLifecycle {
 public:
  virtual ~MeetingSessionLifecycle() = default;
  // Registers the request's session. On success the slot holds it and the inserted row is
  // returned; on error the slot is unchanged (a full slot: "A meeting session is already
  // active").
  virtual Result<db::MeetingSession> register_meeting_session(
      SessionLoopContext& ctx, std::optional<ActiveMeetingSession>& slot,
      MeetingStartRequest request) = 0;
  // Ends the slot's session in order and, for a stop, hands it to post-processing through
  // ctx.post_process and answers the finalized row; a rollback removes the session instead and
  // answers the row as registered. An empty slot: "No meeting session is currently active".
  // What a failure leaves in the slot is the implementation's to say.
  virtual Result<db::MeetingSession> finalize_meeting_session(
      SessionLoopContext& ctx, std::optional<ActiveMeetingSession>& slot,
      FinalizeMode mode = FinalizeMode::kStop) = 0;
};

// How the loop waits for its next command: a command, or nothing with `closed` telling a
// closed channel from a time-out.
struct NextCommand {
  std::optional<SessionCommand> command;
  bool closed = false;
};
using CommandWaiter =
    std::function<NextCommand(Receiver<SessionCommand>& commands, std::chrono::milliseconds tick)>;

// What the session-manager thread uses beyond the shared inputs. Every member may be empty;
// start-up fills them all.
struct SessionLoopServices {
  // Events, front-end listeners and windows; null: none of them (the handle's own tests).
  app::App* app = nullptr;
  // Null: every start is refused ("Meeting session start is not available") and a stop finds
  // no session.
  std::shared_ptr<MeetingSessionLifecycle> lifecycle;
  // Recomputes the tray state from the flags (the tray area's recompute_state); empty: nothing.
  std::function<void()> recompute_tray;
  // The recording overlay's level meter, one value per tick (already capped at 1.0).
  std::function<void(float level)> emit_mic_level;
  // True while dictation records or processes a recording; empty: never.
  std::function<bool()> dictation_busy;
  // The audio host for the output-format check and the volume undo; asked once, on first use.
  std::function<Result<std::shared_ptr<platform::AudioHost>>()> audio_host;
  // Time of the checkpoint, the starvation check, the detector and the events; null: the
  // system clock.
  const Clock* clock = nullptr;
  // Empty: wait_for_command (the real 250 ms wait on the channel).
  CommandWaiter wait;
  // The handle's reply wait (tests shorten it; the texts stay those of the 30 s wait).
  std::chrono::milliseconds request_timeout = kSessionRequestTimeout;
  // Calls that may be recorded, asked after the detector's duties; null: none is ever seen.
  std::shared_ptr<CallDetector> call_detector;
  // An automatic start (the card's preflight and start, as a task of its own); empty: a call
  // decided for automatic start is only logged.
  std::function<void(autorecord::CardPayload card)> autorecord_start;
  // What a call decision reads: the settings (empty: the store's) and the cached calendar
  // events (empty: the calendar cache file's, none when it cannot be read).
  std::function<settings::AppSettings()> settings;
  std::function<std::vector<calendar::CalendarEvent>()> cached_calendar_events;
};

// Waits up to `tick` on the channel.
NextCommand wait_for_command(Receiver<SessionCommand>& commands, std::chrono::milliseconds tick);

// What the lifecycle is called with.
struct SessionLoopContext {
  app::App* app = nullptr;
  const SessionThreadInputs& inputs;
  const Sender<PostProcessJob>& post_process;
  const Clock& clock;
};

// Thread bodies; each returns when its channel closes.
void session_manager_loop(Receiver<SessionCommand> commands, Sender<PostProcessJob> post_process,
                          SessionThreadInputs inputs,
                          std::shared_ptr<std::atomic<bool>> meeting_active,
                          SessionLoopServices services);
void session_post_processing_thread(Receiver<PostProcessJob> jobs, SessionThreadInputs inputs);

// How a named thread is started; tests put in one that fails.
using ThreadSpawner = std::function<Status(std::string_view name, std::function<void()> body)>;
// Starts a detached thread with its name set: the system keeps 15 bytes of it, so a longer name
// is cut for the system and logged whole (debug). A body that throws ends only its thread: what
// it threw goes to the process's panic hook (report_panic, which logs the "[panic] ..." line),
// or, when no hook is installed, is logged at error level as "Thread '<name>' panicked: <what>".
// A thread that cannot start gives the system's text.
Status spawn_named_thread(std::string_view name, std::function<void()> body);

// Makes "<scope>/recordings/meetings" (with its parents) when missing, creates both channels,
// starts "session-post-process" and then "session-manager", and returns the handle. Errors: the
// scope's, the folder's, "Failed to spawn session post-processing thread: <system error>",
// "Failed to spawn session manager thread: <system error>". A failed start leaves no thread
// running: the receivers of a thread that did start lose their senders.
Result<std::shared_ptr<SessionManager>> start_session_manager(
    const std::function<Result<std::filesystem::path>()>& scope, SessionThreadInputs inputs,
    const ThreadSpawner& spawn = spawn_named_thread, SessionLoopServices services = {});

inline constexpr std::string_view kEventLogFile = "events.jsonl";
// Past this size the file is emptied before the next record; no older generation is kept.
inline constexpr uint64_t kEventLogMaxBytes = 10'485'760;

// Appends {event, session_id, timestamp, …data keys} (keys in byte order; a data key of the
// same name wins; data that is not an object is dropped) with one write. `data_dir` empty:
// the active user's scope folder.
void append_session_event_log(std::string_view event, std::string_view session_id,
                              const nlohmann::json* data,
                              const std::filesystem::path& data_dir = {},
                              const Clock& clock = SystemClock::instance());

}  // namespace vellumio::managers
