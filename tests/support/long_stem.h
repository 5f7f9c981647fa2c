// A meeting's stem as long as hours of recording, without the disk or the memory it would take,
// and a child process held to a little memory, for tests that show a long stem is never read
// whole.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include "util/wav.h"

namespace vellumio::testing {

// A stem whose `data_bytes` of samples are silence the file system keeps as a hole, with the
// sizes in its header set as the writer sets them when it finishes.
inline void write_long_silent_stem(const std::filesystem::path& stem, uint64_t data_bytes) {
  {
    auto w = wav::WavWriter::create(stem);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->begin(wav::stem_spec(), wav::WavHeader::kExtensible));
    ASSERT_TRUE(w->finish());
  }
  const uint64_t header = std::filesystem::file_size(stem);
  std::filesystem::resize_file(stem, header + data_bytes);
  std::fstream f(stem, std::ios::in | std::ios::out | std::ios::binary);
  auto put = [&](uint64_t at, uint32_t v) {
    f.seekp(std::streamoff(at));
    f.write(reinterpret_cast<const char*>(&v), 4);
  };
  put(4, uint32_t(header - 8 + data_bytes));
  put(header - 4, uint32_t(data_bytes));
}

// Exit codes of `exit_code_within_memory` beside the body's own.
inline constexpr int kNoMemoryLimit = 2;
inline constexpr int kOutOfMemory = 4;

// Runs `body` in a child whose address space may grow by `extra_bytes` beyond what it maps at the
// start, and answers the child's exit code: the body's, `kOutOfMemory` when an allocation failed,
// `kNoMemoryLimit` when no limit could be set; -1 (with a test failure) when it ended otherwise.
inline int exit_code_within_memory(uint64_t extra_bytes, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return -1;
  }
  if (child == 0) {
    uint64_t mapped = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmSize:")) mapped = std::stoull(line.substr(7)) * 1024;
    const rlim_t cap = rlim_t(mapped + extra_bytes);
    const rlimit limit{cap, cap};
    if (mapped == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(kNoMemoryLimit);
    try {
      std::_Exit(body());
    } catch (const std::bad_alloc&) {
      std::_Exit(kOutOfMemory);
    }
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    ADD_FAILURE() << "the child ended by signal " << WTERMSIG(status);
    return -1;
  }
  return WEXITSTATUS(status);
}

}  // namespace vellumio::testing
