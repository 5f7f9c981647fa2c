/*
 * Hands open files to other processes of the same user over a Unix socket in a folder of its own.
 * One background thread takes connections in turn: it checks the peer's user, reads one line,
 * passes it to the opener and answers with a status line, to which an opened file's descriptor is
 * attached. `start` prepares the socket and wake-up pipe before the thread runs; the destructor of
 * `Impl` wakes and joins the thread before closing them.
 */
#include "shell/media_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "util/log.h"

namespace vellumio::shell {
namespace {

namespace fs = std::filesystem;

// A request longer than this is no asset URL the pages make.
constexpr size_t kMaxRequest = 64 * 1024;
// How long one peer may take to send its request before it is dropped.
constexpr int kRequestMilliseconds = 2000;

// The environment's folder counts only when it is an absolute path to an existing directory.
fs::path runtime_parent(const fs::path& parent) {
  if (!parent.empty()) return parent;
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir == '/') {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return dir;
  }
  return fs::temp_directory_path();
}

// Reads the request line; nothing when the peer sends none in time or too much.
std::optional<std::string> read_request(int fd) {
  std::string line;
  char chunk[4096];
  while (line.size() <= kMaxRequest) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kRequestMilliseconds);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    line.append(chunk, size_t(n));
    // A line may arrive in several pieces, so they are gathered until a newline shows; bytes after
    // it are dropped.
    if (size_t end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
  }
  return std::nullopt;
}

// Sends "200 1234" and the descriptor for a file of 1234 bytes, or just "404". The receiver gets
// its own duplicate, so the caller may close `file` afterwards.
void send_answer(int fd, int status, std::uint64_t size, int file) {
  std::string text = std::to_string(status);
  if (status == 200) text += " " + std::to_string(size);
  text += "\n";
  iovec part{text.data(), text.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (file >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &file, sizeof(int));
  }
  // MSG_NOSIGNAL turns a peer that has hung up into an error; the default signal would end the
  // program.
  if (::sendmsg(fd, &message, MSG_NOSIGNAL) < 0)
    log::debug("[shell] the media channel's answer was not taken: {}", std::strerror(errno));
}

}  // namespace

// The -1 values mark what is not open yet, so when `start` fails midway the destructor releases
// just what was made.
struct MediaChannel::Impl {
  Opener opener;
  fs::path folder;
  fs::path socket;
  int listener = -1;
  int wake[2] = {-1, -1};
  std::jthread thread;

  ~Impl() {
    if (wake[1] >= 0) {
      char byte = 1;
      (void)!::write(wake[1], &byte, 1);
    }
    // Joined before the descriptors are closed, because `run` still polls them.
    if (thread.joinable()) thread.join();
    for (int fd : {listener, wake[0], wake[1]})
      if (fd >= 0) ::close(fd);
    std::error_code ec;
    // The socket goes first, as `fs::remove` deletes only an empty folder.
    if (!socket.empty()) fs::remove(socket, ec);
    if (!folder.empty()) fs::remove(folder, ec);
  }

  void serve_one(int peer) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      log::warn("[shell] a media request of another user refused");
      return;
    }
    auto request = read_request(peer);
    if (!request) return;
    FileAnswer answer = opener(*request);
    if (!answer.file.valid()) {
      // A 200 promises a descriptor, so without a file it is sent as 500.
      send_answer(peer, answer.head.status == 200 ? 500 : answer.head.status, 0, -1);
      return;
    }
    struct stat st {};
    const std::uint64_t size = ::fstat(answer.file.get(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
    // The whole file's size is sent; the answer's `offset` and `length` are not passed on.
    send_answer(peer, 200, size, answer.file.get());
  }

  void run() {
    for (;;) {
      pollfd p[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
      int ready = ::poll(p, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // A byte in the pipe ends the thread. It is seen only between peers, so a request in
      // progress is finished first.
      if (ready < 0 || (p[1].revents & POLLIN) != 0) return;
      if ((p[0].revents & POLLIN) == 0) continue;
      int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      serve_one(peer);
      ::close(peer);
    }
  }
};

Result<std::unique_ptr<MediaChannel>> MediaChannel::start(Opener opener, const fs::path& parent) {
  auto impl = std::make_unique<Impl>();
  impl->opener = std::move(opener);
  std::string pattern = (runtime_parent(parent) / "vellumio-media-XXXXXX").string();
  // Replaces the X's in `pattern` with a unique name and makes the folder accessible to this user
  // only.
  if (::mkdtemp(pattern.data()) == nullptr)
    return fail("cannot make the media channel's folder: {}", std::strerror(errno));
  impl->folder = pattern;
  impl->socket = impl->folder / "media.sock";
  sockaddr_un address{};
  // Equality is refused too, leaving room for the terminating NUL that the copy below writes.
  if (impl->socket.string().size() >= sizeof address.sun_path)
    return fail("the media channel's socket path is too long: {}", impl->socket.string());
  impl->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listener < 0) return fail("cannot open the media channel: {}", std::strerror(errno));
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, impl->socket.c_str());
  if (::bind(impl->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl->listener, 16) != 0)
    return fail("cannot listen on the media channel: {}", std::strerror(errno));
  if (::pipe2(impl->wake, O_CLOEXEC) != 0)
    return fail("cannot make the media channel's wake-up pipe: {}", std::strerror(errno));
  // Stays valid when `impl` is moved, since only the pointer moves, not the object.
  Impl* self = impl.get();
  impl->thread = std::jthread([self] { self->run(); });
  return std::unique_ptr<MediaChannel>(new MediaChannel(std::move(impl)));
}

MediaChannel::MediaChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where `Impl` is complete, as deleting it requires.
MediaChannel::~MediaChannel() = default;

const fs::path& MediaChannel::socket_path() const { return impl_->socket; }

}  // namespace vellumio::shell
