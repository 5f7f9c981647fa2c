// What the machine's processors are doing, for code that sizes a team of threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vellumio::processors {

// The processors this process may run on (its affinity mask), at least 1.
size_t usable();

// Threads runnable on the whole machine at this moment, the caller included; nothing where
// the kernel does not say.
std::optional<size_t> runnable_now();

// The runnable count in the text of /proc/loadavg ("0.52 0.58 0.59 3/1024 4321" says 3).
std::optional<size_t> parse_runnable(std::string_view loadavg);

// How much lower than the threads that serve a person a background thread runs (nice steps).
inline constexpr int kBackgroundNiceSteps = 10;

// From now on the calling thread alone (not the process, not threads started before) runs
// kBackgroundNiceSteps lower, at most at the lowest priority; threads it starts afterwards
// inherit that. Where the system refuses, the thread keeps its priority.
void lower_this_threads_priority();

}  // namespace vellumio::processors
