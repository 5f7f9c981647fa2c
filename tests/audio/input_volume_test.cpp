#include "audio/input_volume.h"

#include <gtest/gtest.h>

#include "audio/wasapi_loopback.h"
#include "audio/wav_fixture.h"
#include "platform/audio_host/audio_host_fake.h"
#include "support/temp_dir.h"
#include "util/events.h"
#include "util/log.h"

namespace vellumio::audio {
namespace {

using namespace vellumio::audio::testing;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

struct Recorded : EventSink {
  std::vector<std::pair<std::string, std::string>> events;
  Status deliver(std::string_view name, std::string_view payload) override {
    events.emplace_back(name, payload);
    return {};
  }
};

std::string tiny_wav() {
  return riff({chunk({"fmt ", fmt_body(1, 1, 16000, 16, false)}), chunk({"data", "ab"})});
}

std::unique_ptr<platform::FakeAudioHost> host_with(const TempDir& dir, const std::string& json) {
  write_file(dir / "input" / "01-Mic.wav", tiny_wav());
  write_file(dir / "output" / "01-Speakers.wav", tiny_wav());
  write_file(dir / "host.json", json);
  auto h = platform::FakeAudioHost::open(dir.path());
  EXPECT_TRUE(h) << h.error().message();
  return std::move(*h);
}

TEST(InputVolume, SetClampsAndReads) {
  TempDir dir;
  auto host = host_with(dir, R"({"input_volume": 0.4})");
  EXPECT_EQ(*query_input_volume(*host), 0.4f);
  for (auto [in, want] : {std::pair{1.7f, 1.0f}, {-0.3f, 0.0f}, {0.6f, 0.6f}}) {
    ASSERT_TRUE(set_input_volume(*host, in));
    EXPECT_EQ(host->stored_input_volume(), want) << in;
  }
  set_system_output_mute(*host, true);
  EXPECT_TRUE(host->output_muted());
}

TEST(InputVolume, EndpointFailuresNameTheStep) {
  TempDir dir;
  auto none = host_with(dir, R"({"no_volume_control": true})");
  EXPECT_EQ(*query_input_volume(*none), std::nullopt);
  EXPECT_EQ(set_input_volume(*none, 0.5f).error().message(),
            "Default input device has no volume control");

  TempDir dir2;
  auto broken = host_with(dir2, R"({"fail": {"enumerate": "server gone"}})");
  EXPECT_EQ(query_input_volume(*broken).error().message(),
            "Failed to create device enumerator: server gone");

  TempDir empty;
  auto no_input = platform::FakeAudioHost::open(empty.path());
  EXPECT_EQ(query_input_volume(**no_input).error().message(),
            "No default capture endpoint: no input device");
}

// The dictation boost and restore, one row per story.
TEST(DictationBoost, BoostAndRestoreTable) {
  struct Case {
    const char* name;
    std::string json;
    bool auto_boost;
    std::optional<float> slider_during;  // the user moves the slider during the dictation
    float level_after;
    std::vector<std::string> logs;
    std::vector<std::pair<std::string, std::string>> events;
  };
  const std::vector<Case> cases = {
      {"boost and restore",
       R"({"input_volume": 0.49})",
       true,
       std::nullopt,
       0.49f,
       {"Default input device volume is low (49%) at dictation start",
        "Auto-boosted input volume 49% -> 85% for dictation",
        "Restored input volume to 49% after dictation"},
       {{"dictation-input-volume-boosted",
         R"({"from":0.49000000953674316,"to":0.8500000238418579})"}}},
      {"exactly 0.5", R"({"input_volume": 0.5})", true, std::nullopt, 0.5f, {}, {}},
      {"auto-boost off",
       R"({"input_volume": 0.2})",
       false,
       std::nullopt,
       0.2f,
       {"Default input device volume is low (20%) at dictation start"},
       {{"dictation-input-volume-low", R"({"volume":0.20000000298023224})"}}},
      {"slider moved",
       R"({"input_volume": 0.3})",
       true,
       0.70f,
       0.70f,
       {"Skipped input-volume restore after dictation (slider moved since boost)"},
       {{"dictation-input-volume-boosted",
         R"({"from":0.30000001192092896,"to":0.8500000238418579})"}}},
      {"small move",
       R"({"input_volume": 0.3})",
       true,
       0.88f,
       0.3f,
       {"Restored input volume to 30% after dictation"},
       {}},
      {"read-back 0.84",
       R"({"input_volume": 0.35, "volume_read_back": 0.84})",
       true,
       0.80f,
       0.35f,
       {"Auto-boosted input volume 35% -> 84% for dictation",
        "Restored input volume to 35% after dictation"},
       {{"dictation-input-volume-boosted",
         R"({"from":0.3499999940395355,"to":0.8399999737739563})"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto host = host_with(dir, c.json);
    DictationVolumeBoost boost;
    Recorded events;
    log::CaptureSink logs;
    boost_input_volume_for_dictation({*host, c.auto_boost, &boost, &events});
    if (c.slider_during) ASSERT_TRUE(set_input_volume(*host, *c.slider_during));
    restore_input_volume_after_dictation(*host, &boost);
    EXPECT_FLOAT_EQ(host->stored_input_volume(), c.level_after) << c.name;
    for (const auto& l : c.logs) EXPECT_TRUE(logs.contains(l)) << c.name << ": " << l;
    if (c.logs.empty()) EXPECT_TRUE(logs.lines().empty()) << c.name;
    if (!c.events.empty()) EXPECT_EQ(events.events, c.events) << c.name;
    EXPECT_FALSE(boost.take()) << c.name;
  }
}

TEST(DictationBoost, ASecondBoostReplacesThePair) {
  TempDir dir;
  auto host = host_with(dir, R"({"input_volume": 0.4})");
  DictationVolumeBoost boost;
  boost_input_volume_for_dictation({*host, true, &boost, nullptr});
  ASSERT_TRUE(set_input_volume(*host, 0.2f));  // fell again before any restore
  boost_input_volume_for_dictation({*host, true, &boost, nullptr});
  restore_input_volume_after_dictation(*host, &boost);
  EXPECT_FLOAT_EQ(host->stored_input_volume(), 0.2f);
  // Nothing registered: the boost still raises, nothing is stored, the restore does nothing.
  boost_input_volume_for_dictation({*host, true, nullptr, nullptr});
  restore_input_volume_after_dictation(*host, nullptr);
  EXPECT_FLOAT_EQ(host->stored_input_volume(), 0.85f);
}

TEST(EchoPath, FormFactorTable) {
  struct Case {
    std::string json;
    bool path;
    std::string log;
  };
  const Case cases[] = {
      {R"({"form_factors": {"Speakers": "headphone"}})", false,
       "endpoint form factor headphone → acoustic path: false"},
      {R"({"form_factors": {"Speakers": "headset"}})", false, "acoustic path: false"},
      {R"({"form_factors": {"Speakers": "handset"}})", false, "acoustic path: false"},
      {R"({"form_factors": {"Speakers": "speaker"}})", true,
       "endpoint form factor speaker → acoustic path: true"},
      {R"({"form_factors": {"Speakers": "hdmi"}})", true, "acoustic path: true"},
      {R"({"form_factors": {"Other": "headphone"}})", true,
       "endpoint form factor none → acoustic path: true"},
      {R"({"fail": {"enumerate": "down"}})", true,
       "[wasapi-loopback] could not read endpoint form factor; keeping AEC on"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto host = host_with(dir, c.json);
    log::CaptureSink logs;
    EXPECT_EQ(output_device_has_echo_path(*host), c.path) << c.json;
    EXPECT_TRUE(logs.contains(c.log)) << c.json;
  }
  TempDir empty;
  auto none = platform::FakeAudioHost::open(empty.path());
  log::CaptureSink logs;
  EXPECT_TRUE(output_device_has_echo_path(**none));
  EXPECT_TRUE(logs.contains(
      log::Level::warn, "[wasapi-loopback] could not read endpoint form factor; keeping AEC on"));
}

}  // namespace
}  // namespace vellumio::audio
