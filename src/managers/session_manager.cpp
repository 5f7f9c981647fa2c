/*
 * Appends session events to a size-capped log file and starts the two worker threads that drain
 * the command and post-processing channels. start_session_manager creates both channels, gives
 * each receiver to its thread and the command sender to the returned handle. Shutdown follows
 * ownership: once the handle is destroyed the command loop ends, its job sender goes with it, and
 * the post-processing loop ends in turn.
 */
#include "managers/session_manager.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "portable/portable.h"
#include "util/json.h"
#include "util/log.h"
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
  // A missing file sets ec and skips this step. The size is checked before the append, so a file
  // of exactly 10,485,760 bytes still takes one more record and is emptied on the following call.
  if (!ec && size > kEventLogMaxBytes) {
    // Truncating in place keeps the same file, so a writer that already has it open for appending
    // carries on at the new end.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
    log::info("Rotated events.jsonl (exceeded {} bytes)", kEventLogMaxBytes);
  }

  nlohmann::json record = nlohmann::json::object();
  record["event"] = std::string(event);
  record["session_id"] = std::string(session_id);
  record["timestamp"] = time::format_rfc3339_utc_millis(clock.wall_now());
  // Copied after the three fixed fields, which is what lets a data key replace one of them; a null
  // pointer adds nothing.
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

void session_manager_loop(Receiver<SessionCommand> commands, Sender<PostProcessJob> post_process,
                          SessionThreadInputs inputs,
                          std::shared_ptr<std::atomic<bool>> recording_active) {
  // The recording commands come with the recording code; the post-processing sender and the
  // inputs are held for it, and dropping them at the end closes the post-processing channel.
  (void)post_process;
  (void)inputs;
  (void)recording_active;
  while (commands.recv()) {
  }
}

void session_post_processing_thread(Receiver<PostProcessJob> jobs, SessionThreadInputs inputs) {
  (void)inputs;
  while (jobs.recv()) {
  }
}

Status spawn_named_thread(std::string_view name, std::function<void()> body) {
  try {
    std::thread t(std::move(body));
    // Linux refuses names over 15 bytes outright, so the name is cut rather than lost.
    pthread_setname_np(t.native_handle(), std::string(name.substr(0, 15)).c_str());
    // Detaching comes after naming because it gives up the native handle. Without it, destroying
    // the still joinable std::thread would terminate the program.
    t.detach();
    return {};
  } catch (const std::system_error& e) {
    return fail(Error(e.code().message(), e.code()));
  }
}

Result<std::shared_ptr<SessionManager>> start_session_manager(
    const std::function<Result<fs::path>()>& scope, SessionThreadInputs inputs,
    const ThreadSpawner& spawn) {
  // Calling an empty std::function would throw, so that case becomes an error result.
  if (!scope) return fail("no user scope");
  const fs::path dir = VL_TRY(scope()) / "recordings" / "meetings";
  std::error_code ec;
  // An error while checking counts as no directory. create_directories then sets ec afresh, so the
  // test after it sees only its own result.
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error(ec).prefixed("Failed to create {}", dir.string()));
  }

  auto [command_tx, command_rx] = unbounded_channel<SessionCommand>();
  auto [job_tx, job_rx] = unbounded_channel<PostProcessJob>();

  // The bodies own their receivers through shared holders (std::function needs a copyable
  // callable); a body that never runs drops its holder, which closes that channel.
  auto jobs = std::make_shared<Receiver<PostProcessJob>>(std::move(job_rx));
  // The body moves the receiver out of its holder, so it can do its work only once.
  if (auto r = spawn(kPostProcessThread,
                     [jobs, inputs] { session_post_processing_thread(std::move(*jobs), inputs); });
      !r) {
    return fail(std::move(r.error()).prefixed("Failed to spawn session post-processing thread"));
  }

  auto recording_active = std::make_shared<std::atomic<bool>>(false);
  auto commands = std::make_shared<Receiver<SessionCommand>>(std::move(command_rx));
  auto post = std::make_shared<Sender<PostProcessJob>>(std::move(job_tx));
  if (auto r = spawn(kSessionManagerThread,
                     [commands, post, inputs, recording_active] {
                       session_manager_loop(std::move(*commands), std::move(*post), inputs,
                                            recording_active);
                     });
      !r) {
    // Returning drops the job sender held by post, which closes the channel of the post-processing
    // thread already started and so ends it.
    return fail(std::move(r.error()).prefixed("Failed to spawn session manager thread"));
  }
  return std::make_shared<SessionManager>(recording_active, std::move(command_tx));
}

}  // namespace vellumio::managers
