// The desktop program's start with a large vault: how long after its start the headless program
// answers its first request, and a full-text search (which waits for its index), at a first
// start (no derived indexes yet) and at a later one (indexes there, re-read against the vault).
// Goal: the first reply within 0.5 s with 1,000 meetings. Whole processes, one after another;
// the machine's load average is printed beside the figures.
//
//   build/startup_reply_bench [--meetings N] [--runs N] [--against PROGRAM]
//
// --against runs another build of the desktop program (beside this one, to share its plugins)
// on the same vault, its starts interleaved with this build's, and reports both.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/headless_program.h"
#include "support/synthetic_vault.h"
#include "support/whole_process.h"
#include "util/process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vellumio;

namespace {

struct Replies {
  double first_ms = -1;   // the first request's reply (a command that reads no index)
  double search_ms = -1;  // the search's reply
};

Replies one_start(const fs::path& binary, const testing::HeadlessProgram& program,
                  const std::string& phrase) {
  const fs::path home = program.home();
  std::vector<std::pair<std::string, std::string>> env = {
      {"VELLUMIO_SHELL", "headless"},
      {"VELLUMIO_LOG", "error"},
      {"HOME", home.string()},
      {"XDG_DATA_HOME", program.data_home().string()},
      {"XDG_STATE_HOME", (home / "state").string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_RUNTIME_DIR", (home / "run").string()}};
  const auto start = Clock::now();
  auto child = process::Child::start({binary.string()}, env);
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", binary.c_str(), child.error().message().c_str());
    std::exit(1);
  }
  const std::string input =
      testing::request_line(1, "get_active_meeting_recording") +
      testing::request_line(2, "search_sessions", {{"query", phrase}, {"limit", 5}});
  if (!child->write_input(input)) std::exit(1);
  Replies r;
  std::string pending;
  const auto deadline = start + std::chrono::seconds(120);
  while ((r.first_ms < 0 || r.search_ms < 0) && Clock::now() < deadline) {
    pollfd p{child->output_fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(child->output_fd(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) continue;
    const double at = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    pending.append(buf, size_t(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      auto line = nlohmann::json::parse(pending.substr(0, nl), nullptr, false);
      if (!line.is_object() || !line.contains("id")) continue;
      if (line["id"] == 1 && r.first_ms < 0) r.first_ms = at;
      if (line["id"] == 2 && r.search_ms < 0) r.search_ms = at;
    }
  }
  child->close_input();
  // Let it end on its own (end of input asks it to) before the group is killed.
  for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
    pollfd p{child->output_fd(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    if (::read(child->output_fd(), buf, sizeof buf) == 0) break;
  }
  return r;
}

void report(const char* label, const std::vector<Replies>& runs) {
  std::vector<double> first, search;
  for (const auto& r : runs) {
    first.push_back(r.first_ms);
    search.push_back(r.search_ms);
  }
  const double f = bench::median(first);
  std::printf("%s: first reply median %.0f ms (goal < 500 ms: %s), search reply median %.0f ms\n",
              label, f, f >= 0 && f < 500 ? "met" : "missed", bench::median(search));
}

}  // namespace

int main(int argc, char** argv) {
  size_t meetings = 1000;
  int runs = 5;
  std::string against;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--meetings" && i + 1 < argc)
      meetings = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--against" && i + 1 < argc)
      against = argv[++i];
  }
  const fs::path binary = fs::canonical("/proc/self/exe").parent_path() / "vellumio";
  testing::HeadlessProgram program(binary);
  bench::VaultWriter writer(program.scope() / "vault", 7);
  const bench::VaultStats stats = writer.write(meetings);
  program.mark_data_migrations_done();
  std::printf("vault: %zu meetings, %.1f MB; load average %s\n", stats.meetings, stats.bytes / 1e6,
              bench::load_average().c_str());

  struct Build {
    fs::path binary;
    std::vector<Replies> first, later;
  };
  std::vector<Build> builds = {{binary, {}, {}}};
  if (!against.empty()) builds.push_back({fs::absolute(against), {}, {}});
  for (int i = 0; i < runs; ++i) {
    for (Build& b : builds) {
      fs::remove_all(program.scope() / "cache");
      b.first.push_back(one_start(b.binary, program, stats.phrase));
      b.later.push_back(one_start(b.binary, program, stats.phrase));
      std::printf("  run %d %s: first start %.0f / %.0f ms, later start %.0f / %.0f ms\n", i + 1,
                  b.binary.filename().c_str(), b.first.back().first_ms, b.first.back().search_ms,
                  b.later.back().first_ms, b.later.back().search_ms);
      std::fflush(stdout);
    }
  }
  for (const Build& b : builds) {
    if (builds.size() > 1) std::printf("%s:\n", b.binary.c_str());
    report("first start", b.first);
    report("later start", b.later);
  }
  std::printf("load average after: %s\n", bench::load_average().c_str());
  return 0;
}
