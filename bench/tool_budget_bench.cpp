// Tool budget benchmark: estimate_context_chars and prune_tool_results over a 400-message agent
// conversation of about 2 MB (a system prompt, then assistant turns with one tool call each and
// their tool results, mixed ASCII and multi-byte text), against a plain byte count of the same
// texts read from the same messages in the same run. Counting characters must stay a linear
// scan close to counting bytes; the ratio is printed as "x_bytes" on the character rows.
//
//   tool_budget_bench [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "llm/tool_budget.h"

namespace {

using nlohmann::json;
using vellumio::llm::estimate_context_chars;
using vellumio::llm::prune_tool_results;

std::vector<json> make_conversation() {
  // ~5 KB per tool result: prose with accents, a euro sign and an emoji now and then.
  std::string unit = "Minutes of the Q3 review — budget €120k agreed, café hiring on hold 😀. ";
  std::string result;
  while (result.size() < 10'000) result += unit;
  std::vector<json> messages;
  messages.push_back({{"role", "system"}, {"content", std::string(4000, 's')}});
  messages.push_back({{"role", "user"}, {"content", "What did we decide about the budget?"}});
  for (int i = 0; messages.size() < 400; ++i) {
    std::string id = "call_" + std::to_string(i);
    messages.push_back(
        {{"role", "assistant"},
         {"content", "Looking that up."},
         {"tool_calls", json::array({{{"id", id},
                                      {"type", "function"},
                                      {"function",
                                       {{"name", "search_meetings"},
                                        {"arguments", R"({"query":"budget )" + std::to_string(i) +
                                                          R"("})"}}}}})}});
    messages.push_back({{"role", "tool"}, {"tool_call_id", id}, {"content", result}});
  }
  return messages;
}

// The same fields estimate_context_chars reads, measured in bytes.
uint64_t byte_count(const std::vector<json>& messages) {
  uint64_t total = 0;
  for (const auto& m : messages) {
    if (!m.is_object()) continue;
    auto content = m.find("content");
    if (content != m.end() && content->is_string())
      total += content->get_ref<const std::string&>().size();
    auto calls = m.find("tool_calls");
    if (calls == m.end() || !calls->is_array()) continue;
    for (const auto& call : *calls) {
      if (!call.is_object()) continue;
      auto fn = call.find("function");
      if (fn == call.end() || !fn->is_object()) continue;
      auto args = fn->find("arguments");
      if (args != fn->end() && args->is_string())
        total += args->get_ref<const std::string&>().size();
    }
  }
  return total;
}

const std::vector<json>& conversation() {
  static const std::vector<json> messages = make_conversation();
  return messages;
}

double g_byte_count_ns = 0;

void BM_PlainByteCount(benchmark::State& state) {
  const auto& messages = conversation();
  for (auto _ : state) benchmark::DoNotOptimize(byte_count(messages));
  auto start = std::chrono::steady_clock::now();
  constexpr int kRounds = 50;
  for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(byte_count(messages));
  g_byte_count_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      kRounds;
  state.counters["bytes"] = double(byte_count(messages));
  state.counters["messages"] = double(messages.size());
}

void BM_EstimateContextChars(benchmark::State& state) {
  const auto& messages = conversation();
  for (auto _ : state) benchmark::DoNotOptimize(estimate_context_chars(messages));
  auto start = std::chrono::steady_clock::now();
  constexpr int kRounds = 50;
  for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(estimate_context_chars(messages));
  double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      kRounds;
  state.counters["chars"] = double(estimate_context_chars(messages));
  if (g_byte_count_ns > 0) state.counters["x_bytes"] = ns / g_byte_count_ns;
}

// Each round prunes a fresh copy (the copy is not timed): every old tool result is cut.
void BM_PruneToolResults(benchmark::State& state) {
  uint64_t removed = 0;
  double ns = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<json> messages = conversation();
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    removed = prune_tool_results(messages);
    ns +=
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    ++rounds;
    benchmark::DoNotOptimize(messages);
  }
  state.counters["removed"] = double(removed);
  if (g_byte_count_ns > 0 && rounds > 0) state.counters["x_bytes"] = ns / rounds / g_byte_count_ns;
}

BENCHMARK(BM_PlainByteCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EstimateContextChars)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PruneToolResults)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
