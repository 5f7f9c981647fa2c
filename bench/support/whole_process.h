// Whole-process timing against a peer, shared by the console benchmarks: the two commands of a
// pair run in turn (A B A B ...) so that a machine whose speed drifts moves both alike; the
// ratio is taken pair by pair and its median reported, next to each side's median wall time,
// CPU time and peak resident memory.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct ProcessRun {
  double wall_ms = 0;
  double cpu_ms = 0;
  long max_rss_kib = 0;
  int status = -1;
};

// One process from spawn to reap; standard input from `input` (or /dev/null), output to
// `output` (or /dev/null), errors discarded.
inline ProcessRun run_process(const std::vector<std::string>& argv, const std::string& input = "",
                              const std::string& output = "") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ProcessRun r;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return r;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  r.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  r.max_rss_kib = usage.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return r;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct SideFigures {
  double wall_ms = 0, cpu_ms = 0, max_rss_kib = 0;
};

struct PairFigures {
  SideFigures ours, peer;
  double ratio = 0;  // median of ours / peer, pair by pair (wall time)
  int failures = 0;  // runs of ours that did not exit 0
};

// `runs` interleaved pairs after one warm-up each.
inline PairFigures interleave(const std::vector<std::string>& ours,
                              const std::vector<std::string>& peer, int runs,
                              const std::string& input = "", const std::string& peer_input = "") {
  run_process(ours, input);
  run_process(peer, peer_input);
  std::vector<double> ow, pw, oc, pc, orss, prss, ratio;
  PairFigures f;
  for (int i = 0; i < runs; ++i) {
    ProcessRun a = run_process(ours, input);
    ProcessRun b = run_process(peer, peer_input);
    if (a.status != 0) ++f.failures;
    ow.push_back(a.wall_ms);
    pw.push_back(b.wall_ms);
    oc.push_back(a.cpu_ms);
    pc.push_back(b.cpu_ms);
    orss.push_back(double(a.max_rss_kib));
    prss.push_back(double(b.max_rss_kib));
    if (b.wall_ms > 0) ratio.push_back(a.wall_ms / b.wall_ms);
  }
  f.ours = {median(ow), median(oc), median(orss)};
  f.peer = {median(pw), median(pc), median(prss)};
  f.ratio = median(ratio);
  return f;
}

// One report line: "<name>  ours <wall> (cpu, rss) | <peer> <wall> (cpu, rss) | ratio".
inline void print_pair(const std::string& name, const std::string& peer_name, const PairFigures& f,
                       const std::string& verdict) {
  std::printf(
      "%-40s ours %8.2f ms cpu %7.2f rss %6.1f MiB | %-10s %8.2f ms cpu %7.2f rss %6.1f MiB | "
      "ratio %6.2f | %s%s\n",
      name.c_str(), f.ours.wall_ms, f.ours.cpu_ms, f.ours.max_rss_kib / 1024.0, peer_name.c_str(),
      f.peer.wall_ms, f.peer.cpu_ms, f.peer.max_rss_kib / 1024.0, f.ratio, verdict.c_str(),
      f.failures ? (" (" + std::to_string(f.failures) + " runs failed)").c_str() : "");
}

// The machine's load, printed with the figures: the ratios are read against it.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace bench
