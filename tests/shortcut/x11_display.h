// A virtual X server of the test's own: Xvfb started on a free display, DISPLAY pointing at it
// for the life of the object (and restored after). Tests skip with `why_not` when it cannot run.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "util/process.h"

namespace vellumio::platform::testing {

template <class Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
      why_not = "Xvfb is not installed";
      return;
    }
    // Xvfb picks a free display itself and writes its number once it accepts connections.
    auto x = process::Child::start({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                                    "320x240x24", "-nolisten", "tcp", "-noreset"});
    if (!x) {
      why_not = "Xvfb could not start: " + x.error().message();
      return;
    }
    xvfb.emplace(std::move(*x));
    std::string number;
    wait_until([&] {
      char buf[32];
      const ssize_t n = ::read(xvfb->output_fd(), buf, sizeof buf);
      if (n > 0) number.append(buf, size_t(n));
      return number.find('\n') != std::string::npos;
    });
    if (number.find('\n') == std::string::npos) {
      why_not = "Xvfb did not come up";
      return;
    }
    if (const char* old = std::getenv("DISPLAY")) saved = old;
    name = ":" + number.substr(0, number.find('\n'));
    ::setenv("DISPLAY", name.c_str(), 1);
  }
  ~VirtualDisplay() {
    if (name.empty()) return;
    if (saved) {
      ::setenv("DISPLAY", saved->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool up() const { return !name.empty(); }

  std::string why_not;
  std::string name;
  std::optional<std::string> saved;
  std::optional<process::Child> xvfb;
};

}  // namespace vellumio::platform::testing
