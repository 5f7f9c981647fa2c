#include "vault/cache/refresher/refresher.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "util/atomic.h"
#include "util/free_memory.h"
#include "util/log.h"
#include "vault/cache/captures_index.h"
#include "vault/cache/index_gate.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/notes_index.h"
#include "vault/cache/people_index.h"
#include "vault/debouncer.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folder_tree.h"
#include "vault/git/repo.h"
#include "vault/search/search.h"
#include "vault/walk.h"

namespace vellumio::vault::cache {
namespace fs = std::filesystem;

bool& PendingRebuilds::operator[](RebuildStep step) {
  switch (step) {
    case RebuildStep::meetings:
      return meetings;
    case RebuildStep::people:
      return people;
    case RebuildStep::folders:
      return folders;
    case RebuildStep::notes:
      return notes;
    case RebuildStep::captures:
      return captures;
    case RebuildStep::search:
      break;
  }
  return search;
}

std::optional<PendingRebuilds> marks_for(const fs::path& vault_root, const fs::path& path) {
  std::optional<fs::path> rel = strip_path_prefix(path, vault_root);
  if (!rel) return std::nullopt;
  PendingRebuilds marks;
  if (rel->empty()) return marks;
  const std::string& first = rel->begin()->native();
  if (first == "folders") {
    marks.meetings = marks.folders = marks.search = marks.notes = marks.captures = true;
  } else if (first == "notes") {
    marks.search = marks.notes = true;
  } else if (first == "people") {
    marks.people = true;
  }
  return marks;
}

namespace {

template <class Build, class Write>
Status build_and_write(Build&& build, Write&& write) {
  auto index = build();
  if (!index) return fail(std::move(index.error()));
  return write(*index);
}

Status build_index(RebuildStep step, const fs::path& vault, const fs::path& cache) {
  switch (step) {
    case RebuildStep::meetings:
      return build_and_write([&] { return build_meetings_index(vault); },
                             [&](const auto& i) { return write_meetings_index(cache, i); });
    case RebuildStep::people:
      return build_and_write([&] { return build_people_index(vault); },
                             [&](const auto& i) { return write_people_index(cache, i); });
    case RebuildStep::folders:
      return build_and_write([&] { return list_folder_tree(vault); },
                             [&](const auto& i) { return write_folders_index(cache, i); });
    case RebuildStep::notes:
      return build_and_write(
          [&] { return build_notes_index(vault, stored_notes_index(cache).get()); },
          [&](const auto& i) { return write_notes_index(cache, i); });
    case RebuildStep::captures:
      return write_captures_index(cache, build_captures_index(vault));
    case RebuildStep::search:
      break;
  }
  return {};
}

Result<size_t> reindex(const fs::path& vault, const fs::path& cache) {
  // The rebuild at start holds the index's writer until it is done.
  wait_for_index(cache, kSearchIndexDirName);
  auto index = open_or_create(cache);
  if (!index) {
    log::warn("[search] open_or_create failed in watcher: {}", index.error().message());
    return fail(std::move(index.error()));
  }
  auto count = reindex_vault(*index, vault, walk_vault_documents);
  if (!count) {
    log::warn("[search] watcher reindex failed: {}", count.error().message());
    return count;
  }
  log::info("[search] watcher reindex: {} docs", *count);
  return count;
}

constexpr RebuildStep kOrder[] = {RebuildStep::meetings, RebuildStep::people,
                                  RebuildStep::folders,  RebuildStep::notes,
                                  RebuildStep::captures, RebuildStep::search};

}  // namespace

namespace {
std::mutex& git_turn() {
  static std::mutex one_at_a_time;
  return one_at_a_time;
}

// Set when the exit commit ran out of time: every git step of the process stops between two
// files, so that none is cut off halfway by the end of the process.
std::atomic<bool> git_steps_stopping{false};
std::atomic<bool> background_git_steps_stopping{false};

// The vaults whose git step was stopped and not completed since. Its own lock, so that the
// exit's look at it never waits behind a step.
std::mutex owed_m;
std::set<fs::path>& owed_commits() {
  static std::set<fs::path> vaults;  // guarded by owed_m
  return vaults;
}
void set_owed(const fs::path& vault, bool owed) {
  std::lock_guard lock(owed_m);
  if (owed)
    owed_commits().insert(vault);
  else
    owed_commits().erase(vault);
}
}  // namespace

void with_git_turn(const std::function<void()>& work) {
  std::lock_guard lock(git_turn());
  work();
}

bool run_git_step(const fs::path& vault, const std::function<bool()>& stop) {
  std::lock_guard lock(git_turn());
  const git::StopRequested stopped = [&] { return git_steps_stopping.load() || (stop && stop()); };
  auto owe = [&] {
    set_owed(vault, true);
    return false;
  };
  if (stopped()) return owe();
  std::error_code ec;
  if (!fs::exists(vault / ".git", ec)) return true;
  auto dirty = git::dirty_paths(vault);
  if (!dirty) {
    log::debug("[git] dirty_paths failed: {}", dirty.error().message());
    return true;
  }
  if (dirty->empty()) {
    set_owed(vault, false);
    return true;
  }
  auto id = git::auto_commit(vault, *dirty, stopped);
  if (!id && git::is_stopped(id.error())) {
    log::info("[git] stopped before committing {} file(s); the next start commits them",
              dirty->size());
    return owe();
  }
  set_owed(vault, false);
  if (!id) {
    log::warn("[git] auto-commit failed: {}", id.error().message());
    return true;
  }
  if (!*id) return true;
  log::info("[git] auto-committed {} file(s): {} ({})", dirty->size(), git::commit_message(*dirty),
            (*id)->substr(0, 7));
  return true;
}

void commit_before_exit(const fs::path& vault, std::chrono::milliseconds limit) {
  {
    std::lock_guard lock(owed_m);
    if (owed_commits().contains(vault)) {
      log::info("[git] no commit at exit: the one stopped earlier is made at the next start");
      return;
    }
  }
  struct Done {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<Done>();
  try {
    std::thread([vault, state] {
      (void)run_git_step(vault);
      std::lock_guard l(state->m);
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    log::warn("[git] commit at exit not started: {}", e.what());
    return;
  }
  std::unique_lock l(state->m);
  if (state->cv.wait_for(l, limit, [&] { return state->done; })) return;
  log::warn(
      "[git] commit at exit did not finish within {}s; the changes are committed at the "
      "next start",
      std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  // The step (or the pass it waits behind) stops at its next file; a step stuck inside one
  // call (a slow disk) is not waited for past a second limit.
  git_steps_stopping = true;
  (void)state->cv.wait_for(l, limit, [&] { return state->done; });
}

void stop_background_git_steps() { background_git_steps_stopping = true; }

RefresherSteps default_refresher_steps() {
  return RefresherSteps{build_index, reindex, [](const fs::path& vault) {
                          if (background_git_steps_stopping) return;
                          (void)run_git_step(vault,
                                             [] { return background_git_steps_stopping.load(); });
                        }};
}

Refresher::Refresher(fs::path vault_root, fs::path cache_root, RefresherSteps steps,
                     const Clock& clock)
    : vault_(std::move(vault_root)),
      cache_(std::move(cache_root)),
      steps_(std::move(steps)),
      clock_(clock) {}

void Refresher::on_event(const VaultEvent& event) {
  {
    std::lock_guard l(marks_mutex_);
    auto marks = marks_for(vault_, event.path);
    if (!marks) {
      log::debug("[cache::refresher] event path not under vault root: {}", event.path.string());
    } else {
      for (RebuildStep step : kOrder) marks_[step] = marks_[step] || (*marks)[step];
    }
  }
  {
    std::lock_guard l(stamp_mutex_);
    last_change_at_ = clock_.monotonic_now();
  }
  {
    std::lock_guard l(change_mutex_);
    changed_ = true;
  }
  change_cv_.notify_all();
}

bool Refresher::idle() const {
  if (pending().any()) return false;
  std::lock_guard l(stamp_mutex_);
  return !last_change_at_.has_value() && !own_text_changed_at_.has_value();
}

bool Refresher::wait_for_change(std::stop_token stop) {
  std::unique_lock l(change_mutex_);
  if (!change_cv_.wait(l, stop, [this] { return changed_; })) return false;
  changed_ = false;
  return true;
}

void Refresher::on_own_change(const fs::path& path) {
  auto marks = marks_for(vault_, path);
  if (!marks) return;
  if (marks->people) {
    // A person page the program wrote (a speaker named, a voice enrolled, a meeting's invitees):
    // none of its writers keeps the people index, and without it the people lists would not
    // name the person until the next start, so that naming the next speaker after them made a
    // second page. It is one folder's read, rebuilt at the next pass.
    {
      std::lock_guard l(marks_mutex_);
      marks_.people = true;
    }
    {
      std::lock_guard l(stamp_mutex_);
      last_change_at_ = clock_.monotonic_now();
    }
    {
      std::lock_guard l(change_mutex_);
      changed_ = true;
    }
    change_cv_.notify_all();
    return;
  }
  if (!marks->search) return;
  // A meeting's own file names it in the meetings index, which the window's search needs to
  // list the meeting's hits; a transcript or a page leaves that index as it is.
  const bool meeting_file =
      marks->meetings && (path.filename() == "index.md" || path.filename() == "meeting.md");
  {
    std::lock_guard l(stamp_mutex_);
    last_change_at_ = own_text_changed_at_ = clock_.monotonic_now();
    own_meetings_changed_ = own_meetings_changed_ || meeting_file;
  }
  {
    std::lock_guard l(change_mutex_);
    changed_ = true;
  }
  change_cv_.notify_all();
}

PendingRebuilds Refresher::pending() const {
  std::lock_guard l(marks_mutex_);
  return marks_;
}

std::optional<Clock::Monotonic> Refresher::last_change_at() const {
  std::lock_guard l(stamp_mutex_);
  return last_change_at_;
}

void Refresher::run_pass() {
  const auto now = clock_.monotonic_now();
  bool own_text_due = false, own_meetings_due = false;
  {
    std::lock_guard l(stamp_mutex_);
    if (own_text_changed_at_ &&
        (*own_text_changed_at_ > now || now - *own_text_changed_at_ >= kGitQuietPeriod)) {
      own_text_changed_at_.reset();
      own_text_due = true;
      own_meetings_due = std::exchange(own_meetings_changed_, false);
    }
  }
  PendingRebuilds taken;
  {
    std::lock_guard l(marks_mutex_);
    taken = std::exchange(marks_, PendingRebuilds{});
  }
  taken.search = taken.search || own_text_due;
  taken.meetings = taken.meetings || own_meetings_due;
  PendingRebuilds put_back;
  bool stopped = false;  // a JSON step failed: the rest of the pass's rebuilds are skipped
  for (RebuildStep step : kOrder) {
    const size_t i = static_cast<size_t>(step);
    if (!taken[step]) continue;
    // A mark put back after a failure waits out its hold-off instead of failing every pass.
    if (stopped || (retry_after_[i] && now < *retry_after_[i])) {
      put_back[step] = true;
      if (stopped) retry_after_[i] = now + kRetryHoldOff;
      continue;
    }
    Status done = step == RebuildStep::search
                      ? (steps_.search(vault_, cache_) ? Status{} : fail("reindex failed"))
                      : steps_.index(step, vault_, cache_);
    if (done) {
      failing_[i] = false;
      retry_after_[i].reset();
      continue;
    }
    put_back[step] = true;
    retry_after_[i] = now + kRetryHoldOff;
    if (step != RebuildStep::search) {
      if (!failing_[i]) log::warn("[cache::refresher] rebuild failed: {}", done.error().message());
      stopped = true;
    }
    failing_[i] = true;
  }
  if (put_back.any()) {
    std::lock_guard l(marks_mutex_);
    for (RebuildStep step : kOrder) marks_[step] = marks_[step] || put_back[step];
  }
  // A rebuild decodes whole indexes and frees them again: their pages go back to the system.
  if (taken.any()) give_back_free_memory();

  {
    std::lock_guard l(stamp_mutex_);
    if (!last_change_at_) return;
    auto at = *last_change_at_;
    if (at > now || now - at < kGitQuietPeriod) return;
    last_change_at_.reset();
  }
  steps_.git(vault_);
}

VaultWatcher::VaultWatcher() = default;
VaultWatcher::~VaultWatcher() {
  watcher.reset();  // no more reports before the debouncer goes
  debouncer.reset();
}
VaultWatcher::VaultWatcher(VaultWatcher&&) noexcept = default;
VaultWatcher& VaultWatcher::operator=(VaultWatcher&&) noexcept = default;

Result<std::pair<VaultWatcher, Receiver<VaultEvent>>> create_vault_watcher(
    const fs::path& vault_root, std::shared_ptr<SelfWriteRegistry> registry,
    const WatcherFactory& factory, const Clock& clock) {
  auto [sender, receiver] = unbounded_channel<VaultEvent>();
  VaultWatcher out;
  out.debouncer = std::make_unique<Debouncer>(
      [sender = std::move(sender), registry](const DebounceResult& batch) {
        filter_vault_events(batch, ".vellumio", registry.get(), sender);
      },
      clock);
  Debouncer* debouncer = out.debouncer.get();
  platform::WatchCallback callback = [debouncer](platform::WatchReport report) {
    debouncer->add(std::move(report));
  };
  // Folders whose events are dropped anyway (the repository's objects above all) get no watch:
  // walking and watching them would cost start-up time and inotify watches for nothing.
  auto skip = [](const fs::path& folder) {
    return is_never_indexed(folder.filename(), ".vellumio");
  };
  auto watcher = factory ? factory(vault_root, callback)
                         : platform::create_inotify_watcher(vault_root, callback, skip);
  if (!watcher)
    return fail(std::move(watcher.error()).context("watching vault root {}", vault_root.string()));
  out.watcher = std::move(*watcher);
  out.debouncer->start();
  return std::pair(std::move(out), std::move(receiver));
}

RefresherTasks::RefresherTasks(std::shared_ptr<Refresher> refresher, Receiver<VaultEvent> events,
                               std::stop_source stop)
    : stop_(std::move(stop)) {
  own_changes_ = listen_for_own_changes([weak = std::weak_ptr(refresher)](const fs::path& path) {
    if (auto held = weak.lock()) held->on_own_change(path);
  });
  std::stop_token token = stop_.get_token();
  rebuilds_ = std::jthread([refresher, token] {
    std::mutex m;
    std::condition_variable_any cv;
    while (true) {
      {
        // Sleep a full period after the previous pass, or until a stop.
        std::unique_lock l(m);
        if (cv.wait_for(l, token, kRebuildPeriod, [] { return false; }) || token.stop_requested())
          return;
      }
      refresher->run_pass();
      // Nothing marked and no commit owed: the next pass is a period after the next change.
      // An event between the pass and this look is not lost: the wait returns at once.
      if (refresher->idle() && !refresher->wait_for_change(token)) return;
    }
  });
  events_ = std::jthread([refresher, token, events = std::move(events)]() mutable {
    while (auto event = events.recv(token)) refresher->on_event(*event);
  });
}

RefresherTasks::~RefresherTasks() {
  own_changes_.reset();
  stop_.request_stop();
  // jthreads join on destruction; their own stop sources are not the ones the loops watch.
  if (events_.joinable()) events_.join();
  if (rebuilds_.joinable()) rebuilds_.join();
}

Result<VaultRefresher> start_vault_refresher(const fs::path& vault_root, const fs::path& cache_root,
                                             std::shared_ptr<SelfWriteRegistry> registry) {
  auto [watcher, events] = VL_TRY(create_vault_watcher(vault_root, std::move(registry)));
  VaultRefresher out;
  out.watcher = std::move(watcher);
  out.tasks = std::make_unique<RefresherTasks>(std::make_shared<Refresher>(vault_root, cache_root),
                                               std::move(events), std::stop_source());
  return out;
}

}  // namespace vellumio::vault::cache
