// Readable-page benchmark: extract_readable_page (parse, main-content choice and markdown) over
// the test fixture article (a news page of about 1,500 words with navigation, a sidebar and
// comments), against gumbo's parse of the same page alone in the same run: the parse is the
// floor. The ratio is printed as "x_parse" on the extraction row.
//
//   readable_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "capture/readable.h"

namespace {

const std::string& article() {
  static const std::string html = [] {
    std::ifstream in(VELLUMIO_ARTICLE_FIXTURE, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return html;
}

double g_parse_ns = 0;

template <class Fn>
double average_ns(Fn&& fn) {
  constexpr int kRounds = 50;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) fn();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
             .count() /
         kRounds;
}

void parse_only() {
  const std::string& html = article();
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  benchmark::DoNotOptimize(out);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
}

void BM_GumboParse(benchmark::State& state) {
  for (auto _ : state) parse_only();
  g_parse_ns = average_ns(parse_only);
  state.counters["bytes"] = double(article().size());
}

void BM_ExtractReadable(benchmark::State& state) {
  size_t out = 0;
  auto extract = [&out] {
    auto page = vellumio::capture::extract_readable_page(article(), "https://gazette.example/a");
    benchmark::DoNotOptimize(page);
    out = page ? page->text.size() : 0;
  };
  for (auto _ : state) extract();
  const double ns = average_ns(extract);
  state.counters["out_bytes"] = double(out);
  if (g_parse_ns > 0) state.counters["x_parse"] = ns / g_parse_ns;
}

BENCHMARK(BM_GumboParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractReadable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
