// Shared pieces of the capture tests: device WAVs for the file-backed audio host, the stem
// file's fields, and waiting for what a capture thread does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav_fixture.h"
#include "platform/audio_host/audio_host_fake.h"
#include "support/temp_dir.h"

namespace vellumio::audio::testing {

// The bytes of a host buffer holding `v` in this machine's order.
template <class T>
std::vector<uint8_t> bytes_of(std::initializer_list<T> v) {
  std::vector<uint8_t> out(v.size() * sizeof(T));
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

// A 32-bit float device WAV of `frames` frames, every channel of every frame `value(c)`.
inline void write_float_device(const std::filesystem::path& p, uint16_t channels, uint32_t rate,
                               size_t frames, const std::function<float(size_t)>& value) {
  std::vector<float> v;
  v.reserve(frames * channels);
  for (size_t f = 0; f < frames; ++f)
    for (size_t c = 0; c < channels; ++c) v.push_back(value(c));
  vellumio::testing::write_file(p, riff({chunk({"fmt ", fmt_body(3, channels, rate, 32, false)}),
                                         chunk({"data", floats(v)})}));
}

// A mono integer device WAV of `bits` bits holding `frames` zero samples.
inline void write_int_device(const std::filesystem::path& p, uint32_t rate, uint16_t bits,
                             size_t frames) {
  std::string data(frames * bits / 8, bits == 8 ? '\x80' : '\0');
  vellumio::testing::write_file(
      p, riff({chunk({"fmt ", fmt_body(1, 1, rate, bits, false)}), chunk({"data", data})}));
}

inline std::shared_ptr<platform::AudioHost> open_fake_host(const std::filesystem::path& folder) {
  auto h = platform::FakeAudioHost::open(folder);
  EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().message());
  return h ? std::shared_ptr<platform::AudioHost>(std::move(*h)) : nullptr;
}

// The stem's header: its bytes, and the RIFF size of a stem without samples.
inline constexpr uint32_t kStemHeader = 104;
inline constexpr uint32_t kStemRiffOverhead = kStemHeader - 8;

// A finished or unfinished stem as its bytes.
struct StemFile {
  std::string bytes;
  uint32_t riff_size() const { return u32_at(bytes, 4); }
  uint32_t data_size() const { return u32_at(bytes, kStemHeader - 4); }
  std::vector<float> samples() const {
    std::vector<float> v((bytes.size() - kStemHeader) / 4);
    std::memcpy(v.data(), bytes.data() + kStemHeader, v.size() * 4);
    return v;
  }
};

inline StemFile read_stem(const std::filesystem::path& p) {
  return StemFile{vellumio::testing::read_file(p)};
}

// Polls `done` every 5 ms until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vellumio::audio::testing
