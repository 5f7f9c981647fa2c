// The program's one WAV writer and reader (layout in wav_format.h).
//
// The writer lays down a header whose size fields are 0 and fills them in at finish, so a
// file cut short by a crash still holds every sample that reached the disk (wav_repair
// restores its sizes). Writes go through an 8192-byte buffer.
//
// The reader accepts integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits,
// plain or extensible, and reads samples in the file's interleaved order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::wav {

enum class SampleEncoding { kInt, kFloat };

struct WavSpec {
  uint16_t channels = 1;
  uint32_t sample_rate = 48000;
  uint16_t bits_per_sample = 32;
  SampleEncoding encoding = SampleEncoding::kFloat;

  uint32_t bytes_per_sample() const { return bits_per_sample / 8u; }
  uint32_t block_align() const { return channels * bytes_per_sample(); }
  bool operator==(const WavSpec&) const = default;
};

// The stem format: mono 32-bit float at 48000 Hz.
inline WavSpec stem_spec(uint32_t rate = 48000) { return {1, rate, 32, SampleEncoding::kFloat}; }
// The mixed file's format: 16-bit integer PCM, two channels.
inline WavSpec pcm16_stereo_spec(uint32_t rate) { return {2, rate, 16, SampleEncoding::kInt}; }

// Which header the writer lays down: the 104-byte extensible one (stems), the plain 80-byte
// one (the mixed file) or the plain 44-byte one (short files). The first two hold the room for
// the RF64 sizes (wav_format.h): a file that passes 4 GiB is finished in that form. A file of
// the short header fails its write at the 4 GiB limit instead.
enum class WavHeader { kExtensible, kPlain, kPlainLong };

// Not copyable: owns the file descriptor and its buffer. Used by one thread.
class WavWriter {
 public:
  // Creates the file, replacing any file of that name. Error: the system's text.
  static Result<WavWriter> create(const std::filesystem::path& path);
  // Creates a new file readable by its owner only (0600); a name already taken (a file or a
  // link) fails with EEXIST in the error's code and nothing is opened.
  static Result<WavWriter> create_new(const std::filesystem::path& path);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // Closes the file without writing the sizes (what a crash would leave, less the buffer).
  ~WavWriter();

  // Writes the header with both size fields 0. Must be called once, before any sample.
  Status begin(const WavSpec& spec, WavHeader header);

  // One sample in the file's encoding. write_f32 needs a 32-bit float spec, write_i16 a 16-bit
  // integer one. Fails on a write error, or (short header only) when the data would pass the
  // 32-bit size limit.
  Status write_f32(float v);
  Status write_i16(int16_t v);
  Status write_f32(std::span<const float> v);
  Status write_i16(std::span<const int16_t> v);

  // Writes both size fields and flushes everything to the file (no fsync); past the 32-bit
  // limit, the RF64 form.
  Status finish();
  // Best effort for a writer that is giving up: flushes the buffer and writes both size
  // fields, ignoring errors, so that the file stays readable up to the last sample written.
  void abandon();

  uint64_t data_bytes() const { return data_bytes_; }
  uint32_t header_bytes() const { return header_bytes_; }

  // The largest RIFF size written in the plain RIFF form (kMaxRiffSize): tests lower it to see
  // the RF64 form and the size limit without writing 4 GiB.
  void set_riff_limit(uint64_t limit) { riff_limit_ = limit; }

 private:
  WavWriter() = default;
  Status put(const void* bytes, size_t n);
  Status flush_buffer();
  Status write_sizes();

  int fd_ = -1;
  std::vector<uint8_t> buf_;
  uint64_t data_bytes_ = 0;
  uint32_t header_bytes_ = 0;
  uint32_t data_size_offset_ = 0;
  WavSpec spec_;
  bool begun_ = false;
  bool rf64_room_ = false;
  uint64_t riff_limit_ = 0xFFFFFFFFull;
};

// True when a RIFF size (file length - 8) fits the 32-bit field.
bool fits_riff_size(uint64_t riff_size);

// Not copyable: owns the file descriptor.
class WavReader {
 public:
  // Opens the file and checks its header. Errors: the system's text, "not a RIFF/WAVE file",
  // "no fmt chunk", "no data chunk", "unsupported WAV format ...".
  static Result<WavReader> open(const std::filesystem::path& path);

  WavReader(WavReader&& other) noexcept;
  WavReader& operator=(WavReader&& other) noexcept;
  WavReader(const WavReader&) = delete;
  WavReader& operator=(const WavReader&) = delete;
  ~WavReader();

  const WavSpec& spec() const { return spec_; }
  // Samples (not frames) the data chunk announces, limited to what the file holds.
  uint64_t total_samples() const { return data_bytes_ / spec_.bytes_per_sample(); }
  uint64_t data_offset() const { return data_offset_; }

  // Reads up to out.size() samples, converted to float (integers of b bits divided by
  // 2^(b-1), 8-bit around 128). Returns how many; 0 at the end of the data.
  Result<size_t> read_f32(std::span<float> out);
  // Reads up to out.size() bytes of whole samples in the file's own encoding.
  Result<size_t> read_raw(std::span<uint8_t> out);
  // Passes over the next `samples` samples without reading them (at most to the end).
  void skip(uint64_t samples);

 private:
  WavReader() = default;
  Result<size_t> read_bytes(uint8_t* dst, size_t n);

  int fd_ = -1;
  WavSpec spec_;
  uint64_t data_offset_ = 0;
  uint64_t data_bytes_ = 0;
  uint64_t consumed_ = 0;
  std::vector<uint8_t> scratch_;
};

struct WavSamples {
  WavSpec spec;
  std::vector<float> samples;  // interleaved, as stored
};

// Samples read per block by the whole-file readers.
inline constexpr size_t kReadBlockSamples = 65536;

// Every sample of a WAV file as floats, read in blocks of 65,536 samples. A read error in the
// middle ends the data there: what was read before it is kept. Fails only when the file
// cannot be opened or its header is not a readable WAV (the reader's text).
Result<WavSamples> read_wav_f32(const std::filesystem::path& path);

// A dictation sample as 16-bit PCM: times 32767, clamped to the 16-bit range, truncated toward
// zero.
inline int16_t dictation_pcm16(float v) {
  const float scaled = v * 32767.0f;
  if (!(scaled > -32768.0f)) return scaled != scaled ? 0 : -32768;  // NaN gives 0
  if (scaled > 32767.0f) return 32767;
  return static_cast<int16_t>(scaled);
}

// A dictation's audio as a plain 16-bit PCM file, mono at 16 kHz: each sample times 32767,
// clamped to the 16-bit range and truncated toward zero. Replaces any file of that name and
// logs "Saved WAV file: <path>" (debug). Errors: creating, writing or finishing the file.
Status save_wav_file(const std::filesystem::path& path, std::span<const float> samples);

// "<file name without its last extension><suffix>" beside `stem`; a name without a dot, or
// whose only dot is its first character, is used whole. The rule of every stem sidecar.
std::filesystem::path stem_sibling(const std::filesystem::path& stem, std::string_view suffix);

// Where echo cancellation writes the cleaned microphone stem: "<mic stem name>-clean.wav"
// beside it. The captured stem itself is never rewritten.
std::filesystem::path cleaned_mic_stem_path(const std::filesystem::path& mic_stem);

// The microphone stem a consumer of the cleaned signal reads: the cleaned stem when echo
// cancellation wrote one, else the stem itself (raw, or cleaned in place by an older version).
std::filesystem::path mic_stem_to_read(const std::filesystem::path& mic_stem);

}  // namespace vellumio::wav
