// An application handle over a headless shell whose output goes to a pipe, and requests whose
// answers are collected for the test.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "app/dispatcher.h"
#include "app/headless_shell.h"
#include "app_handle/app.h"

namespace vellumio::app::testing {

struct Answer {
  bool ok;
  std::string text;
};

// Collects answers from any thread.
class Answers {
 public:
  Responder responder() {
    return Responder([this](bool ok, std::string text) {
      std::lock_guard lock(m_);
      answers_.push_back({ok, std::move(text)});
      cv_.notify_all();
    });
  }
  // Waits until `n` answers arrived (at most 10 s).
  std::vector<Answer> wait_for(size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answers_.size() >= n; });
    return answers_;
  }
  std::vector<Answer> now() {
    std::lock_guard lock(m_);
    return answers_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

// A headless shell writing to /dev/null, and the App over it.
struct AppFixture {
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::shared_ptr<HeadlessShell> shell = std::make_shared<HeadlessShell>(null_fd, null_fd);
  App app{shell, 4};
  CommandRegistry registry;

  ~AppFixture() { ::close(null_fd); }

  // Dispatches `name` with `payload`; answers land in `answers`.
  bool call(Answers& answers, std::string name,
            std::variant<nlohmann::json, BytesPayload> payload = nlohmann::json::object()) {
    Request req;
    req.name = std::move(name);
    req.payload = std::move(payload);
    req.responder = answers.responder();
    return invoke_handler(registry, app, std::move(req));
  }
};

}  // namespace vellumio::app::testing
