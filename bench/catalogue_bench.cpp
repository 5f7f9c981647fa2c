// Building the command catalogue against parsing its own `commands` dump (the JSON lines
// vellumio-catalogue prints) with nlohmann, in the same run. Reports the time per build and the
// heap allocations per build (counted by a replaced global operator new): the descriptor list
// once, and the registry's nodes, but no text copied. After the runs it prints the build's time
// as a multiple of the parse's and whether it meets the goal of at most 0.25x.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/json_form.h"

namespace {

std::atomic<long> g_allocations{0};

void BM_BuildCommandMetadata(benchmark::State& state) {
  long registry_nodes = 0;
  long before = g_allocations.load();
  for (auto _ : state) {
    vellumio::catalogue::TypeRegistry registry;
    auto commands = vellumio::catalogue::build_command_metadata(registry);
    benchmark::DoNotOptimize(commands.data());
    registry_nodes = static_cast<long>(registry.size());
  }
  long allocs = g_allocations.load() - before;
  state.counters["allocs_per_build"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.counters["registry_nodes"] = static_cast<double>(registry_nodes);
}

void BM_ParseCommandsDumpPeer(benchmark::State& state) {
  vellumio::catalogue::TypeRegistry registry;
  const std::string dump =
      vellumio::catalogue::commands_lines(vellumio::catalogue::build_command_metadata(registry));
  long before = g_allocations.load();
  for (auto _ : state) {
    std::vector<nlohmann::json> commands;
    commands.reserve(vellumio::catalogue::kCommandCount);
    size_t at = 0;
    while (at < dump.size()) {
      size_t end = dump.find('\n', at);
      commands.push_back(nlohmann::json::parse(dump.begin() + at, dump.begin() + end));
      at = end + 1;
    }
    benchmark::DoNotOptimize(commands.data());
  }
  long allocs = g_allocations.load() - before;
  state.counters["allocs_per_build"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_BuildCommandMetadata);
BENCHMARK(BM_ParseCommandsDumpPeer);

constexpr double kGoal = 0.25;

// The console report as usual, keeping each benchmark's time per iteration (the median over
// repetitions) and its allocations per build.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    std::vector<double> ns;
    double allocs = 0;
    double median_ns() const {
      std::vector<double> v = ns;
      std::sort(v.begin(), v.end());
      return v.empty()      ? 0
             : v.size() % 2 ? v[v.size() / 2]
                            : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
  };
  std::map<std::string, Figures> figures;

  // Colours only on a terminal, as the default reporter does.
  KeepingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      Figures& f = figures[r.run_name.function_name];
      f.ns.push_back(r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations));
      if (auto it = r.counters.find("allocs_per_build"); it != r.counters.end())
        f.allocs = it->second.value;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto build = reporter.figures.find("BM_BuildCommandMetadata");
  auto peer = reporter.figures.find("BM_ParseCommandsDumpPeer");
  if (build == reporter.figures.end() || peer == reporter.figures.end() ||
      peer->second.median_ns() <= 0) {
    std::printf("ratio: both benchmarks must run to compare them\n");
    return 0;
  }
  const double build_ns = build->second.median_ns(), peer_ns = peer->second.median_ns();
  const double ratio = build_ns / peer_ns;
  std::printf(
      "build %.1f us (%.0f allocations), nlohmann parse of the dump %.1f us (%.0f allocations): "
      "%.3fx the peer's time (goal <= %.2fx: %s)\n",
      build_ns / 1e3, build->second.allocs, peer_ns / 1e3, peer->second.allocs, ratio, kGoal,
      ratio <= kGoal ? "met" : "missed");
  return 0;
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
