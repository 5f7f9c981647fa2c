/*
 * Ensures one listener per socket path and passes later launches to it. `acquire` checks the
 * private folder, takes a file lock and tries to connect: if something answers, it sends the
 * encoded launch and waits for one byte, otherwise it binds the socket itself. `serve` then starts
 * a thread that runs `Impl::run`, a poll loop over the listener, a stop pipe and the connections
 * still being read. Complete messages go through `decode_second_launch` to the handler on that
 * thread. `Impl` owns the descriptors and the thread, and its destructor stops the loop before
 * releasing them.
 */
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "util/crypto.h"
#include "util/log.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kTarget{"vellumio_app_lib::single_instance"};
constexpr std::string_view kMagic = "VLI1";
// 1,048,576 bytes. Checked while bytes arrive, so a sender cannot grow the buffer without end, and
// again by the decoder.
constexpr size_t kMaxMessage = 1 << 20;
constexpr int kIoTimeoutMs = 5000;
// More launches at once than a person or a script makes; beyond it a connection is refused.
constexpr size_t kMaxPendingHandOvers = 64;

std::string errno_text(int e) { return std::strerror(e); }

// Owns one descriptor; -1 means none. A move leaves -1 in the source, so only one owner closes it,
// which lets connections move inside a vector.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset();
    fd = std::exchange(o.fd, -1);
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Lowest byte first whatever the machine's byte order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

Result<sockaddr_un> address_of(const fs::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = socket.string();
  // `>=` keeps room for the terminating zero that the copy below includes.
  if (p.size() >= sizeof addr.sun_path) return fail("socket path too long: {}", p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// The folder exists as ours and only we may enter it.
Status ensure_private_folder(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  // An existing entry is accepted here and judged by the checks below, so a second launch passes.
  // An error from creating the parents is not looked at, because this call then fails and reports
  // it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("creating {}: {}", dir.string(), errno_text(errno));
  struct stat st {};
  // `lstat` does not follow a symbolic link, so a link in the folder's place fails the folder test
  // instead of leading elsewhere.
  if (::lstat(dir.c_str(), &st) != 0)
    return fail("reading {}: {}", dir.string(), errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail("{} is not a folder", dir.string());
  if (st.st_uid != ::getuid()) return fail("{} belongs to another user", dir.string());
  // Any group or other bit triggers the change: 0755 & 077 is 055, while 0700 gives 0 and is left
  // alone.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail("making {} private: {}", dir.string(), errno_text(errno));
  return {};
}

std::optional<uid_t> peer_credentials_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

void set_io_timeout(int fd) {
  timeval tv{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return; without it SIGPIPE could end the process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("{}", errno_text(errno));
    bytes.remove_prefix(size_t(n));
  }
  return {};
}

}  // namespace

Result<fs::path> instance_socket_path(const fs::path& base_dir) {
  // Sixteen digits keep the path short, as `address_of` refuses long ones. The folder's text is
  // hashed as it stands, so callers must spell it the same way each time.
  std::string digest = crypto::sha256_hex(base_dir.string()).substr(0, 16);
  fs::path dir;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative value is treated as unset, since it would name a different folder for each working
  // directory.
  if (runtime != nullptr && fs::path(runtime).is_absolute()) {
    dir = fs::path(runtime) / "com.vellumio.desktop";
  } else {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    // The temporary folder is shared between users, so the uid keeps their folders apart.
    dir = tmp / ("com.vellumio.desktop-" + std::to_string(::getuid()));
  }
  return dir / ("instance-" + digest + ".sock");
}

// One argument "a" with working folder "/" gives 18 bytes: 4 for the magic, 4 for the count, then
// 4+1 for each text. There is no total length; the reader takes the end of the stream as the end
// of the message.
std::string encode_second_launch(const SecondLaunch& launch) {
  std::string out(kMagic);
  put_u32(out, static_cast<uint32_t>(launch.args.size()));
  for (const auto& a : launch.args) {
    put_u32(out, static_cast<uint32_t>(a.size()));
    out += a;
  }
  put_u32(out, static_cast<uint32_t>(launch.cwd.size()));
  out += launch.cwd;
  return out;
}

Result<SecondLaunch> decode_second_launch(std::string_view bytes) {
  if (bytes.size() > kMaxMessage) return fail("message too large");
  if (!bytes.starts_with(kMagic)) return fail("not a launch message");
  bytes.remove_prefix(kMagic.size());
  auto u32 = [&]() -> std::optional<uint32_t> {
    if (bytes.size() < 4) return std::nullopt;
    uint32_t v = 0;
    // The cast to unsigned char stops bytes of 0x80 and above from being sign-extended into the
    // higher bits.
    for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    bytes.remove_prefix(4);
    return v;
  };
  auto text = [&]() -> std::optional<std::string> {
    auto n = u32();
    // The length is checked against what is left before anything is copied, so a false length
    // cannot cause a large allocation or a read past the end.
    if (!n || bytes.size() < *n) return std::nullopt;
    std::string s(bytes.substr(0, *n));
    bytes.remove_prefix(*n);
    return s;
  };
  SecondLaunch launch;
  auto count = u32();
  // Each argument takes at least its 4 length bytes, so a larger count cannot be true. With 10
  // bytes left, a count of 2 passes and 3 is refused before the loop.
  if (!count || *count > bytes.size() / 4) return fail("launch message cut short");
  for (uint32_t i = 0; i < *count; ++i) {
    auto a = text();
    if (!a) return fail("launch message cut short");
    launch.args.push_back(std::move(*a));
  }
  auto cwd = text();
  // Leftover bytes are refused as well: the message must end exactly after the working folder.
  if (!cwd || !bytes.empty()) return fail("launch message cut short");
  launch.cwd = std::move(*cwd);
  return launch;
}

struct SingleInstance::Impl {
  fs::path socket;
  Fd listener;
  PeerUid peer_uid;
  // `run` polls [0] and the destructor writes to [1]. Both stay -1 until `pipe2` succeeds, so a
  // partly built Impl can be destroyed.
  int stop_pipe[2] = {-1, -1};
  std::thread thread;

  // The thread is woken and joined before any descriptor closes, since it polls them until it
  // returns. A running handler delays the join, and the handler must not destroy the instance, as
  // the thread would then join itself.
  ~Impl() {
    if (stop_pipe[1] >= 0) {
      char c = 0;
      [[maybe_unused]] auto n = ::write(stop_pipe[1], &c, 1);
    }
    if (thread.joinable()) thread.join();
    for (int fd : stop_pipe)
      if (fd >= 0) ::close(fd);
    listener.reset();
    ::unlink(socket.c_str());
  }

  // One hand-over being read. Every connection has the same few seconds in all from its
  // accept, however its bytes trickle in, and is read beside the others: a peer that sends
  // slowly (or not at all) delays no other launch.
  struct Conn {
    Fd fd;
    std::string bytes;
    std::chrono::steady_clock::time_point deadline;
  };

  // Reads what `c` has sent; true when the connection is done with (answered or dropped).
  bool read_from(Conn& c, const Handler& handler) {
    char buf[4096];
    for (;;) {
      // The socket is non-blocking, so this loop takes what has arrived and returns to `run` for
      // the rest.
      ssize_t n = ::recv(c.fd.fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n < 0) {
        log::warn(kTarget, "[single-instance] reading a hand-over failed: {}", errno_text(errno));
        return true;
      }
      // The sender shuts its writing side after the last byte, so end of stream marks a whole
      // message.
      if (n == 0) break;
      c.bytes.append(buf, size_t(n));
      if (c.bytes.size() > kMaxMessage) {
        log::warn(kTarget, "[single-instance] reading a hand-over failed: message too large");
        return true;
      }
    }
    auto launch = decode_second_launch(c.bytes);
    if (!launch) {
      log::warn(kTarget, "[single-instance] {}", launch.error().message());
      return true;
    }
    (void)write_all(c.fd.fd, "K");
    // Called even if the answer could not be written. It runs inside the poll loop, so no other
    // connection is read or accepted until it returns.
    handler(std::move(*launch));
    return true;
  }

  // Takes the waiting connection, or refuses it at once (a peer of another user, or more
  // hand-overs in flight than any launch makes).
  void accept_one(std::vector<Conn>& conns) {
    // Held in an Fd, so each early return below closes the connection, which the launching process
    // sees as a missing answer.
    Fd conn(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (conn.fd < 0) return;
    auto uid = peer_uid ? peer_uid(conn.fd) : peer_credentials_uid(conn.fd);
    if (!uid || *uid != ::getuid()) {
      log::warn(kTarget, "[single-instance] refused a hand-over from uid {}",
                uid ? std::to_string(*uid) : std::string("unknown"));
      return;
    }
    if (conns.size() >= kMaxPendingHandOvers) {
      log::warn(kTarget, "[single-instance] refused a hand-over: {} are being read already",
                conns.size());
      return;
    }
    set_io_timeout(conn.fd);  // bounds the answer's write
    conns.push_back({std::move(conn),
                     {},
                     std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoTimeoutMs)});
  }

  void run(const Handler& handler) {
    std::vector<Conn> conns;
    std::vector<pollfd> fds;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      // Erasing an entry closes its socket. Those that remain have a deadline after `now`, so the
      // wait computed below is positive.
      std::erase_if(conns, [&](const Conn& c) {
        if (c.deadline > now) return false;
        log::warn(kTarget, "[single-instance] reading a hand-over failed: timed out");
        return true;
      });
      // With no connections the wait has no limit; otherwise it lasts until the nearest deadline.
      // The cast drops fractions, so the added 1 turns 0.4 ms into 1 instead of a zero wait that
      // would spin.
      int timeout = -1;
      for (const Conn& c : conns) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count() + 1;
        timeout = timeout < 0 ? int(left) : std::min(timeout, int(left));
      }
      // Rebuilt each round: the listener is at 0, the stop pipe at 1 and `conns[i]` at i + 2.
      fds.assign({{listener.fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}});
      for (const Conn& c : conns) fds.push_back({c.fd.fd, POLLIN, 0});
      int r = ::poll(fds.data(), nfds_t(fds.size()), timeout);
      if (r < 0 && errno == EINTR) continue;
      // Connections still being read are closed unanswered when `conns` goes out of scope.
      if (r < 0 || (fds[1].revents & POLLIN)) return;
      // Connections first, by their place in `fds`, before accepting changes the list.
      std::vector<bool> done(conns.size(), false);
      // Any event counts, not just POLLIN, so that a hang-up or error also reaches `recv` and ends
      // the connection.
      for (size_t i = 0; i < conns.size(); ++i)
        if (fds[i + 2].revents != 0) done[i] = read_from(conns[i], handler);
      size_t k = 0;
      // The predicate sees no index, so `k` steps through `done` beside the list: {false, true,
      // false} removes the second entry.
      std::erase_if(conns, [&](const Conn&) { return done[k++]; });
      // One connection per round; others stay in the backlog, and the next poll reports them at
      // once.
      if (fds[0].revents & POLLIN) accept_one(conns);
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because `unique_ptr` needs the complete Impl to delete it.
SingleInstance::~SingleInstance() = default;

Result<SingleInstance::Acquired> SingleInstance::acquire(const fs::path& socket,
                                                         const SecondLaunch& launch,
                                                         PeerUid peer_uid) {
  VL_TRY(ensure_private_folder(socket.parent_path()));
  auto addr = VL_TRY(address_of(socket));
  fs::path lock_path = socket;
  lock_path.replace_extension(".lock");
  // `lock` lives until the function returns, so each exit releases it, after a failed `impl`
  // declared later has cleaned up. The file itself stays: removing it could let two launches lock
  // different files.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.fd < 0) return fail("opening {}: {}", lock_path.string(), errno_text(errno));
  while (::flock(lock.fd, LOCK_EX) != 0)
    if (errno != EINTR) return fail("locking {}: {}", lock_path.string(), errno_text(errno));

  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.fd < 0) return fail("socket: {}", errno_text(errno));
  // A connection succeeds as soon as the other side listens, even before its `serve` call; it then
  // waits in the backlog.
  if (::connect(client.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    set_io_timeout(client.fd);
    if (auto w = write_all(client.fd, encode_second_launch(launch)); !w)
      return Acquired(HandedOver{"sending the launch: " + w.error().message()});
    ::shutdown(client.fd, SHUT_WR);
    // Closed, timed out or a different byte: each is reported as a failure within HandedOver, not
    // as an error, because another instance does exist.
    char answer = 0;
    ssize_t n = ::recv(client.fd, &answer, 1, 0);
    if (n != 1 || answer != 'K')
      return Acquired(HandedOver{"the running instance did not take the launch"});
    return Acquired(HandedOver{});
  }
  // Only these two mean that nobody listens: a file without a listener, or no file. Any other
  // error stops here, before the unlink below could remove a socket in use.
  if (errno != ECONNREFUSED && errno != ENOENT)
    return fail("connecting to {}: {}", socket.string(), errno_text(errno));
  client.reset();

  // Nobody listens: a socket file left behind is stale.
  ::unlink(socket.c_str());
  auto impl = std::make_unique<Impl>();
  impl->socket = socket;
  impl->peer_uid = std::move(peer_uid);
  impl->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (impl->listener.fd < 0) return fail("socket: {}", errno_text(errno));
  if (::bind(impl->listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("binding {}: {}", socket.string(), errno_text(errno));
  // The folder already keeps others out; the socket's own mode says the same.
  ::chmod(socket.c_str(), 0600);
  if (::listen(impl->listener.fd, 16) != 0)
    return fail("listening on {}: {}", socket.string(), errno_text(errno));
  if (::pipe2(impl->stop_pipe, O_CLOEXEC) != 0) return fail("pipe: {}", errno_text(errno));
  // The constructor is private, so `make_unique` cannot call it.
  return Acquired(std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl))));
}

// Call it once: assigning over a running `std::thread` ends the program. The raw pointer stays
// valid because Impl's destructor joins the thread.
void SingleInstance::serve(Handler handler) {
  impl_->thread =
      std::thread([impl = impl_.get(), handler = std::move(handler)] { impl->run(handler); });
}

}  // namespace vellumio::platform
