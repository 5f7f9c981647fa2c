// Transcribing through the manager: the on-demand load, failures, unloading after use, two
// transcriptions at once, and dictations of every length. The engine is a real tiny Whisper
// model whose run the test replaces (held at a gate, failing, or finishing with no text).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "managers/loaded_engine.h"
#include "managers/model.h"
#include "managers/transcription_manager.h"
#include "markdown/events.h"
#include "platform/resource_dir.h"
#include "platform/secret_store_fake.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "support/temp_dir.h"
#include "support/tiny_whisper_model.h"
#include "util/log.h"

namespace vellumio::managers {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// A gate test threads wait at until the test opens it.
class Gate {
 public:
  void wait() {
    std::unique_lock l(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  void wait_for_waiters(int n) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return waiting_ >= n; });
  }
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

class TranscribeTest : public ::testing::Test {
 protected:
  TranscribeTest() {
    settings::use_settings_store(&store_);
    portable::set_portable_data_dir(data_.path());
    platform::set_resource_dir(VELLUMIO_RESOURCE_ROOT);
    vellumio::testing::write_tiny_whisper_model(models_.path() / "tiny.bin");
    write_file(models_.path() / "ggml-small.bin", "not a whisper model");
    auto models = built_in_models("http://127.0.0.1:9");
    ModelInfo tiny;
    tiny.id = "tiny";
    tiny.name = "Tiny";
    tiny.filename = "tiny.bin";
    models.push_back(tiny);
    catalogue_ = std::make_shared<ModelManager>(std::move(models), models_.path());
    catalogue_->update_download_status();
    change([](settings::AppSettings& s) { s.selected_model = "tiny"; });
  }
  ~TranscribeTest() override {
    manager_.reset();
    platform::set_resource_dir(std::nullopt);
    portable::set_portable_data_dir(previous_portable_);
    settings::use_settings_store(nullptr);
  }

  void change(const std::function<void(settings::AppSettings&)>& f) { settings::update(f); }

  TranscriptionManager& manager() {
    if (manager_) return *manager_;
    TranscriptionManagerOptions options;
    options.build = [this](EngineType type, const fs::path& path) {
      using Built = engines::EngineResult<std::unique_ptr<LoadedEngine>>;
      builds_.fetch_add(1);
      if (build_gate_) build_gate_->wait();
      auto engine = build_engine(type, path);
      if (!engine) return Built(std::unexpected(engine.error()));
      if (auto* whisper = std::get_if<engines::WhisperCppEngine>(&*engine)) {
        whisper->set_test_hooks({.full_run =
                                     [this](const std::function<void()>&) {
                                       runs_.fetch_add(1);
                                       return run_ ? run_() : 0;
                                     },
                                 .fail_state_creation = {},
                                 .n_threads = 1});
      }
      return Built(std::make_unique<LoadedEngine>(LoadedEngine{{}, std::move(*engine)}));
    };
    manager_ = std::make_unique<TranscriptionManager>(events_, catalogue_, std::move(options));
    return *manager_;
  }

  std::vector<std::string> event_types() const {
    std::vector<std::string> out;
    for (const auto& e : events_->events())
      out.push_back(nlohmann::json::parse(e.payload)["event_type"].get<std::string>());
    return out;
  }

  static std::vector<float> seconds(double s) {
    return std::vector<float>(static_cast<size_t>(s * 16'000), 0.0f);
  }

  std::optional<fs::path> previous_portable_ = portable::portable_data_dir();
  TempDir settings_dir_;
  TempDir data_;
  TempDir models_;
  std::shared_ptr<settings::KvStore> kv_ =
      std::make_shared<settings::KvStore>(settings_dir_.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
  std::shared_ptr<ModelManager> catalogue_;
  std::shared_ptr<markdown::RecordingEventSink> events_ =
      std::make_shared<markdown::RecordingEventSink>();
  std::atomic<int> builds_{0};
  std::atomic<int> runs_{0};
  std::function<int()> run_;  // the engine run: whisper.cpp's status code
  Gate* build_gate_ = nullptr;
  std::unique_ptr<TranscriptionManager> manager_;
};

TEST_F(TranscribeTest, EmptySamplesTouchNoSlot) {
  log::CaptureSink logs;
  auto text = manager().transcribe({});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(logs.contains(log::Level::debug, "Empty audio vector"));
  EXPECT_EQ(builds_.load(), 0);
  EXPECT_TRUE(event_types().empty());
  EXPECT_FALSE(manager().is_model_loaded());
}

TEST_F(TranscribeTest, LoadsTheSelectedModelOnDemand) {
  log::CaptureSink logs;
  auto text = manager().transcribe(seconds(1));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "No model loaded at transcription time; loading tiny on demand"));
  EXPECT_TRUE(logs.contains(log::Level::debug, "Audio vector length: 16000"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Transcription result is empty"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Transcription completed in "));
  EXPECT_FALSE(logs.contains("(translated)"));
  EXPECT_EQ(event_types(), (std::vector<std::string>{"loading_started", "loading_completed"}));
  EXPECT_TRUE(manager().is_model_loaded());
  EXPECT_EQ(manager().current_model_id(), "tiny");

  // Loaded: the next call builds nothing; with translation the completion line says so.
  change([](settings::AppSettings& s) { s.translate_to_english = true; });
  log::CaptureSink again;
  ASSERT_TRUE(manager().transcribe(seconds(1)));
  EXPECT_FALSE(again.contains("on demand"));
  EXPECT_TRUE(again.contains(log::Level::info, "ms (translated)"));
  EXPECT_EQ(builds_.load(), 1);
  EXPECT_EQ(runs_.load(), 2);
}

TEST_F(TranscribeTest, Failures) {
  // The load fails: the slot stays empty and the next call tries again.
  change([](settings::AppSettings& s) { s.selected_model = "small"; });
  for (int attempt = 1; attempt <= 2; ++attempt) {
    log::CaptureSink logs;
    auto text = manager().transcribe(seconds(1));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message(),
              "Model is not loaded for transcription and loading small failed: Failed to load "
              "whisper model small: inference error: Failed to create a new whisper context.");
    EXPECT_EQ(builds_.load(), attempt);
    EXPECT_FALSE(manager().is_model_loaded());
    EXPECT_FALSE(logs.contains("Transcription completed"));
  }

  // The engine fails: its error inside the family's message, the engine still loaded, no
  // completion lines and no unload even with "immediately".
  change([](settings::AppSettings& s) {
    s.selected_model = "tiny";
    s.model_unload_timeout = settings::ModelUnloadTimeout::kImmediately;
  });
  run_ = [] { return 8; };
  log::CaptureSink logs;
  auto text = manager().transcribe(seconds(1));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "Whisper transcription failed: inference error: Failed to run the decoder.");
  EXPECT_TRUE(manager().is_model_loaded());
  EXPECT_EQ(manager().current_model_id(), "tiny");
  EXPECT_FALSE(logs.contains("Transcription completed"));
  EXPECT_FALSE(logs.contains("Immediately unloading"));
}

TEST_F(TranscribeTest, ImmediatelyUnloadsAfterEachCall) {
  change([](settings::AppSettings& s) {
    s.model_unload_timeout = settings::ModelUnloadTimeout::kImmediately;
  });
  log::CaptureSink logs;
  ASSERT_TRUE(manager().transcribe(seconds(1)));
  EXPECT_FALSE(manager().is_model_loaded());
  ASSERT_TRUE(manager().transcribe(seconds(1)));
  EXPECT_EQ(builds_.load(), 2);
  EXPECT_EQ(logs.count("Immediately unloading model after transcription"), 2u);
  EXPECT_EQ(event_types(),
            (std::vector<std::string>{"loading_started", "loading_completed", "unloaded",
                                      "loading_started", "loading_completed", "unloaded"}));
  // Empty audio runs only the unload check.
  ASSERT_TRUE(manager().load_model("tiny"));
  ASSERT_TRUE(manager().transcribe({}));
  EXPECT_TRUE(logs.contains(log::Level::info, "Immediately unloading model after empty audio"));
  EXPECT_FALSE(manager().is_model_loaded());
}

TEST_F(TranscribeTest, TwoTranscriptionsShareOneEngine) {
  Gate running;
  run_ = [&] {
    running.wait();
    return 0;
  };
  auto first = std::async(std::launch::async, [&] { return manager().transcribe(seconds(1)); });
  running.wait_for_waiters(1);  // the first has the engine out, mid-run
  auto second = std::async(std::launch::async, [&] { return manager().transcribe(seconds(1)); });
  // The second waits for the engine rather than loading a copy of its own.
  EXPECT_EQ(second.wait_for(milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(builds_.load(), 1);
  running.open();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(builds_.load(), 1);
  EXPECT_EQ(runs_.load(), 2);
  EXPECT_TRUE(manager().is_model_loaded());
}

TEST_F(TranscribeTest, ATranscriptionStartedDuringALoadWaitsForIt) {
  Gate building;
  build_gate_ = &building;
  auto load = std::async(std::launch::async, [&] { return manager().load_model("tiny"); });
  building.wait_for_waiters(1);
  auto text = std::async(std::launch::async, [&] { return manager().transcribe(seconds(1)); });
  EXPECT_EQ(text.wait_for(milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(runs_.load(), 0);
  building.open();
  ASSERT_TRUE(load.get());
  auto result = text.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(builds_.load(), 1);
  EXPECT_EQ(runs_.load(), 1);
}

TEST_F(TranscribeTest, DictationLengths) {
  struct Case {
    size_t samples;
    std::vector<std::string> lengths;  // "Audio vector length: …" of each engine call
    bool chunked;
  };
  const Case cases[] = {
      {480'000, {"480000"}, false},
      // Silence: the last frame of the window is silent, so the cut falls there.
      {480'001, {"479520", "481"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    log::CaptureSink logs;
    const int before = runs_.load();
    auto text = manager().transcribe_dictation(std::vector<float>(c.samples, 0.0f));
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_EQ(*text, "");
    EXPECT_EQ(runs_.load() - before, static_cast<int>(c.lengths.size()));
    for (const auto& n : c.lengths)
      EXPECT_TRUE(logs.contains(log::Level::debug, "Audio vector length: " + n)) << n;
    EXPECT_EQ(logs.contains(log::Level::info,
                            "Dictation audio is 30.0s (> 30s); routing through VAD-chunked "
                            "transcription"),
              c.chunked);
    if (c.chunked) {
      EXPECT_TRUE(logs.contains(log::Level::info, "Split long dictation into 2 chunks"));
      EXPECT_TRUE(logs.contains(log::Level::debug, "Transcribing dictation chunk 0: 30.0s"));
      EXPECT_TRUE(logs.contains(log::Level::debug, "Transcribing dictation chunk 1: 0.0s"));
    }
  }
}

TEST_F(TranscribeTest, DictationFallsBackToFixedWindows) {
  vellumio::testing::TempDir no_resources;
  platform::set_resource_dir(no_resources.path());
  log::CaptureSink logs;
  auto text = manager().transcribe_dictation(seconds(65));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "");
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "VAD chunking failed (Failed to create Silero VAD: "));
  EXPECT_TRUE(logs.contains(log::Level::warn, "); falling back to fixed-window chunking"));
  EXPECT_EQ(logs.count("Audio vector length: 480000"), 2u);
  EXPECT_TRUE(logs.contains("Audio vector length: 80000"));
  EXPECT_EQ(runs_.load(), 3);
}

TEST_F(TranscribeTest, DictationStopsAtTheFirstFailingChunk) {
  run_ = [] { return -1; };
  auto text = manager().transcribe_dictation(seconds(61));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(),
            "Whisper transcription failed: inference error: Failed to calculate the spectrogram "
            "for some reason.");
  EXPECT_EQ(runs_.load(), 1);
}

}  // namespace
}  // namespace vellumio::managers
