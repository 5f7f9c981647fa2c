// The meetings listing, whole processes: `vellumio-cli list-meetings` (default limit) over a
// meetings index of N meetings against `cat` of that index file, interleaved (see
// support/whole_process.h), with each side's peak memory beside the file's size.
//
//   console_list_bench [--meetings 10000] [--runs 60] [--bin DIR]
//
// CONSOLE_LIST_BENCH_DIR=DIR keeps the generated vault and cache there for profiling.
//
// Goals the figures are read against: time <= 3 x cat's, peak memory <= 2 x the file size.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/whole_process.h"
#include "vault/cache/meetings_index.h"

namespace {
namespace fs = std::filesystem;
using vellumio::vault::cache::MeetingsIndex;
using vellumio::vault::cache::MeetingSummary;

// An index like the desktop program writes for a vault of `n` meetings, newest first.
MeetingsIndex synthetic_index(const fs::path& vault, size_t n) {
  std::mt19937_64 rng(7);
  static const char* const kWords[] = {"weekly", "sync",   "design", "review", "planning",
                                       "retro",  "budget", "hiring", "launch", "roadmap"};
  static const char* const kPeople[] = {"ada", "bob", "chen", "dora", "emil", "fatou", "gus"};
  auto word = [&] { return std::string(kWords[rng() % 10]); };
  MeetingsIndex index;
  index.rebuilt_at = "2026-12-01T08:00:00+00:00";
  index.vault_root = vault;
  for (size_t i = 0; i < n; ++i) {
    MeetingSummary m;
    const size_t day = n - i;  // newest first
    char date[40];
    std::snprintf(date, sizeof date, "20%02zu-%02zu-%02zuT%02zu:00:00Z", 20 + day / 336,
                  1 + day / 28 % 12, 1 + day % 28, 8 + i % 9);
    m.id = "session-" + std::to_string(100000 + i);
    m.title = word() + " " + word() + " " + std::to_string(i);
    m.path = vault / "folders" / "Work" / (std::string(date, 10) + "-" + m.id);
    m.started_at = date;
    m.ended_at = date;
    m.status = "completed";
    if (i % 3) m.folder = "Work";
    for (size_t a = 0, count = 2 + rng() % 4; a < count; ++a) {
      std::string person = kPeople[rng() % 7];
      m.attendee_emails.push_back(person + "@example.com");
      m.attendee_names.push_back(a % 2 ? std::optional<std::string>() : person);
    }
    m.attendee_count = m.attendee_emails.size();
    m.tags = {word(), word()};
    m.action_item_count = rng() % 6;
    m.audio_path = m.id + ".wav";
    m.mic_audio_path = m.id + "-mic.wav";
    m.duration_seconds = int64_t(600 + rng() % 3600);
    m.recording_mode = "audio_only";
    m.modified_at = date;
    index.meetings.push_back(std::move(m));
  }
  return index;
}

}  // namespace

int main(int argc, char** argv) {
  size_t meetings = 10000;
  int runs = 60;
  fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--meetings") meetings = std::strtoull(argv[i + 1], nullptr, 10);
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--bin") bin = argv[i + 1];
  }
  fs::path tmp = fs::temp_directory_path() / ("console-list-" + std::to_string(getpid()));
  if (const char* keep = std::getenv("CONSOLE_LIST_BENCH_DIR")) tmp = keep;
  fs::remove_all(tmp);
  fs::create_directories(tmp / "vault" / "folders");
  fs::create_directories(tmp / "cache");
  // Written by a child: a process spawned from this one starts with this one's memory counted
  // as its own, so this one stays small.
  if (pid_t child = fork(); child == 0) {
    auto written = vellumio::vault::cache::write_meetings_index(
        tmp / "cache", synthetic_index(tmp / "vault", meetings));
    if (!written)
      std::fprintf(stderr, "writing the index: %s\n", written.error().message().c_str());
    _exit(written ? 0 : 1);
  } else {
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  const fs::path file = tmp / "cache" / vellumio::vault::cache::kMeetingsIndexFile;
  const double file_mib = double(fs::file_size(file)) / (1024.0 * 1024.0);

  std::printf(
      "meetings listing, %zu meetings, index file %.1f MiB, %d interleaved pairs, "
      "medians, load %s\n",
      meetings, file_mib, runs, bench::load_average().c_str());
  const std::vector<std::string> cli = {(bin / "vellumio-cli").string(), "--vault",
                                        (tmp / "vault").string(),        "--cache",
                                        (tmp / "cache").string(),        "list-meetings"};
  for (bool json : {false, true}) {
    std::vector<std::string> argv_ = cli;
    if (json) argv_.push_back("--json");
    bench::PairFigures f = bench::interleave(argv_, {"cat", file.string()}, runs);
    const double rss_mib = f.ours.max_rss_kib / 1024.0;
    char verdict[160];
    std::snprintf(verdict, sizeof verdict, "time <= 3x: %s; memory %.2fx file <= 2x: %s",
                  f.ratio <= 3.0 ? "met" : "not met", rss_mib / file_mib,
                  rss_mib <= 2 * file_mib ? "met" : "not met");
    bench::print_pair(json ? "list-meetings --json" : "list-meetings", "cat", f, verdict);
  }
  if (!std::getenv("CONSOLE_LIST_BENCH_DIR")) fs::remove_all(tmp);
  return 0;
}
