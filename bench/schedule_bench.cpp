// Schedule evaluation benchmark: next_fire_after (field walk from the year down) against a
// naive search that tries every minute with the same evaluator, for a daily, a weekday-range, a
// Friday-the-13th and a 29-February expression, all in Europe/Berlin from 2025-01-01T00:00Z.
// The ratio naive / walk is printed as a counter on the naive rows ("x_walk").
//
//   schedule_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <date/tz.h>

#include <chrono>
#include <map>
#include <string>

#include "routines/cron_evaluator.h"
#include "routines/schedule.h"

namespace {

using namespace std::chrono;
using vellumio::routines::CronExpression;
using vellumio::routines::Schedule;

struct Expr {
  const char* label;
  const char* cron;
};

constexpr Expr kExpressions[] = {
    {"daily", "0 9 * * *"},
    {"weekdays", "30 9 * * 1-5"},
    {"friday13", "0 9 13 * 5"},
    {"feb29", "0 0 29 2 *"},
};

const date::time_zone* berlin() { return vellumio::routines::resolve_time_zone("Europe/Berlin"); }
sys_seconds start_instant() { return sys_days{year{2025} / January / 1}; }

// Mean nanoseconds per call of the walk, per label, for the naive rows' ratio.
std::map<std::string, double>& walk_ns() {
  static std::map<std::string, double> m;
  return m;
}

void BM_FieldWalk(benchmark::State& state, Expr e) {
  Schedule s{Schedule::Cron{e.cron}};
  auto after = vellumio::time::TimePoint(start_instant());
  const date::time_zone* zone = berlin();
  auto begin = steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    auto next = vellumio::routines::next_fire_after(s, after, zone, std::nullopt);
    benchmark::DoNotOptimize(next);
    ++n;
  }
  walk_ns()[e.label] =
      double(duration_cast<nanoseconds>(steady_clock::now() - begin).count()) / double(n);
}

// Every minute from the start, in local time, until the evaluator matches one that exists.
std::optional<sys_seconds> naive_next(const CronExpression& cron, sys_seconds after,
                                      const date::time_zone* zone) {
  auto from = ceil<minutes>(local_seconds(zone->to_local(after + seconds(1)).time_since_epoch()));
  local_seconds end = local_days{year{CronExpression::kLastYear + 1} / January / 1};
  for (local_seconds t = from; t < end; t += minutes(1)) {
    if (!cron.matches(t)) continue;
    auto info = zone->get_info(date::local_seconds(t.time_since_epoch()));
    if (info.result == date::local_info::nonexistent) continue;
    sys_seconds instant = sys_seconds(t.time_since_epoch()) - info.first.offset;
    if (instant > after) return instant;
  }
  return std::nullopt;
}

void BM_MinuteScan(benchmark::State& state, Expr e) {
  auto cron = CronExpression::parse(vellumio::routines::cron_with_seconds(e.cron));
  if (!cron) {
    state.SkipWithError(cron.error().message().c_str());
    return;
  }
  const date::time_zone* zone = berlin();
  auto begin = steady_clock::now();
  int64_t n = 0;
  for (auto _ : state) {
    auto next = naive_next(*cron, start_instant(), zone);
    benchmark::DoNotOptimize(next);
    ++n;
  }
  double naive =
      double(duration_cast<nanoseconds>(steady_clock::now() - begin).count()) / double(n);
  if (auto it = walk_ns().find(e.label); it != walk_ns().end() && it->second > 0) {
    state.counters["x_walk"] = naive / it->second;
  }
}

int register_all() {
  for (const Expr& e : kExpressions) {
    benchmark::RegisterBenchmark((std::string("walk/") + e.label).c_str(), BM_FieldWalk, e);
  }
  for (const Expr& e : kExpressions) {
    benchmark::RegisterBenchmark((std::string("minute_scan/") + e.label).c_str(), BM_MinuteScan, e);
  }
  return 0;
}
const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
