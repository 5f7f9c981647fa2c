// An application over a headless shell whose lines the test reads, a settings store of its
// own, and pasting's fakes sharing one call log in virtual time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "clipboard/paste.h"
#include "platform/clipboard/clipboard_fake.h"
#include "platform/key_simulator/key_simulator_fake.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/piped_shell.h"
#include "support/temp_dir.h"

namespace vellumio::testing {

// Installs a temporary settings store for the length of one test and gives the app a set of
// pasting layers built from fakes. The simulator, the clipboard and the sleep function all write
// to the one log, so a test can compare the order of calls across them. Tests steer the code
// through change, the fakes and simulator_failure, then read the log and the clipboard back.
class PasteFixture : public ::testing::Test {
 protected:
  PasteFixture() {
    settings::use_settings_store(&store_);
    keys = std::make_shared<platform::FakeKeySimulator>(log);
    clipboard::PasteLayers layers;
    // Captures the fixture and looks at simulator_failure only when called, so a test may still
    // set it after construction.
    layers.make_key_simulator = [this]() -> Result<std::shared_ptr<platform::KeySimulator>> {
      if (simulator_failure) return fail(Error(*simulator_failure));
      return std::shared_ptr<platform::KeySimulator>(keys);
    };
    layers.clipboard = clip;
    layers.foreground = foreground;
    layers.sleep = [l = log](std::chrono::milliseconds d) { l->sleep(d); };
    app.manage(std::make_shared<clipboard::PasteLayers>(std::move(layers)));
  }
  // The store is a member, so the pointer to it is withdrawn here, before the members are
  // destroyed.
  ~PasteFixture() override { settings::use_settings_store(nullptr); }

  void change(const std::function<void(settings::AppSettings&)>& f) { settings::update(f); }
  // The program's own window has the focus.
  void own_window_in_front() { foreground->set_pid(static_cast<std::uint32_t>(::getpid())); }

  TempDir settings_dir_;
  std::shared_ptr<settings::KvStore> kv_ =
      std::make_shared<settings::KvStore>(settings_dir_.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};

 public:
  PipedShell piped;
  app::App app{piped.shell, 2};
  // Declared before clip, whose initialiser copies this pointer; members are built in declaration
  // order.
  std::shared_ptr<platform::CallLog> log = std::make_shared<platform::CallLog>();
  std::shared_ptr<platform::FakeKeySimulator> keys;
  std::shared_ptr<platform::FakeClipboard> clip = std::make_shared<platform::FakeClipboard>(log);
  std::shared_ptr<platform::FakeForegroundProbe> foreground =
      std::make_shared<platform::FakeForegroundProbe>();
  std::optional<std::string> simulator_failure;
};

}  // namespace vellumio::testing
