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

}  // namespace vellumio::processors
