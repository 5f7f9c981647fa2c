#include "util/free_memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace vellumio {
namespace {

// The process's resident pages that are its own (resident minus file-backed), from statm.
long resident_anonymous_bytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0, shared = 0;
  statm >> size >> resident >> shared;
  return (resident - shared) * sysconf(_SC_PAGESIZE);
}

#if defined(__GLIBC__)
// A pool worker's decoding: many blocks below the allocator's mmap threshold, written to and
// freed, with a small block kept after every few of them, as a decoder keeps what it found
// between its scratch buffers: the freed runs lie between kept blocks, where free() alone cannot
// hand them back. The worker lives on, as the pool's workers do, while its memory is given back.
TEST(FreeMemory, ALiveThreadsFreedWorkingMemoryLeavesTheProgram) {
  constexpr size_t kBlock = 32 * 1024;
  constexpr size_t kBlocks = 1024;  // 32 MiB
  std::mutex m;
  std::condition_variable cv;
  bool freed = false, given = false;
  long with_garbage = 0;
  std::thread worker([&] {
    std::vector<void*> blocks, kept;
    for (size_t i = 0; i < kBlocks; ++i) {
      void* b = std::malloc(kBlock);
      std::memset(b, int(i), kBlock);
      asm volatile("" : : "r"(b) : "memory");  // the pages are written, not optimised away
      blocks.push_back(b);
      if (i % 16 == 15) kept.push_back(std::malloc(64));
    }
    for (void* b : blocks) std::free(b);
    std::unique_lock lock(m);
    with_garbage = resident_anonymous_bytes();
    freed = true;
    cv.notify_all();
    cv.wait(lock, [&] { return given; });
    for (void* k : kept) std::free(k);
  });
  long after = 0;
  bool gave = false;
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return freed; });
    gave = give_back_free_memory();
    after = resident_anonymous_bytes();
    given = true;
    cv.notify_all();
  }
  worker.join();
  EXPECT_TRUE(gave);
  EXPECT_GE(with_garbage - after, long(kBlock * kBlocks / 4))
      << "resident with the garbage " << with_garbage << ", after " << after;
}
#endif

}  // namespace
}  // namespace vellumio
