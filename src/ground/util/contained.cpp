#include "util/contained.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <system_error>
#include <vector>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace vellumio {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

// Set once openat2 turned out not to exist (an old kernel, or a sandbox that refuses it).
std::atomic<bool> g_openat2_missing{false};

Error outside_error(const fs::path& path, const fs::path& root) {
  return Error(fmt::format("{} lies outside {}", path.string(), root.string()),
               std::make_error_code(std::errc::cross_device_link));
}

// The path's components, as texts, without empty ones.
std::deque<std::string> components_of(const fs::path& p) {
  std::deque<std::string> out;
  for (const auto& c : p)
    if (!c.empty() && c != "/") out.push_back(c.string());
  return out;
}

// A relative path that stays below its base: not empty, not absolute, no leading "..".
bool is_below(const fs::path& rel) {
  return !rel.empty() && rel.is_relative() && *rel.begin() != "..";
}

// The text of the link `name` in `dir` (name empty: `dir` is the link itself), or false.
bool read_link_at(int dir, const char* name, std::string& target) {
  char buffer[4096];
  ssize_t n = ::readlinkat(dir, name, buffer, sizeof buffer);
  if (n < 0 || size_t(n) >= sizeof buffer) return false;
  target.assign(buffer, size_t(n));
  return true;
}

// Open folders below the root, closed when the walk ends.
class FolderStack {
 public:
  explicit FolderStack(int root) : root_(root) {}
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;
  ~FolderStack() { clear(); }
  int top() const { return fds_.empty() ? root_ : fds_.back(); }
  bool at_root() const { return fds_.empty(); }
  void push(int fd) { fds_.push_back(fd); }
  void pop() {
    ::close(fds_.back());
    fds_.pop_back();
  }
  void clear() {
    while (!fds_.empty()) pop();
  }

 private:
  int root_;
  std::vector<int> fds_;
};

// Resolves `rel` beneath `root_fd` one component at a time, never letting the kernel follow a
// link: each link is read and its text resolved here, from the folder it lies in (a relative
// link) or from the root (an absolute link, which must name a place below `real_root`).
// Every step opens relative to a descriptor already checked, so a swap at any moment can
// only make the lookup fail or stay inside.
Result<int> walk_beneath(int root_fd, const fs::path& real_root, const fs::path& rel, int flags,
                         const fs::path& shown, const fs::path& root) {
  FolderStack folders(root_fd);
  std::deque<std::string> todo = components_of(rel);
  int links = 0;
  auto follow = [&](const std::string& target) -> Status {
    if (++links > kMaxLinks) return fail(errno_error(ELOOP));
    if (target.empty()) return fail(errno_error(ENOENT));
    fs::path t(target);
    std::deque<std::string> more;
    if (t.is_absolute()) {
      fs::path inside = t.lexically_normal().lexically_relative(real_root);
      if (inside == ".") {
        more.clear();
      } else if (!is_below(inside)) {
        return fail(outside_error(shown, root));
      } else {
        more = components_of(inside);
      }
      folders.clear();
    } else {
      more = components_of(t);
    }
    todo.insert(todo.begin(), more.begin(), more.end());
    return {};
  };

  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (folders.at_root()) return fail(outside_error(shown, root));
      folders.pop();
      continue;
    }
    const bool last = todo.empty();
    const int want = last ? (flags | O_NOFOLLOW) : (O_PATH | O_DIRECTORY | O_NOFOLLOW);
    int fd = ::openat(folders.top(), name.c_str(), want | O_CLOEXEC);
    if (fd >= 0) {
      if (last && (flags & O_PATH)) {
        // O_PATH with O_NOFOLLOW opens a link itself: read it through this descriptor.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
          std::string target;
          bool read = read_link_at(fd, "", target);
          ::close(fd);
          if (!read) return fail(errno_error(ENOENT));
          VL_TRY(follow(target));
          continue;
        }
      }
      if (!last) {
        folders.push(fd);
        continue;
      }
      return fd;
    }
    const int err = errno;
    // ELOOP (O_NOFOLLOW met a link) or ENOTDIR (O_DIRECTORY did): the name may be a link.
    std::string target;
    if ((err == ELOOP || err == ENOTDIR) && read_link_at(folders.top(), name.c_str(), target)) {
      VL_TRY(follow(target));
      continue;
    }
    return fail(errno_error(err));
  }
  // The root itself.
  int fd = ::openat(folders.top(), ".", flags | O_CLOEXEC);
  if (fd < 0) return fail(last_errno_error());
  return fd;
}

// openat2 with RESOLVE_BENEATH: the kernel refuses every way out. -1 with errno otherwise.
int openat2_beneath(int root_fd, const fs::path& rel, int flags) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how));
#else
  (void)root_fd;
  (void)rel;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

Result<Containment> Containment::open(const fs::path& root, Resolver resolver) {
  int fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_errno_error().context("opening {}", root.string()));
  std::error_code ec;
  fs::path real = fs::canonical(root, ec);
  if (ec) real = fs::absolute(root, ec).lexically_normal();
  return Containment(fd, root, std::move(real), resolver);
}

Containment::Containment(Containment&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      root_(std::move(other.root_)),
      real_root_(std::move(other.real_root_)),
      resolver_(other.resolver_) {}

Containment& Containment::operator=(Containment&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    root_ = std::move(other.root_);
    real_root_ = std::move(other.real_root_);
    resolver_ = other.resolver_;
  }
  return *this;
}

Containment::~Containment() {
  if (fd_ >= 0) ::close(fd_);
}

Result<fs::path> Containment::relative_of(const fs::path& path) const {
  // As given, beside a root as given; then against the resolved root, for a path that was
  // built from the resolved vault (an index written by a program that saw it so).
  if (path.is_absolute() == root_.is_absolute()) {
    fs::path rel = path.lexically_relative(root_);
    if (rel == "." || is_below(rel)) return rel;
  }
  if (path.is_relative() && !root_.is_relative()) return path;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec).lexically_normal();
  if (!ec) {
    fs::path rel = absolute.lexically_relative(real_root_);
    if (rel == "." || is_below(rel)) return rel;
  }
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (!ec) {
    fs::path rel = resolved.lexically_relative(real_root_);
    if (rel == "." || is_below(rel)) return rel;
  }
  return fail(outside_error(path, root_));
}

Result<int> Containment::open_beneath(const fs::path& path, int flags) const {
  fs::path rel = VL_TRY(relative_of(path));
  if (resolver_ == Resolver::kAuto && !g_openat2_missing.load(std::memory_order_relaxed)) {
    int fd = openat2_beneath(fd_, rel, flags);
    if (fd >= 0) return fd;
    switch (errno) {
      case ENOSYS:
      case EPERM:
      case E2BIG:
        g_openat2_missing.store(true, std::memory_order_relaxed);
        break;
      // EXDEV: a way out, or an absolute link that names a place inside; ELOOP and EAGAIN:
      // a lookup the kernel gave up on. The walk tells them apart.
      case EXDEV:
      case ELOOP:
      case EAGAIN:
      case EINVAL:
        break;
      default:
        return fail(last_errno_error());
    }
  }
  return walk_beneath(fd_, real_root_, rel, flags, path, root_);
}

Result<OpenedFile> Containment::open_file(const fs::path& path) const {
  int fd = VL_TRY(open_beneath(path, O_RDONLY | O_NONBLOCK));
  return regular_file_from(fd);
}

Result<std::string> Containment::read_utf8(const fs::path& path) const {
  OpenedFile opened = VL_TRY(open_file(path));
  FileCloser closer(opened.fd);
  return read_utf8_opened(opened, path);
}

Result<std::string> Containment::read_bytes(const fs::path& path) const {
  OpenedFile opened = VL_TRY(open_file(path));
  FileCloser closer(opened.fd);
  return read_opened_file(opened, path);
}

bool Containment::holds(const fs::path& path) const {
  auto fd = open_beneath(path, O_PATH);
  if (!fd) return false;
  ::close(*fd);
  return true;
}

Status Containment::check_writable(const fs::path& path) const {
  auto fd = open_beneath(path, O_PATH);
  if (fd) {
    ::close(*fd);
    return {};
  }
  // A missing component: nothing that exists on the way led out, the rest is created below.
  if (fd.error().code() == std::errc::no_such_file_or_directory) return {};
  return fail(std::move(fd.error()));
}

Result<std::string> read_utf8_within(const fs::path& root, const fs::path& path) {
  Containment within = VL_TRY(Containment::open(root));
  return within.read_utf8(path);
}

}  // namespace vellumio
