// A stopped meeting's post-processing, from the stop's job to the hand-off to the batch pass:
// stem repair, echo cancellation, alignment, mixing and the files written, with the stand-ins
// of a running application (a database in a temporary data folder, a registry whose events are
// timed here, a hand-off that returns at once). Each length runs in a process of its own, so
// that its peak resident memory is its own; the stages' times come from the registry's events.
// Stems: 48 kHz float, the system stem noise bursts, the microphone bursts of its own in the
// system's pauses plus a late, quieter echo of the system stem. Goal for the whole stop ->
// completed path: 1 s + 2 % of the meeting's length. The load average is printed beside the
// figures.
//
//   build/post_process_bench [--runs N] [--lengths 15,120,600] [--memory 1800]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "db/meeting_database.h"
#include "managers/post_process/session_post_process.h"
#include "managers/processing_progress.h"
#include "portable/portable.h"
#include "support/temp_dir.h"
#include "support/whole_process.h"
#include "util/events.h"
#include "util/wav.h"

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using namespace vellumio;

extern char** environ;

namespace {

constexpr uint32_t kRate = 48000;

double ms_since(Steady::time_point t) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t).count();
}

// Every event with its time since the stop.
class TimedSink : public EventSink {
 public:
  explicit TimedSink(Steady::time_point origin) : origin_(origin) {}
  Status deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(m_);
    lines_.push_back({ms_since(origin_), std::string(name), std::string(payload)});
    return {};
  }
  struct Line {
    double ms;
    std::string name, payload;
  };
  std::vector<Line> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }
  Steady::time_point origin_;

 private:
  std::mutex m_;
  std::vector<Line> lines_;
};

// Speech-like noise: bursts and pauses of 0.5 to 4 s each, their lengths drawn at random so
// that the loudness envelope has no period a lag search could lock onto.
class Bursts {
 public:
  explicit Bursts(unsigned seed) : rng_(seed) {}
  float next() {
    if (left_ == 0) {
      on_ = !on_;
      left_ = size_t(length_(rng_) * kRate);
    }
    --left_;
    const float v = noise_(rng_);
    return on_ ? v : 0.0f;
  }

 private:
  std::mt19937 rng_;
  std::uniform_real_distribution<double> length_{0.5, 4.0};
  std::normal_distribution<float> noise_{0.0f, 0.1f};
  bool on_ = false;
  size_t left_ = 0;
};

// Streams `seconds` of a stem to `path` in blocks, so that writing a long one costs no memory.
// The system stem is bursts of its own; the microphone holds the user's bursts plus an echo of
// the system stem 60 ms late, each at half the level.
void write_stem(const fs::path& path, double seconds, bool microphone) {
  auto w = audio::WavWriter::create(path);
  if (!w || !w->begin({1, kRate, 32, audio::SampleEncoding::kFloat}, audio::WavHeader::kExtensible))
    std::exit(1);
  Bursts system(1), user(2);
  constexpr size_t kEchoDelay = kRate * 60 / 1000;
  std::vector<float> echo(kEchoDelay, 0.0f);  // the system's last 60 ms, a ring
  const size_t total = size_t(seconds * kRate);
  std::vector<float> block(kRate);
  for (size_t at = 0; at < total; at += block.size()) {
    const size_t n = std::min(block.size(), total - at);
    for (size_t i = 0; i < n; ++i) {
      const size_t k = at + i;
      const float sys = system.next();
      if (!microphone) {
        block[i] = sys;
        continue;
      }
      const float late = echo[k % kEchoDelay];
      echo[k % kEchoDelay] = sys;
      block[i] = 0.5f * user.next() + 0.5f * late;
    }
    if (!w->write_f32(std::span<const float>(block.data(), n))) std::exit(1);
  }
  if (!w->finish()) std::exit(1);
}

// Child mode: one post-processing of a `seconds` meeting; prints its figures on one line each.
int one(double seconds) {
  vellumio::testing::TempDir tmp;
  portable::set_portable_data_dir(tmp.path() / "appdata");
  auto scope = portable::user_scope_dir();
  if (!scope) return 1;
  fs::create_directories(*scope);
  auto database = db::MeetingDatabase::init([r = *scope]() -> Result<fs::path> { return r; });
  if (!database) return 1;
  db::MeetingSession s;
  s.id = "bench-session";
  s.kind = db::SessionKind::kMeeting;
  s.started_at = "2026-01-01T10:00:00Z";
  s.folder_id = s.id;
  s.status = "finalizing";
  if (!database->insert_session(s)) return 1;
  const fs::path folder = *scope / "vault/folders" / s.id;
  fs::create_directories(folder);
  managers::PostProcessJob job;
  job.session = s;
  job.ended_at = "2026-01-01T10:10:00.000Z";
  job.mic_stem_path = folder / (s.id + "-mic.wav");
  job.system_stem_path = folder / (s.id + "-catap.wav");
  write_stem(*job.system_stem_path, seconds, false);
  write_stem(*job.mic_stem_path, seconds, true);
  job.system_stem_duration_seconds = seconds;
  job.recorded_duration_seconds = seconds;

  const auto origin = Steady::now();
  auto sink = std::make_shared<TimedSink>(origin);
  managers::PostProcessServices services;
  services.registry = std::make_shared<managers::ProcessingRegistry>(sink);
  services.events = sink;
  services.settings = [] { return settings::AppSettings{}; };
  services.stem_ops.has_echo_path = [] { return true; };
  double hand_off_ms = -1;
  services.hand_off = [&](const db::MeetingSession&, const std::optional<std::string>&) {
    hand_off_ms = ms_since(origin);
  };
  services.event_log = [](std::string_view, std::string_view) {};
  const auto status = managers::post_process_session(*database, services, std::move(job));
  const double total_ms = ms_since(origin);
  if (!status) {
    std::fprintf(stderr, "post-processing failed: %s\n", status.error().message().c_str());
    return 1;
  }
  std::printf("total_ms %.0f\nhand_off_ms %.0f\n", total_ms, hand_off_ms);
  // The stages as the registry reported them: each state event's time and stage texts.
  for (const auto& line : sink->lines()) {
    if (line.name != managers::kProcessingStateEvent) continue;
    auto j = nlohmann::json::parse(line.payload, nullptr, false);
    std::string running;
    if (j.is_object() && j.contains("stages") && j["stages"].is_array())
      for (const auto& st : j["stages"])
        if (st.is_object() && st.value("state", "") == "running")
          running += st.value("id", std::string("?")) + " ";
    std::printf("stage %.0f %s\n", line.ms, running.empty() ? "-" : running.c_str());
  }
  portable::set_portable_data_dir(std::nullopt);
  return 0;
}

struct Run {
  double total_ms = 0, hand_off_ms = 0;
  long peak_kib = 0;
  std::vector<std::string> stages;
};

Run spawn_one(const fs::path& self, double seconds) {
  const fs::path out =
      fs::temp_directory_path() / ("post-process-bench-" + std::to_string(::getpid()));
  const std::string secs = std::to_string(seconds);
  std::vector<std::string> argv = {self.string(), "--one", secs};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the %.0f s run failed\n", seconds);
    std::exit(1);
  }
  Run r;
  r.peak_kib = usage.ru_maxrss;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "total_ms")
      words >> r.total_ms;
    else if (key == "hand_off_ms")
      words >> r.hand_off_ms;
    else if (key == "stage")
      r.stages.push_back(line.substr(6));
  }
  fs::remove(out);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one") return one(std::atof(argv[2]));
  int runs = 3;
  std::vector<double> lengths = {15, 120, 600};
  double memory_length = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--lengths" && i + 1 < argc) {
      lengths.clear();
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');)
        lengths.push_back(std::atof(item.c_str()));
    } else if (a == "--memory" && i + 1 < argc)
      memory_length = std::atof(argv[++i]);
  }
  const fs::path self = fs::canonical("/proc/self/exe");
  std::printf("load average: %s\n", bench::load_average().c_str());
  for (double seconds : lengths) {
    std::vector<double> totals, hand_offs;
    long peak = 0;
    Run last;
    for (int i = 0; i < runs; ++i) {
      last = spawn_one(self, seconds);
      totals.push_back(last.total_ms);
      hand_offs.push_back(last.hand_off_ms);
      peak = std::max(peak, last.peak_kib);
    }
    const double goal_ms = 1000 + 0.02 * seconds * 1000;
    std::printf(
        "%.0f s meeting: stop -> hand-off median %.0f ms, post-processing median %.0f ms "
        "(goal for stop -> completed %.0f ms), peak %.1f MB\n",
        seconds, bench::median(hand_offs), bench::median(totals), goal_ms, peak / 1024.0);
    std::printf("  stages of the last run (ms since the stop, stage running):\n");
    for (const auto& s : last.stages) std::printf("    %s\n", s.c_str());
    std::fflush(stdout);
  }
  if (memory_length > 0) {
    const Run r = spawn_one(self, memory_length);
    std::printf("%.0f s meeting: post-processing %.0f ms, peak %.1f MB\n", memory_length,
                r.total_ms, r.peak_kib / 1024.0);
  }
  std::printf("load average after: %s\n", bench::load_average().c_str());
  return 0;
}
