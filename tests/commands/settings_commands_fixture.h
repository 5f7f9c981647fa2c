// The settings commands on an application whose settings store is a file of the test's own
// (with an in-memory credential store) and whose headless shell writes to a pipe the test
// reads: replies come back from `call`, "settings-changed" payloads collect in `events`, shell
// lines (tray) in `shell_lines()`.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "app/dispatcher.h"
#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "commands/settings/settings_commands.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace vellumio::commands::testing {

struct Reply {
  bool ok = false;
  nlohmann::json value;  // the answer, or the rejection (a JSON string)
  std::string text;      // the same as written, keys in their order
};

class SettingsCommandsFixture {
 public:
  SettingsCommandsFixture() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read_fd_ = fds[0];
      write_fd_ = fds[1];
    }
    shell_ = std::make_shared<app::HeadlessShell>(null_fd_, write_fd_);
    app_ = std::make_unique<app::App>(shell_, 2);
    register_settings_commands(registry_);
    settings::use_settings_store(&store_);
    app_->listen("settings-changed", [this](std::string_view payload) {
      events.push_back(nlohmann::json::parse(payload));
    });
  }
  ~SettingsCommandsFixture() {
    settings::use_settings_store(nullptr);
    app_.reset();
    for (int fd : {null_fd_, read_fd_, write_fd_})
      if (fd >= 0) ::close(fd);
  }

  // Runs a synchronous command and gives its reply.
  Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    Reply reply;
    app::Request req;
    req.name = name;
    req.payload = std::move(args);
    req.responder = app::Responder([&](bool ok, std::string text) {
      reply.ok = ok;
      reply.value = nlohmann::json::parse(text);
      reply.text = std::move(text);
    });
    app::invoke_handler(registry_, *app_, std::move(req));
    return reply;
  }

  // The shell's lines written since the last call of this.
  std::vector<nlohmann::json> shell_lines() {
    std::string bytes;
    char buf[4096];
    for (ssize_t n; (n = ::read(read_fd_, buf, sizeof buf)) > 0;) bytes.append(buf, size_t(n));
    std::vector<nlohmann::json> out;
    for (size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos;
         start = end + 1)
      out.push_back(nlohmann::json::parse(bytes.substr(start, end - start)));
    return out;
  }

  // Changes the stored record before the commands under test run.
  void seed(const std::function<void(settings::AppSettings&)>& change) {
    (void)store_.update([&](settings::AppSettings& s) -> Status {
      change(s);
      return {};
    });
  }

  settings::SettingsStore& store() { return store_; }
  settings::KvStore& kv() { return *kv_; }
  app::App& app() { return *app_; }
  app::HeadlessShell& shell() { return *shell_; }
  app::CommandRegistry& registry() { return registry_; }

  // The record's stored form, key by key (every field, secrets as held in the record).
  json::Json stored() { return settings::encode_settings(store_.get_settings()); }

  std::vector<nlohmann::json> events;

 private:
  vellumio::testing::TempDir tmp_;
  int null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int read_fd_ = -1;
  int write_fd_ = -1;
  std::shared_ptr<settings::KvStore> kv_ = std::make_shared<settings::KvStore>(
      tmp_ / "settings_store.json", settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  std::shared_ptr<app::HeadlessShell> shell_;
  std::unique_ptr<app::App> app_;
  app::CommandRegistry registry_;
};

}  // namespace vellumio::commands::testing
