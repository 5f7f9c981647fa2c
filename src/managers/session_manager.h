// The meeting session manager: its shared handle and the two long-lived threads behind it (the
// "session-manager" thread that serves recording commands and the "session-post-process"
// thread that post-processes finished sessions), and the session event log.
//
// Each thread serves its own unbounded, first-in-first-out channel and ends when that channel
// closes. The recording commands and the post-processing work come with the recording and
// post-processing code, in these thread bodies; until then the threads receive and drop what
// arrives (a dropped request drops its reply, which its sender sees at once).
//
// The event log is a diagnostic journal of what happened to recordings ("events.jsonl" in the
// user's data folder, one compact JSON object a line). Nothing in the program reads it back;
// writing it must never disturb a recording, so every failure is logged at debug level and
// swallowed.
#pragma once

#include <atomic>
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

#include "util/channel.h"
#include "util/clock.h"
#include "util/error.h"
#include "util/oneshot.h"

namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::stt {
struct SessionTranscriptionService;
}

namespace vellumio::managers {

class TranscriptionManager;

// What one live session keeps while it records and is post-processed; its members come with
// the recording and post-processing code.
struct SessionRuntimeState {};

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

// Asks the session-manager thread to put back the input level it raised for the running
// meeting. The reply is the restored level or the manager's own error text ("No input-volume
// boost to undo").
struct UndoInputVolumeBoost {
  OneShot<Result<float>>::Sender reply;
};

// A request to the session-manager thread.
using SessionCommand = std::variant<UndoInputVolumeBoost>;
// A finished session handed to the post-processing thread.
struct PostProcessJob {
  std::string session_id;
};

// The handle registered as managed state: the sending end of the command channel and the flag
// that is true while a meeting recording is active (set and cleared by the session thread).
class SessionManager {
 public:
  SessionManager(std::shared_ptr<std::atomic<bool>> recording_active,
                 Sender<SessionCommand> commands)
      : recording_active_(std::move(recording_active)), commands_(std::move(commands)) {}
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  bool is_recording_active() const { return recording_active_->load(); }
  // False when the session-manager thread is gone.
  bool send(SessionCommand command) {
    std::lock_guard l(mutex_);
    return commands_.send(std::move(command));
  }

 private:
  std::shared_ptr<std::atomic<bool>> recording_active_;
  std::mutex mutex_;
  Sender<SessionCommand> commands_;  // guarded by mutex_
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
};

// Thread bodies; each returns when its channel closes.
void session_manager_loop(Receiver<SessionCommand> commands, Sender<PostProcessJob> post_process,
                          SessionThreadInputs inputs,
                          std::shared_ptr<std::atomic<bool>> recording_active);
void session_post_processing_thread(Receiver<PostProcessJob> jobs, SessionThreadInputs inputs);

// How a named thread is started; tests put in one that fails.
using ThreadSpawner = std::function<Status(std::string_view name, std::function<void()> body)>;
// Starts a detached thread with its name set (cut to the 15 bytes Linux keeps). A thread that
// cannot start gives the system's text.
Status spawn_named_thread(std::string_view name, std::function<void()> body);

// Makes "<scope>/recordings/meetings" (with its parents) when missing, creates both channels,
// starts "session-post-process" and then "session-manager", and returns the handle. Errors: the
// scope's, the folder's, "Failed to spawn session post-processing thread: <system error>",
// "Failed to spawn session manager thread: <system error>". A failed start leaves no thread
// running: the receivers of a thread that did start lose their senders.
Result<std::shared_ptr<SessionManager>> start_session_manager(
    const std::function<Result<std::filesystem::path>()>& scope, SessionThreadInputs inputs,
    const ThreadSpawner& spawn = spawn_named_thread);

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
