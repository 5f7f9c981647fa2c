// A headless shell whose output lines a test reads back as JSON: for checking what the shell
// writes (records, events) without running its loop.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/headless_shell.h"

namespace vellumio::testing {

// A headless shell writing into a pipe; lines() returns what it wrote so far.
struct PipedShell {
  int fds[2] = {-1, -1};
  int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::shared_ptr<app::HeadlessShell> shell;
  std::string pending;

  PipedShell() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe");
    ::fcntl(fds[1], F_SETFL, 0);  // the shell's writes block; our reads do not
    shell = std::make_shared<app::HeadlessShell>(null_fd, fds[1]);
  }
  ~PipedShell() {
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(null_fd);
  }
  std::vector<nlohmann::json> lines() {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) pending.append(buf, size_t(n));
    std::vector<nlohmann::json> out;
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(nlohmann::json::parse(pending.substr(start, nl - start)));
    all.insert(all.end(), out.begin(), out.end());
    pending.erase(0, start);
    return all;
  }
  std::vector<nlohmann::json> all;
};

}  // namespace vellumio::testing
