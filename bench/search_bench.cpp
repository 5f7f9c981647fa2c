// Full-text index benchmark: builds a seeded synthetic vault of N meetings and reports, for
// each N, the rebuild (time, documents per second, index size, peak memory), the latency of a
// fixed query set including opening the index (p50/p95), ripgrep on the same vault for the
// single-word queries, and what zstd would save on the stored documents.
//
//   search_bench [--sizes 100,1000] [--seed 7] [--reps 40] [--keep DIR] [--rebuild-only 1] [--peer
//   0]
//
// --rebuild-only 1 stops after the rebuild and its peer (omindex). Run it under `taskset -c 0,1`
// to see the rebuild on two cores: the rebuild sizes its threads by the CPUs it may run on.
// --peer 0 leaves out omindex (about a minute a run at 1,000 meetings).
//
// Each rebuild runs in a child process so that its peak resident memory is its own.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xapian.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/synthetic_vault.h"
#include "support/whole_process.h"
#include "util/log.h"
#include "vault/search/search.h"
#include "vault/walk.h"

// Builds one synthetic vault per requested size, indexes it, and prints time, memory and size
// figures beside those of other tools. For each size main runs three rebuilds in child processes,
// finds the live index generation on disk, and then times queries through the same cache
// directory. The steps share that cache and vault, so their order matters: the queries use the
// index the rebuilds left, and the missed-search measurement, which edits a transcript and
// rebuilds again, comes last. Goals are printed as met or not met and do not affect the exit
// status; a failed rebuild ends the run with 1.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using bench::bench_walk;
using bench::VaultStats;
using bench::VaultWriter;
using vellumio::vault::DocKind;
using vellumio::vault::VaultDocument;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// ---- Measurements -------------------------------------------------------------------------

struct RebuildRun {
  // The struct is sent through a pipe as raw bytes, so it must stay trivially copyable: no
  // strings, no pointers.
  double seconds = 0;
  size_t documents = 0;
  // Filled in by the parent once the child has ended; the child sends 0.
  long peak_kib = 0;
  bool ok = false;
};

// One rebuild in a child process; the parent reads the child's peak memory from wait4.
RebuildRun rebuild_in_child(const fs::path& cache, const fs::path& vault) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  // The child begins with a copy of the parent's memory, so its peak includes what the parent
  // already held. main prints that baseline beside the peak.
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    RebuildRun run;
    // Started inside the child, so the cost of the fork is left out while opening the index is
    // counted.
    auto start = Clock::now();
    auto index = vellumio::vault::open_or_create(cache);
    if (index) {
      auto count = vellumio::vault::reindex_vault(*index, vault, bench_walk,
                                                  vellumio::vault::ReindexMode::full);
      run.seconds = seconds_since(start);
      if (count) {
        run.documents = *count;
        run.ok = true;
      } else {
        std::fprintf(stderr, "rebuild failed: %s\n", count.error().message().c_str());
      }
    }
    if (write(fds[1], &run, sizeof run) != sizeof run) _exit(1);
    // _exit skips exit handlers and stdio flushing, which belong to the parent whose state was
    // copied.
    _exit(0);
  }
  // Without this close the read below would never see end of file if the child died before
  // writing, and would block for good.
  close(fds[1]);
  RebuildRun run;
  // A short read means the child did not deliver a whole result, so the run counts as failed.
  if (read(fds[0], &run, sizeof run) != sizeof run) run.ok = false;
  close(fds[0]);
  int status = 0;
  struct rusage usage {};
  // wait4 gives the usage of this one child; RUSAGE_CHILDREN would give the largest peak over all
  // children so far.
  wait4(pid, &status, 0, &usage);
  run.peak_kib = usage.ru_maxrss;
  return run;
}

// For a line such as "VmRSS:   5120 kB", substr(6) drops the label and stol skips the blanks and
// stops before the unit, giving 5120. Without such a line the result is 0.
long current_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Adds up file lengths, not the disk blocks they take.
uint64_t tree_bytes(const fs::path& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// The second line of CURRENT holds the number: a header followed by "12" leads to gen-12. The
// header is read just to get past it.
fs::path live_generation(const fs::path& index_dir) {
  std::ifstream in(index_dir / "CURRENT");
  std::string header, number;
  std::getline(in, header);
  std::getline(in, number);
  return index_dir / ("gen-" + number);
}

struct Percentiles {
  double p50 = 0, p95 = 0;
};
// Takes a copy, because it sorts. The list must not be empty, or size() - 1 wraps around. The rank
// is rounded to the nearest: with 40 values, p50 is index 20 (19.5 + 0.5) and p95 is index 37
// (37.05 + 0.5, cut).
Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) {
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
  };
  return {at(0.50), at(0.95)};
}

// Microseconds of open_or_create + one query + dropping the handle, `reps` times.
std::vector<double> time_query(const fs::path& cache, const std::string& query, int reps,
                               size_t& hits) {
  std::vector<double> out;
  for (int i = 0; i < reps; ++i) {
    auto start = Clock::now();
    // Opened anew in every round, so the figure holds the whole cost of a search from a cold
    // handle.
    auto index = vellumio::vault::open_or_create(cache);
    auto result = vellumio::vault::search_index_query(*index, query, 10);
    benchmark::DoNotOptimize(result);
    out.push_back(seconds_since(start) * 1e6);
    // Overwritten each round, which is harmless as the query is the same; a failed query shows as
    // 0 hits.
    hits = result ? result->size() : 0;
  }
  return out;
}

// Microseconds of `rg -i -c word vault`, or nothing when ripgrep is not installed.
std::vector<double> time_ripgrep(const fs::path& vault, const std::string& word, int reps) {
  std::vector<double> out;
  for (int i = 0; i < reps; ++i) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams are discarded so that ripgrep's counts do not mix with the printed
    // table.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string v = vault.string();
    // The casts are there because argv takes non-const pointers.
    char* argv[] = {const_cast<char*>("rg"),
                    const_cast<char*>("-i"),
                    const_cast<char*>("-c"),
                    const_cast<char*>(word.c_str()),
                    v.data(),
                    nullptr};
    // The time includes starting the process, much as time_query includes opening the index.
    auto start = Clock::now();
    pid_t pid;
    int rc = posix_spawnp(&pid, "rg", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // An empty list is the signal for main to print "(no rg)".
    if (rc != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    // A program that could not be executed may also show up here, as exit status 127.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return {};  // 1 = no match
    out.push_back(seconds_since(start) * 1e6);
  }
  return out;
}

// Writes the stored hit texts of a generation twice, once as they are and once each compressed
// by zstd on its own, and compares the document tables the engine wrote (the table holds the
// stored data alone, so the documents are written without their terms).
void measure_zstd(const fs::path& generation, const fs::path& scratch) {
  // The source is the live generation, which is read and not changed; both variants go to the
  // scratch directory.
  Xapian::Database db(generation.string());
  uint64_t raw = 0, zstd_bytes = 0;
  std::vector<std::string> variants = {"plain", "zstd"};
  // Slot 0 is the plain variant and slot 1 the compressed one, matching the names above.
  uint64_t docdata[2] = {0, 0};
  double seconds[2] = {0, 0};
  for (int v = 0; v < 2; ++v) {
    fs::path out_dir = scratch / variants[v];
    fs::remove_all(out_dir);
    fs::create_directories(scratch);
    auto start = Clock::now();
    {
      // DB_NO_SYNC leaves the wait for the disk out of the write time. The inner scope closes the
      // database before the clock is read and the table file is measured.
      Xapian::WritableDatabase out(out_dir.string(), Xapian::DB_CREATE | Xapian::DB_NO_SYNC);
      std::string buffer;
      // In Xapian the empty term's posting list runs over every document.
      for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it) {
        std::string data = db.get_document(*it).get_value(1);  // what a hit shows
        Xapian::Document doc;
        if (v == 1) {
          buffer.resize(ZSTD_compressBound(data.size()));
          // Each text is compressed alone, so nothing is gained from likeness between documents.
          // The buffer has the size of zstd's bound, so the output fits.
          size_t n = ZSTD_compress(buffer.data(), buffer.size(), data.data(), data.size(), 3);
          raw += data.size();
          zstd_bytes += n;
          // The buffer is longer than the frame, so just the first n bytes are stored.
          data = buffer.substr(0, n);
        }
        doc.set_data(data);
        out.add_document(doc);
      }
      out.commit();
    }
    seconds[v] = seconds_since(start);
    docdata[v] = fs::file_size(out_dir / "docdata.glass");
  }
  // The first percentage is a share, the second a change: 10 MiB shrunk to 4 prints 40%, while a
  // table going from 8 MiB to 6 prints -25%.
  std::printf(
      "  stored documents: %.1f MiB raw, %.1f MiB as zstd-3 frames one by one (%.0f%%)\n"
      "  engine's document table: %.1f MiB as stored now, %.1f MiB with zstd data (%+.0f%%);"
      " write time %.2f s vs %.2f s\n",
      raw / 1048576.0, zstd_bytes / 1048576.0, 100.0 * double(zstd_bytes) / double(raw),
      docdata[0] / 1048576.0, docdata[1] / 1048576.0,
      100.0 * (double(docdata[1]) - double(docdata[0])) / double(docdata[0]), seconds[0],
      seconds[1]);
  fs::remove_all(scratch);
}

// A search that finds nothing makes the vault search tool rebuild the index and ask once more.
// Timed as the tool runs it (query, incremental rebuild, query) on an unchanged vault and after
// one meeting's transcript was edited, against a full rebuild in the same run; all three with
// the real document walk.
void measure_missed_search(const fs::path& cache, const fs::path& vault) {
  using vellumio::vault::ReindexMode;
  // Returns seconds, or -1 when the index cannot be opened or rebuilt. The two queries run in
  // incremental mode alone, so a full run times just opening and rebuilding.
  auto rebuild = [&](ReindexMode mode) {
    auto start = Clock::now();
    auto index = vellumio::vault::open_or_create(cache);
    if (!index) return -1.0;
    if (mode == ReindexMode::incremental)
      (void)vellumio::vault::search_index_query(*index, "zzqqxxnothing", 10);
    auto count =
        vellumio::vault::reindex_vault(*index, vault, vellumio::vault::walk_vault_documents, mode);
    if (!count) return -1.0;
    if (mode == ReindexMode::incremental)
      (void)vellumio::vault::search_index_query(*index, "zzqqxxnothing", 10);
    return seconds_since(start);
  };
  std::vector<double> full;
  // These come first so that the incremental runs start from an index built with the same document
  // walk; the earlier rebuilds used bench_walk.
  for (int r = 0; r < 3; ++r) full.push_back(rebuild(ReindexMode::full));
  std::sort(full.begin(), full.end());
  std::vector<double> unchanged, edited;
  for (int r = 0; r < 5; ++r) unchanged.push_back(rebuild(ReindexMode::incremental));
  fs::path edit;
  // Takes the first transcript met, in whatever order the directory is listed.
  for (auto it = fs::recursive_directory_iterator(vault / "folders");
       it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename() == "transcript.jsonl") {
      edit = it->path();
      break;
    }
  for (int r = 0; r < 5; ++r) {
    // The temporary stream is closed at the end of this statement, so the line is in the file
    // before the rebuild starts. Every round appends again, or later rounds would time an
    // unchanged vault.
    std::ofstream(edit, std::ios::app)
        << "{\"start_ms\":1,\"end_ms\":2,\"text\":\"edited line " << r << "\"}\n";
    edited.push_back(rebuild(ReindexMode::incremental));
  }
  std::sort(unchanged.begin(), unchanged.end());
  std::sort(edited.begin(), edited.end());
  // The lists are sorted, so index 1 of three and index 2 of five are the medians.
  double f = full[1], u = unchanged[2], e = edited[2];
  std::printf(
      "  missed search_meetings (query, incremental rebuild, query), medians: unchanged vault "
      "%.1f ms (%.0fx faster than a full rebuild), one meeting edited %.1f ms (%.0fx); full "
      "rebuild %.2f s\n",
      u * 1e3, f / u, e * 1e3, f / e, f);
}

// The peer: Xapian's own indexer, omindex, over the same files (markdown and JSON lines read as
// plain text), a fresh database each run, median of 3; beside our rebuild's time and size.
void measure_omindex(const fs::path& vault, const fs::path& scratch, double our_seconds,
                     uint64_t our_bytes) {
  std::vector<double> seconds;
  uint64_t bytes = 0;
  size_t documents = 0;
  for (int r = 0; r < 3; ++r) {
    // Cleared before each run, so omindex always indexes from nothing instead of updating its last
    // database.
    fs::remove_all(scratch);
    // -M maps a file extension to a MIME type, here so that both kinds of file are read as plain
    // text.
    bench::ProcessRun run =
        bench::run_process({"omindex", "--db", scratch.string(), "--url", "/", "-M",
                            "md:text/plain", "-M", "jsonl:text/plain", vault.string()});
    // A failure here costs just this comparison: the scratch directory goes and the benchmark
    // carries on.
    if (run.status != 0) {
      std::printf("  omindex: not run (exit %d; install xapian-omega)\n", run.status);
      fs::remove_all(scratch);
      return;
    }
    seconds.push_back(run.wall_ms / 1e3);
    // Size and document count are those of the last run, while the time is the median.
    bytes = tree_bytes(scratch);
    documents = Xapian::Database(scratch.string()).get_doccount();
  }
  const double peer = bench::median(seconds);
  // Ratios below 1 favour our index: 1.5 s against 3 s prints 0.50.
  std::printf(
      "  omindex on the same files: %zu documents (one per file) in %.2f s, index %.1f MiB | "
      "ours/omindex time %.2f (goal <= 1: %s), size %.2f\n",
      documents, peer, bytes / 1048576.0, our_seconds / peer,
      our_seconds <= peer ? "met" : "not met", double(our_bytes) / double(bytes));
  fs::remove_all(scratch);
}

// "100,1000" gives 100 from positions 0 to 3, then 1000 from 4 to the end at 8; start becomes 9
// and the loop stops. An empty item, as after a trailing comma, makes stoul throw.
std::vector<size_t> parse_sizes(const std::string& text) {
  std::vector<size_t> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    out.push_back(std::stoul(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes = {100, 1000};
  uint64_t seed = 7;
  int reps = 40;
  std::string keep;
  bool rebuild_only = false, peer = true;
  // Flags are read in pairs. A last flag without a value is ignored, and so is a pair with an
  // unknown name.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--sizes")
      sizes = parse_sizes(value);
    else if (flag == "--seed")
      seed = std::stoull(value);
    else if (flag == "--reps")
      reps = std::stoi(value);
    else if (flag == "--keep")
      keep = value;
    else if (flag == "--rebuild-only")
      rebuild_only = value != "0";
    else if (flag == "--peer")
      peer = value != "0";
  }
  vellumio::log::set_level(vellumio::log::Level::error);
  // Line buffering shows each line as it is finished even through a pipe, and leaves no finished
  // line in the buffer for the forked children to copy.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The process id keeps runs at the same time apart in the shared temporary directory.
  fs::path base = keep.empty()
                      ? fs::temp_directory_path() / ("search-bench-" + std::to_string(getpid()))
                      : fs::path(keep);
  std::printf("search_bench: seed %llu, %d repetitions per query (each opens the index)\n",
              static_cast<unsigned long long>(seed), reps);

  for (size_t n : sizes) {
    fs::path root = base / ("n" + std::to_string(n));
    // Clears what an earlier run with the same --keep directory left for this size.
    fs::remove_all(root);
    fs::path vault = root / "vault", cache = root / "cache";
    VaultWriter writer(vault, seed);
    VaultStats stats = writer.write(n);
    const auto& vocab = writer.vocabulary();
    std::printf(
        "\nN = %zu meetings: %zu segments, %zu screen frames, %zu notes, %zu captures, %zu "
        "recordings, %zu person pages; %.1f MiB of vault files\n",
        stats.meetings, stats.segments, stats.frames, stats.notes, stats.captures, stats.recordings,
        stats.people, stats.bytes / 1048576.0);

    // Read before the forks, since this is the memory each child starts out with.
    long baseline = current_rss_kib();
    std::vector<RebuildRun> runs;
    // All three write to the same cache, one after another, so later steps find one up-to-date
    // index there.
    for (int r = 0; r < 3; ++r) runs.push_back(rebuild_in_child(cache, vault));
    if (!std::all_of(runs.begin(), runs.end(), [](const RebuildRun& r) { return r.ok; })) {
      std::printf("  rebuild failed\n");
      return 1;
    }
    // After sorting by time, runs[0] is the fastest, runs[1] the median and runs[2] the slowest.
    std::sort(runs.begin(), runs.end(),
              [](const RebuildRun& a, const RebuildRun& b) { return a.seconds < b.seconds; });
    const RebuildRun& median = runs[1];
    // The highest peak of the three is reported, not that of the median run.
    long peak = 0;
    for (const auto& r : runs) peak = std::max(peak, r.peak_kib);
    fs::path generation = live_generation(cache / "fts.idx");
    uint64_t index_bytes = tree_bytes(generation);
    // For example, 50000 documents in 1.6 s are 31250 per second, which meets the first goal.
    std::printf(
        "  rebuild: %zu documents in %.2f s (median of 3; min %.2f, max %.2f) = %.0f docs/s "
        "(goal >= 25000: %s), load %s\n"
        "  index size: %.1f MiB (%.2f x the vault's files, goal <= 1.3: %s); peak RSS %.1f MiB "
        "(process at fork %.1f MiB)\n",
        median.documents, median.seconds, runs[0].seconds, runs[2].seconds,
        double(median.documents) / median.seconds,
        double(median.documents) / median.seconds >= 25000 ? "met" : "not met",
        bench::load_average().c_str(), index_bytes / 1048576.0,
        double(index_bytes) / double(stats.bytes),
        double(index_bytes) <= 1.3 * double(stats.bytes) ? "met" : "not met", peak / 1024.0,
        baseline / 1024.0);
    std::printf("  index tables:");
    std::vector<std::pair<std::string, uint64_t>> tables;
    for (const auto& e : fs::directory_iterator(generation))
      if (e.is_regular_file() && e.file_size() >= 65536)
        tables.emplace_back(e.path().filename().string(), e.file_size());
    // Directory order is unspecified; sorting by name keeps the output comparable between runs.
    std::sort(tables.begin(), tables.end());
    for (const auto& [name, bytes] : tables)
      std::printf(" %s %.1f MiB", name.c_str(), bytes / 1048576.0);
    std::printf("\n");
    if (peer) measure_omindex(vault, root / "omindex-scratch", median.seconds, index_bytes);
    if (rebuild_only) {
      if (keep.empty()) fs::remove_all(root);
      // Goes on to the next size, so every size still gets its rebuild figures.
      continue;
    }

    // single_word marks the queries that ripgrep can be given as they are, without any query
    // syntax.
    struct Query {
      const char* label;
      std::string text;
      bool single_word;
    };
    const std::string rare = vocab.at_rank(4000), common = vocab.at_rank(0);
    // The last two entries time input a user may send by accident: a quote never closed and no
    // text at all.
    const std::vector<Query> queries = {
        {"rare word", rare, true},
        {"common word", common, true},
        {"three-word OR", vocab.at_rank(9) + " " + vocab.at_rank(120) + " " + vocab.at_rank(1500),
         false},
        {"+a -b", "+" + vocab.at_rank(4) + " -" + vocab.at_rank(40), false},
        {"phrase", "\"" + stats.phrase + "\"", false},
        {"kind:note", "kind:note", false},
        {"unbalanced quote", "\"" + vocab.at_rank(30) + " " + vocab.at_rank(31), false},
        {"empty", "", false},
    };
    std::printf("  %-17s %-34s %5s %10s %10s %12s %8s\n", "query", "text", "hits", "p50 us",
                "p95 us", "rg -i -c us", "rg/ours");
    for (const Query& q : queries) {
      size_t hits = 0;
      // time_query also sets hits, which the row below prints.
      Percentiles ours = percentiles(time_query(cache, q.text, reps, hits));
      std::string rg_cell = "", ratio_cell = "";
      if (q.single_word) {
        // Runs a quarter of the repetitions but at least five: 40 gives 10, and 8 gives 5.
        std::vector<double> rg = time_ripgrep(vault, q.text, std::max(5, reps / 4));
        if (rg.empty()) {
          rg_cell = "(no rg)";
        } else {
          double rg50 = percentiles(rg).p50;
          rg_cell = std::to_string(static_cast<long>(rg50));
          char buf[32];
          // Above 1 the index is faster: 12000 us for ripgrep against 300 us prints 40x.
          std::snprintf(buf, sizeof buf, "%.0fx", rg50 / ours.p50);
          ratio_cell = buf;
        }
      }
      // Keeps to the 34-character column: a longer text shows its first 31 characters and three
      // dots.
      std::string shown = q.text.size() > 34 ? q.text.substr(0, 31) + "..." : q.text;
      std::printf("  %-17s %-34s %5zu %10.0f %10.0f %12s %8s\n", q.label, shown.c_str(), hits,
                  ours.p50, ours.p95, rg_cell.c_str(), ratio_cell.c_str());
    }
    // Must run before measure_missed_search, whose full rebuilds work on the same cache this
    // generation belongs to.
    measure_zstd(generation, root / "zstd-scratch");
    measure_missed_search(cache, vault);
    if (keep.empty()) fs::remove_all(root);
  }
  // A directory given with --keep is left in place for later use.
  if (keep.empty()) fs::remove_all(base);
  return 0;
}
