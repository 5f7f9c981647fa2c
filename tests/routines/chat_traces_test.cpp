/*
 * Writes small JSONL chat logs into a temporary data directory and checks which messages
 * count_connector_calls turns into step traces. The fixture sets the user slug and the data
 * directory first, so that the path built by dir() is the one the code under test reads. The
 * result is pulled item by item with next() until it gives nothing, once with a cutoff and once
 * without.
 */
#include "routines/chat_traces.h"

#include <gtest/gtest.h>

#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
using llm::agent::AgentStep;

class ChatTracesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portable::set_current_user_slug("anon");
    portable::set_portable_data_dir(tmp_.path() / "data");
  }
  void TearDown() override { portable::set_portable_data_dir(std::nullopt); }
  fs::path dir() const { return tmp_.path() / "data/users/anon/vault/chats/knowledge"; }

  testing::TempDir tmp_;
};

// An empty steps argument leaves the field out altogether, which is not the same as "[]", a field
// that is present but holds no steps.
std::string line(std::string_view id, std::string_view at, std::string_view steps) {
  std::string out =
      fmt::format(R"({{"id":"{}","role":"assistant","content":"a","created_at":"{}")", id, at);
  if (!steps.empty()) out += fmt::format(R"(,"steps":{})", steps);
  return out + "}\n";
}

TEST_F(ChatTracesTest, CutoffAndMissingSteps) {
  constexpr std::string_view kSteps = R"([{"type":"tool_call","id":"c","name":"n","args":"{}"}])";
  const int64_t cutoff = std::chrono::duration_cast<std::chrono::seconds>(
                             time::parse_rfc3339("2026-03-01T12:00:00Z")->time_since_epoch())
                             .count();
  fs::create_directories(dir());
  testing::write_file(dir() / "a.jsonl", line("before", "2026-03-01T11:59:59Z", kSteps) +
                                             line("at", "2026-03-01T12:00:00Z", kSteps) +
                                             line("nosteps", "2026-03-01T12:00:05Z", "") +
                                             line("notrfc", "yesterday", R"([["done","x"]])"));
  testing::write_file(dir() / "b.jsonl", line("later", "2026-03-02T00:00:00Z", "[]"));
  std::vector<vault::AgentConversationSummary> summaries = {
      {.id = "a"}, {.id = "missing"}, {.id = "b"}};

  auto traces = count_connector_calls(summaries, cutoff);
  std::vector<StepTraceItem> got;
  while (auto item = traces.next()) got.push_back(std::move(*item));
  const AgentStep call{AgentStep::ToolCall{"c", "n", "{}"}};
  // "before" is one second short of the cutoff and drops out, while "at" equals it and stays.
  // "nosteps" has no steps field, "notrfc" is kept although its time cannot be parsed, and "later"
  // yields an empty list. The chat without a file adds nothing and does not end the iteration.
  const std::vector<StepTraceItem> want = {
      {"__chat__", {RunStep{.access = ToolAccess::kRead, .step = call}}},
      {"__chat__", {RunStep{.step = AgentStep{AgentStep::Done{"x"}}}}},
      {"__chat__", {}},
  };
  EXPECT_EQ(got, want);
  EXPECT_FALSE(traces.next());

  // Without a cutoff every message with steps counts.
  auto all = count_connector_calls(summaries, std::nullopt);
  size_t n = 0;
  while (all.next()) ++n;
  EXPECT_EQ(n, 4u);
}

}  // namespace
}  // namespace vellumio::routines
