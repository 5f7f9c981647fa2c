// Keeps everything derived from the vault current by itself: a recursive watcher on the vault
// root, an event loop that marks stale indexes, a rebuild loop every 800 ms (asleep while
// nothing is marked or owed) and an automatic git commit once the vault has been quiet for 5 s.
//
//   watcher thread -> Debouncer thread -> filter_vault_events -> channel -> event loop
//   event loop: marks (PendingRebuilds) + last_change_at      rebuild loop: passes
//
// Both loops are threads that own their state and end on their std::stop_token; a pass that
// is running when a stop is requested finishes first, its due commit included.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/file_watcher/file_watcher.h"
#include "util/channel.h"
#include "util/clock.h"
#include "util/error.h"
#include "vault/watcher.h"

namespace vellumio {
class SelfWriteRegistry;
}
namespace vellumio::vault {
class Debouncer;
}  // namespace vellumio::vault

namespace vellumio::vault::cache {

inline constexpr std::chrono::milliseconds kRebuildPeriod{800};
inline constexpr std::chrono::seconds kGitQuietPeriod{5};
// A mark put back after a failed or skipped step is retried no sooner than this.
inline constexpr std::chrono::seconds kRetryHoldOff{30};

// What the next pass rebuilds, in the pass's fixed order.
enum class RebuildStep { meetings, people, folders, notes, captures, search };
inline constexpr size_t kRebuildStepCount = 6;

struct PendingRebuilds {
  bool meetings = false, people = false, folders = false, search = false, notes = false,
       captures = false;
  bool& operator[](RebuildStep step);
  bool any() const { return meetings || people || folders || search || notes || captures; }
  bool operator==(const PendingRebuilds&) const = default;
};

// The marks a changed path sets, from its first component below the vault root: "folders"
// marks meetings, folders, search, notes and captures; "notes" search and notes; "people"
// people; anything else nothing. Nothing (and false) for a path outside the root.
std::optional<PendingRebuilds> marks_for(const std::filesystem::path& vault_root,
                                         const std::filesystem::path& path);

// The builders a pass runs; replaceable in tests.
struct RefresherSteps {
  // Build-then-write of one JSON index, by step (search excluded).
  std::function<Status(RebuildStep, const std::filesystem::path& vault,
                       const std::filesystem::path& cache)>
      index;
  // open_or_create + incremental reindex; the document count.
  std::function<Result<size_t>(const std::filesystem::path& vault,
                               const std::filesystem::path& cache)>
      search;
  // dirty_paths + auto_commit, with their log lines.
  std::function<void(const std::filesystem::path& vault)> git;
};
RefresherSteps default_refresher_steps();

// The git step of a pass: nothing without "<vault>/.git"; otherwise dirty_paths and, when it
// lists paths, auto_commit, each outcome logged. One step at a time in the process, so that
// the start-up and exit commits never race a pass for the repository's index.
//
// `stop`, asked before the step and between two files of its staging, ends it early with
// nothing written but the contents of the files already staged: no index, no commit, no lock
// file left behind. The step is then owed: the next one (at the next start) commits it all,
// and commit_before_exit does not begin it again. Answers false when stopped so.
bool run_git_step(const std::filesystem::path& vault, const std::function<bool()>& stop = {});

// Runs `work` on the repository in turn with the git steps (creating the repository at start
// commits the whole vault, and a pass must not stage beside it).
void with_git_turn(const std::function<void()>& work);

// How long the program waits at exit for the commit of the vault's last changes.
inline constexpr std::chrono::seconds kExitCommitLimit{5};

// The git step run before the program exits, so that changes made within the quiet period
// before quitting are not left out of the history. Waits at most `limit`; a step still
// running then (this one, or a pass's it waits behind) is stopped between two files, with the
// warning "[git] commit at exit did not finish within {}s; the changes are committed at the
// next start", so that no commit is cut off halfway by the end of the process. Nothing is
// begun when this process stopped a step on `vault` that none has completed since: that
// commit (the whole vault, for a new repository) is the next start's.
void commit_before_exit(const std::filesystem::path& vault,
                        std::chrono::milliseconds limit = kExitCommitLimit);

// Called as the exit begins, before anything waits: the history step of a background pass
// then stops at its next file and leaves its commit to the next start, and a pass begun
// afterwards commits nothing (the exit's own commit does). A first start's commit of a large
// vault, picked up by a pass once start-up's was stopped, otherwise held the exit for both of
// its waits. The exit's own step is not stopped by it.
void stop_background_git_steps();

// The state the two loops share, and one pass. Thread-safe.
class Refresher {
 public:
  Refresher(std::filesystem::path vault_root, std::filesystem::path cache_root,
            RefresherSteps steps = default_refresher_steps(),
            const Clock& clock = SystemClock::instance());

  // The event loop's work for one changed path: its marks, and the stamp.
  void on_event(const VaultEvent& event);
  // The program's own change of a document below the vault: the full-text index and the
  // history follow it, and the meetings index when it is a meeting's own file (a page's writer
  // keeps the notes index up to date itself, and rebuilding every index at each save of a page
  // would cost a walk of every meeting). They are rebuilt once the program's own changes have
  // been quiet for kGitQuietPeriod: a recording appends to its transcript every few seconds,
  // and a page is saved at each pause in typing. A person page marks the people index for the
  // next pass instead, since no writer of person pages keeps it.
  void on_own_change(const std::filesystem::path& path);
  // One pass: take the marks, rebuild what they name in the fixed order, then the git step
  // when the vault has been quiet for kGitQuietPeriod.
  void run_pass();

  PendingRebuilds pending() const;
  std::optional<Clock::Monotonic> last_change_at() const;
  // True when a pass would find nothing to do: no mark, and no change whose commit is owed.
  bool idle() const;
  // Waits until on_event or on_own_change has been called since the last wait (at once when it
  // has been), or
  // until `stop` is requested; false on a stop. The rebuild loop sleeps here while idle
  // instead of waking every period to find nothing.
  bool wait_for_change(std::stop_token stop);

 private:
  std::filesystem::path vault_, cache_;
  RefresherSteps steps_;
  const Clock& clock_;
  mutable std::mutex marks_mutex_;
  PendingRebuilds marks_;  // guarded by marks_mutex_
  mutable std::mutex stamp_mutex_;
  std::optional<Clock::Monotonic> last_change_at_;  // guarded by stamp_mutex_
  // The last own change whose text is not reindexed yet.
  std::optional<Clock::Monotonic> own_text_changed_at_;  // guarded by stamp_mutex_
  bool own_meetings_changed_ = false;  // guarded by stamp_mutex_: a meeting's own file among them
  std::mutex change_mutex_;
  std::condition_variable_any change_cv_;
  bool changed_ = false;  // guarded by change_mutex_: an event since the last wait
  // Owned by the rebuild loop (run_pass is never run twice at once).
  std::array<std::optional<Clock::Monotonic>, kRebuildStepCount> retry_after_{};
  std::array<bool, kRebuildStepCount> failing_{};
};

// The watcher side: the platform watcher feeding a debouncer whose batches go through
// filter_vault_events into the changed-path channel.
struct VaultWatcher {
  std::unique_ptr<Debouncer> debouncer;  // declared first: destroyed after the watcher
  std::unique_ptr<platform::FileWatcher> watcher;
  ~VaultWatcher();
  VaultWatcher();
  VaultWatcher(VaultWatcher&&) noexcept;
  VaultWatcher& operator=(VaultWatcher&&) noexcept;
};

using WatcherFactory = std::function<Result<std::unique_ptr<platform::FileWatcher>>(
    const std::filesystem::path& root, platform::WatchCallback)>;

// Watches `vault_root` (".vellumio" being the vault's own folder) and returns the watcher and
// the receiving end of the changed-path channel. `factory` defaults to the inotify watcher.
Result<std::pair<VaultWatcher, Receiver<VaultEvent>>> create_vault_watcher(
    const std::filesystem::path& vault_root, std::shared_ptr<SelfWriteRegistry> registry,
    const WatcherFactory& factory = {}, const Clock& clock = SystemClock::instance());

// The two loops. The event loop ends on a stop or when the channel is closed and empty; the
// rebuild loop only on a stop. Dropping this requests the stop and joins both.
class RefresherTasks {
 public:
  RefresherTasks(std::shared_ptr<Refresher> refresher, Receiver<VaultEvent> events,
                 std::stop_source stop);
  ~RefresherTasks();
  RefresherTasks(const RefresherTasks&) = delete;
  RefresherTasks& operator=(const RefresherTasks&) = delete;

 private:
  std::stop_source stop_;
  std::jthread events_, rebuilds_;
  std::shared_ptr<void> own_changes_;  // the listener for the program's own changes
};

// The whole refresher for one vault and cache, started together, stopped by dropping it.
struct VaultRefresher {
  VaultWatcher watcher;
  std::unique_ptr<RefresherTasks> tasks;
};
Result<VaultRefresher> start_vault_refresher(const std::filesystem::path& vault_root,
                                             const std::filesystem::path& cache_root,
                                             std::shared_ptr<SelfWriteRegistry> registry);

}  // namespace vellumio::vault::cache
