// The support log excerpt of a 200 MB log against that of a 300 KB log, in the same run: the
// excerpt seeks to the tail window, so the large file must cost about what the small one does.
// Plain timings, the median of many calls each; prints both and their ratio, and exits 1 when the
// large log costs more than 1.5 times the small one.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/support/support_commands.h"

namespace {

namespace fs = std::filesystem;

// Log lines of the program's shape, an address and a home path among them for the redactor.
void write_log(const fs::path& file, size_t bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string line;
  for (size_t written = 0, n = 0; written < bytes; written += line.size(), ++n) {
    line = "[2026-01-01][10:00:00][vellumio_app_lib::commands][INFO] request " + std::to_string(n) +
           " for ann@example.com from /home/ann/Vellumio at 10.0.0." + std::to_string(n % 250) +
           "\n";
    out << line;
  }
}

double median_micros(const fs::path& file, int rounds) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto lines = vellumio::commands::support::log_excerpt(file);
    const auto t1 = std::chrono::steady_clock::now();
    if (!lines || lines->size() != vellumio::commands::support::kLogExcerptLines) {
      std::fprintf(stderr, "excerpt of %s failed\n", file.c_str());
      std::exit(2);
    }
    times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("vellumio-excerpt-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path large = dir / "large.log", small = dir / "small.log";
  write_log(large, 200'000'000);
  write_log(small, 300'000);
  constexpr int kRounds = 200;
  // Alternated, so that a slower stretch of the machine falls on both alike.
  (void)median_micros(large, 10);
  (void)median_micros(small, 10);
  const double small_us = median_micros(small, kRounds);
  const double large_us = median_micros(large, kRounds);
  const double small_again = median_micros(small, kRounds);
  const double base = std::min(small_us, small_again);
  const double ratio = large_us / base;
  std::printf("excerpt 300 KB log: %.1f us (median of %d)\n", base, kRounds);
  std::printf("excerpt 200 MB log: %.1f us (median of %d)\n", large_us, kRounds);
  std::printf("ratio: %.2f (limit 1.5)\n", ratio);
  fs::remove_all(dir);
  return ratio <= 1.5 ? 0 : 1;
}
