#include "platform/audio_host/audio_host_fake.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/wav_fixture.h"
#include "support/temp_dir.h"
#include "util/wav.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;
using namespace vellumio::audio::testing;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

std::string wav_of(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t bytes) {
  std::string data(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) data[i] = char(i * 7 + 1);
  return riff({chunk({"fmt ", fmt_body(tag, channels, rate, bits, false)}), chunk({"data", data})});
}

// Collects buffers delivered to a data callback.
struct Collector {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<InputBuffer> buffers;
  std::vector<std::string> bytes;
  std::vector<std::string> errors;
  DataCallback data() {
    return [this](const InputBuffer& b) {
      std::lock_guard l(mu);
      buffers.push_back(b);
      bytes.emplace_back(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size());
      cv.notify_all();
    };
  }
  ErrorCallback error() {
    return [this](const std::string& e) {
      std::lock_guard l(mu);
      errors.push_back(e);
      cv.notify_all();
    };
  }
  bool wait_for(size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, std::chrono::seconds(5), [&] { return buffers.size() >= n; });
  }
};

TEST(FakeAudioHost, EachWavFormatArrivesInItsOwnFormat) {
  struct Case {
    uint16_t tag, bits;
    SampleFormat format;
  };
  const Case cases[] = {{1, 8, SampleFormat::kU8},   {1, 16, SampleFormat::kI16},
                        {1, 24, SampleFormat::kI24}, {1, 32, SampleFormat::kI32},
                        {3, 32, SampleFormat::kF32}, {3, 64, SampleFormat::kF64}};
  for (const auto& c : cases) {
    TempDir dir;
    const std::string wav = wav_of(c.tag, 2, 8000, c.bits, 2 * 80 * c.bits / 8 * 3);
    write_file(dir / "input" / "01-Desk Mic.wav", wav);
    auto host = FakeAudioHost::open(dir.path());
    ASSERT_TRUE(host) << host.error().message();
    auto dev = (*host)->default_device(DeviceDirection::kInput);
    ASSERT_TRUE(dev && *dev);
    EXPECT_EQ(*(*dev)->name, "Desk Mic");
    auto cfg = (*host)->default_config(**dev);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(*cfg, (StreamConfig{2, 8000, c.format}));
    EXPECT_EQ(*(*host)->supported_input_ranges(**dev),
              (std::vector<SupportedRange>{{2, 8000, 8000, c.format}}));

    Collector got;
    auto stream = (*host)->build_input_stream(**dev, *cfg, got.data(), got.error());
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    ASSERT_TRUE(got.wait_for(4));
    stream->reset();
    // 10 ms buffers: 80 frames of 2 channels; the WAV's bytes, then silence.
    const size_t buffer_bytes = 80 * 2 * c.bits / 8;
    const std::string data = wav.substr(wav.size() - buffer_bytes * 3);
    EXPECT_EQ(got.buffers[0].frames, 80u);
    EXPECT_EQ(got.buffers[0].config.format, c.format);
    EXPECT_EQ(got.bytes[0] + got.bytes[1] + got.bytes[2], data);
    EXPECT_EQ(got.bytes[3], std::string(buffer_bytes, c.bits == 8 ? '\x80' : '\0'));
    EXPECT_LE(got.buffers[0].capture, got.buffers[0].callback);
  }
}

TEST(FakeAudioHost, DevicesDefaultsAndNames) {
  TempDir dir;
  const std::string wav = wav_of(1, 1, 16000, 16, 320);
  write_file(dir / "input" / "02-USB Mic.wav", wav);
  write_file(dir / "input" / "01-Built-in Mic.wav", wav);
  write_file(dir / "input" / "notes.txt", "ignored");
  write_file(dir / "output" / "01-Speakers.wav", wav);
  write_file(dir / "output" / "10-Headphones.wav", wav);
  write_file(dir / "default-input", "USB Mic\n");
  write_file(dir / "host.json", R"({"unreadable_names": ["Headphones"]})");
  auto host = FakeAudioHost::open(dir.path());
  ASSERT_TRUE(host);
  auto all = (*host)->devices();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 4u);
  EXPECT_EQ(*(*all)[0].name, "Built-in Mic");
  EXPECT_EQ(*(*all)[1].name, "USB Mic");
  EXPECT_EQ(*(*all)[2].name, "Speakers");
  EXPECT_FALSE((*all)[3].name);
  EXPECT_EQ((*all)[3].direction, DeviceDirection::kOutput);
  EXPECT_EQ(*(*(*host)->default_device(DeviceDirection::kInput))->name, "USB Mic");
  EXPECT_EQ(*(*(*host)->default_device(DeviceDirection::kOutput))->name, "Speakers");
}

TEST(FakeAudioHost, HostJsonFailuresReachTheCaller) {
  TempDir dir;
  write_file(dir / "input" / "01-Mic.wav", wav_of(1, 1, 16000, 16, 320));
  struct Case {
    std::string key;
    std::string step;
  };
  const Case cases[] = {{"enumerate", "devices"},
                        {"config:Mic", "config"},
                        {"build:Mic", "build"},
                        {"start:Mic", "start"}};
  for (const auto& c : cases) {
    write_file(dir / "host.json",
               R"x({"fail": {")x" + c.key + R"x(": "Device busy (os error 16)"}})x");
    auto host = FakeAudioHost::open(dir.path());
    ASSERT_TRUE(host);
    AudioDevice mic{"input/Mic", std::string("Mic"), DeviceDirection::kInput};
    const StreamConfig cfg{1, 16000, SampleFormat::kI16};
    auto status = [](auto&& result) -> Status {
      if (!result) return std::unexpected(result.error());
      return {};
    };
    Status r;
    if (c.step == "devices") {
      r = status((*host)->devices());
    } else if (c.step == "config") {
      r = status((*host)->default_config(mic));
    } else {
      auto s = (*host)->build_input_stream(
          mic, cfg, [](const InputBuffer&) {}, [](auto&) {});
      if (c.step == "build")
        r = status(s);
      else
        r = (*s)->start();
    }
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().message(), "Device busy (os error 16)");
  }
}

TEST(FakeAudioHost, StreamErrorAndEnd) {
  TempDir dir;
  write_file(dir / "input" / "01-Mic.wav", wav_of(1, 1, 16000, 16, 320));
  write_file(dir / "input" / "02-Other.wav", wav_of(1, 1, 16000, 16, 320));
  write_file(dir / "host.json",
             R"({"stream_error_after": {"Mic": 3}, "stream_end_after": {"Other": 2}})");
  auto host = FakeAudioHost::open(dir.path());
  ASSERT_TRUE(host);
  const StreamConfig cfg{1, 16000, SampleFormat::kI16};
  Collector a, b;
  auto sa = (*host)->build_input_stream({"input/Mic", std::string("Mic"), DeviceDirection::kInput},
                                        cfg, a.data(), a.error());
  auto sb = (*host)->build_input_stream(
      {"input/Other", std::string("Other"), DeviceDirection::kInput}, cfg, b.data(), b.error());
  ASSERT_TRUE((*sa)->start());
  ASSERT_TRUE((*sb)->start());
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  std::lock_guard la(a.mu), lb(b.mu);
  EXPECT_EQ(a.buffers.size(), 3u);
  EXPECT_EQ(a.errors, std::vector<std::string>{"the device was disconnected"});
  EXPECT_EQ(b.buffers.size(), 2u);
  EXPECT_TRUE(b.errors.empty());
}

// The loopback plays the output's WAV once, then delivers nothing, as while nothing plays.
TEST(FakeAudioHost, LoopbackGapAfterTheWavEnds) {
  TempDir dir;
  write_file(dir / "output" / "01-Speakers.wav", wav_of(3, 1, 48000, 32, 4 * 480 * 3));
  auto host = FakeAudioHost::open(dir.path());
  ASSERT_TRUE(host);
  auto out = *(*host)->default_device(DeviceDirection::kOutput);
  Collector got;
  auto s =
      (*host)->build_loopback_stream(*out, *(*host)->default_config(*out), got.data(), got.error());
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->start());
  ASSERT_TRUE(got.wait_for(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard l(got.mu);
  EXPECT_EQ(got.buffers.size(), 3u);
}

TEST(FakeAudioHost, OutputIsAppendedToThePlayedFile) {
  TempDir dir;
  write_file(dir / "output" / "01-Speakers.wav", wav_of(1, 2, 8000, 16, 4));
  auto host = FakeAudioHost::open(dir.path());
  ASSERT_TRUE(host);
  auto out = *(*host)->default_device(DeviceDirection::kOutput);
  for (int round = 0; round < 2; ++round) {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    auto s = (*host)->build_output_stream(
        *out, {2, 8000, SampleFormat::kI16},
        [&](std::span<float> buf) {
          std::fill(buf.begin(), buf.end(), 0.25f * float(round + 1));
          std::lock_guard l(mu);
          ++calls;
          cv.notify_all();
        },
        [](auto&) {});
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->start());
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(5), [&] { return calls >= 2; }));
    l.unlock();
    s->reset();
  }
  auto played = wav::read_wav_f32(dir / "played" / "Speakers.wav");
  ASSERT_TRUE(played);
  EXPECT_EQ(played->spec.channels, 2);
  EXPECT_EQ(played->spec.sample_rate, 8000u);
  EXPECT_GE(played->samples.size(), 4u * 160u);
  EXPECT_EQ(played->samples.front(), 0.25f);
  EXPECT_EQ(played->samples.back(), 0.5f);
}

}  // namespace
}  // namespace vellumio::platform
