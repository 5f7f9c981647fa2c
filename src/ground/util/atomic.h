// Atomic replacement of vault and cache files, and the registry that tells the vault watcher
// which changes the program made itself.
//
// atomic_write: temporary sibling "<name>.tmp.<uuid>" (recorded in the registry), write, fsync,
// record the target in the registry, rename over the target, best-effort fsync of the folder. A
// reader sees the old or the new file, never a torn one.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/clock.h"
#include "util/error.h"
#include "util/file.h"
#include "util/file_ops.h"
#include "util/replace_file.h"

namespace vellumio {

// Remembers for kSelfWriteWindow which paths the program wrote. One instance per process is
// installed at start-up and shared with the watcher; before that, recording does nothing.
class SelfWriteRegistry {
 public:
  static constexpr std::chrono::seconds kSelfWriteWindow{2};

  explicit SelfWriteRegistry(const Clock& clock = SystemClock::instance()) : clock_(clock) {}
  SelfWriteRegistry(const SelfWriteRegistry&) = delete;
  SelfWriteRegistry& operator=(const SelfWriteRegistry&) = delete;

  // Records `path` now and prunes entries at least kSelfWriteWindow old. With `written`, the
  // version of the file the program is putting there (atomic_write's temporary sibling, which
  // the rename moves whole): a change found after it, while the entry is still young, is then
  // known as someone else's (an editor saving the file a moment after the program did).
  void record(const std::filesystem::path& path, std::optional<FileVersion> written = std::nullopt);
  // True when `path` was recorded less than kSelfWriteWindow ago (or at a time after now) and,
  // when the version written was recorded, the file is still that version;
  // a stale entry is removed and false returned. With `changed_since` (when the first of the
  // changes being judged was seen), also false when that change came before the record: it
  // cannot have been caused by the program's write (a file created by a plain write, then
  // rewritten atomically at once, must still reach the indexes).
  bool check_and_expire(const std::filesystem::path& path,
                        std::optional<Clock::Monotonic> changed_since = std::nullopt);
  size_t size() const;

  // Installs the process-wide registry; a second installation has no effect (returns false).
  static bool install(std::shared_ptr<SelfWriteRegistry> registry);
  // The installed registry, or null.
  static std::shared_ptr<SelfWriteRegistry> installed();

  // Registry keys compare paths component by component: "\" and "/" and repeated separators
  // do not matter, letter case does.
  static std::string key_of(const std::filesystem::path& path);

 private:
  const Clock& clock_;
  mutable std::mutex mutex_;
  struct Entry {
    Clock::Monotonic at;
    std::optional<FileVersion> written;
  };
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
};

// How atomic_write treats what lies around the target.
struct AtomicWriteOptions {
  // Create the target's missing parent folders. Off for a file the user placed: a folder that
  // is not there then fails the write (creating the temporary sibling fails with the system's
  // "No such file or directory" as the innermost cause).
  bool create_parent = true;
  // The write of the bytes into the temporary sibling; the real file system's when null. Used
  // for a synced write only.
  const FileOps* file_ops = nullptr;
  // Flush the bytes and the folder's entry to stable storage before answering. Off only for a
  // file whose loss in a system crash costs work done again and nothing else (a derived index's
  // unfinished state): a flush may wait for everything else written to the volume meanwhile.
  // The replacement stays atomic for every process either way.
  bool sync = true;
  // An existing target's permission bits go to its replacement, whatever the umask. For a file
  // of another program that its owner may have closed to others (it can hold secrets).
  bool keep_mode = false;
};

// Writes `bytes` to `target` atomically, recording the target in the installed registry.
Status atomic_write(const std::filesystem::path& target, std::string_view bytes);
// Same, recording in `registry` (may be null: nothing is recorded).
Status atomic_write(const std::filesystem::path& target, std::string_view bytes,
                    SelfWriteRegistry* registry);
Status atomic_write(const std::filesystem::path& target, std::string_view bytes,
                    SelfWriteRegistry* registry, const AtomicWriteOptions& options);

}  // namespace vellumio
