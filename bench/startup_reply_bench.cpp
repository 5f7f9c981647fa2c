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
//
//   build/startup_reply_bench --quits N [--fixture DIR] [--meetings N] [--next-start 1]
//
// --quits times N early quits instead: each a first start (no cache, no history), whose input
// ends 10 to 20 s after it began (spread evenly over the N), during the start-up indexing of a
// large vault; the figure is the time from the end of input to the end of the program's output.
// Goal: within 200 ms. With --fixture, the vault is a copy of DIR/vault (one `search_bench
// --keep` wrote) instead of a generated one. --next-start 1 starts once more after the last quit
// and reports how many files that start's indexing read, of how many, and how many it went on
// from. --program PATH times another build of the desktop program instead (with its plugins
// beside it).
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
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

std::vector<std::pair<std::string, std::string>> program_env(const testing::HeadlessProgram& p) {
  const fs::path home = p.home();
  // The log keeps its usual level: the indexing's lines are read from it.
  return {{"VELLUMIO_SHELL", "headless"},
          {"HOME", home.string()},
          {"XDG_DATA_HOME", p.data_home().string()},
          {"XDG_STATE_HOME", (home / "state").string()},
          {"XDG_CONFIG_HOME", (home / "config").string()},
          {"XDG_RUNTIME_DIR", (home / "run").string()}};
}

// Reads the child's output until it ends (or `deadline`); false at the deadline.
bool read_to_end(process::Child& child, Clock::time_point deadline, std::string* out = nullptr) {
  while (Clock::now() < deadline) {
    pollfd p{child.output_fd(), POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(child.output_fd(), buf, sizeof buf);
    if (n == 0) return true;
    if (n > 0 && out) out->append(buf, size_t(n));
  }
  return false;
}

// Everything but the vault's own folders goes: the next start is a first one again.
void forget_first_start(const testing::HeadlessProgram& program) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(program.scope(), ec))
    if (e.path().filename() != "vault") fs::remove_all(e.path(), ec);
  for (const auto& e : fs::directory_iterator(program.scope() / "vault", ec)) {
    const std::string name = e.path().filename().string();
    if (name != "folders" && name != "notes" && name != "people" && name != ".vellumio")
      fs::remove_all(e.path(), ec);
  }
  for (const auto& e : fs::directory_iterator(program.data_home() / "com.vellumio.desktop", ec))
    if (e.path().filename() != "users") fs::remove_all(e.path(), ec);
  for (const char* dir : {"state", "config", "run"}) fs::remove_all(program.home() / dir, ec);
}

// The log's text from byte `from` on.
std::string log_since(const testing::HeadlessProgram& program, size_t from) {
  std::ifstream in(program.home() / "state/com.vellumio.desktop/logs/vellumio.log",
                   std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return from < text.size() ? text.substr(from) : "";
}

// The rest of the line of `text` that follows `head`, or "".
std::string line_after(const std::string& text, const std::string& head) {
  const size_t at = text.rfind(head);
  if (at == std::string::npos) return "";
  return text.substr(at + head.size(), text.find('\n', at) - at - head.size());
}

// When the exit's steps were logged, in ms after the end of input (the log's times are the
// wall clock's, to the millisecond): the full-text rebuild's stop, its end, the last line.
std::string exit_steps(const std::string& log, std::chrono::system_clock::time_point quit) {
  auto at = [&](size_t line_start) -> std::optional<double> {
    // "2026-12-31T05:12:37.772Z ..."
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(log.c_str() + line_start, "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon,
                    &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
      return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const auto t =
        std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
    return std::chrono::duration<double, std::milli>(t - quit).count();
  };
  auto line_of = [&](const std::string& text) -> std::optional<double> {
    const size_t found = log.rfind(text);
    if (found == std::string::npos) return std::nullopt;
    const size_t start = log.rfind('\n', found);
    return at(start == std::string::npos ? 0 : start + 1);
  };
  std::string out;
  auto add = [&](const char* name, std::optional<double> ms) {
    if (!ms) return;
    char part[64];
    std::snprintf(part, sizeof part, "%s %+.0f", name, *ms);
    out += out.empty() ? std::string(" [ms after the end of input: ") : std::string(", ");
    out += part;
  };
  add("stop asked", line_of("[search] stop requested"));
  add("index kept", line_of("[search] stopped after"));
  add("search task over", line_of("[search] stopped at exit"));
  const size_t last = log.size() > 1 ? log.rfind('\n', log.size() - 2) : std::string::npos;
  add("last line", at(last == std::string::npos ? 0 : last + 1));
  return out.empty() ? out : out + "]";
}

int time_quits(const fs::path& binary, testing::HeadlessProgram& program, int quits,
               bool next_start) {
  std::vector<double> ms;
  for (int i = 0; i < quits; ++i) {
    forget_first_start(program);
    const double after_s = quits == 1 ? 15.0 : 10.0 + 10.0 * i / (quits - 1);
    auto child = process::Child::start({binary.string()}, program_env(program));
    if (!child) {
      std::fprintf(stderr, "cannot start %s: %s\n", binary.c_str(),
                   child.error().message().c_str());
      return 1;
    }
    // Its output is read meanwhile, so that it never waits on a full pipe.
    (void)read_to_end(*child, Clock::now() + std::chrono::milliseconds(int(after_s * 1000)));
    const auto quit = Clock::now();
    const auto quit_wall = std::chrono::system_clock::now();
    child->close_input();
    const bool ended = read_to_end(*child, quit + std::chrono::seconds(60));
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - quit).count();
    ms.push_back(ended ? took : 60000);
    const std::string log = log_since(program, 0);
    std::string kept = line_after(log, "[search] stopped after ");
    if (kept.empty())
      kept = log.find("[search] indexed ") != std::string::npos ? "indexing had finished"
                                                                : "indexing had not begun";
    std::printf("  quit %d, %.1f s after the start: %.0f ms (%s)%s\n", i + 1, after_s, took,
                kept.c_str(), exit_steps(log, quit_wall).c_str());
    std::fflush(stdout);
  }
  const double median = bench::median(ms);
  const double worst = *std::max_element(ms.begin(), ms.end());
  std::printf("early quit: median %.0f ms, slowest %.0f ms of %d (goal within 200 ms: %s)\n",
              median, worst, quits, worst <= 200 ? "met" : "not met");
  if (next_start) {
    const size_t from = log_since(program, 0).size();
    const auto start = Clock::now();
    auto child = process::Child::start({binary.string()}, program_env(program));
    if (!child) return 1;
    (void)child->write_input(
        testing::request_line(1, "search_sessions", {{"query", "zzqqxxnothing"}, {"limit", 5}}));
    std::string out;
    while (out.find("\"id\":1") == std::string::npos &&
           read_to_end(*child, Clock::now() + std::chrono::milliseconds(200), &out) == false &&
           Clock::now() < start + std::chrono::minutes(10)) {
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    child->close_input();
    (void)read_to_end(*child, Clock::now() + std::chrono::seconds(60));
    std::printf("next start: its search answered after %.1f s; the indexing read %s\n", s,
                line_after(log_since(program, from), "[search] read ").c_str());
  }
  std::printf("load average after: %s\n", bench::load_average().c_str());
  return 0;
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
  int quits = 0;
  bool next_start = false;
  fs::path program_path;
  fs::path fixture;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quits" && i + 1 < argc)
      quits = std::max(1, std::atoi(argv[++i]));
    else if (a == "--fixture" && i + 1 < argc)
      fixture = argv[++i];
    else if (a == "--program" && i + 1 < argc)
      program_path = argv[++i];
    else if (a == "--next-start" && i + 1 < argc)
      next_start = std::atoi(argv[++i]) != 0;
    else if (a == "--meetings" && i + 1 < argc)
      meetings = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--against" && i + 1 < argc)
      against = argv[++i];
  }
  const fs::path binary = fs::canonical("/proc/self/exe").parent_path() / "vellumio";
  testing::HeadlessProgram program(binary);
  if (quits > 0 && !fixture.empty()) {
    std::error_code ec;
    fs::create_directories(program.scope(), ec);
    fs::copy(fixture / "vault", program.scope() / "vault", fs::copy_options::recursive, ec);
    if (ec) {
      std::fprintf(stderr, "cannot copy %s: %s\n", (fixture / "vault").c_str(),
                   ec.message().c_str());
      return 1;
    }
    program.mark_data_migrations_done();
    std::printf("vault: a copy of %s; load average %s\n", (fixture / "vault").c_str(),
                bench::load_average().c_str());
    return time_quits(program_path.empty() ? binary : fs::absolute(program_path), program, quits,
                      next_start);
  }
  bench::VaultWriter writer(program.scope() / "vault", 7);
  const bench::VaultStats stats = writer.write(meetings);
  program.mark_data_migrations_done();
  if (quits > 0) {
    std::printf("vault: %zu meetings, %.1f MB; load average %s\n", stats.meetings,
                stats.bytes / 1e6, bench::load_average().c_str());
    return time_quits(program_path.empty() ? binary : fs::absolute(program_path), program, quits,
                      next_start);
  }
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
