// Context selection benchmark: select_context over a 2 MB document of 5,000 paragraphs (about
// 400 bytes each, prose with accents and a euro sign now and then) with a 20-term question,
// against a plain copy of the same document in the same run. The selection is linear in the
// document plus paragraph terms times query terms; the ratio to the copy is printed as
// "x_copy" on the selection row.
//
//   context_select_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "capture/context_select.h"

namespace {

using vellumio::capture::select_context;

const std::string& document() {
  static const std::string doc = [] {
    const std::string_view words[] = {
        "meeting", "budget",   "café",  "hiring",  "roadmap", "€120k",   "customer", "deadline",
        "review",  "décision", "ship",  "quarter", "risk",    "naïve",   "launch",   "metrics",
        "staff",   "vendor",   "legal", "pricing", "ok",      "planning"};
    std::string out;
    unsigned seed = 7;
    for (int p = 0; p < 5'000; ++p) {
      if (p > 0) out += "\n\n";
      std::string paragraph;
      while (paragraph.size() < 400) {
        seed = seed * 1103515245u + 12345u;
        if (!paragraph.empty()) paragraph += (seed >> 20) % 9 == 0 ? ", " : " ";
        paragraph += words[(seed >> 16) % std::size(words)];
      }
      out += paragraph;
    }
    return out;
  }();
  return doc;
}

// Twenty terms of three bytes or more.
constexpr std::string_view kQuery =
    "Budget, hiring, roadmap, deadline, vendor, pricing, legal, risk, launch, metrics: what did "
    "the quarter review decide for customer staff planning?";

double g_copy_ns = 0;

template <class Fn>
double average_ns(Fn&& fn) {
  constexpr int kRounds = 20;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) fn();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() /
         kRounds;
}

void BM_PlainCopy(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    std::string copy(doc);
    benchmark::DoNotOptimize(copy);
  }
  g_copy_ns = average_ns([&] {
    std::string copy(doc);
    benchmark::DoNotOptimize(copy);
  });
  state.counters["bytes"] = double(doc.size());
}

void BM_SelectContext(benchmark::State& state) {
  const std::string& doc = document();
  size_t out = 0;
  for (auto _ : state) {
    std::string selected = select_context(doc, kQuery);
    out = selected.size();
    benchmark::DoNotOptimize(selected);
  }
  const double ns = average_ns([&] { benchmark::DoNotOptimize(select_context(doc, kQuery)); });
  state.counters["query_terms"] = double(vellumio::capture::context_terms(kQuery).size());
  state.counters["out_bytes"] = double(out);
  if (g_copy_ns > 0) state.counters["x_copy"] = ns / g_copy_ns;
}

BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectContext)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
