// An application over a headless shell whose lines the test reads, a settings store of its own,
// the dictation recorder over a file-backed audio host (microphone "Mic", a level detector in
// place of the voice model) and a coordinator whose events the test reads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_handle/app.h"
#include "audio/capture_fixture.h"
#include "audio/input_volume.h"
#include "audio/level_detector.h"
#include "dictation/streaming_state.h"
#include "managers/audio.h"
#include "platform/audio_host/audio_host_fake.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/piped_shell.h"
#include "support/temp_dir.h"
#include "transcription_coordinator/coordinator.h"

namespace vellumio::testing {

class ActionRig {
 public:
  ActionRig() {
    settings::use_settings_store(&store_);
    change([](settings::AppSettings& s) {
      s.audio_feedback = false;
      s.always_on_microphone = false;
    });
    audio::testing::write_float_device(host_dir / "input/01-Mic.wav", 1, 16000, 48000,
                                       [](size_t) { return 0.5f; });
    audio::testing::write_float_device(host_dir / "output/01-Speakers.wav", 2, 48000, 480,
                                       [](size_t) { return 0.0f; });
    auto [tx, rx] = unbounded_channel<transcription_coordinator::CoordinatorEvent>();
    coordinator_events = std::move(rx);
    coordinator = transcription_coordinator::TranscriptionCoordinator::over(
        std::move(tx), std::make_shared<transcription_coordinator::CoordinatorFlags>());
    app.manage(coordinator);
    app.manage(boost);
    app.manage(slot);
    app::WindowConfig overlay;
    overlay.label = "recording_overlay";
    overlay.visible = false;
    (void)app.shell().create_window(overlay);
  }
  ~ActionRig() {
    // The start sound runs on threads of its own that hold the recorder (and read this rig's
    // settings store); let them end first.
    for (int i = 0; i < 500 && recording && recording.use_count() > 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (recording) recording->stop_microphone_stream();
    settings::use_settings_store(nullptr);
  }

  void change(const std::function<void(settings::AppSettings&)>& f) { settings::update(f); }
  // host.json of the file-backed host; call before the recorder's host is first made.
  void host_config(const nlohmann::json& config) {
    write_file(host_dir / "host.json", config.dump());
  }
  // The recorder, managed; its host is made on first use.
  managers::AudioRecordingManager& make_recorder() {
    managers::AudioManagerDeps d;
    d.host = [this]() -> Result<std::unique_ptr<platform::AudioHost>> {
      auto h = VL_TRY(platform::FakeAudioHost::open(host_dir));
      host = h.get();
      return std::unique_ptr<platform::AudioHost>(std::move(h));
    };
    d.settings = [] { return settings::get_settings(); };
    d.vad_model = [this]() -> Result<std::filesystem::path> {
      if (vad_missing) return fail("the voice model is missing");
      return host_dir / "vad.onnx";
    };
    d.detector =
        [](const std::filesystem::path&) -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
      return std::make_unique<audio::testing::LevelDetector>();
    };
    d.levels = [](const std::vector<float>&) {};
    d.start_sound = [this](const settings::AppSettings&) -> std::optional<std::filesystem::path> {
      ++start_sounds;
      return std::nullopt;
    };
    recording = std::make_shared<managers::AudioRecordingManager>(
        settings::get_settings().always_on_microphone, std::move(d));
    app.manage(recording);
    return *recording;
  }

  // The events `name` the shell wrote so far.
  std::vector<nlohmann::json> events(std::string_view name) {
    std::vector<nlohmann::json> out;
    for (const auto& l : piped.lines())
      if (l.contains("event") && l["event"] == name) out.push_back(l);
    return out;
  }
  std::vector<transcription_coordinator::CoordinatorEvent> coordinator_inbox() {
    std::vector<transcription_coordinator::CoordinatorEvent> out;
    while (auto e = coordinator_events.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  TempDir dir;
  std::filesystem::path host_dir = dir / "host";
  TempDir settings_dir_;
  std::shared_ptr<settings::KvStore> kv_ =
      std::make_shared<settings::KvStore>(settings_dir_.path() / "settings_store.json",
                                          settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};

  PipedShell piped;
  app::App app{piped.shell, 2};
  std::shared_ptr<audio::DictationVolumeBoost> boost =
      std::make_shared<audio::DictationVolumeBoost>();
  std::shared_ptr<dictation::StreamingDictationSlot> slot =
      std::make_shared<dictation::StreamingDictationSlot>();
  Receiver<transcription_coordinator::CoordinatorEvent> coordinator_events;
  std::shared_ptr<transcription_coordinator::TranscriptionCoordinator> coordinator;
  std::shared_ptr<managers::AudioRecordingManager> recording;
  platform::FakeAudioHost* host = nullptr;
  std::atomic<int> start_sounds{0};
  // The voice model cannot be found: every opening of the microphone fails.
  std::atomic<bool> vad_missing{false};
};

}  // namespace vellumio::testing
