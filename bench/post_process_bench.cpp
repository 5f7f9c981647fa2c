// A stopped meeting from the stop to its completion, with stand-ins that answer at once: the
// post-processing (stem repair, echo cancellation, alignment, mixing, the files written), then
// the batch pass (upload preparation of both stems, the transcription through the OpenAI
// provider against a loopback stand-in, the leak checks, the transcript written) to
// "completed", and on to automatic processing, whose summary is a stand-in that answers at
// once (stop -> summary). The application around it is the tests' one: a database in a
// temporary data folder, a headless shell, a registry whose events are timed here. Each length
// runs in a process of its own, so that its peak resident memory is its own; the stand-in runs
// in this process, so that the uploads it keeps do not count there. Stems: 48 kHz float, the
// system stem noise bursts, the microphone bursts of its own plus a late echo of the system
// stem. Goal for stop -> completed: 1 s + 2 % of the meeting's length. The load average and
// each run's processor time are printed beside the figures (the wall times mean little on a
// loaded machine).
//
// --files prints, for the last run of each length, every file the meeting's folder ends with
// (its size and a digest of its bytes), so that two builds can be shown to write the same files.
//
//   build/post_process_bench [--runs N] [--lengths 15,120,600] [--memory 1800] [--files]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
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

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "managers/post_process/session_post_process.h"
#include "managers/processing_progress.h"
#include "portable/portable.h"
#include "stt/cloud/openai_stt.h"
#include "stt/router.h"
#include "stt/session/session_service.h"
#include "support/http_stand_in.h"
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

// The processor time of this process so far, every thread.
double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1000 + double(t.tv_usec) / 1000; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// This process's peak resident memory (kB). Read here rather than from wait4: the spawned
// child starts in the parent's memory, so its rusage counts the stand-in's kept uploads too.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  return 0;
}

// Every event with its time since the stop.
class TimedSink : public EventSink {
 public:
  explicit TimedSink(Steady::time_point origin) : origin_(origin) {}
  Status deliver(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(m_);
    lines_.push_back({ms_since(origin_), std::string(name), std::string(payload)});
    if (name == "session-lifecycle" &&
        payload.find(R"("status":"completed")") != std::string_view::npos && completed_ms_ < 0) {
      completed_ms_ = lines_.back().ms;
      cv_.notify_all();
    }
    return {};
  }
  // The first "completed" of the session, or none within `limit`.
  double wait_completed(std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, limit, [&] { return completed_ms_ >= 0; });
    return completed_ms_;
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
  std::condition_variable cv_;
  std::vector<Line> lines_;
  double completed_ms_ = -1;
};

// A provider that is never chosen (every cloud entry but the one the bench uses).
class Unavailable : public stt::SttProvider {
 public:
  explicit Unavailable(std::string id) : id_(std::move(id)) {}
  std::string id() const override { return id_; }
  bool is_available(const stt::TranscriptionRequest&) const override { return false; }
  Result<stt::SttTranscript> transcribe(const stt::TranscriptionRequest&) const override {
    return fail("unavailable");
  }

 private:
  std::string id_;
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
  auto w = wav::WavWriter::create(path);
  if (!w || !w->begin({1, kRate, 32, wav::SampleEncoding::kFloat}, wav::WavHeader::kExtensible))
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

// 64-bit FNV-1a of a file's bytes.
uint64_t file_digest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t h = 1469598103934665603ull;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h ^= uint8_t(buf[size_t(i)]);
      h *= 1099511628211ull;
    }
  }
  return h;
}

// Child mode: one post-processing of a `seconds` meeting through the batch pass to the
// session's completion, the transcription provider the OpenAI one against `stt_url` (the
// parent's stand-in, so that the uploads it keeps count in the parent's memory, not here);
// prints its figures on one line each.
int one(double seconds, const std::string& stt_url) {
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
  s.capture_mode = db::CaptureMode::kDual;
  s.started_at = "2026-01-01T10:00:00Z";
  s.folder_id = s.id;
  s.status = "finalizing";
  s.stt_provider = "openai_stt";
  s.provider_policy = db::ProviderPolicy::kManual;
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

  settings::AppSettings settings = settings::get_default_settings();
  settings.meeting_stt_provider_id = "openai_stt";
  for (auto& e : settings.meeting_stt_providers)
    if (e.id == "openai_stt") e.base_url = stt_url;
  settings.meeting_stt_api_keys["openai_stt"] = "bench-key";
  settings.auto_process_after_meeting = true;

  // The application the batch pass runs in: a headless shell writing nowhere, the registry,
  // the router with the one provider, automatic processing standing in for the summary.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  auto shell = std::make_shared<app::HeadlessShell>(null_fd, null_fd);
  const double cpu_before = cpu_ms();
  const auto origin = Steady::now();
  auto sink = std::make_shared<TimedSink>(origin);
  auto registry = std::make_shared<managers::ProcessingRegistry>(sink);
  double summary_ms = -1;
  {
    app::App app{shell, 2};
    app.manage(registry);
    stt::SessionTranscriptionService service;
    service.app = &app;
    service.database = *database;
    service.events = sink;
    service.settings = [&] { return settings; };
    stt::CloudServices cloud{[&] { return settings; }, [] { return nullptr; }};
    auto off = [](std::string id) { return std::make_shared<Unavailable>(std::move(id)); };
    service.router = stt::make_session_router(
        off("local_batch"),
        {off("deepgram"), off("deepgram_live"), std::make_shared<stt::OpenAiSttProvider>(cloud),
         off("groq"), off("vellumio_cloud")});
    service.auto_processing.run_auto_processing = [&](const std::string&) {
      summary_ms = ms_since(origin);
    };

    managers::PostProcessServices services;
    services.registry = registry;
    services.events = sink;
    services.settings = [&] { return settings; };
    services.stem_ops.has_echo_path = [] { return true; };
    double hand_off_ms = -1;
    services.hand_off = [&](const db::MeetingSession& session,
                            const std::optional<std::string>& live) {
      hand_off_ms = ms_since(origin);
      service.complete_session_transcription(session, live);
    };
    services.event_log = [](std::string_view, std::string_view) {};
    const auto status = managers::post_process_session(*database, services, std::move(job));
    const double post_ms = ms_since(origin);
    if (!status) {
      std::fprintf(stderr, "post-processing failed: %s\n", status.error().message().c_str());
      return 1;
    }
    const double completed_ms = sink->wait_completed(std::chrono::seconds(1800));
    // The batch worker hands over to automatic processing after the completion event.
    while (summary_ms < 0 && ms_since(origin) < completed_ms + 60'000)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app.pool().shutdown();
    std::printf("post_ms %.0f\nhand_off_ms %.0f\ncompleted_ms %.0f\nsummary_ms %.0f\ncpu_ms %.0f\n",
                post_ms, hand_off_ms, completed_ms, summary_ms, cpu_ms() - cpu_before);
  }
  ::close(null_fd);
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
  std::printf("peak_kib %ld\n", peak_rss_kib());
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    std::printf("file %s %ju %016jx\n", f.filename().c_str(), uintmax_t(fs::file_size(f)),
                uintmax_t(file_digest(f)));
  portable::set_portable_data_dir(std::nullopt);
  return 0;
}

// The stand-in's answer for one upload: a line of 4 s every 8 s over the meeting, the
// microphone's starting at 0 and the system's at 4 s.
vellumio::testing::ScriptedResponse stt_answer(const vellumio::testing::RecordedRequest& r,
                                               double seconds) {
  const bool mic = r.body.find("-mic") != std::string::npos;
  nlohmann::json segments = nlohmann::json::array();
  for (double t = mic ? 0 : 4; t + 4 <= seconds; t += 8)
    segments.push_back({{"text", mic ? "We will ship the budget on Friday after the review."
                                     : "The review moved to Thursday afternoon this week."},
                        {"start", t},
                        {"end", t + 4}});
  return vellumio::testing::ScriptedResponse::json(200,
                                                   nlohmann::json{{"segments", segments}}.dump());
}

struct Run {
  double post_ms = 0, hand_off_ms = 0, completed_ms = 0, summary_ms = 0, cpu_ms = 0;
  long peak_kib = 0;
  std::vector<std::string> stages;
  std::vector<std::string> files;
};

Run spawn_one(const fs::path& self, double seconds, const std::string& stt_url) {
  const fs::path out =
      fs::temp_directory_path() / ("post-process-bench-" + std::to_string(::getpid()));
  const std::string secs = std::to_string(seconds);
  std::vector<std::string> argv = {self.string(), "--one", secs, stt_url};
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
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the %.0f s run failed\n", seconds);
    std::exit(1);
  }
  Run r;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "post_ms")
      words >> r.post_ms;
    else if (key == "hand_off_ms")
      words >> r.hand_off_ms;
    else if (key == "completed_ms")
      words >> r.completed_ms;
    else if (key == "summary_ms")
      words >> r.summary_ms;
    else if (key == "cpu_ms")
      words >> r.cpu_ms;
    else if (key == "peak_kib")
      words >> r.peak_kib;
    else if (key == "stage")
      r.stages.push_back(line.substr(6));
    else if (key == "file")
      r.files.push_back(line.substr(5));
  }
  fs::remove(out);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--one") return one(std::atof(argv[2]), argv[3]);
  int runs = 3;
  std::vector<double> lengths = {15, 120, 600};
  double memory_length = 0;
  bool files = false;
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
    else if (a == "--files")
      files = true;
  }
  const fs::path self = fs::canonical("/proc/self/exe");
  double answering = 0;  // the meeting length the stand-in answers for
  vellumio::testing::HttpStandIn stt;
  stt.set_handler(
      [&](const vellumio::testing::RecordedRequest& r) { return stt_answer(r, answering); });
  std::printf("load average: %s\n", bench::load_average().c_str());
  std::printf("(times in ms since the stop; cpu: the pipeline's processor time, all threads)\n");
  auto report = [&](double seconds, const std::vector<Run>& all) {
    std::vector<double> post, completed, summary, cpu;
    long peak = 0;
    for (const auto& r : all) {
      post.push_back(r.post_ms);
      completed.push_back(r.completed_ms);
      summary.push_back(r.summary_ms);
      cpu.push_back(r.cpu_ms);
      peak = std::max(peak, r.peak_kib);
    }
    const double goal_ms = 1000 + 0.02 * seconds * 1000;
    std::printf(
        "%.0f s meeting (%zu runs, medians): stop -> hand-off %.0f, stop -> completed %.0f "
        "(goal %.0f), stop -> summary %.0f, cpu %.0f; peak %.1f MB\n",
        seconds, all.size(), bench::median(post), bench::median(completed), goal_ms,
        bench::median(summary), bench::median(cpu), peak / 1024.0);
    std::printf("  stages of the last run (ms since the stop, stage running):\n");
    for (const auto& s : all.back().stages) std::printf("    %s\n", s.c_str());
    if (files) {
      std::printf("  files of the last run (name, bytes, digest):\n");
      for (const auto& f : all.back().files) std::printf("    %s\n", f.c_str());
    }
    std::fflush(stdout);
  };
  for (double seconds : lengths) {
    answering = seconds;
    std::vector<Run> all;
    for (int i = 0; i < runs; ++i) all.push_back(spawn_one(self, seconds, stt.url("/v1")));
    report(seconds, all);
  }
  if (memory_length > 0) {
    answering = memory_length;
    report(memory_length, {spawn_one(self, memory_length, stt.url("/v1"))});
  }
  std::printf("load average after: %s\n", bench::load_average().c_str());
  return 0;
}
