// Sample-by-sample WAV access for uploads and chunking: a lenient header reader, a buffered
// reader of integer PCM of 1 to 32 bits in its container and 32-bit float, and a writer that
// creates its file exclusively and fixes both sizes when finished. Layout in wav_format.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "util/error.h"

namespace vellumio::audio {

// What a WAV header says, as it says it: nothing is refused here beyond what finding the
// "fmt " and "data" chunks needs, so callers can word their own complaints.
struct WavHeaderInfo {
  bool is_float = false;  // IEEE float; otherwise integer PCM (an extensible tag resolved)
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint16_t bits_per_sample = 0;
  uint16_t block_align = 0;
  uint64_t data_offset = 0;  // where the samples start
  uint64_t data_bytes = 0;   // as the data chunk announces, whatever the file holds
  uint64_t file_bytes = 0;

  // Bytes one sample takes: the block alignment shared by the channels, or the bit depth
  // rounded up to whole bytes when the alignment says nothing usable.
  uint32_t container_bytes() const;
  // Samples (every channel counted) the data chunk announces.
  uint64_t sample_count() const;
};

// Errors: the system's text, "not a RIFF/WAVE file", "no fmt chunk", "no data chunk",
// "unsupported WAV format tag <n>".
Result<WavHeaderInfo> read_wav_header(const std::filesystem::path& path);

// Reads the announced samples one by one through an 8 KiB buffer. Not copyable; one thread.
class WavSampleReader {
 public:
  // Integer PCM of 1 to 32 bits in a container of 1 to 4 bytes, or 32-bit float, with at
  // least one channel; anything else is refused ("unsupported WAV format: ...").
  static Result<WavSampleReader> open(const std::filesystem::path& path);

  WavSampleReader(WavSampleReader&&) noexcept;
  WavSampleReader& operator=(WavSampleReader&&) noexcept;
  WavSampleReader(const WavSampleReader&) = delete;
  WavSampleReader& operator=(const WavSampleReader&) = delete;
  ~WavSampleReader();

  const WavHeaderInfo& header() const { return header_; }

  // The next sample's container bytes as stored (`out` holds container_bytes()); false after
  // the last announced sample. Fails with "data chunk ends early" when the file holds fewer
  // samples than announced.
  Result<bool> next_raw(uint8_t* out);
  // The next integer sample, sign-extended from its container (8-bit: the stored unsigned
  // byte). REQUIRES: integer PCM.
  Result<std::optional<int32_t>> next_int();
  // REQUIRES: 32-bit float.
  Result<std::optional<float>> next_float();
  // The next samples into `out`, as many calls of next_int / next_float would give them:
  // how many (fewer only at the last announced sample, 0 after it). Fails as they do.
  Result<size_t> next_ints(std::span<int32_t> out);
  Result<size_t> next_floats(std::span<float> out);

 private:
  WavSampleReader() = default;
  Result<bool> fill(size_t need);
  // The loop of next_ints / next_floats: `convert(bytes, container, out)` turns the whole
  // containers at `bytes` into `out`.
  template <typename T, typename Convert>
  Result<size_t> next_block(std::span<T> out, Convert convert);

  int fd_ = -1;
  WavHeaderInfo header_;
  uint64_t remaining_ = 0;  // announced samples not yet read
  uint64_t file_pos_ = 0;
  std::vector<uint8_t> buf_;
  size_t buf_pos_ = 0;
};

// The format a WavStreamWriter writes: plain header, integer PCM or 32-bit float.
struct WavStreamFormat {
  bool is_float = false;
  uint16_t channels = 1;
  uint32_t sample_rate = 16000;
  uint16_t bits_per_sample = 16;
  uint16_t container_bytes = 2;
};

// Writes a plain 44-byte header (format tag 1 or 3) and samples through an 8 KiB buffer;
// finish() fills in both sizes. Not copyable; one thread. A writer dropped unfinished leaves
// its file as it is (the caller deletes it).
class WavStreamWriter {
 public:
  // Creates `path` only when nothing of that name exists (no link is followed), mode 0600.
  // Error: the system's text ("File exists" when taken).
  static Result<WavStreamWriter> create_new(const std::filesystem::path& path,
                                            const WavStreamFormat& format);

  WavStreamWriter(WavStreamWriter&&) noexcept;
  WavStreamWriter& operator=(WavStreamWriter&&) noexcept;
  WavStreamWriter(const WavStreamWriter&) = delete;
  WavStreamWriter& operator=(const WavStreamWriter&) = delete;
  ~WavStreamWriter();

  // One sample's container bytes as they are to be stored.
  Status write_raw(const uint8_t* sample);
  // REQUIRES: 16-bit integer format.
  Status write_i16(int16_t v);
  Status write_i16(std::span<const int16_t> v);
  Status finish();

 private:
  WavStreamWriter() = default;
  Status flush();

  int fd_ = -1;
  WavStreamFormat format_;
  std::vector<uint8_t> buf_;
  uint64_t data_bytes_ = 0;
};

}  // namespace vellumio::audio
