// Watcher and refresher benchmark on the seeded synthetic vault (no git):
//  - arming the recursive watch, against `inotifywait -r -m` arming the same tree;
//  - latency from an outside edit to the replaced index file (p50/p95), next to the direct
//    build-and-write time of the same index measured in the same run;
//  - idle: CPU time, index writes and wake-ups over a quiet minute;
//  - resident memory of the watcher.
//
//   watcher_bench [--meetings 1000] [--seed 7] [--edits 20] [--idle 60]
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_watcher/file_watcher.h"
#include "support/synthetic_vault.h"
#include "util/atomic.h"
#include "util/log.h"
#include "vault/cache/captures_index.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/notes_index.h"
#include "vault/cache/people_index.h"
#include "vault/cache/rebuild.h"
#include "vault/cache/refresher/refresher.h"
#include "vault/search/search.h"
#include "vault/walk.h"

namespace {
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace vellumio;

// Fractional milliseconds, so edits and arming that take under a millisecond still give a usable
// figure; the steady clock keeps wall-clock adjustments out of the result.
double ms_since(SteadyClock::time_point t) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - t).count();
}

struct Pct {
  double p50, p95;
};
// Sorts its own copy and picks the nearest rank, without interpolating. For 20 samples p50 takes
// index 10 (0.5 * 19 + 0.5) and p95 index 18 (18.55 cut down); for 5 samples they are indexes 2
// and 4, so p95 is the largest. The list must hold at least one value, because size() - 1 wraps
// round on an empty one.
Pct pct(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * (v.size() - 1) + 0.5))]; };
  return {at(0.5), at(0.95)};
}

// Current resident size of this whole process. The number is read after the six characters of
// "VmRSS:"; stol skips the blanks before it and stops at the unit. 0 means the line was not found.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Something that changes whenever a file is replaced through a rename.
std::string identity(const fs::path& p) {
  struct stat st {};
  // A missing file has the empty identity, so its first appearance also counts as a change.
  if (::stat(p.c_str(), &st) != 0) return "";
  // The inode changes when another file is renamed into place; the nanoseconds of the modification
  // time tell the two apart even if an inode number is used again.
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_nsec);
}

// The temporary stream is closed before the function returns, so the edit is complete on disk for
// other readers by then. A missing file is created, a missing folder is not.
void append(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::app) << text; }

// Path relative to the vault, which has to match the layout the vault was written with. Meeting 37
// gives "folders/Team 2/2025-02-meeting-37" (37 % 7 = 2, 1 + 37 % 9 = 2); the month stays within 1
// to 9, so the fixed "0" before it is right.
std::string meeting_dir(size_t m) {
  return "folders/Team " + std::to_string(m % 7) + "/2025-0" + std::to_string(1 + m % 9) +
         "-meeting-" + std::to_string(m);
}

// Milliseconds from starting `inotifywait -r -m <dir>` to its "Watches established." line;
// negative when it cannot be run.
double inotifywait_arming_ms(const fs::path& dir) {
  int err[2];
  if (pipe(err) != 0) return -1;
  // Taken before the fork, so the figure includes starting the process as well as arming the
  // watches.
  auto t = SteadyClock::now();
  pid_t pid = fork();
  if (pid == 0) {
    // The message waited for comes on standard error, which goes into the pipe; the events on
    // standard output are discarded.
    dup2(err[1], 2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(err[0]);
    execlp("inotifywait", "inotifywait", "-r", "-m", dir.c_str(), nullptr);
    // Reached only when the program could not be started. _exit leaves the stdio buffers copied
    // from the parent unflushed, and closing the pipe makes the parent's read end with ms still
    // -1.
    _exit(127);
  }
  // While the parent held its own write end open, read would never report the end of the pipe
  // after the child exits.
  close(err[1]);
  std::string text;
  char buf[256];
  double ms = -1;
  while (true) {
    ssize_t n = read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
    // The search covers everything received so far, since the word may be split between two reads.
    if (text.find("established") != std::string::npos) {
      ms = ms_since(t);
      break;
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(err[0]);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  size_t meetings = 1000;
  uint64_t seed = 7;
  int edits = 20, idle_seconds = 60;
  // Arguments are taken as pairs of flag and value: an unknown pair is skipped, and a last flag
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--meetings") meetings = std::stoul(value);
    if (flag == "--seed") seed = std::stoull(value);
    if (flag == "--edits") edits = std::stoi(value);
    if (flag == "--idle") idle_seconds = std::stoi(value);
  }
  log::set_level(log::Level::error);
  // Line buffering shows each result as it is measured, even when the output goes to a pipe or a
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::path root = fs::temp_directory_path() / ("watcher-bench-" + std::to_string(getpid()));
  fs::path vault = root / "vault", cache = root / "cache";
  bench::VaultWriter(vault, seed).write(meetings);
  size_t dirs = 0;
  for (auto it = fs::recursive_directory_iterator(vault); it != fs::recursive_directory_iterator();
       ++it)
    dirs += it->is_directory();
  std::printf("watcher_bench: %zu meetings, %zu folders below the vault root, seed %llu\n",
              meetings, dirs, static_cast<unsigned long long>(seed));

  // ---- Arming ----
  std::vector<double> ours, theirs;
  for (int r = 0; r < 5; ++r) {
    auto t = SteadyClock::now();
    auto w = platform::create_inotify_watcher(vault, [](platform::WatchReport) {});
    ours.push_back(ms_since(t));
    if (!w) {
      std::printf("arming failed: %s\n", w.error().message().c_str());
      return 1;
    }
  }
  for (int r = 0; r < 5; ++r) {
    double t = inotifywait_arming_ms(vault);
    if (t < 0) {
      std::printf("  (inotifywait not available)\n");
      break;
    }
    theirs.push_back(t);
  }
  Pct o = pct(ours);
  std::printf("  arming the recursive watch: ours p50 %.1f ms", o.p50);
  // pct needs at least one sample, and there is none when inotifywait could not be run.
  if (!theirs.empty()) {
    Pct t = pct(theirs);
    std::printf(", inotifywait -r -m p50 %.1f ms, ratio %.2f (goal <= 1.5)", t.p50, o.p50 / t.p50);
  }
  std::printf("\n");

  // ---- Settle: every index built once, as start-up does ----
  fs::create_directories(cache);
  vault::cache::rebuild_cache_indexes(vault, cache);
  (void)vault::cache::write_captures_index(cache, vault::cache::build_captures_index(vault));
  {
    // The block closes this index handle before the refresher starts on the same cache.
    auto index = vault::open_or_create(cache);
    (void)vault::reindex_vault(*index, vault, vault::walk_vault_documents);
  }

  // Read after the indexes are built, so that memory the process already holds from that work is
  // in the starting figure and not charged to the refresher.
  long rss_before = rss_kib();
  auto registry = std::make_shared<SelfWriteRegistry>();
  SelfWriteRegistry::install(registry);
  log::CaptureSink sink;
  // settle() and fts_probe follow the refresher through captured log lines, so the error level set
  // at the start has to be lowered before it runs.
  log::set_level(log::Level::info);
  auto refresher = vault::cache::start_vault_refresher(vault, cache, registry);
  if (!refresher) {
    std::printf("refresher failed: %s\n", refresher.error().message().c_str());
    return 1;
  }
  std::this_thread::sleep_for(2s);
  long rss_after = rss_kib();

  // ---- Latency ----
  // Waits until no log line has come for four pass periods: the refresher is idle.
  auto settle = [&] {
    size_t seen = sink.lines().size();
    // Any new line sets the count back to 0, so the four quiet periods must follow one another.
    for (int quiet = 0; quiet < 4;) {
      std::this_thread::sleep_for(vault::cache::kRebuildPeriod);
      size_t now = sink.lines().size();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
  };
  // Takes n latency samples through the refresher, then n samples of the same work done directly.
  // The probe must be reset after settle() and before the edit: earlier, it could take a previous
  // pass for this one; later, it could miss the change. done() is polled every 2 ms, which bounds
  // the resolution, and an edit that is never noticed is recorded as about 60 s.
  auto measure = [&](const char* label, int n, std::function<void(int)> edit,
                     std::function<bool()> done_probe_reset, std::function<bool()> done,
                     std::function<void(int)> direct) {
    std::vector<double> lat, dir;
    for (int i = 0; i < n; ++i) {
      settle();  // the previous edit's pass, full-text step included, has ended
      done_probe_reset();
      auto t = SteadyClock::now();
      edit(i);
      while (!done() && ms_since(t) < 60000) std::this_thread::sleep_for(2ms);
      lat.push_back(ms_since(t));
    }
    for (int i = 0; i < n; ++i) {
      auto t = SteadyClock::now();
      direct(i);
      dir.push_back(ms_since(t));
    }
    // The goal printed below depends on the direct time: a direct p95 of 40 ms gives 1300 + 1.5 *
    // 40 = 1360 ms.
    Pct l = pct(lat), d = pct(dir);
    std::printf(
        "  %-44s p50 %7.1f ms  p95 %7.1f ms | direct p50 %7.1f ms p95 %7.1f ms | goal p95 <= "
        "%.0f ms\n",
        label, l.p50, l.p95, d.p50, d.p95, 1300 + 1.5 * d.p95);
  };
  std::string before;
  // Returns the reset and the done check for one index file. The probes share `before`, which
  // works because the measurements run one after another and each reset overwrites it; the path is
  // captured by value because the functions outlive this call.
  auto file_probe = [&](fs::path f) {
    return std::pair<std::function<bool()>, std::function<bool()>>(
        [&before, f] {
          before = identity(f);
          return true;
        },
        [&before, f] { return identity(f) != before; });
  };
  // The full-text step is recognised by its log line, not by a file: it is done once there are
  // more such lines than at the reset.
  size_t reindexes = 0;
  auto fts_probe = std::pair<std::function<bool()>, std::function<bool()>>(
      [&] {
        reindexes = sink.count("[search] watcher reindex:");
        return true;
      },
      [&] { return sink.count("[search] watcher reindex:") > reindexes; });

  auto [p_reset, p_done] = file_probe(cache / "people-index.json");
  measure(
      "person page -> people-index.json", edits,
      [&](int i) { append(vault / ("people/person-" + std::to_string(i) + ".md"), " edited\n"); },
      p_reset, p_done,
      [&](int) {
        auto idx = vault::cache::build_people_index(vault);
        (void)vault::cache::write_people_index(cache, *idx);
      });
  auto [n_reset, n_done] = file_probe(cache / "notes-index.json");
  measure(
      "note -> notes-index.json", edits,
      [&](int i) { append(vault / ("notes/note-" + std::to_string(i * 2 + 1) + ".md"), " x\n"); },
      n_reset, n_done,
      [&](int) {
        auto idx = vault::cache::build_notes_index(vault);
        (void)vault::cache::write_notes_index(cache, *idx);
      });
  // The step of 37 spreads the edits over the vault: with 1000 meetings, edits 0, 1, 2 and 28 go
  // to meetings 0, 37, 74 and 36. Numbering the text makes each appended line differ from the
  // others.
  auto meeting_edit = [&](int i) {
    std::string dir = meeting_dir(size_t(i) * 37 % meetings);
    append(vault / dir / "index.md", "\nEdited paragraph " + std::to_string(i) + ".\n");
    append(vault / dir / "transcript.jsonl",
           "{\"start_ms\":1,\"end_ms\":2,\"text\":\"edited line " + std::to_string(i) + "\"}\n");
  };
  auto [m_reset, m_done] = file_probe(cache / "meetings-index.json");
  measure("meeting file + transcript -> meetings-index.json", edits, meeting_edit, m_reset, m_done,
          [&](int) {
            auto idx = vault::cache::build_meetings_index(vault);
            (void)vault::cache::write_meetings_index(cache, *idx);
          });
  std::vector<double> reindex_direct;
  // A quarter of the edits, at least one. The offsets 100 and 200 keep the edit numbers of the two
  // loops apart, so with the default 20 edits they use 100 to 104 and 200 to 204.
  measure(
      "meeting file + transcript -> full-text reindex end", std::max(1, edits / 4),
      [&](int i) { meeting_edit(100 + i); }, fts_probe.first, fts_probe.second,
      [&](int i) {
        // The same work outside the refresher: the edit's incremental reindex.
        meeting_edit(200 + i);
        auto index = vault::open_or_create(cache);
        // Started after the edit and the opening of the index, so reindex_direct holds the reindex
        // alone, while the direct time printed by measure() includes all three.
        auto t = SteadyClock::now();
        (void)vault::reindex_vault(*index, vault, vault::walk_vault_documents);
        reindex_direct.push_back(ms_since(t));
      });
  std::printf("  full-text reindex per meeting edit (direct, incremental): p50 %.1f ms\n",
              pct(reindex_direct).p50);

  // ---- Idle ----
  settle();  // every pass of the edits above has ended
  // Identities at the start of the quiet time; comparing them afterwards shows which files were
  // replaced.
  std::vector<std::pair<fs::path, std::string>> files;
  for (const char* f : {"meetings-index.json", "people-index.json", "notes-index.json",
                        "folders-index.json", "captures-index.json", "fts.idx/CURRENT"})
    files.emplace_back(cache / f, identity(cache / f));
  struct rusage a {
  }, b{};
  // RUSAGE_SELF sums all threads of the process, so the refresher's threads are counted along with
  // this sleeping one.
  getrusage(RUSAGE_SELF, &a);
  std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
  getrusage(RUSAGE_SELF, &b);
  auto cpu = [](const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
  };
  size_t written = 0;
  // Counts files that changed, not writes: a file replaced twice adds one.
  for (auto& [f, id] : files) written += identity(f) != id;
  // A thread that wakes and sleeps again gives up the processor once: voluntary switches count
  // wake-ups (preemptions by other processes on a busy machine do not).
  double wakeups = double(b.ru_nvcsw - a.ru_nvcsw) / idle_seconds;
  // As an example, 0.06 s of CPU time over 60 s is 0.1 % of one core.
  std::printf(
      "  idle %d s: CPU %.3f s = %.3f %% of one core (goal <= 0.2 %%), index files written %zu, "
      "wake-ups %.2f/s (goal <= 2)\n",
      idle_seconds, cpu(b) - cpu(a), 100 * (cpu(b) - cpu(a)) / idle_seconds, written, wakeups);
  std::printf("  resident memory of the watcher and refresher: %.1f MiB (%ld -> %ld KiB)\n",
              (rss_after - rss_before) / 1024.0, rss_before, rss_after);
  // The refresher is let go before its vault and cache are deleted, so the deletion is not one
  // more change for it to handle.
  refresher->tasks.reset();
  fs::remove_all(root);
  return 0;
}
