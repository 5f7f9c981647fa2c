// Recursive watching over Linux inotify: one watch per folder, kept in step as folders come
// and go, read on a thread of its own that a pipe wakes for shutdown.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/file_watcher/file_watcher.h"
#include "util/log.h"

namespace vellumio::platform {
namespace fs = std::filesystem;
namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_DONT_FOLLOW | IN_ONLYDIR;

class InotifyWatcher final : public FileWatcher {
 public:
  InotifyWatcher(fs::path root, WatchCallback callback, SkipFolder skip)
      : root_(std::move(root)), callback_(std::move(callback)), skip_(std::move(skip)) {}

  ~InotifyWatcher() override {
    if (wake_[1] >= 0) {
      char c = 0;
      (void)::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {fd_, wake_[0], wake_[1]})
      if (fd >= 0) ::close(fd);
  }

  Status start() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return fail(last_errno_error().context("creating the inotify instance"));
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return fail(last_errno_error());
    std::error_code ec;
    if (!fs::is_directory(root_, ec)) return fail(errno_error(ENOENT));
    // A root that is a link (a vault kept on another disk) is watched through the link: with
    // the mask's "don't follow" the root's own watch failed, and nothing in the vault was seen.
    const bool linked_root = fs::is_symlink(fs::symlink_status(root_, ec));
    if (int err = add_tree(root_, nullptr, linked_root); err != 0 && err != ENOSPC)
      return fail(errno_error(err));
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  // The root's top-level folders that may be links (to another disk, say): what lies behind
  // such a link counts as that folder, so it is watched through the link.
  bool is_linked_top_folder(const fs::directory_entry& entry) const {
    std::error_code ec;
    if (entry.path().parent_path() != root_ || !entry.is_symlink(ec) || ec) return false;
    const fs::path name = entry.path().filename();
    if (name != "folders" && name != "notes" && name != "people") return false;
    return fs::is_directory(entry.path(), ec) && !ec;
  }

  // Watches `dir` and the folders below it; paths of what it holds go to `found` when the
  // caller wants them reported. Returns the first errno of the root's own watch (0: fine).
  // `through_link`: `dir` is a link to the folder to watch.
  int add_tree(const fs::path& dir, std::vector<fs::path>* found, bool through_link = false) {
    int wd = ::inotify_add_watch(fd_, dir.c_str(), through_link ? kMask & ~IN_DONT_FOLLOW : kMask);
    if (wd < 0) {
      int err = errno;
      if (err == ENOSPC) warn_no_space();
      return err;
    }
    dirs_[wd] = dir.native();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      // The listing's own entry type: no stat per entry, and a link is never entered.
      std::error_code type_ec;
      const bool folder =
          !it->is_symlink(type_ec) && !type_ec && it->is_directory(type_ec) && !type_ec;
      if (folder && skip_ && skip_(it->path())) continue;
      if (found) found->push_back(it->path());
      if (folder) {
        (void)add_tree(it->path(), found);
      } else if (is_linked_top_folder(*it)) {
        (void)add_tree(it->path(), found, true);
      }
    }
    return 0;
  }

  void warn_no_space() {
    if (warned_no_space_.exchange(true)) return;
    log::warn(
        "[vault::watcher] out of inotify watches below {}: raise fs.inotify.max_user_watches; "
        "changes in folders without a watch are not seen",
        root_.string());
  }

  void run() {
    alignas(struct inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (true) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        callback_(WatchReport{{}, last_errno_error().message()});
        return;
      }
      if (fds[1].revents) return;
      ssize_t len = ::read(fd_, buffer, sizeof buffer);
      if (len <= 0) continue;
      WatchReport report;
      bool overflow = false;
      for (char* p = buffer; p < buffer + len;) {
        auto* ev = reinterpret_cast<struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + ev->len;
        if (ev->mask & IN_Q_OVERFLOW) {
          overflow = true;
          continue;
        }
        auto it = dirs_.find(ev->wd);
        if (it == dirs_.end()) continue;
        if (ev->mask & IN_IGNORED) {
          dirs_.erase(it);
          continue;
        }
        if (ev->len == 0) {
          report.paths.emplace_back(it->second);  // the watched folder itself
          continue;
        }
        fs::path path = fs::path(it->second) / ev->name;
        if ((ev->mask & IN_ISDIR) && skip_ && skip_(path)) continue;
        report.paths.push_back(path);
        // A folder made or moved in: watch it, and report what it already holds, which was
        // written before its watch existed.
        if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)))
          (void)add_tree(path, &report.paths);
      }
      if (overflow) {
        callback_(WatchReport{{}, "event queue overflowed; changes may have been missed"});
        for (const char* top : {"folders", "notes", "people"}) report.paths.push_back(root_ / top);
      }
      if (!report.paths.empty()) callback_(std::move(report));
    }
  }

  fs::path root_;
  WatchCallback callback_;
  SkipFolder skip_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  // Each watched folder's path, owned by the reading thread after start(). Kept as its text: a
  // path object also holds every component apart, several times the text's size, and a large
  // vault has a watch for each of its tens of thousands of folders.
  std::unordered_map<int, std::string> dirs_;
  std::atomic<bool> warned_no_space_{false};
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<FileWatcher>> create_inotify_watcher(const fs::path& root,
                                                            WatchCallback callback,
                                                            SkipFolder skip) {
  auto watcher = std::make_unique<InotifyWatcher>(root, std::move(callback), std::move(skip));
  VL_TRY(watcher->start());
  return std::unique_ptr<FileWatcher>(std::move(watcher));
}

}  // namespace vellumio::platform
