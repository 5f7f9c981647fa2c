#include "util/processors.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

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

int priority_of(pid_t thread) {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
}

// The lowered thread and what it starts run lower; the thread that started it and a sibling
// started before it keep theirs; at the bottom it stays at the bottom.
TEST(Processors, ABackgroundThreadLowersItselfAlone) {
  const pid_t caller = ::gettid();
  const int before = priority_of(caller);
  int lowered = 0, child = 0, again = 0;
  std::atomic<pid_t> sibling_id{0};
  std::atomic<bool> done{false};
  std::thread sibling([&] {
    sibling_id = ::gettid();
    while (!done) std::this_thread::yield();
  });
  std::thread background([&] {
    lower_this_threads_priority();
    lowered = priority_of(::gettid());
    std::thread([&] { child = priority_of(::gettid()); }).join();
    for (int i = 0; i < 3; ++i) lower_this_threads_priority();
    again = priority_of(::gettid());
  });
  background.join();
  EXPECT_EQ(lowered, std::min(before + kBackgroundNiceSteps, 19));
  EXPECT_EQ(child, lowered);
  EXPECT_EQ(again, 19);
  EXPECT_EQ(priority_of(caller), before);
  while (sibling_id == 0) std::this_thread::yield();
  EXPECT_EQ(priority_of(sibling_id), before);
  done = true;
  sibling.join();
}

}  // namespace
}  // namespace vellumio::processors
