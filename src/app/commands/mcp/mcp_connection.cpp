#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "commands/mcp/mcp_clients.h"
#include "util/json.h"
#include "util/process.h"
#include "util/text.h"

namespace vellumio::commands::mcp {

namespace {

// Byte for byte what the server is sent: initialize without parameters, then tools/list.
constexpr std::string_view kRequests =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n"
    "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\",\"params\":{}}\n";

using Clock = std::chrono::steady_clock;

enum class ReadOutcome { Line, End, TimedOut, Failed };

std::string deadline_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// Reads one line (without waiting past `until`); a last line without a line feed counts.
ReadOutcome read_line(int fd, std::string& buffer, bool& ended, Clock::time_point until,
                      std::string& line, std::string& error) {
  for (;;) {
    if (size_t nl = buffer.find('\n'); nl != std::string::npos) {
      line = buffer.substr(0, nl + 1);
      buffer.erase(0, nl + 1);
      return ReadOutcome::Line;
    }
    if (ended) {
      if (buffer.empty()) return ReadOutcome::End;
      line = std::move(buffer);
      buffer.clear();
      return ReadOutcome::Line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return ReadOutcome::TimedOut;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, int(left.count()) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = last_errno_error().message();
      return ReadOutcome::Failed;
    }
    if (r == 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      error = last_errno_error().message();
      return ReadOutcome::Failed;
    }
    if (n == 0) ended = true;
    buffer.append(buf, size_t(n));
  }
}

TestResult failed(std::string message) { return {TestFailed{std::move(message)}}; }

}  // namespace

TestResult test_mcp_connection(const std::filesystem::path& server,
                               std::chrono::milliseconds deadline) {
  auto started = Clock::now();
  auto child = process::Child::start({server.string()});
  if (!child)
    return failed(fmt::format("spawn {} failed: {}", server.string(), child.error().message()));
  auto until = Clock::now() + deadline;

  // A server that exits or closes its input before reading is judged by what it wrote, as a
  // server that read and ignored the requests would be; only other write failures count.
  if (auto w = child->write_input(kRequests); !w && w.error().code() != std::errc::broken_pipe)
    return failed("stdio error: " + w.error().message());
  child->close_input();

  std::string buffer, line, error;
  bool ended = false, answered = false;
  std::vector<std::string> names;
  for (int n = 0; n < 2; ++n) {
    auto got = read_line(child->output_fd(), buffer, ended, until, line, error);
    if (got == ReadOutcome::End) break;
    if (got == ReadOutcome::TimedOut) return failed("timed out after " + deadline_text(deadline));
    if (got == ReadOutcome::Failed) return failed("stdio error: " + error);
    if (!text::is_valid_utf8(line))
      return failed("stdio error: stream did not contain valid UTF-8");
    auto value = json::parse(text::trim(line));
    if (!value || !value->is_object()) continue;
    auto id = value->find("id");
    if (id == value->end() || !id->is_number_integer() || *id != 2) continue;
    answered = true;
    const auto pointer = nlohmann::json::json_pointer("/result/tools");
    if (value->contains(pointer) && value->at(pointer).is_array()) {
      names.clear();
      for (const auto& tool : value->at(pointer)) {
        if (!tool.is_object()) continue;
        auto name = tool.find("name");
        if (name != tool.end() && name->is_string()) names.push_back(name->get<std::string>());
      }
    }
  }
  if (!answered) return failed("binary did not return a tools/list response");
  const auto latency =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  const uint64_t count = names.size();
  return {TestPassed{count, std::move(names), uint64_t(latency.count())}};
}

}  // namespace vellumio::commands::mcp
