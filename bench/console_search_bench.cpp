// Full-text search from the console against `rg -i -l` over the same vault, on the seeded
// synthetic vault (support/synthetic_vault.h):
//  - whole processes, interleaved (support/whole_process.h): `vellumio-cli search WORD` for a
//    rare, a mid and a common word;
//  - inside a running `vellumio-mcp`: the time from writing one `search_meetings` request to
//    reading its answer, median of many, against rg's whole-process median in the same run;
//    and the first request of each of the next 20 most common words (what the server works out
//    for a word at its first request is kept for the next).
//
//   console_search_bench [--meetings 1000] [--runs 40] [--seed 7] [--bin DIR] [--fixture DIR]
//
// CONSOLE_SEARCH_BENCH_DIR=DIR keeps the generated vault and cache there for profiling.
// --fixture DIR searches DIR/vault with the index in DIR/cache instead of generating a vault
// (one `search_bench --keep` wrote with the same seed, whose words are the same; copy it
// first: a search that finds nothing may bring the index up to the vault).
//
// Goals the figures are read against: whole process >= 10x faster than rg for a rare word,
// >= 5x for a mid or common one; one request in the server >= 50x faster than rg for each.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/synthetic_vault.h"
#include "support/whole_process.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A running vellumio-mcp with pipes on its standard input and output.
class Server {
 public:
  explicit Server(const std::string& program) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(in[1]);
      close(out[0]);
      execl(program.c_str(), program.c_str(), nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Server() {
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // Writes one request line and reads one answer line; false on a broken pipe.
  bool call(const std::string& request, std::string& answer) {
    std::string line = request + "\n";
    if (write(to_, line.data(), line.size()) != ssize_t(line.size())) return false;
    answer.clear();
    while (true) {
      size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        answer = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return true;
      }
      char buffer[65536];
      ssize_t n = read(from_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, size_t(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string pending_;
};

std::string search_request(int id, const std::string& word) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"search_meetings","arguments":{"query":")" +
         word + R"("}}})";
}

}  // namespace

int main(int argc, char** argv) {
  size_t meetings = 1000;
  int runs = 40;
  uint64_t seed = 7;
  fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  fs::path fixture;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--meetings") meetings = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--seed") seed = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--bin") bin = argv[i + 1];
    if (flag == "--fixture") fixture = argv[i + 1];
  }
  signal(SIGPIPE, SIG_IGN);
  fs::path tmp = fs::temp_directory_path() / ("console-search-" + std::to_string(getpid()));
  if (const char* keep = std::getenv("CONSOLE_SEARCH_BENCH_DIR")) tmp = keep;
  if (!fixture.empty())
    tmp = fixture;
  else
    fs::remove_all(tmp);
  const fs::path vault = tmp / "vault", cache = tmp / "cache";
  fs::create_directories(cache);
  bench::VaultWriter writer(vault, seed);
  bench::VaultStats stats;
  if (fixture.empty()) {
    stats = writer.write(meetings);
  } else {
    for (const auto& entry : fs::recursive_directory_iterator(vault)) {
      if (entry.is_regular_file()) stats.bytes += entry.file_size();
      const fs::path folder = entry.path().parent_path().parent_path();
      if (entry.path().filename() == "index.md" && folder.parent_path() == vault / "folders" &&
          folder.filename() != "Recordings")
        ++stats.meetings;
    }
  }
  const std::string rare = writer.vocabulary().at_rank(4000);
  const std::string mid = writer.vocabulary().at_rank(120);
  const std::string common = writer.vocabulary().at_rank(0);
  setenv("VELLUMIO_VAULT", vault.c_str(), 1);
  setenv("VELLUMIO_CACHE", cache.c_str(), 1);
  const std::string cli = (bin / "vellumio-cli").string();
  // The first search that finds nothing builds the index.
  bench::run_process({cli, "search", "zzqqxxnothing"});

  std::printf(
      "full-text search, %zu meetings (%.1f MiB of vault files), %d interleaved pairs, "
      "medians, load %s; rare word \"%s\", mid word \"%s\", common word \"%s\"\n",
      stats.meetings, stats.bytes / 1048576.0, runs, bench::load_average().c_str(), rare.c_str(),
      mid.c_str(), common.c_str());
  double rg_rare_ms = 0, rg_mid_ms = 0, rg_common_ms = 0;
  for (auto [name, word, goal] : {std::tuple{"rare", rare, 10.0}, std::tuple{"mid", mid, 5.0},
                                  std::tuple{"common", common, 5.0}}) {
    bench::PairFigures f =
        bench::interleave({cli, "search", word}, {"rg", "-i", "-l", word, vault.string()}, runs);
    if (std::string(name) == "rare") rg_rare_ms = f.peer.wall_ms;
    if (std::string(name) == "mid") rg_mid_ms = f.peer.wall_ms;
    if (std::string(name) == "common") rg_common_ms = f.peer.wall_ms;
    char verdict[96];
    std::snprintf(verdict, sizeof verdict, "rg / ours %.1fx, goal >= %.0fx: %s", 1.0 / f.ratio,
                  goal, 1.0 / f.ratio >= goal ? "met" : "not met");
    bench::print_pair(std::string("vellumio-cli search, ") + name + " word", "rg -i -l", f,
                      verdict);
  }

  // One request inside a running server.
  Server server((bin / "vellumio-mcp").string());
  std::string answer;
  server.call(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
              R"("2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
              answer);
  server.call(search_request(1, rare), answer);  // warm-up: opens the index
  int id = 2;
  for (auto [name, word, rg_ms] :
       {std::tuple{"rare", rare, rg_rare_ms}, std::tuple{"mid", mid, rg_mid_ms},
        std::tuple{"common", common, rg_common_ms}}) {
    std::vector<double> ms;
    for (int i = 0; i < runs * 5; ++i) {
      auto start = Clock::now();
      if (!server.call(search_request(id++, word), answer)) break;
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double request_ms = bench::median(ms);
    std::printf(
        "%-40s ours %8.3f ms (median of %zu requests) | rg -i -l %8.2f ms | rg / ours "
        "%.0fx, goal >= 50x: %s\n",
        (std::string("vellumio-mcp search_meetings, ") + name + " word").c_str(), request_ms,
        ms.size(), rg_ms, rg_ms / request_ms, rg_ms / request_ms >= 50 ? "met" : "not met");
  }
  // A word's first request in the running server: the server keeps what it worked out for a
  // word it was asked before (the walk's ready blocks), so the figures above are those of a
  // word asked again. The next most common words, each asked once.
  {
    std::vector<double> ms;
    for (size_t rank = 1; rank <= 20; ++rank) {
      auto start = Clock::now();
      if (!server.call(search_request(id++, writer.vocabulary().at_rank(rank)), answer)) break;
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double request_ms = bench::median(ms);
    std::printf(
        "%-40s ours %8.3f ms (median of %zu words) | rg -i -l %8.2f ms | rg / ours %.0fx, goal "
        ">= 50x: %s\n",
        "vellumio-mcp, common words asked once", request_ms, ms.size(), rg_common_ms,
        rg_common_ms / request_ms, rg_common_ms / request_ms >= 50 ? "met" : "not met");
    if (std::getenv("CONSOLE_SEARCH_BENCH_WORDS"))
      for (size_t rank = 1; rank <= ms.size(); ++rank)
        std::printf("  %s %.3f ms\n", writer.vocabulary().at_rank(rank).c_str(), ms[rank - 1]);
  }
  if (!std::getenv("CONSOLE_SEARCH_BENCH_DIR") && fixture.empty()) fs::remove_all(tmp);
  return 0;
}
