// Start-up of the console programs, whole processes, against `/bin/true` in the same run:
// `vellumio-cli --version`, and `vellumio-mcp` answering one `initialize` read from its standard
// input before that input ends. The two commands of a pair run in turn (A B A B ...) so that a
// machine whose speed drifts moves both alike; the ratio is taken pair by pair and its median
// reported, next to each side's median wall and CPU time.
//
//   console_startup_bench [--runs 200] [--bin DIR]
//
// DIR holds vellumio-cli and vellumio-mcp (default: this program's own folder). The goal the
// figures are read against: A <= 1.5 x B + 1 ms. The vault and cache roots point at an empty
// temporary folder, so nothing of the user's is read.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;
  int status = -1;
};

// One process from spawn to reap; standard input from `input` (or /dev/null), output discarded.
Run run_once(const std::vector<std::string>& argv, const std::string& input) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Run r;
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return r;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  r.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void compare(const std::string& name, const std::vector<std::string>& a,
             const std::vector<std::string>& b, const std::string& input, int runs) {
  // One warm-up each: the page cache holds both programs before timing starts.
  run_once(a, input);
  run_once(b, input);
  std::vector<double> a_wall, b_wall, a_cpu, b_cpu, ratio;
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    Run ra = run_once(a, input);
    Run rb = run_once(b, input);
    if (ra.status != 0) ++failures;
    a_wall.push_back(ra.wall_ms);
    b_wall.push_back(rb.wall_ms);
    a_cpu.push_back(ra.cpu_ms);
    b_cpu.push_back(rb.cpu_ms);
    if (rb.wall_ms > 0) ratio.push_back(ra.wall_ms / rb.wall_ms);
  }
  double aw = median(a_wall), bw = median(b_wall);
  std::printf(
      "%-44s wall %7.2f ms  cpu %6.2f ms | /bin/true wall %6.2f ms  cpu %5.2f ms | "
      "ratio %5.2f | goal %.2f ms: %s%s\n",
      name.c_str(), aw, median(a_cpu), bw, median(b_cpu), median(ratio), 1.5 * bw + 1.0,
      aw <= 1.5 * bw + 1.0 ? "met" : "not met",
      failures ? (" (" + std::to_string(failures) + " runs failed)").c_str() : "");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--bin") bin = argv[i + 1];
  }
  fs::path tmp = fs::temp_directory_path() / ("console-startup-" + std::to_string(getpid()));
  fs::create_directories(tmp / "vault");
  fs::create_directories(tmp / "cache");
  setenv("VELLUMIO_VAULT", (tmp / "vault").c_str(), 1);
  setenv("VELLUMIO_CACHE", (tmp / "cache").c_str(), 1);
  fs::path input = tmp / "initialize.jsonl";
  std::ofstream(input) << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)"
                       << R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                       << R"("clientInfo":{"name":"bench","version":"1"}}})"
                       << "\n";

  std::printf(
      "console start-up, %d interleaved pairs each, medians (a shared machine: read the "
      "ratio before the absolute times)\n",
      runs);
  compare("vellumio-cli --version", {(bin / "vellumio-cli").string(), "--version"}, {"/bin/true"},
          "", runs);
  compare("vellumio-mcp, one initialize", {(bin / "vellumio-mcp").string()}, {"/bin/true"},
          input.string(), runs);
  fs::remove_all(tmp);
  return 0;
}
