// Command lookup: the dispatcher's table against a std::unordered_map<std::string, ...> peer,
// over all 406 command names of the golden table, in the same run. Reports the time per
// lookup and the heap allocations per lookup (counted by a replaced global operator new).
//
//   dispatch_bench [--table tests/data/command_table.tsv] [benchmark flags]
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/command_registry.h"

namespace {

// Compares two lookup tables filled with the same names, counting heap allocations through a
// process-wide counter. main removes its own option, loads the names and checks their number
// before any benchmark runs. Each benchmark builds its table first, then reads the counter before
// and after the timed loop, so the difference covers the lookups and not the set-up.
std::atomic<long> g_allocations{0};

// Filled once before the benchmarks start. It must not grow afterwards, since the peer map stores
// pointers to its elements.
std::vector<std::string> g_names;

// Keeps the text before the first tab, or the whole line when there is none, because substr clamps
// npos. A file that cannot be opened adds no names, which the count check in main then catches.
void load_names(const std::string& table) {
  std::ifstream in(table);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    g_names.push_back(line.substr(0, line.find('\t')));
  }
}

void BM_Registry(benchmark::State& state) {
  vellumio::app::CommandRegistry registry;
  for (const auto& n : g_names) registry.add({{n, vellumio::app::Mode::Sync, {}}, {}});
  long found = 0;
  long before = g_allocations.load();
  for (auto _ : state) {
    for (const auto& n : g_names) {
      const auto* c = registry.find(n);
      benchmark::DoNotOptimize(c);
      found += c != nullptr;
    }
  }
  long allocs = g_allocations.load() - before;
  // Every name must be found on every pass: 10 iterations over 406 names need 4060 hits.
  if (found != static_cast<long>(state.iterations() * g_names.size()))
    state.SkipWithError("a name was not found");
  state.SetItemsProcessed(state.iterations() * g_names.size());
  state.counters["allocs_per_lookup"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations() * g_names.size());
}

void BM_UnorderedMapPeer(benchmark::State& state) {
  std::unordered_map<std::string, const void*> map;
  for (const auto& n : g_names) map.emplace(n, &n);
  long found = 0;
  long before = g_allocations.load();
  for (auto _ : state) {
    for (const auto& n : g_names) {
      // The key is already a std::string, so the lookup builds no temporary that would add
      // allocations.
      auto it = map.find(n);
      benchmark::DoNotOptimize(it);
      found += it != map.end();
    }
  }
  long allocs = g_allocations.load() - before;
  if (found != static_cast<long>(state.iterations() * g_names.size()))
    state.SkipWithError("a name was not found");
  state.SetItemsProcessed(state.iterations() * g_names.size());
  state.counters["allocs_per_lookup"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations() * g_names.size());
}

BENCHMARK(BM_Registry);
BENCHMARK(BM_UnorderedMapPeer);

}  // namespace

// Replaces the allocator for the whole program; the default array form forwards here and is
// counted too. A relaxed increment is enough because no other data depends on its order. A request
// for 0 bytes becomes 1, since malloc(0) may return null, which would be taken for exhausted
// memory.
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  std::string table = "tests/data/command_table.tsv";
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--table" && i + 1 < argc) {
      table = argv[++i];
      continue;
    }
    // argv[0] is kept too, since the benchmark library expects the program name first.
    rest.push_back(argv[i]);
  }
  load_names(table);
  if (g_names.size() != 406) {
    std::fprintf(stderr, "expected 406 names in %s, got %zu\n", table.c_str(), g_names.size());
    return 1;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
