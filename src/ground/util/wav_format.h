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
// Two layouts are written, each with a "JUNK" chunk of 28 zero bytes right after "WAVE":
//   - the stem: extensible IEEE float, 104-byte header ("data" header at 96, data at 104);
//     both size fields stay 0 until the file is finished, so a crash leaves a file that
//     wav_repair can restore;
//   - the mix: plain PCM, 16-bit, 80-byte header ("data" header at 72, data at 80).
// The JUNK chunk holds the room for the 64-bit sizes of RF64 (EBU Tech 3306): a file whose
// RIFF size passes 32 bits (a stem of more than about 6 h 12 min) is finished as "RF64" with
// both 32-bit sizes 0xFFFFFFFF and the chunk renamed "ds64", holding the RIFF size, the data
// size and the frame count as 64-bit numbers and a table length of 0. Every reader here takes
// both forms, and the older files without the JUNK chunk.
#pragma once

#include <array>
#include <cstdint>

namespace vellumio::wav {

inline constexpr std::array<char, 4> kRiffId{'R', 'I', 'F', 'F'};
inline constexpr std::array<char, 4> kWaveId{'W', 'A', 'V', 'E'};
inline constexpr std::array<char, 4> kFmtId{'f', 'm', 't', ' '};
inline constexpr std::array<char, 4> kDataId{'d', 'a', 't', 'a'};
inline constexpr std::array<char, 4> kRf64Id{'R', 'F', '6', '4'};
inline constexpr std::array<char, 4> kDs64Id{'d', 's', '6', '4'};
inline constexpr std::array<char, 4> kJunkId{'J', 'U', 'N', 'K'};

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

// The ds64 body: RIFF size, data size, frame count (64-bit each), table length (32-bit).
inline constexpr uint32_t kDs64Bytes = 28;
inline constexpr uint32_t kDs64Offset = kRiffHeaderBytes;  // its chunk header; body at 20

// Stem layout.
inline constexpr uint32_t kStemHeaderBytes = 104;
inline constexpr uint32_t kStemDataSizeOffset = 100;
// Plain PCM layout without the JUNK chunk: the short files WavStreamWriter writes.
inline constexpr uint32_t kPcmHeaderBytes = 44;
inline constexpr uint32_t kPcmDataSizeOffset = 40;

inline constexpr uint32_t kRiffSizeOffset = 4;

// The 32-bit size fields: a RIFF size (file length - 8) above this needs the RF64 form; in
// that form both fields hold this value and the real sizes are in ds64.
inline constexpr uint64_t kMaxRiffSize = 0xFFFFFFFFull;
// The stem writers have no size limit of their own: past 4 GiB the file is finished as RF64.
inline constexpr uint64_t kMaxStemDataBytes = UINT64_MAX;

// Readers do not look further than this for the "data" chunk of a damaged file.
inline constexpr uint64_t kMaxDataSearch = 65536;

}  // namespace vellumio::wav
