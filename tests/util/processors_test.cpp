#include "util/processors.h"

#include <gtest/gtest.h>

namespace vellumio::processors {
namespace {

TEST(Processors, RunnableCountOfLoadavg) {
  struct Case {
    std::string_view text;
    std::optional<size_t> runnable;
  };
  const Case cases[] = {
      {"0.52 0.58 0.59 3/1024 4321\n", 3},
      {"41.35 43.29 44.12 37/2875 99812\n", 37},
      {"0.00 0.01 0.05 1/80 7", 1},
      {"", std::nullopt},
      {"0.52 0.58 0.59", std::nullopt},
      {"0.52 0.58 0.59 3", std::nullopt},           // no slash
      {"0.52 0.58 0.59 /1024 4321", std::nullopt},  // no count
      {"0.52 0.58 0.59 x/1024 4321", std::nullopt},
      {"0.52 0.58 0.59 -3/1024 4321", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_runnable(c.text), c.runnable) << c.text;
}

TEST(Processors, TheMachineAnswers) {
  EXPECT_GE(usable(), 1u);
  // This test's own thread is running while it reads.
  const std::optional<size_t> now = runnable_now();
  ASSERT_TRUE(now);
  EXPECT_GE(*now, 1u);
}

}  // namespace
}  // namespace vellumio::processors
