// The format fields of a canonical 44-byte WAV header held in memory (an upload's body, say).
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace vellumio::testing {

struct WavFormatFields {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
};

// REQUIRES: wav.size() >= 44.
inline WavFormatFields wav_format_fields(std::string_view wav) {
  WavFormatFields f;
  std::memcpy(&f.channels, wav.data() + 22, 2);
  std::memcpy(&f.rate, wav.data() + 24, 4);
  std::memcpy(&f.bits, wav.data() + 34, 2);
  return f;
}

}  // namespace vellumio::testing
