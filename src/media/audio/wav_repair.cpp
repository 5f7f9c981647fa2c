/*
 * Mends the size fields of WAV files whose header disagrees with the file's length, and joins two
 * recordings into one with silence between them. The repair walks the chunks from the RIFF header
 * to 'data', notes the frame size on the way, works out the sizes from the file length and patches
 * them in place, as plain RIFF or as RF64. The splice reads both sources as float samples and
 * writes a new file beside the first. Repair failures end in a debug log, and splice failures
 * reach splice_or_tap_only, which then falls back to the second recording.
 */
#include "audio/wav_repair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "util/log.h"
#include "util/wav.h"
#include "util/wav_format.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;

// Closes the descriptor on each of the many early returns in repair. Hand the helpers the plain
// number: a copy of the struct would close the same descriptor twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Call it straight after the failing system call, before anything else can change errno.
std::string sys_text() { return last_errno_error().message(); }

// Reads exactly n bytes at `at`; a short read is an error of its own.
Status read_at(int fd, void* dst, size_t n, uint64_t at) {
  auto* p = static_cast<uint8_t*>(dst);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, off_t(at));
    if (r < 0) {
      // A signal interrupted the call before any byte moved, so the same range is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(last_errno_error());
    }
    // pread returns 0 at the end of the file; without this check a truncated file would loop here
    // forever.
    if (r == 0) return fail("failed to fill whole buffer");
    p += r;
    n -= size_t(r);
    at += uint64_t(r);
  }
  return {};
}

// Little-endian, as RIFF sizes are, whatever the host's byte order: 96000 (0x17700) becomes 00 77
// 01 00.
Status write_u32_at(int fd, uint32_t v, uint64_t at) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  size_t done = 0;
  while (done < 4) {
    ssize_t w = ::pwrite(fd, b + done, 4 - done, off_t(at + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno_error());
    }
    done += size_t(w);
  }
  return {};
}

// Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

Status write_bytes_at(int fd, const uint8_t* b, size_t n, uint64_t at) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd, b + done, n - done, off_t(at + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno_error());
    }
    done += size_t(w);
  }
  return {};
}

// The RF64 form of a file past 4 GiB (wav_format.h): ds64 over the room the writer left at the
// first chunk, then both 32-bit sizes 0xFFFFFFFF and the "RF64" id.
Status write_rf64_sizes(int fd, uint64_t riff, uint64_t data, uint64_t frame, uint64_t data_at) {
  uint8_t ds[wav::kChunkHeaderBytes + wav::kDs64Bytes] = {};
  std::memcpy(ds, wav::kDs64Id.data(), 4);
  // The size is below 256, so its low byte is enough and the other three stay zero from the
  // initialiser, as does whatever follows the three 64-bit fields.
  ds[4] = uint8_t(wav::kDs64Bytes);
  const uint64_t frames = frame == 0 ? 0 : data / frame;
  for (int i = 0; i < 8; ++i) {
    ds[8 + i] = uint8_t(riff >> (8 * i));
    ds[16 + i] = uint8_t(data >> (8 * i));
    ds[24 + i] = uint8_t(frames >> (8 * i));
  }
  // The file keeps its RIFF id until ds64 and the data marker are written, so in write order the
  // RF64 id never announces 64-bit sizes that are not there yet.
  VL_TRY(write_bytes_at(fd, ds, sizeof ds, wav::kDs64Offset));
  VL_TRY(write_u32_at(fd, 0xFFFFFFFFu, data_at));
  VL_TRY(write_bytes_at(fd, reinterpret_cast<const uint8_t*>(wav::kRf64Id.data()), 4, 0));
  return write_u32_at(fd, 0xFFFFFFFFu, wav::kRiffSizeOffset);
}

// The file's length decides the sizes; the stored ones only tell whether anything has to change.
// Only header fields are written, never the audio bytes.
Status repair(const fs::path& path) {
  const std::string ps = path.string();
  Fd f;
  f.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (f.fd < 0) return fail("Failed to open WAV '{}' for repair: {}", ps, sys_text());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return fail("Failed to stat WAV '{}': {}", ps, sys_text());
  const uint64_t len = uint64_t(st.st_size);
  // 20 bytes are the 12-byte RIFF header plus one 8-byte chunk header, the least the walk below
  // needs.
  if (len < 20) return fail("WAV '{}' is too short to contain a header ({} bytes)", ps, len);

  uint8_t head[wav::kRiffHeaderBytes];
  if (auto r = read_at(f.fd, head, sizeof head, 0); !r)
    return fail("Failed to read RIFF header of '{}': {}", ps, r.error().message());
  const bool rf64 = std::memcmp(head, wav::kRf64Id.data(), 4) == 0;
  if ((!rf64 && std::memcmp(head, wav::kRiffId.data(), 4) != 0) ||
      std::memcmp(head + 8, wav::kWaveId.data(), 4) != 0)
    return fail("'{}' is not a RIFF/WAVE file", ps);

  // The first chunk: the room for the 64-bit sizes (JUNK, or ds64 once they are written).
  uint8_t first[wav::kChunkHeaderBytes + 16] = {};
  // A failed read here means only that there is no room, not that the repair fails: a short plain
  // file can still get 32-bit sizes.
  const bool room = read_at(f.fd, first, sizeof first, wav::kDs64Offset).has_value() &&
                    (std::memcmp(first, wav::kJunkId.data(), 4) == 0 ||
                     std::memcmp(first, wav::kDs64Id.data(), 4) == 0) &&
                    le32(first + 4) >= wav::kDs64Bytes;
  // Byte 16 is the data size, after the 8-byte chunk header and the 64-bit RIFF size. It means
  // something only when the file's id is RF64.
  const uint64_t ds64_data = le64(first + 16);

  uint64_t p = wav::kRiffHeaderBytes;
  uint64_t frame = 0;
  for (;;) {
    uint8_t ch[wav::kChunkHeaderBytes];
    if (::lseek(f.fd, off_t(p), SEEK_SET) < 0)
      return fail("Seek failed in '{}': {}", ps, sys_text());
    if (auto r = read_at(f.fd, ch, sizeof ch, p); !r)
      return fail("Failed to read chunk header in '{}': {}", ps, r.error().message());
    const uint32_t size = le32(ch + 4);
    if (std::memcmp(ch, wav::kFmtId.data(), 4) == 0) {
      uint8_t fmt[wav::kPlainFmtBytes];
      // An unreadable fmt chunk is tolerated: frame stays 0 and the rounding to whole frames is
      // skipped. Otherwise mono 32-bit gives 1 * 32 / 8 = 4 bytes.
      if (read_at(f.fd, fmt, sizeof fmt, p + wav::kChunkHeaderBytes)) {
        const uint32_t channels = uint32_t(fmt[2] | fmt[3] << 8);
        const uint32_t bits = uint32_t(fmt[14] | fmt[15] << 8);
        frame = uint64_t(channels) * bits / 8;
      }
    }
    if (std::memcmp(ch, wav::kDataId.data(), 4) == 0) {
      // Counts the bytes from the chunk's payload to the end of the file. The subtraction is
      // unsigned, so the next line replaces a wrapped result with 0.
      uint64_t c = len - (p + wav::kChunkHeaderBytes);
      if (len < p + wav::kChunkHeaderBytes) c = 0;
      // Leaves out a frame that was cut off mid-write: with 8-byte frames, 1003 bytes count as
      // 1000.
      if (frame > 0) c -= c % frame;
      // The size already matches, so nothing is written or logged and a second run leaves the file
      // alone.
      if (!rf64 && c == size) return {};
      if (rf64 && size == 0xFFFFFFFFu && c == ds64_data) return {};
      // 0xFFFFFFFF itself is RF64's marker and cannot serve as a plain size. The RIFF size also
      // covers the headers, so it can overflow first: with p = 80, c = 4294967290 fits in 32 bits
      // but p + c does not.
      if (room && (c >= 0xFFFFFFFFull || !wav::fits_riff_size(p + c))) {
        if (auto r = write_rf64_sizes(f.fd, p + c, c, frame, p + 4); !r)
          return fail("Failed to write RF64 sizes to '{}': {}", ps, r.error().message());
        if (::fsync(f.fd) != 0)
          return fail("Failed to fsync repaired WAV '{}': {}", ps, sys_text());
        log::warn(
            "Repaired truncated WAV header for '{}' — recovered {} bytes of audio that the "
            "header reported as empty (previous run most likely crashed mid-recording)",
            ps, c);
        return {};
      }
      if (c >= (uint64_t(1) << 32))
        return fail("Recovered data length {} in '{}' exceeds the 4 GiB RIFF limit", c, ps);
      if (!wav::fits_riff_size(p + c))
        return fail("Recovered RIFF length in '{}' exceeds the 4 GiB limit", ps);
      if (::lseek(f.fd, wav::kRiffSizeOffset, SEEK_SET) < 0)
        return fail("Seek failed in '{}': {}", ps, sys_text());
      // The RIFF size leaves out the file's first 8 bytes: the data ends at p + 8 + c, so the
      // field holds p + c. With 'data' at 36 and 96000 bytes of audio that is 96036.
      if (auto r = write_u32_at(f.fd, uint32_t(p + c), wav::kRiffSizeOffset); !r)
        return fail("Failed to write RIFF size to '{}': {}", ps, r.error().message());
      if (::lseek(f.fd, off_t(p + 4), SEEK_SET) < 0)
        return fail("Seek failed in '{}': {}", ps, sys_text());
      if (auto r = write_u32_at(f.fd, uint32_t(c), p + 4); !r)
        return fail("Failed to write data size to '{}': {}", ps, r.error().message());
      if (::fsync(f.fd) != 0) return fail("Failed to fsync repaired WAV '{}': {}", ps, sys_text());
      log::warn(
          "Repaired truncated WAV header for '{}' — recovered {} bytes of audio that the header "
          "reported as empty (previous run most likely crashed mid-recording)",
          ps, c);
      return {};
    }
    // Chunks start at even offsets, so an odd size is followed by a pad byte: size 5 moves on by 8
    // + 5 + 1 = 14. The sum is 64-bit, so a huge size cannot wrap and send the walk backwards.
    const uint64_t next = p + wav::kChunkHeaderBytes + size + (size & 1u);
    if (next + wav::kChunkHeaderBytes > len || next >= wav::kMaxDataSearch)
      return fail("No 'data' chunk found in '{}' — cannot repair", ps);
    p = next;
  }
}

}  // namespace

// The caller gets no result. A missing path or anything but a regular file is passed over
// silently.
void repair_wav_header(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return;
  if (auto r = repair(path); !r)
    log::debug("WAV header repair skipped for '{}': {}", path.string(), r.error().message());
}

// Both sources are opened and their rate and channels compared before the output is created, so a
// mismatch leaves no new file. The first recording is held in memory whole, the second is copied
// block by block.
Result<fs::path> splice_system_recordings(const fs::path& scstream, const fs::path& catap,
                                          std::optional<double> gap_seconds) {
  auto first = wav::read_wav_f32(scstream);
  if (!first)
    return fail("Failed to open SCStream WAV '{}': {}", scstream.string(), first.error().message());
  auto tap = wav::WavReader::open(catap);
  if (!tap) return fail("Failed to open CATap WAV '{}': {}", catap.string(), tap.error().message());
  const wav::WavSpec& a = first->spec;
  const wav::WavSpec& b = tap->spec();
  if (a.sample_rate != b.sample_rate || a.channels != b.channels)
    return fail("WAV spec mismatch: scstream={}Hz/{}ch, catap={}Hz/{}ch", a.sample_rate, a.channels,
                b.sample_rate, b.channels);

  // No gap or a negative one means no silence. NaN passes through std::max and is caught with
  // infinity by the isfinite test, since converting either to an integer is undefined. A gap of
  // 0.5 s at 48000 Hz gives 24000 frames.
  const double gap = std::max(gap_seconds.value_or(0.0), 0.0);
  // Silence in whole frames, so that a multi-channel file keeps its channel order.
  const uint64_t gap_frames = std::isfinite(gap) ? uint64_t(gap * a.sample_rate) : 0;

  fs::path out = scstream.parent_path() / (scstream.stem().string() + "-spliced.wav");
  auto w = wav::WavWriter::create(out);
  if (!w) return fail("Failed to create spliced WAV '{}': {}", out.string(), w.error().message());
  // The splice is written as 32-bit float whatever the sources' encoding: both are read as
  // floats, so nothing is lost and an integer source does not fail the splice.
  const wav::WavSpec spec{a.channels, a.sample_rate, 32, wav::SampleEncoding::kFloat};
  if (auto r = w->begin(spec, wav::WavHeader::kExtensible); !r)
    return fail("Failed to init spliced WAV writer for '{}': {}", out.string(),
                r.error().message());

  for (float s : first->samples)
    if (auto r = w->write_f32(s); !r)
      return fail("Failed to write SCStream sample: {}", r.error().message());
  for (uint64_t i = 0; i < gap_frames * a.channels; ++i)
    if (auto r = w->write_f32(0.0f); !r)
      return fail("Failed to write silence sample: {}", r.error().message());
  // Counts samples over all channels, not frames, which is why the durations below divide by rate
  // times channels: 192000 stereo samples at 48000 Hz are 2 s.
  uint64_t tap_samples = 0;
  std::vector<float> block(wav::kReadBlockSamples);
  for (;;) {
    auto n = tap->read_f32(block);
    if (!n) return fail("Failed to write CATap sample: {}", n.error().message());
    if (*n == 0) break;
    tap_samples += *n;
    if (auto r = w->write_f32(std::span<const float>(block.data(), *n)); !r)
      return fail("Failed to write CATap sample: {}", r.error().message());
  }
  if (auto r = w->finish(); !r)
    return fail("Failed to finalize spliced WAV: {}", r.error().message());

  const double per_second = double(a.sample_rate) * a.channels;
  const double first_s = double(first->samples.size()) / per_second;
  const double pad_s = double(gap_frames) / a.sample_rate;
  const double tap_s = double(tap_samples) / per_second;
  log::info(
      "Screen-capture fallback splice: scstream={}s + pad={:.1f}s + catap={}s → total={:.1f}s "
      "('{}')",
      first_s, pad_s, tap_s, first_s + pad_s + tap_s, out.string());
  return out;
}

// Always gives back a path to use. After a failed splice that is the second recording alone,
// without the first one's audio.
fs::path splice_or_tap_only(const fs::path& scstream, const fs::path& catap,
                            std::optional<double> gap_seconds) {
  auto r = splice_system_recordings(scstream, catap, gap_seconds);
  if (!r) {
    log::warn("Splice failed for '{}': {}. Falling back to CATap-only system audio.",
              scstream.string(), r.error().message());
    return catap;
  }
  // The splice is reopened only to log its length; if that fails the total reads 0.0 and the
  // spliced path is still returned.
  double total = 0.0;
  if (auto rd = wav::WavReader::open(*r))
    total = double(rd->total_samples()) / (double(rd->spec().sample_rate) * rd->spec().channels);
  log::info("Spliced SCStream + CATap fallback for '{}': total={:.1f}s pad={:.1f}s", r->string(),
            total, std::max(gap_seconds.value_or(0.0), 0.0));
  return *r;
}

}  // namespace vellumio::audio
