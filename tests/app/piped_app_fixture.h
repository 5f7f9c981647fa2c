// An application over a headless shell whose lines the test reads back, with a settings store
// in a temporary folder (so that nothing reads the user's settings) and a hidden "main" window.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/temp_dir.h"

namespace vellumio::startup::testing {

class PipedAppFixture {
 public:
  PipedAppFixture() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read_fd_ = fds[0];
      write_fd_ = fds[1];
    }
    settings::use_settings_store(&store_);
    shell_ = std::make_shared<app::HeadlessShell>(null_fd_, write_fd_);
    app_ = std::make_unique<app::App>(shell_, 4);
    app::WindowConfig main;
    main.label = "main";
    main.url = "/";
    main.visible = false;
    (void)shell_->create_window(main);
    (void)lines();
  }
  ~PipedAppFixture() {
    app_.reset();
    settings::use_settings_store(nullptr);
    for (int fd : {null_fd_, read_fd_, write_fd_})
      if (fd >= 0) ::close(fd);
  }

  app::App& app() { return *app_; }
  const vellumio::testing::TempDir& tmp() const { return tmp_; }

  // Every line the shell wrote so far (kept across calls).
  std::vector<nlohmann::json> lines() {
    std::lock_guard lock(m_);
    char buf[4096];
    for (ssize_t n; (n = ::read(read_fd_, buf, sizeof buf)) > 0;) pending_.append(buf, size_t(n));
    for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
      lines_.push_back(nlohmann::json::parse(pending_.substr(0, nl)));
      pending_.erase(0, nl + 1);
    }
    return lines_;
  }
  // The payloads of the events `name`, in order.
  std::vector<nlohmann::json> events(std::string_view name) {
    std::vector<nlohmann::json> out;
    for (const auto& l : lines())
      if (l.value("event", "") == name) out.push_back(l["payload"]);
    return out;
  }
  bool main_window_shown() {
    for (const auto& l : lines())
      if (l.value("shell", "") == "window" && l.value("label", "") == "main" &&
          l.value("op", "") == "show")
        return true;
    return false;
  }

 private:
  vellumio::testing::TempDir tmp_;
  std::shared_ptr<settings::KvStore> kv_ = std::make_shared<settings::KvStore>(
      tmp_ / "settings_store.json", settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  int null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::shared_ptr<app::HeadlessShell> shell_;
  std::unique_ptr<app::App> app_;
  std::mutex m_;
  std::string pending_;
  std::vector<nlohmann::json> lines_;
};

}  // namespace vellumio::startup::testing
