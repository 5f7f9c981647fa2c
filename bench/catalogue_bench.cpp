// Building the command catalogue against parsing its own `commands` dump (the JSON lines
// vellumio-catalogue prints) with nlohmann, in the same run. Reports the time per build and the
// heap allocations per build (counted by a replaced global operator new): the descriptor list
// once, and the registry's nodes, but no text copied.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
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

}  // namespace

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();
