// The transcription manager over a real tiny Whisper model (random weights) in a temporary
// catalogue ("tiny", meeting-capable and selected), with the engine run replaced by the test
// (held at a gate, failing, or finishing with no text) unless a test asks for real decoding.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "managers/models/model.h"
#include "managers/transcription/loaded_engine.h"
#include "managers/transcription/transcription_manager.h"
#include "platform/resource_dir.h"
#include "platform/secret_store/secret_store_fake.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper_model.h"
#include "util/events.h"

namespace vellumio::managers::test_support {

namespace fs = std::filesystem;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// A gate test threads wait at until the test opens it.
class Gate {
 public:
  // Counts itself before blocking, so a test can learn that the thread has arrived. The notify is
  // needed because wait_for_waiters sleeps on the same condition variable. Once the gate is open,
  // a later call passes straight through.
  void wait() {
    std::unique_lock l(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  // Blocks until `n` calls of wait() have been made in all. The count never goes down, so threads
  // that have already passed still count.
  void wait_for_waiters(int n) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return waiting_ >= n; });
  }
  // Opens for good; there is no way to close the gate again, so a second hold needs a second Gate.
  void open() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// Installs its own settings store, data folder and resource folder for the whole process and
// undoes this in the destructor, so only one such fixture may be alive at a time.
class TranscribeFixture : public ::testing::Test {
 protected:
  TranscribeFixture() {
    // Has to come before change() at the end of this constructor, which updates whichever store is
    // in use.
    settings::use_settings_store(&store_);
    portable::set_portable_data_dir(data_.path());
    platform::set_resource_dir(VELLUMIO_RESOURCE_ROOT);
    vellumio::testing::write_tiny_whisper_model(models_.path() / "tiny.bin");
    write_file(models_.path() / "ggml-small.bin", "not a whisper model");
    // The base address is on the local machine, so a download cannot reach a real server.
    auto models = built_in_models("http://127.0.0.1:9");
    ModelInfo tiny;
    tiny.id = "tiny";
    tiny.name = "Tiny";
    tiny.filename = "tiny.bin";
    tiny.meeting_capable = true;
    models.push_back(tiny);
    catalogue_ = std::make_shared<ModelManager>(std::move(models), models_.path());
    catalogue_->update_download_status();
    change([](settings::AppSettings& s) { s.selected_model = "tiny"; });
  }
  ~TranscribeFixture() override {
    // The manager goes first, while the members used by its build callback and the settings below
    // are still in place.
    manager_.reset();
    platform::set_resource_dir(std::nullopt);
    portable::set_portable_data_dir(previous_portable_);
    settings::use_settings_store(nullptr);
  }

  void change(const std::function<void(settings::AppSettings&)>& f) { settings::update(f); }

  // Created on first use, so a test can adjust settings or files beforehand. Later calls return
  // the same manager.
  TranscriptionManager& manager() {
    if (manager_) return *manager_;
    TranscriptionManagerOptions options;
    // Builds the real engine from the file, then swaps its run for the test's. Build errors are
    // passed on unchanged.
    options.build = [this](EngineType type, const fs::path& path) {
      using Built = engines::EngineResult<std::unique_ptr<LoadedEngine>>;
      // Counted before the gate, so a build held there already shows in builds_.
      builds_.fetch_add(1);
      if (build_gate_) build_gate_->wait();
      auto engine = build_engine(type, path);
      if (!engine) return Built(std::unexpected(engine.error()));
      if (auto* whisper = std::get_if<engines::WhisperCppEngine>(&*engine)) {
        // Real decoding only when a test asks for it; otherwise the run is the test's.
        std::function<int(const std::function<void()>&)> full_run;
        // Decided while the engine is built: changing real_runs_ afterwards has no effect on a
        // loaded one. An empty full_run leaves whisper.cpp's own decoding in place.
        if (!real_runs_) {
          full_run = [this](const std::function<void()>&) {
            runs_.fetch_add(1);
            // run_ is looked up on each run, so a test may replace it between runs. Unset, the run
            // reports success (0) and leaves no text.
            return run_ ? run_() : 0;
          };
        }
        whisper->set_test_hooks(
            {.full_run = full_run, .fail_state_creation = {}, .n_threads = real_runs_ ? 2 : 1});
      }
      return Built(std::make_unique<LoadedEngine>(LoadedEngine{{}, std::move(*engine)}));
    };
    manager_ = std::make_unique<TranscriptionManager>(events_, catalogue_, std::move(options));
    return *manager_;
  }

  // The event_type of each recorded event, in the order recorded.
  std::vector<std::string> event_types() const {
    std::vector<std::string> out;
    for (const auto& e : events_->events())
      out.push_back(nlohmann::json::parse(e.payload)["event_type"].get<std::string>());
    return out;
  }

  // Silence at 16,000 samples per second: seconds(1.5) gives 24,000 zeros.
  static std::vector<float> seconds(double s) {
    return std::vector<float>(static_cast<size_t>(s * 16'000), 0.0f);
  }

  // This initializer runs before the constructor's body sets the new folder, so it catches the old
  // value for the destructor to restore.
  std::optional<fs::path> previous_portable_ = portable::portable_data_dir();
  TempDir settings_dir_;
  TempDir data_;
  TempDir models_;
  // Must stay below settings_dir_ and above store_: members are initialized in this order, and
  // each uses the one before.
  std::shared_ptr<settings::KvStore> kv_ =
      std::make_shared<settings::KvStore>(settings_dir_.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  std::shared_ptr<ModelManager> catalogue_;
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  std::atomic<int> builds_{0};
  std::atomic<int> runs_{0};
  std::function<int()> run_;  // the engine run: whisper.cpp's status code
  // Not owned; the gate must outlive any build waiting at it. Set it before the load begins, as
  // the build reads the pointer without a lock.
  Gate* build_gate_ = nullptr;
  bool real_runs_ = false;  // whisper.cpp decodes for real (with the random-weight model)
  std::unique_ptr<TranscriptionManager> manager_;
};

}  // namespace vellumio::managers::test_support
