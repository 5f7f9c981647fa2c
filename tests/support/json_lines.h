// The JSON lines a headless shell wrote into a non-blocking pipe, read back as they arrive and
// kept across reads, for tests that check the shell's records and events.
#pragma once

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::testing {

class JsonLines {
 public:
  // Every complete line written to `fd` so far (a partly written one waits for its end).
  const std::vector<nlohmann::json>& read(int fd) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) pending_.append(buf, size_t(n));
    size_t start = 0;
    for (size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
      all_.push_back(nlohmann::json::parse(pending_.substr(start, nl - start)));
    pending_.erase(0, start);
    return all_;
  }
  // Drops the lines read so far; later reads start from what comes next.
  void clear() { all_.clear(); }

 private:
  std::string pending_;
  std::vector<nlohmann::json> all_;
};

// The records of the shell's `shell` part (e.g. "tray", "window") with `op`, in order.
inline std::vector<nlohmann::json> shell_records(const std::vector<nlohmann::json>& lines,
                                                 std::string_view shell, std::string_view op) {
  std::vector<nlohmann::json> out;
  for (const auto& l : lines)
    if (l.value("shell", "") == shell && l.value("op", "") == op) out.push_back(l);
  return out;
}

}  // namespace vellumio::testing
