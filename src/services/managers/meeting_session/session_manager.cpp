#include "managers/meeting_session/session_manager.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "managers/meeting_session/session_manager_loop.h"
#include "portable/portable.h"
#include "util/json.h"
#include "util/log.h"
#include "util/panic.h"
#include "util/time.h"

namespace vellumio::managers {

namespace fs = std::filesystem;

void append_session_event_log(std::string_view event, std::string_view session_id,
                              const nlohmann::json* data, const fs::path& data_dir,
                              const Clock& clock) {
  fs::path dir = data_dir;
  if (dir.empty()) {
    auto scope = portable::user_scope_dir();
    if (!scope) {
      log::debug("Event log skipped (no data dir): {}", scope.error().message());
      return;
    }
    dir = *scope;
  }
  const fs::path path = dir / kEventLogFile;

  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (!ec && size > kEventLogMaxBytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    log::info("Rotated events.jsonl (exceeded {} bytes)", kEventLogMaxBytes);
  }

  nlohmann::json record = nlohmann::json::object();
  record["event"] = std::string(event);
  record["session_id"] = std::string(session_id);
  record["timestamp"] = time::format_rfc3339_utc_millis(clock.wall_now());
  if (data && data->is_object())
    for (auto& [k, v] : data->items()) record[k] = v;
  std::string line = json::dump(record) + "\n";

  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    log::debug("Event log write failed: {}", last_errno_error().message());
    return;
  }
  // One write keeps a record and its line feed together among concurrent writers.
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

template <class T, class Make>
Result<T> SessionManager::request(Make make) {
  auto [reply, answer] = OneShot<T>::make();
  {
    std::lock_guard l(mutex_);
    // A command that cannot be sent is dropped here with everything it owns.
    if (!commands_.send(make(std::move(reply))))
      return fail(Error(std::string(kWorkerUnavailable)));
  }
  // Waiting and giving up are one decision: an answer that missed the deadline finds the reply
  // closed, so the thread knows its caller is gone.
  auto value = answer.wait_for_or_close(request_timeout_);
  if (!value) {
    return fail(Error(std::string(
        value.error() == OneShotError::timed_out ? kRequestTimedOut : kWorkerDroppedResponse)));
  }
  return std::move(*value);
}

namespace {
// A transport result around the thread's own result: one level of errors.
template <class T>
Result<T> flatten(Result<Result<T>> r) {
  if (!r) return fail(std::move(r.error()));
  return std::move(*r);
}
}  // namespace

Result<db::MeetingSession> SessionManager::start_meeting_with_capture(MeetingStartRequest request) {
  return flatten(this->request<Result<db::MeetingSession>>(
      [&](OneShot<Result<db::MeetingSession>>::Sender reply) -> SessionCommand {
        return session_command::StartMeetingWithCapture{std::move(request), std::move(reply)};
      }));
}

Result<db::MeetingSession> SessionManager::stop_meeting() {
  return flatten(this->request<Result<db::MeetingSession>>(
      [](OneShot<Result<db::MeetingSession>>::Sender reply) -> SessionCommand {
        return session_command::StopMeeting{std::move(reply)};
      }));
}

Result<std::optional<ActiveMeetingRecording>> SessionManager::get_active_recording() {
  return request<std::optional<ActiveMeetingRecording>>(
      [](OneShot<std::optional<ActiveMeetingRecording>>::Sender reply) -> SessionCommand {
        return session_command::GetActiveRecording{std::move(reply)};
      });
}

Result<bool> SessionManager::toggle_mic_mute() {
  return flatten(
      this->request<Result<bool>>([](OneShot<Result<bool>>::Sender reply) -> SessionCommand {
        return session_command::ToggleMicMute{std::move(reply)};
      }));
}

Result<float> SessionManager::undo_input_volume_boost() {
  return flatten(
      this->request<Result<float>>([](OneShot<Result<float>>::Sender reply) -> SessionCommand {
        return session_command::UndoInputVolumeBoost{std::move(reply)};
      }));
}

void fill_post_process_fields(PostProcessJob& job) {
  // The captures stamp their first sample on the monotonic clock; the job carries wall time,
  // both stamps converted against one reading so that their difference stays exact.
  const auto steady_now = std::chrono::steady_clock::now();
  const auto wall_now = std::chrono::system_clock::now();
  auto wall_time = [&](std::chrono::steady_clock::time_point stamp) {
    return wall_now -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(steady_now - stamp);
  };
  job.recorded_duration_seconds = job.duration_secs;
  if (job.system_audio) {
    job.system_stem_path = job.system_audio->path;
    job.system_stem_duration_seconds = job.system_audio->duration_secs;
    if (job.system_audio->start_stamp)
      job.system_first_sample_at = wall_time(*job.system_audio->start_stamp);
  }
  if (job.mic) {
    job.mic_stem_path = job.mic->path;
    if (job.mic->start_stamp) job.mic_first_sample_at = wall_time(*job.mic->start_stamp);
  }
  if (job.screen_video) {
    VideoCaptureInfo v;
    v.path = job.screen_video->output_path;
    v.format = job.screen_video->container;
    v.codec = job.screen_video->codec;
    v.width = job.screen_video->width;
    v.height = job.screen_video->height;
    v.frame_rate = job.screen_video->frame_rate;
    v.file_size_bytes = job.screen_video->file_size;
    v.duration_seconds = job.screen_video->duration_secs;
    job.video = std::move(v);
  }
  job.splice_pad_seconds = job.screen_lost_tail_secs;
}

void session_post_processing_thread(Receiver<PostProcessJob> jobs, SessionThreadInputs inputs) {
  if (inputs.post_processor) {
    auto body = std::move(inputs.post_processor);
    body(std::move(jobs));
    return;
  }
  while (jobs.recv()) {
  }
}

namespace {
std::string panic_text(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}
}  // namespace

Status spawn_named_thread(std::string_view name, std::function<void()> body) {
  const std::string full(name);
  // Linux refuses names over 15 bytes outright, so the name is cut rather than lost.
  const std::string system_name = full.substr(0, 15);
  try {
    std::thread t([full, system_name, body = std::move(body)] {
      // Named by the thread itself too, before its body runs, so that whatever the body
      // reports (a panic line included) carries the name even when it runs before the
      // starter's naming below.
      pthread_setname_np(pthread_self(), system_name.c_str());
      try {
        body();
      } catch (...) {
        // The process's panic hook logs it; without one, this thread says it itself. Either
        // way only this thread ends.
        if (!report_panic(std::current_exception()))
          log::error("Thread '{}' panicked: {}", full, panic_text(std::current_exception()));
      }
    });
    // Named before this returns, so that the caller sees its thread by name at once.
    pthread_setname_np(t.native_handle(), system_name.c_str());
    if (system_name != full) log::debug("Thread '{}' runs as '{}'", full, system_name);
    t.detach();
    return {};
  } catch (const std::system_error& e) {
    return fail(Error(e.code().message(), e.code()));
  }
}

Result<std::shared_ptr<SessionManager>> start_session_manager(
    const std::function<Result<fs::path>()>& scope, SessionThreadInputs inputs,
    const ThreadSpawner& spawn, SessionLoopServices services) {
  if (!scope) return fail("no user scope");
  const fs::path dir = VL_TRY(scope()) / "recordings" / "meetings";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error(ec).prefixed("Failed to create {}", dir.string()));
  }

  auto [command_tx, command_rx] = unbounded_channel<SessionCommand>();
  auto [job_tx, job_rx] = unbounded_channel<PostProcessJob>();

  // The bodies own their receivers through shared holders (std::function needs a copyable
  // callable); a body that never runs drops its holder, which closes that channel.
  auto jobs = std::make_shared<Receiver<PostProcessJob>>(std::move(job_rx));
  if (auto r = spawn(kPostProcessThread,
                     [jobs, inputs] { session_post_processing_thread(std::move(*jobs), inputs); });
      !r) {
    return fail(std::move(r.error()).prefixed("Failed to spawn session post-processing thread"));
  }

  auto meeting_active = std::make_shared<std::atomic<bool>>(false);
  const auto request_timeout = services.request_timeout;
  // Built here and listening before the thread runs: a banner event that arrives while the
  // thread starts waits in the detector's channel. A spawn that fails drops the loop, which
  // takes its listeners away and closes the post-processing channel.
  auto loop =
      std::make_shared<SessionManagerLoop>(std::move(command_rx), std::move(job_tx),
                                           std::move(inputs), meeting_active, std::move(services));
  loop->listen();
  if (auto r = spawn(kSessionManagerThread,
                     [loop]() mutable {
                       loop->start();
                       while (loop->iterate()) {
                       }
                       // Released on this thread, as the loop's end requires.
                       loop.reset();
                     });
      !r) {
    return fail(std::move(r.error()).prefixed("Failed to spawn session manager thread"));
  }
  return std::make_shared<SessionManager>(meeting_active, std::move(command_tx), request_timeout);
}

}  // namespace vellumio::managers
