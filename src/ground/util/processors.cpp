/*
 * Asks Linux for the affinity mask, the machine's run queue and the calling thread's nice value,
 * each call on its own and with no state kept between calls.
 */
#include "util/processors.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "util/number_parse.h"

namespace vellumio::processors {

size_t usable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The fixed-size mask can be too small for the kernel's own, and the call then fails; the count
  // below stands in.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  return std::max(std::thread::hardware_concurrency(), 1u);
}

std::optional<size_t> parse_runnable(std::string_view loadavg) {
  // Three load averages, then "runnable/existing".
  size_t at = 0;
  // In "0.52 0.58 0.59 3/1024 4321" three spaces are passed, `at` ends at 15, the slash is at 16,
  // and "3" is parsed.
  for (int field = 0; field < 3; ++field) {
    at = loadavg.find(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  const size_t slash = loadavg.find('/', at);
  if (slash == std::string_view::npos) return std::nullopt;
  auto n = parse_u64(loadavg.substr(at, slash - at));
  if (!n) return std::nullopt;
  return static_cast<size_t>(*n);
}

std::optional<size_t> runnable_now() {
  std::ifstream in("/proc/loadavg");
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse_runnable(text);
}

void lower_this_threads_priority() {
  // On Linux a thread's nice value is its own: the call names the thread by its id.
  const id_t self = static_cast<id_t>(::gettid());
  // -1 is also a valid nice value, so only a cleared errno tells it from a failure.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, self, std::min(now + kBackgroundNiceSteps, 19));
}

}  // namespace vellumio::processors
