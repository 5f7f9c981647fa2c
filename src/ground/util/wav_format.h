// The RIFF WAVE layout as this program writes and reads it. All numbers are little-endian.
//
//   offset  size  content
//   0       4     "RIFF"
//   4       4     RIFF size = file length - 8
//   8       4     "WAVE"
//   12      ...   chunks: 4-byte id, 4-byte body size, body, one pad byte when the size is odd
//
// The "fmt " chunk body:
//   0  2  format tag: 1 integer PCM, 3 IEEE float, 0xFFFE extensible
//   2  2  channels
//   4  4  sample rate
//   8  4  bytes per second = rate x block alignment
//   12 2  block alignment = channels x bytes per sample
//   14 2  bits per sample
//   extensible only (body of 40 bytes):
//   16 2  extension length: 22
//   18 2  valid bits per sample
//   20 4  channel mask
//   24 16 sub-format GUID; its first two bytes are the plain format tag (1 or 3)
//
// Two layouts are written:
//   - the stem: extensible IEEE float, 68-byte header ("data" header at 60, data at 68);
//     both size fields stay 0 until the file is finished, so a crash leaves a file that
//     wav_repair can restore;
//   - the mix: plain PCM, 16-bit, 44-byte header ("data" header at 36, data at 44).
#pragma once

#include <array>
#include <cstdint>

namespace vellumio::wav {

inline constexpr std::array<char, 4> kRiffId{'R', 'I', 'F', 'F'};
inline constexpr std::array<char, 4> kWaveId{'W', 'A', 'V', 'E'};
inline constexpr std::array<char, 4> kFmtId{'f', 'm', 't', ' '};
inline constexpr std::array<char, 4> kDataId{'d', 'a', 't', 'a'};

inline constexpr uint16_t kFormatPcm = 1;
inline constexpr uint16_t kFormatIeeeFloat = 3;
inline constexpr uint16_t kFormatExtensible = 0xFFFE;

// KSDATAFORMAT_SUBTYPE_*: the format tag followed by this fixed tail.
inline constexpr std::array<uint8_t, 14> kSubFormatTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

inline constexpr uint32_t kRiffHeaderBytes = 12;  // "RIFF", size, "WAVE"
inline constexpr uint32_t kChunkHeaderBytes = 8;  // id, size
inline constexpr uint32_t kPlainFmtBytes = 16;
inline constexpr uint32_t kExtensibleFmtBytes = 40;
inline constexpr uint16_t kExtensionBytes = 22;

// Stem layout.
inline constexpr uint32_t kStemHeaderBytes = 68;
inline constexpr uint32_t kStemDataSizeOffset = 64;
// Plain PCM layout.
inline constexpr uint32_t kPcmHeaderBytes = 44;
inline constexpr uint32_t kPcmDataSizeOffset = 40;

inline constexpr uint32_t kRiffSizeOffset = 4;

// Both size fields are 32-bit: the RIFF size (file length - 8) must stay at or below this.
inline constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFull;
// The most sample bytes a stem can hold: whole 32-bit samples with 60 + data <= kMaxRiffSize
// (1 073 741 808 samples, about 6 h 12 min at 48000 Hz).
inline constexpr uint64_t kMaxStemDataBytes = (kMaxRiffSize - (kStemHeaderBytes - 8)) / 4 * 4;

// Readers do not look further than this for the "data" chunk of a damaged file.
inline constexpr uint64_t kMaxDataSearch = 65536;

}  // namespace vellumio::wav
