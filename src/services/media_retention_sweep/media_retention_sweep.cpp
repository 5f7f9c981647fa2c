/*
 * Deletes the local media of sessions that are past the user's retention age and have a confirmed
 * upload. run() gathers the settings, folders, active recording and cut-off, and ends early when
 * one of them cannot be had. It hands them to a Pass, which goes through the meetings index and
 * then the recordings found in the vault. Both walks meet in evict(), which counts into the shared
 * summary. media_retention_loop() repeats this on a worker pool, with waits that a stop request
 * cuts short.
 */
#include "media_retention_sweep/media_retention_sweep.h"

#include <condition_variable>
#include <exception>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <utility>

#include "portable/portable.h"
#include "settings/store.h"
#include "util/log.h"
#include "util/time.h"
#include "util/worker_pool.h"
#include "vault/cache/meetings_index.h"
#include "vault/media/eviction.h"
#include "vault/walk.h"

namespace vellumio::media_retention_sweep {
namespace fs = std::filesystem;

namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr std::string_view kFoldersDir = "folders";

// now - days; nothing when that falls before the earliest representable time (then no session
// is old enough).
std::optional<TimePoint> cutoff_for(TimePoint now, uint32_t days) {
  using Ticks = TimePoint::duration;
  constexpr __int128 kTicksPerDay =
      std::chrono::duration_cast<Ticks>(std::chrono::seconds(86'400)).count();
  // The product needs 128 bits: at 100 ns ticks a day is 864,000,000,000 ticks, so 4,294,967,295
  // days come to about 3.7e21, above the 64-bit limit of about 9.2e18. The cast back is reached
  // only after the range check.
  __int128 ticks = __int128{now.time_since_epoch().count()} - __int128{days} * kTicksPerDay;
  if (ticks < std::numeric_limits<Ticks::rep>::min()) return std::nullopt;
  return TimePoint(Ticks(static_cast<Ticks::rep>(ticks)));
}

// True when `stamp` is RFC 3339 text strictly earlier than the cut-off.
bool older_than(std::string_view stamp, const std::optional<TimePoint>& cutoff) {
  if (!cutoff) return false;
  // Text that does not parse is not older, so a session with a damaged date keeps its media.
  auto t = time::parse_rfc3339(stamp);
  return t && *t < *cutoff;
}

// The meeting folder an index entry names, when it lies strictly inside the vault's folder
// tree once links and ".." are resolved. The index is a cache file: a path in it that leads
// anywhere else must not get its media deleted.
std::optional<fs::path> meeting_dir_in_vault(const fs::path& vault_root, const fs::path& named) {
  if (!named.is_absolute()) return std::nullopt;
  std::error_code ec;
  fs::path root = fs::canonical(vault_root / kFoldersDir, ec);
  if (ec) return std::nullopt;
  fs::path real = fs::weakly_canonical(named, ec);
  if (ec) return std::nullopt;
  // Compares whole components, not characters: with the root /v/folders, /v/folders/a passes,
  // /v/folders-old differs in its last component, and /v/folders itself has nothing after the root
  // and is refused.
  auto [r, p] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (r != root.end() || p == real.end()) return std::nullopt;
  return named.lexically_normal();
}

// Holds the inputs of one pass by reference, so it must not outlive the locals of run().
struct Pass {
  const SweepContext& ctx;
  const std::optional<std::string>& active;
  const std::optional<TimePoint>& cutoff;
  const vault::UploadGate& confirmed;
  SweepSummary& summary;

  // A full eviction without override, counted into the summary; `what` names the session in
  // the warning of a failure.
  void evict(std::string_view what, db::SessionKind kind, const fs::path& dir,
             const std::string& session_id) {
    vault::EvictionContext ectx{kind, session_id, dir, ctx.database, ctx.clock};
    auto report = vault::evict_session_media_files(dir, session_id, confirmed, false,
                                                   vault::MediaScope::kAll, {}, ectx);
    if (!report) {
      log::warn("[media-retention-sweep] eviction failed for {} {}: {}", what, session_id,
                report.error().message());
      return;
    }
    // The counters are independent: a session with one file deleted and another still unsynced
    // counts in both.
    if (!report->files.empty()) ++summary.evicted;
    if (!report->sync_blocked.empty()) ++summary.sync_blocked;
  }

  void meetings(const fs::path& vault_root, const fs::path& cache_root) {
    auto index = vault::cache::read_meetings_index(cache_root);
    if (!index) {
      log::warn("[media-retention-sweep] meetings_index read failed: {}", index.error().message());
      return;
    }
    // An absent index is no failure; it ends this walk only, and the recordings still follow.
    if (!*index) return;
    for (const auto& entry : (*index)->meetings) {
      ++summary.examined;
      if (active && entry.id == *active) continue;
      if (!older_than(entry.started_at, cutoff)) continue;
      // The age comes from the index, but the session kind and the eviction mark come from the
      // database; an entry without a row is left alone.
      auto row = ctx.database->get_session(entry.id);
      if (!row) {
        log::warn("[media-retention-sweep] DB lookup failed for meeting {}: {}", entry.id,
                  row.error().message());
        continue;
      }
      if (!*row || (*row)->media_evicted_at.has_value()) continue;
      auto dir = meeting_dir_in_vault(vault_root, entry.path);
      if (!dir) {
        log::warn(
            "[media-retention-sweep] meeting {} folder {} is outside the vault folders "
            "tree; skipping",
            entry.id, entry.path.string());
        continue;
      }
      evict("meeting", (*row)->kind, *dir, entry.id);
    }
  }

  void recordings(const fs::path& vault_root) {
    for (const auto& doc : vault::walk_vault_documents(vault_root)) {
      if (doc.kind != vault::DocKind::Recording) continue;
      const fs::path dir = doc.path.parent_path();
      auto note = vault::read_recording_index(dir);
      if (!note) {
        log::warn("[media-retention-sweep] failed reading recording {}: {}", dir.string(),
                  note.error().message());
        continue;
      }
      ++summary.examined;
      // A recording's front matter holds its id, date and eviction mark, so no database row is
      // read here.
      const auto& fm = note->frontmatter;
      if (active && fm.session_id == *active) continue;
      if (fm.media_evicted_at || !older_than(fm.recorded_at, cutoff)) continue;
      evict("recording", db::SessionKind::kRecording, dir, fm.session_id);
    }
  }
};

}  // namespace

std::optional<SweepSummary> run(const SweepContext& ctx) {
  const settings::AppSettings current =
      ctx.get_settings ? ctx.get_settings() : settings::get_settings();
  if (!current.media_retention_days) return std::nullopt;
  SweepSummary summary;
  summary.retention_days = *current.media_retention_days;

  if (ctx.database == nullptr) {
    log::warn("[media-retention-sweep] MeetingDatabase not managed yet; skipping pass");
    return std::nullopt;
  }
  if (ctx.session_manager == nullptr) {
    log::warn("[media-retention-sweep] SessionManager not managed yet; skipping pass");
    return std::nullopt;
  }

  auto scope = ctx.user_scope ? ctx.user_scope() : [] {
    return with_prefix(portable::user_scope_dir(), "{}", portable::kAppDataError);
  }();
  if (!scope) {
    log::warn("[media-retention-sweep] vault_root unavailable: {}", scope.error().message());
    return std::nullopt;
  }
  const fs::path vault_root = *scope / "vault";
  const fs::path cache_root = *scope / "cache";

  // Without an answer the pass cannot tell which session is still being written, so it ends rather
  // than evict that one's media.
  auto active = ctx.session_manager->get_active_recording();
  if (!active) {
    log::warn("[media-retention-sweep] cannot verify recording state ({}); skipping this pass",
              active.error().message());
    return std::nullopt;
  }

  const Clock& clock = ctx.clock ? *ctx.clock : SystemClock::instance();
  // With 0 days the cut-off is the present moment, so whatever is dated before now is old enough.
  const auto cutoff = cutoff_for(clock.wall_now(), summary.retention_days);
  // The sweep frees only what has a confirmed cloud copy, with sync on or off.
  const vault::UploadGate confirmed(vault::confirmed_upload_paths(cache_root));

  Pass pass{ctx, *active, cutoff, confirmed, summary};
  pass.meetings(vault_root, cache_root);
  pass.recordings(vault_root);

  log::info("[media-retention-sweep] retention_days={} examined={} evicted={} sync_blocked={}",
            summary.retention_days, summary.examined, summary.evicted, summary.sync_blocked);
  return summary;
}

bool wait_or_stop(std::chrono::seconds delay, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::mutex m;
  std::condition_variable cv;
  bool stopped = false;  // guarded by m
  // If the stop comes after the check above, the callback runs inside this constructor on this
  // thread and takes m, so the lock below must come later. On return the lock goes first; only
  // then does the callback's destructor wait for a call running elsewhere, which may need m.
  std::stop_callback wake(stop, [&] {
    std::lock_guard lock(m);
    stopped = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  // The predicate covers a stop that came before the wait began, as well as spurious wake-ups.
  cv.wait_for(lock, delay, [&] { return stopped; });
  return !stopped;
}

void media_retention_loop(const SweepContext& ctx, WorkerPool& pool, std::stop_token stop,
                          Waiter wait) {
  if (!wait) wait = wait_or_stop;
  if (!wait(kFirstPassDelay, stop)) return;
  while (true) {
    try {
      // get() holds the loop until the pass ends, which keeps `ctx` valid for the task, and
      // rethrows here what the pass threw.
      pool.submit([&ctx] { run(ctx); }).get();
    } catch (const std::exception& e) {
      log::warn("[media-retention-sweep] sweep task panicked/join error: {}", e.what());
    } catch (...) {
      log::warn("[media-retention-sweep] sweep task panicked/join error: unknown error");
    }
    if (!wait(kPassInterval, stop)) return;
  }
}

}  // namespace vellumio::media_retention_sweep
