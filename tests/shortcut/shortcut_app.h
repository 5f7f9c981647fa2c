// An application for the shortcut tests: a settings store in a temporary file (installed as the
// program's store for the fixture's life), a headless shell that writes nowhere, a dictation
// coordinator whose inputs the test reads, and an action table that records what it runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "shortcut/bindings.h"
#include "shortcut/key_listener.h"
#include "support/temp_dir.h"
#include "transcription_coordinator/coordinator.h"
#include "util/channel.h"

namespace vellumio::shortcut::testing {

class ShortcutApp {
 public:
  ShortcutApp() {
    settings::use_settings_store(&store_);
    shell_ = std::make_shared<app::HeadlessShell>(null_fd_, null_fd_);
    app_ = std::make_unique<app::App>(shell_, 2);
    auto [tx, rx] = unbounded_channel<transcription_coordinator::CoordinatorEvent>();
    coordinator_inputs_ = std::move(rx);
    coordinator_sender_ = std::move(tx);
    actions_->contains = [this](std::string_view id) {
      return std::find(action_ids.begin(), action_ids.end(), id) != action_ids.end();
    };
    actions_->run = [this](app::App&, std::string_view id, std::string_view text, bool start) {
      record(std::string(start ? "start " : "stop ") + std::string(id) + " " + std::string(text));
    };
    app_->manage(actions_);
  }
  ~ShortcutApp() {
    if (auto s = app_->try_get<KeyListenerState>()) s->shutdown();
    app_.reset();
    settings::use_settings_store(nullptr);
    if (null_fd_ >= 0) ::close(null_fd_);
  }

  app::App& app() { return *app_; }

  // Manages the coordinator; until then dictation bindings find none.
  void start_coordinator() {
    app_->manage(transcription_coordinator::TranscriptionCoordinator::over(
        coordinator_sender_, std::make_shared<transcription_coordinator::CoordinatorFlags>()));
  }

  void seed(const std::function<void(settings::AppSettings&)>& change) {
    (void)store_.update([&](settings::AppSettings& s) -> Status {
      change(s);
      return {};
    });
  }

  // What reached the actions and the coordinator since the last call, in order of arrival:
  // "start <id> <text>", "stop <id> <text>", "input <id> <text> press|release ptt=<bool>".
  std::vector<std::string> take() {
    drain_coordinator();
    std::lock_guard lock(m_);
    return std::exchange(seen_, {});
  }
  // How many of those lines so far mention `needle`, without taking them.
  size_t count(std::string_view needle) {
    drain_coordinator();
    std::lock_guard lock(m_);
    return size_t(std::count_if(seen_.begin(), seen_.end(), [&](const std::string& l) {
      return l.find(needle) != std::string::npos;
    }));
  }

  // The ids the action table holds.
  std::vector<std::string> action_ids = {"start_meeting", "quick_ask", "cancel"};

 private:
  void drain_coordinator() {
    while (auto event = coordinator_inputs_.try_recv()) {
      const auto* in = std::get_if<transcription_coordinator::Input>(&*event);
      if (in == nullptr) continue;
      record("input " + in->binding_id + " " + in->source +
             (in->is_pressed ? " press" : " release") +
             (in->push_to_talk ? " ptt=true" : " ptt=false"));
    }
  }
  void record(std::string line) {
    std::lock_guard lock(m_);
    seen_.push_back(std::move(line));
  }

  vellumio::testing::TempDir tmp_;
  int null_fd_ = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::shared_ptr<settings::KvStore> kv_ = std::make_shared<settings::KvStore>(
      tmp_ / "settings_store.json", settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  std::shared_ptr<app::HeadlessShell> shell_;
  std::unique_ptr<app::App> app_;
  std::shared_ptr<BindingActions> actions_ = std::make_shared<BindingActions>();
  Sender<transcription_coordinator::CoordinatorEvent> coordinator_sender_;
  Receiver<transcription_coordinator::CoordinatorEvent> coordinator_inputs_;
  std::mutex m_;
  std::vector<std::string> seen_;  // guarded by m_
};

}  // namespace vellumio::shortcut::testing
