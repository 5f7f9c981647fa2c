// A watcher that tests drive: each inject call reaches the callback at once, on the caller's
// thread, as the real watcher's thread would deliver it.
#pragma once

#include <mutex>

#include "platform/file_watcher/file_watcher.h"

namespace vellumio::platform {

class FakeFileWatcher final : public FileWatcher {
 public:
  explicit FakeFileWatcher(WatchCallback callback) : callback_(std::move(callback)) {}

  void inject(std::vector<std::filesystem::path> paths) {
    std::lock_guard l(m_);
    callback_(WatchReport{std::move(paths), {}});
  }
  void inject_error(std::string message) {
    std::lock_guard l(m_);
    callback_(WatchReport{{}, std::move(message)});
  }
  // What the real watcher reports when the kernel dropped events.
  void inject_overflow(const std::filesystem::path& root) {
    std::lock_guard l(m_);
    callback_(WatchReport{{}, "event queue overflowed; changes may have been missed"});
    callback_(WatchReport{{root / "folders", root / "notes", root / "people"}, {}});
  }

 private:
  std::mutex m_;
  WatchCallback callback_;  // guarded by m_
};

}  // namespace vellumio::platform
