// The local batch provider against whisper.cpp's own command-line program, in one run on this
// machine, on the same file and model with the same decoding settings:
//   (a) LocalBatchProvider::transcribe in a process of its own (model load included);
//   (b) whisper-cli built from the same whisper.cpp source with whisper.cpp's own default CMake
//       options (bench/support/reference_whisper_cli.sh builds it outside the checkout, apart
//       from the program's build), "-bs 3 -bo 1 -nfa -nth 0.2 -sns -l en -ojf", the same
//       thread count. "-nfa" and "-bo 1" are the program's own settings, not whisper-cli's
//       defaults: the program creates its context with flash attention off, and it starts from
//       whisper.cpp's beam-search defaults, whose temperature fallback samples with one decoder
//       where whisper-cli's (from the greedy defaults) samples with five. With random weights
//       either difference sends the decoder down another path (other tokens, other fallbacks),
//       so the two sides would time different work; a first untimed run of each checks that
//       both decoded the same text. --cli-defaults times whisper-cli with its own defaults too
//       (no goal: that is other work).
// The model has random weights and the dimensions of the smallest real one (width 384, 6
// heads, 4 layers; about 78 MB); the audio is espeak-ng speech. The main file is 25 s of
// speech reaching within 0.25 s of both ends, so nothing is trimmed and the provider decodes
// it in one pass (goal: median (a) / median (b) <= 1.05). With --long a 5-minute file is
// timed as well (no goal: the provider decodes voice-activity chunks, the program fixed 30 s
// windows). Runs alternate, so that both sides see the same load of a shared machine; medians
// and peak resident memory are reported.
//
// The load average is printed before and after: on a shared machine quote the ratio, not the
// seconds.
//
//   build/local_batch_bench [--runs N] [--long] [--cli-defaults] [--cli PATH]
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
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "managers/models/model.h"
#include "managers/transcription/transcription_batch.h"
#include "managers/transcription/transcription_manager.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "stt/local.h"
#include "support/speech.h"
#include "support/tiny_whisper_model.h"
#include "support/whole_process.h"
#include "util/wav.h"

namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;
using namespace vellumio;

extern char** environ;

namespace {

constexpr size_t kRate = 16000;

struct Sample {
  double seconds = 0.0;
  long peak_kb = 0;
};

// Runs `argv` with its output discarded (or its standard output written to `out`); wall time
// and peak resident memory of the child.
Sample run_process(const std::vector<std::string>& argv, const fs::path& out = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = WallClock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(WallClock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", args[0], status);
    std::exit(1);
  }
  return {seconds, usage.ru_maxrss};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// Child mode: one provider call on `wav` with the model file `model`, as a meeting would run
// it (catalogue entry, meeting model setting, language "en"). What it builds is never
// destroyed: the program leaves without freeing what its managers hold (the model's buffers
// and vocabulary), through _Exit once its stores are saved, and this child leaves the same way
// (provider_run), so that it does not spend time the program never spends.
int provider_run_in(const fs::path& settings_dir, const fs::path& model, const fs::path& wav) {
  auto kv = std::make_shared<settings::KvStore>(
      settings_dir / "settings_store.json", settings::KvStore::Options{.background_save = false});
  auto& store = *new settings::SettingsStore(kv, std::make_shared<platform::FakeSecretStore>());
  settings::use_settings_store(&store);
  settings::update([](settings::AppSettings& s) {
    s.meeting_transcription_model = "bench";
    s.selected_model = "bench";
    s.selected_language = "en";
  });
  managers::ModelInfo info;
  info.id = "bench";
  info.name = "Bench";
  info.filename = model.filename().string();
  info.meeting_capable = true;
  auto catalogue = std::make_shared<managers::ModelManager>(std::vector<managers::ModelInfo>{info},
                                                            model.parent_path());
  catalogue->update_download_status();
  int rc = 0;
  {
    auto manager = std::make_shared<managers::TranscriptionManager>(nullptr, catalogue);
    auto& provider = *new stt::LocalBatchProvider(manager);
    stt::TranscriptionRequest request;
    request.audio_path = wav;
    const auto start = WallClock::now();
    auto t = provider.transcribe(request);
    if (!t) {
      std::fprintf(stderr, "transcription failed: %s\n", t.error().message().c_str());
      rc = 1;
    } else {
      std::printf("%zu segments in %.2f s\n", t->segments.size(),
                  std::chrono::duration<double>(WallClock::now() - start).count());
      // The decoded text, last, for the check that both sides did the same work.
      std::string text;
      for (const auto& s : t->segments) text += s.text;
      std::printf("%s\n", trimmed(text).c_str());
    }
  }
  return rc;
}

int provider_run(const fs::path& model, const fs::path& wav) {
  const fs::path settings_dir =
      fs::temp_directory_path() / ("vellumio-bench-settings-" + std::to_string(::getpid()));
  fs::create_directories(settings_dir);
  const int rc = provider_run_in(settings_dir, model, wav);
  // As the program ends, out through _Exit without destructors. The settings store is never
  // destroyed, so no last save makes its folder again once it is removed.
  fs::remove_all(settings_dir);
  std::fflush(nullptr);
  std::_Exit(rc);
}

// espeak-ng speech cut to exactly `seconds`, so that it runs to the very end.
std::vector<float> speech(double seconds) {
  const auto sentence = testing::synthesize_speech_16k(
      "The quarterly planning meeting covered the budget, the hiring plan and the launch "
      "schedule for the new product line. Marketing asked for two more weeks before the "
      "announcement, and sales reported a strong month in the north region.");
  std::vector<float> out;
  const auto n = static_cast<size_t>(seconds * kRate);
  while (out.size() < n) out.insert(out.end(), sentence.begin(), sentence.end());
  out.resize(n);
  return out;
}

struct Side {
  std::vector<double> seconds;
  long peak_kb = 0;
  void add(const Sample& s) {
    seconds.push_back(s.seconds);
    peak_kb = std::max(peak_kb, s.peak_kb);
  }
};

std::string last_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return trimmed(last);
}

// One untimed run of each side: whether they decoded the same text (from the provider's last
// output line and whisper-cli's JSON next to `cli_out`).
bool same_text(const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
               const fs::path& work, const fs::path& cli_out) {
  run_process(ours, work / "provider-out.txt");
  run_process(theirs);
  const std::string a = last_line(work / "provider-out.txt");
  std::string b;
  try {
    std::ifstream in(cli_out.string() + ".json");
    const nlohmann::json parsed = nlohmann::json::parse(in);
    for (const auto& seg : parsed.at("transcription")) b += seg.at("text").get<std::string>();
  } catch (const std::exception& e) {
    std::printf("  whisper-cli's JSON unreadable: %s\n", e.what());
    return false;
  }
  b = trimmed(b);
  std::printf("  decoded text: provider \"%s\", whisper-cli \"%s\" (%s)\n", a.c_str(), b.c_str(),
              a == b ? "same work" : "DIFFERENT: the timings compare different decoding work");
  return a == b;
}

void compare(const char* label, int runs, const std::vector<std::string>& ours,
             const std::vector<std::string>& theirs, bool goal) {
  Side a, b;
  for (int i = 0; i < runs; ++i) {
    a.add(run_process(ours));
    b.add(run_process(theirs));
    std::printf("  %s run %d: provider %.2f s, whisper-cli %.2f s\n", label, i + 1,
                a.seconds.back(), b.seconds.back());
    std::fflush(stdout);
  }
  const double ma = median(a.seconds), mb = median(b.seconds);
  std::printf(
      "%s: median provider %.2f s (peak %.1f MB), median whisper-cli %.2f s (peak %.1f MB), "
      "ratio %.3f%s\n",
      label, ma, a.peak_kb / 1024.0, mb, b.peak_kb / 1024.0, ma / mb,
      goal ? (ma / mb <= 1.05 ? " (goal <= 1.05 met)" : " (goal <= 1.05 missed)") : "");
}

// whisper-cli with whisper.cpp's default options, built by the set-up script when missing.
fs::path reference_cli() {
  FILE* out = ::popen("'" VELLUMIO_REFERENCE_CLI_SCRIPT "'", "r");
  if (!out) return {};
  std::string path;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, out)) path = buf;
  if (::pclose(out) != 0) return {};
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--provider-run") return provider_run(argv[2], argv[3]);

  int runs = 5;
  bool long_file = false;
  bool cli_defaults = false;
  fs::path self = fs::canonical("/proc/self/exe");
  fs::path cli;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--long")
      long_file = true;
    else if (a == "--cli-defaults")
      cli_defaults = true;
    else if (a == "--cli" && i + 1 < argc)
      cli = argv[++i];
  }
  if (cli.empty()) cli = reference_cli();
  if (!fs::exists(cli)) {
    std::fprintf(stderr, "whisper-cli not found at %s\n", cli.c_str());
    return 1;
  }
  std::printf("yardstick: %s\nload average: %s\n", cli.c_str(), bench::load_average().c_str());
  const fs::path work =
      fs::temp_directory_path() / ("vellumio-local-batch-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  const fs::path model = work / "ggml-bench.bin";
  testing::write_random_whisper_model(
      model, {.width = 384, .heads = 6, .layers = 4, .weight_spread = 0.02f});
  std::printf("model: %.1f MB, width 384, 6 heads, 4 layers\n", fs::file_size(model) / 1e6);

  const int threads = std::min(4, static_cast<int>(std::thread::hardware_concurrency()));
  auto wav = [&](const char* name, double seconds) {
    const auto samples = speech(seconds);
    const auto span = managers::trim_to_speech_span(samples);
    std::printf("%s: %.1f s, speech span %s\n", name, seconds,
                span && span->whole ? "covers the file (nothing trimmed)" : "trimmed");
    const fs::path p = work / name;
    if (!wav::save_wav_file(p, samples)) std::exit(1);
    return p;
  };
  const fs::path cli_out = work / "cli-out";
  auto sides = [&](const fs::path& file, bool own_defaults = false) {
    std::pair<std::vector<std::string>, std::vector<std::string>> s;
    s.first = {self.string(), "--provider-run", model.string(), file.string()};
    s.second = {cli.string(),
                "-m",
                model.string(),
                "-f",
                file.string(),
                "-bs",
                "3",
                "-nth",
                "0.2",
                "-sns",
                "-l",
                "en",
                "-ojf",
                "-t",
                std::to_string(threads),
                "-of",
                cli_out.string()};
    if (!own_defaults) s.second.insert(s.second.end(), {"-nfa", "-bo", "1"});
    return s;
  };
  std::printf("threads: %d, runs per side: %d, alternating\n", threads, runs);

  const fs::path short_file = wav("speech-25s.wav", 25.0);
  auto [ours, theirs] = sides(short_file);
  same_text(ours, theirs, work, cli_out);
  compare("25 s file, one pass", runs, ours, theirs, true);
  if (cli_defaults) {
    auto [ours_d, theirs_d] = sides(short_file, true);
    same_text(ours_d, theirs_d, work, cli_out);
    compare("25 s file, whisper-cli's own defaults (flash attention, best of 5)", runs, ours_d,
            theirs_d, false);
  }

  if (long_file) {
    const fs::path five = wav("speech-5min.wav", 300.0);
    auto [ours5, theirs5] = sides(five);
    compare("5-minute file (voice-activity chunks vs 30 s windows)", std::max(1, runs / 2 + 1),
            ours5, theirs5, false);
  }
  std::printf("load average after: %s\n", bench::load_average().c_str());
  fs::remove_all(work);
  return 0;
}
