// Hand-built WAV bytes, independent of the module under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vellumio::audio::testing {

// Appends the low `bytes` bytes of v, lowest first: 0xFFFE in 2 bytes becomes FE FF. Higher bytes
// are dropped, and `bytes` may be at most 8, since a wider shift is undefined.
inline void le(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(char(uint8_t(v >> (8 * i))));
}

struct Chunk {
  std::string id;
  std::string body;
};

// The size field leaves out the pad byte: a body of "abc" gives size 3 but takes 8 + 3 + 1 = 12
// bytes.
inline std::string chunk(const Chunk& c, bool pad = true) {
  std::string s = c.id;
  le(s, c.body.size(), 4);
  s += c.body;
  if (pad && c.body.size() % 2) s.push_back('\0');
  return s;
}

// A "fmt " body: plain (16 bytes) or extensible (40 bytes).
inline std::string fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                            bool extensible) {
  std::string f;
  // An extensible body has the marker 0xFFFE here and carries the real tag further on, in its
  // sub-format field.
  le(f, extensible ? 0xFFFE : tag, 2);
  le(f, channels, 2);
  le(f, rate, 4);
  le(f, uint64_t(rate) * channels * bits / 8, 4);
  le(f, channels * bits / 8, 2);
  le(f, bits, 2);
  if (extensible) {
    // The extension is 2 + 4 + 2 + 14 = 22 bytes, which with this length field brings 16 up to 40.
    le(f, 22, 2);
    le(f, bits, 2);
    le(f, 1, 4);
    le(f, tag, 2);
    const uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    f.append(reinterpret_cast<const char*>(tail), 14);
  }
  return f;
}

// RIFF/WAVE around the given chunks; riff_size < 0 means the true size.
inline std::string riff(const std::vector<std::string>& chunks, int64_t riff_size = -1) {
  std::string body = "WAVE";
  for (auto& c : chunks) body += c;
  std::string s = "RIFF";
  // The size counts from "WAVE" on, so it is the file size less 8.
  le(s, riff_size < 0 ? body.size() : uint64_t(riff_size), 4);
  return s + body;
}

inline std::string floats(const std::vector<float>& v) {
  std::string s(v.size() * 4, '\0');
  std::memcpy(s.data(), v.data(), s.size());
  return s;
}

// Copies in host byte order, so it expects a little-endian machine, and at + 4 must lie within s.
inline uint32_t u32_at(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

}  // namespace vellumio::audio::testing
