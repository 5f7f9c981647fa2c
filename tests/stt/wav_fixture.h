// WAV files written byte by byte for the tests, headers included, so a test can state exactly
// what a header says (odd bit depths, no channels, sizes that lie, chunks after the data).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vellumio::stt::testing {

struct WavBytes {
  uint16_t format_tag = 1;
  uint16_t channels = 1;
  uint32_t sample_rate = 16000;
  uint16_t bits = 16;
  uint16_t block_align = 0;                // 0: channels × whole bytes of `bits`
  std::string data;                        // sample bytes as stored
  std::optional<uint32_t> announced_data;  // the data chunk's size field; default: data.size()
  std::optional<uint32_t> riff_size;       // default: the true size
  std::string trailing;                    // whole chunks written after the data
};

inline void put16(std::string& s, uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
inline void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

inline std::string wav_header(const WavBytes& w, uint64_t data_bytes) {
  const uint16_t align = w.block_align ? w.block_align : uint16_t(w.channels * ((w.bits + 7) / 8));
  std::string h = "RIFF";
  put32(h, w.riff_size.value_or(uint32_t(36 + data_bytes + w.trailing.size())));
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, w.format_tag);
  put16(h, w.channels);
  put32(h, w.sample_rate);
  put32(h, w.sample_rate * align);
  put16(h, align);
  put16(h, w.bits);
  h += "data";
  put32(h, w.announced_data.value_or(uint32_t(data_bytes)));
  return h;
}

inline void write_wav(const std::filesystem::path& p, const WavBytes& w) {
  std::ofstream out(p, std::ios::binary);
  out << wav_header(w, w.data.size()) << w.data << w.trailing;
}

// A 16 kHz mono 16-bit file of `data_bytes` bytes of silence, written in blocks.
inline void write_silence(const std::filesystem::path& p, uint64_t data_bytes) {
  std::ofstream out(p, std::ios::binary);
  out << wav_header(WavBytes{}, data_bytes);
  const std::string block(1 << 20, '\0');
  for (uint64_t left = data_bytes; left > 0;) {
    const uint64_t n = std::min<uint64_t>(left, block.size());
    out.write(block.data(), std::streamsize(n));
    left -= n;
  }
}

inline std::string i16s(std::initializer_list<int16_t> v) {
  std::string s;
  for (int16_t x : v) put16(s, uint16_t(x));
  return s;
}

}  // namespace vellumio::stt::testing
