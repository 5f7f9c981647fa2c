#include "util/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

extern char** environ;

namespace vellumio::process {
namespace {

// Owns a file descriptor; -1 when closed.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec, so children started by other threads at the same time do not inherit our
  // ends and keep them open.
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(last_errno_error().prefixed("creating a pipe"));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Result<Fd> open_null_device(int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return fail(last_errno_error().prefixed("opening /dev/null"));
  return Fd(fd);
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The inherited environment with `extra` set over it.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced = replaced || k == key;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Result<pid_t> spawn(const RunOptions& o, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  if (!o.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, o.cwd.c_str());
  // Descriptors other libraries opened without close-on-exec stay with us.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that a kill reaches the programs it starts in turn; a clean
  // signal mask and default dispositions whatever this process blocks or ignores.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<std::string> args(o.argv.begin(), o.argv.end());
  std::vector<std::string> env = child_environment(o.env);
  auto argv = c_strings(args);
  auto envp = c_strings(env);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(errno_error(rc).prefixed("starting {}", o.argv[0]));
  return pid;
}

// Reads what is available; closes `fd` at end of file or on a read error.
void drain(Fd& fd, std::string& into) {
  std::array<char, 65536> buf;
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n > 0) {
      into.append(buf.data(), size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    fd.close();
    return;
  }
}

// Blocks SIGPIPE for this thread while it writes to the child's input, so that a child which
// exits without reading gives EPIPE instead of killing us; a SIGPIPE raised meanwhile is
// consumed before the old mask comes back.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

}  // namespace

Result<RunResult> run(const RunOptions& o) {
  if (o.argv.empty()) return fail("starting a process: no program given");
  Pipe in = VL_TRY(make_pipe());
  Pipe out = VL_TRY(make_pipe());
  Pipe err = VL_TRY(make_pipe());
  if (o.stdin_null) in.read = VL_TRY(open_null_device(O_RDONLY));
  if (o.discard_stderr) err.write = VL_TRY(open_null_device(O_WRONLY));
  pid_t pid = VL_TRY(spawn(o, in.read.get(), out.write.get(), err.write.get()));
  in.read.close();
  out.write.close();
  err.write.close();
  if (o.stdin_null) in.write.close();
  if (o.discard_stderr) err.read.close();

  SigpipeGuard sigpipe_guard;
  // Readable once the child has ended; without it (old kernels) we poll in short steps.
  // (The syscall directly: glibc 2.36's wrapper header lacks C linkage for C++.)
  Fd pidfd(int(syscall(SYS_pidfd_open, pid, 0)));
  Fd wake;  // signalled by a stop request
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (o.cancel.stop_possible()) {
    wake = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    on_stop.emplace(o.cancel, std::function<void()>([fd = wake.get()] {
                      uint64_t one = 1;
                      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
                    }));
  }

  for (Fd* fd : {&in.write, &out.read, &err.read})
    if (fd->open()) set_nonblocking(fd->get());
  if (o.stdin_data.empty()) in.write.close();

  using Steady = std::chrono::steady_clock;
  std::optional<Steady::time_point> deadline;
  if (o.timeout) deadline = Steady::now() + *o.timeout;

  RunResult result;
  bool stop_child = false;
  size_t written = 0;
  bool exited = false;
  int status = 0;
  for (;;) {
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    if (exited && !out.read.open() && !err.read.open()) break;

    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Steady::now());
      if (left.count() <= 0) {
        result.timed_out = stop_child = true;
        break;
      }
      wait_ms = int(std::min<int64_t>(left.count(), 1'000'000));
    }
    if (!exited && !pidfd.open()) wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);

    std::array<pollfd, 5> fds{};
    nfds_t n = 0;
    auto watch = [&](const Fd& fd, short events) {
      if (fd.open()) fds[n++] = pollfd{fd.get(), events, 0};
    };
    watch(in.write, POLLOUT);
    watch(out.read, POLLIN);
    watch(err.read, POLLIN);
    watch(wake, POLLIN);
    if (!exited) watch(pidfd, POLLIN);
    if (poll(fds.data(), n, wait_ms) < 0) {
      if (errno == EINTR) continue;
      stop_child = true;  // out of memory: do not leave the child behind
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      int fd = fds[i].fd;
      if (fd == in.write.get()) {
        ssize_t w = ::write(fd, o.stdin_data.data() + written, o.stdin_data.size() - written);
        if (w > 0) written += size_t(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == o.stdin_data.size()) {
          in.write.close();  // done, or the child stopped reading (EPIPE)
        }
      } else if (fd == out.read.get()) {
        drain(out.read, result.stdout_bytes);
      } else if (fd == err.read.get()) {
        drain(err.read, result.stderr_bytes);
      } else if (fd == wake.get()) {
        result.cancelled = stop_child = true;
      }
    }
    if (stop_child) break;
  }

  bool pipes_open = out.read.open() || err.read.open();
  // Once the child is reaped its group number is only ours while a member still lives; the
  // open pipes tell us one does.
  if (stop_child && (!exited || pipes_open)) kill(-pid, SIGKILL);
  if (!exited) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

Result<Child> Child::start(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  if (argv.empty()) return fail("no program given");
  Pipe in = VL_TRY(make_pipe());
  Pipe out = VL_TRY(make_pipe());
  Pipe err = VL_TRY(make_pipe());
  RunOptions o;
  o.argv = argv;
  o.env = env;
  auto pid = spawn(o, in.read.get(), out.write.get(), err.write.get());
  if (!pid) {
    std::string m = pid.error().message();
    // spawn() adds "starting <program>: " in front of the system's text.
    std::string prefix = "starting " + argv[0] + ": ";
    if (m.starts_with(prefix)) m.erase(0, prefix.size());
    return fail(Error(m, pid.error().code()));
  }
  set_nonblocking(out.read.get());
  return Child(*pid, in.write.release(), out.read.release(), err.read.release());
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)) {}

Child::~Child() {
  if (pid_ > 0) {
    // The group may already be gone; that is fine.
    ::kill(-pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) ::close(fd);
}

Status Child::write_input(std::string_view bytes) {
  if (in_ < 0) return fail(errno_error(EPIPE));
  SigpipeGuard guard;
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_errno_error());
    if (n == 0) return fail("failed to write whole buffer");
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

void Child::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

}  // namespace vellumio::process
