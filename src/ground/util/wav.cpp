/*
 * Writes and reads PCM and float WAV files through file descriptors. A writer takes begin once,
 * then samples, then finish or abandon, which fill in the sizes that begin left at 0. Samples pass
 * through buf_ in order while data_bytes_ counts them, and room reserved in the header lets
 * write_sizes turn a file past the RIFF limit into RF64. A reader finds the format and the data
 * range at open, then serves whole samples from its own position consumed_. The functions at the
 * end use both for whole files and choose between a mic stem and its cleaned sibling.
 */
#include "util/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "util/log.h"
#include "util/wav_format.h"

namespace vellumio::wav {

namespace fs = std::filesystem;

namespace {

constexpr size_t kWriteBuffer = 8192;

// The put and get helpers work byte by byte, lowest byte first, so they give the little-endian
// order of WAV on any host and need no alignment.
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift, since a top byte of 0x80 or more shifted by 24 as an int
// would run into the sign bit.
uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t get_u64(const uint8_t* p) { return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32; }
bool id_is(const uint8_t* p, const std::array<char, 4>& id) {
  return std::memcmp(p, id.data(), 4) == 0;
}

// Loops because pwrite may write less than asked. pwrite leaves the descriptor's offset alone, so
// patching the header does not disturb where the next plain write in put or flush_buffer lands.
Status write_all_at(int fd, const uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno_error());
    }
    p += w;
    n -= size_t(w);
    at += w;
  }
  return {};
}

// Reads exactly n bytes at `at`; false when the file ends first.
Result<bool> read_exact_at(int fd, uint8_t* p, size_t n, off_t at) {
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, at);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno_error());
    }
    // End of file is reported as false rather than as an error, so callers can word their own
    // message for a short file.
    if (r == 0) return false;
    p += r;
    n -= size_t(r);
    at += r;
  }
  return true;
}

}  // namespace

bool fits_riff_size(uint64_t riff_size) { return riff_size <= wav::kMaxRiffSize; }

// ---------------------------------------------------------------------------------------------
// Writer

Result<WavWriter> WavWriter::create(const std::filesystem::path& path) {
  // An existing file at path is emptied at once, before any header is written.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(last_errno_error());
  WavWriter w;
  w.fd_ = fd;
  w.buf_.reserve(kWriteBuffer);
  return w;
}

Result<WavWriter> WavWriter::create_new(const std::filesystem::path& path) {
  // O_EXCL makes this fail when the path already exists, so nothing is overwritten; mode 0600
  // gives access to the owner alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_errno_error());
  WavWriter w;
  w.fd_ = fd;
  w.buf_.reserve(kWriteBuffer);
  return w;
}

// The source is left with fd_ -1, which its destructor takes as nothing to flush or close. Both
// move operations list the members by hand, so a new member must be added to each.
WavWriter::WavWriter(WavWriter&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      buf_(std::move(o.buf_)),
      data_bytes_(o.data_bytes_),
      header_bytes_(o.header_bytes_),
      data_size_offset_(o.data_size_offset_),
      spec_(o.spec_),
      begun_(o.begun_),
      rf64_room_(o.rf64_room_),
      riff_limit_(o.riff_limit_) {}

WavWriter& WavWriter::operator=(WavWriter&& o) noexcept {
  // Without this test a self-move would close the descriptor it is about to keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    buf_ = std::move(o.buf_);
    data_bytes_ = o.data_bytes_;
    header_bytes_ = o.header_bytes_;
    data_size_offset_ = o.data_size_offset_;
    spec_ = o.spec_;
    begun_ = o.begun_;
    rf64_room_ = o.rf64_room_;
    riff_limit_ = o.riff_limit_;
  }
  return *this;
}

// Flushes the buffer but writes no sizes; those come from finish or abandon, after which fd_ is -1
// and nothing is left to do here.
WavWriter::~WavWriter() {
  if (fd_ < 0) return;
  (void)flush_buffer();
  ::close(fd_);
}

Status WavWriter::begin(const WavSpec& spec, WavHeader header) {
  // A second header would land in the middle of the sample data.
  if (begun_) return fail("WAV header already written");
  spec_ = spec;
  const bool ext = header == WavHeader::kExtensible;
  rf64_room_ = header != WavHeader::kPlain;
  const uint32_t fmt_bytes = ext ? wav::kExtensibleFmtBytes : wav::kPlainFmtBytes;
  const uint32_t junk = rf64_room_ ? wav::kChunkHeaderBytes + wav::kDs64Bytes : 0;
  // With a plain fmt body of 16 bytes and no reserved room this is 12 + 8 + 16 + 8 = 44 bytes, and
  // the data size field, the last four bytes of the header, sits at offset 40.
  header_bytes_ =
      wav::kRiffHeaderBytes + junk + wav::kChunkHeaderBytes + fmt_bytes + wav::kChunkHeaderBytes;
  data_size_offset_ = header_bytes_ - 4;
  const uint16_t tag =
      spec.encoding == SampleEncoding::kFloat ? wav::kFormatIeeeFloat : wav::kFormatPcm;

  // Zero-filled, so the fields that are not set below, the two sizes and the reserved room, start
  // as 0.
  std::vector<uint8_t> h(header_bytes_, 0);
  uint8_t* p = h.data();
  std::memcpy(p, wav::kRiffId.data(), 4);
  // RIFF size 0 until finished.
  std::memcpy(p + 8, wav::kWaveId.data(), 4);
  if (rf64_room_) {
    // Zeros that become ds64 when the file passes 4 GiB.
    std::memcpy(p + 12, wav::kJunkId.data(), 4);
    // The JUNK chunk comes first and has the size of a ds64 chunk, because RF64 wants ds64
    // directly after the RIFF header and write_sizes overwrites this room in place.
    put_u32(p + 16, wav::kDs64Bytes);
  }
  uint8_t* c = p + 12 + junk;
  std::memcpy(c, wav::kFmtId.data(), 4);
  put_u32(c + 4, fmt_bytes);
  uint8_t* f = c + 8;
  // An extensible header puts its own tag here and moves the real one, PCM or float, into the
  // first two bytes of the sub-format at offset 24.
  put_u16(f + 0, ext ? wav::kFormatExtensible : tag);
  put_u16(f + 2, spec.channels);
  put_u32(f + 4, spec.sample_rate);
  // Bytes per second: at 16000 Hz with 2-byte blocks this is 32000.
  put_u32(f + 8, spec.sample_rate * spec.block_align());
  put_u16(f + 12, uint16_t(spec.block_align()));
  put_u16(f + 14, spec.bits_per_sample);
  if (ext) {
    put_u16(f + 16, wav::kExtensionBytes);
    put_u16(f + 18, spec.bits_per_sample);
    // One speaker bit per channel, front left first.
    const uint32_t mask = spec.channels >= 32 ? 0xFFFFFFFFu : (1u << spec.channels) - 1u;
    // Two channels give (1 << 2) - 1 = 3. From 32 channels on all bits are set, as shifting a
    // 32-bit value by 32 is undefined.
    put_u32(f + 20, mask);
    put_u16(f + 24, tag);
    std::memcpy(f + 26, wav::kSubFormatTail.data(), wav::kSubFormatTail.size());
  }
  std::memcpy(p + header_bytes_ - 8, wav::kDataId.data(), 4);
  // Data size 0 until finished.
  VL_TRY(put(h.data(), h.size()));
  // Set only once put has accepted the header, so the sample writers refuse to run before that.
  begun_ = true;
  return {};
}

// Appends bytes to the stream in order, through buf_. Bytes taken here may still be in memory when
// it returns; flush_buffer brings them to the file.
Status WavWriter::put(const void* bytes, size_t n) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // A large piece tops up the buffer and flushes it, then its whole buffers' worth goes to the
  // file in one write: the file holds the same bytes at every call as when each buffer went out
  // on its own, with fewer copies and writes.
  if (buf_.size() + n >= 2 * kWriteBuffer) {
    // The test above guarantees n is larger than top. With 100 bytes buffered and n = 20000, top
    // is 8092, one block of 8192 is written directly and the last 3716 bytes go into the buffer.
    const size_t top = kWriteBuffer - buf_.size();
    buf_.insert(buf_.end(), p, p + top);
    p += top;
    n -= top;
    VL_TRY(flush_buffer());
    size_t whole = n - n % kWriteBuffer;
    while (whole > 0) {
      ssize_t w = ::write(fd_, p, whole);
      if (w < 0) {
        if (errno == EINTR) continue;
        // The unwritten rest of the buffer's worth being written stays buffered, as a failed
        // flush keeps it.
        const size_t left = whole % kWriteBuffer == 0 ? kWriteBuffer : whole % kWriteBuffer;
        buf_.assign(p, p + left);
        return std::unexpected(last_errno_error());
      }
      p += w;
      n -= size_t(w);
      whole -= size_t(w);
    }
  }
  while (n > 0) {
    // If an earlier failed flush left the buffer full, take is 0 and the flush below is tried
    // again before new bytes enter.
    size_t take = std::min(n, kWriteBuffer - buf_.size());
    buf_.insert(buf_.end(), p, p + take);
    p += take;
    n -= take;
    if (buf_.size() == kWriteBuffer) VL_TRY(flush_buffer());
  }
  return {};
}

Status WavWriter::flush_buffer() {
  size_t off = 0;
  while (off < buf_.size()) {
    ssize_t w = ::write(fd_, buf_.data() + off, buf_.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Keep what could not be written out of the buffer so that a later flush does not
      // write it after newer bytes.
      buf_.erase(buf_.begin(), buf_.begin() + long(off));
      return std::unexpected(last_errno_error());
    }
    off += size_t(w);
  }
  buf_.clear();
  return {};
}

Status WavWriter::write_f32(float v) {
  if (!begun_ || spec_.encoding != SampleEncoding::kFloat || spec_.bits_per_sample != 32)
    return fail("sample format does not match the WAV writer");
  // The RIFF size leaves out the first 8 bytes of the file, hence the - 8. A writer without RF64
  // room must refuse the sample that would pass the limit, because its size fields have nowhere to
  // grow.
  if (!rf64_room_ && uint64_t(header_bytes_) - 8 + data_bytes_ + 4 > riff_limit_)
    return fail("WAV data would pass the 4 GiB RIFF size limit");
  uint8_t b[4];
  std::memcpy(b, &v, 4);  // little-endian host
  VL_TRY(put(b, 4));
  data_bytes_ += 4;
  return {};
}

Status WavWriter::write_f32(std::span<const float> v) {
  if (v.empty()) return {};
  if (!begun_ || spec_.encoding != SampleEncoding::kFloat || spec_.bits_per_sample != 32)
    return fail("sample format does not match the WAV writer");
  // The samples that still fit go out whole, as one sample at a time would have written them.
  const uint64_t used = uint64_t(header_bytes_) - 8 + data_bytes_;
  // Number of whole samples that still fit. With a limit of 1000 and a 44-byte header, used starts
  // at 36 and room is (1000 - 36) / 4 = 241. The test against the limit keeps the subtraction from
  // wrapping.
  const uint64_t room = rf64_room_            ? UINT64_MAX
                        : used >= riff_limit_ ? 0
                                              : (riff_limit_ - used) / 4;
  const size_t n = size_t(std::min<uint64_t>(room, v.size()));
  // The samples are copied as they lie in memory, which is the file's byte order only on a
  // little-endian host.
  static_assert(std::endian::native == std::endian::little);
  VL_TRY(put(v.data(), n * 4));
  // Counted before the limit error is returned, so after a partial write the count covers the
  // samples that went out.
  data_bytes_ += uint64_t(n) * 4;
  if (n < v.size()) return fail("WAV data would pass the 4 GiB RIFF size limit");
  return {};
}

Status WavWriter::write_i16(int16_t v) {
  if (!begun_ || spec_.encoding != SampleEncoding::kInt || spec_.bits_per_sample != 16)
    return fail("sample format does not match the WAV writer");
  // Same limit as for floats, with 2 bytes per sample.
  if (!rf64_room_ && uint64_t(header_bytes_) - 8 + data_bytes_ + 2 > riff_limit_)
    return fail("WAV data would pass the 4 GiB RIFF size limit");
  uint8_t b[2];
  put_u16(b, uint16_t(v));
  VL_TRY(put(b, 2));
  data_bytes_ += 2;
  return {};
}

Status WavWriter::write_i16(std::span<const int16_t> v) {
  if (v.empty()) return {};
  if (!begun_ || spec_.encoding != SampleEncoding::kInt || spec_.bits_per_sample != 16)
    return fail("sample format does not match the WAV writer");
  // The samples that still fit go out whole, as one sample at a time would have written them.
  const uint64_t used = uint64_t(header_bytes_) - 8 + data_bytes_;
  // Halving the remaining bytes gives whole 16-bit samples: 1000 - 36 = 964 bytes hold 482 of
  // them.
  const uint64_t room = rf64_room_            ? UINT64_MAX
                        : used >= riff_limit_ ? 0
                                              : (riff_limit_ - used) / 2;
  const size_t n = size_t(std::min<uint64_t>(room, v.size()));
  static_assert(std::endian::native == std::endian::little);
  VL_TRY(put(v.data(), n * 2));
  data_bytes_ += uint64_t(n) * 2;
  if (n < v.size()) return fail("WAV data would pass the 4 GiB RIFF size limit");
  return {};
}

// Patches the header in place from data_bytes_, so the counts are final only when no more samples
// follow. The samples themselves should already be flushed.
Status WavWriter::write_sizes() {
  const uint64_t riff = uint64_t(header_bytes_) - 8 + data_bytes_;
  uint8_t b[4];
  // The ordinary case: both 32-bit fields are filled and the reserved room, if there is any, stays
  // a JUNK chunk that readers skip.
  if (riff <= riff_limit_ || !rf64_room_) {
    put_u32(b, uint32_t(riff));
    VL_TRY(write_all_at(fd_, b, 4, wav::kRiffSizeOffset));
    put_u32(b, uint32_t(data_bytes_));
    return write_all_at(fd_, b, 4, data_size_offset_);
  }
  // The sizes go into ds64 before the header names the file RF64, so that no moment leaves an
  // RF64 file without them.
  const uint32_t block = spec_.block_align();
  std::array<uint8_t, wav::kChunkHeaderBytes + wav::kDs64Bytes> ds{};
  std::memcpy(ds.data(), wav::kDs64Id.data(), 4);
  put_u32(ds.data() + 4, wav::kDs64Bytes);
  put_u64(ds.data() + 8, riff);
  put_u64(ds.data() + 16, data_bytes_);
  // ds64 also holds the sample count per channel, so the data bytes are divided by the size of one
  // block across all channels; a block of 0 would divide by zero.
  put_u64(ds.data() + 24, block == 0 ? 0 : data_bytes_ / block);
  VL_TRY(write_all_at(fd_, ds.data(), ds.size(), wav::kDs64Offset));
  // All bits set in a 32-bit size field tells an RF64 reader to take the real value from ds64.
  put_u32(b, 0xFFFFFFFFu);
  VL_TRY(write_all_at(fd_, b, 4, data_size_offset_));
  // The new id and the RIFF size marker go out together and last, since this is the step that
  // turns the file into RF64.
  std::array<uint8_t, 8> head{};
  std::memcpy(head.data(), wav::kRf64Id.data(), 4);
  put_u32(head.data() + 4, 0xFFFFFFFFu);
  return write_all_at(fd_, head.data(), head.size(), 0);
}

// Samples are flushed before the sizes are written, so the header does not announce data that
// failed to reach the file. On a failure before the close, fd_ stays open and abandon can still be
// called.
Status WavWriter::finish() {
  if (fd_ < 0) return fail("WAV writer is closed");
  if (!begun_) return fail("WAV header not written");
  VL_TRY(flush_buffer());
  VL_TRY(write_sizes());
  // fd_ is cleared before the close so that the destructor cannot close the same number again,
  // even if close reports an error. EINTR is not treated as a failure.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(last_errno_error());
  return {};
}

// Closes the file as well as it can and ignores errors, for use where finish cannot be relied on;
// calling it after finish does nothing.
void WavWriter::abandon() {
  if (fd_ < 0) return;
  (void)flush_buffer();
  // Bytes that could not be flushed are given up here, as the descriptor is about to go.
  buf_.clear();
  if (begun_) (void)write_sizes();
  ::close(std::exchange(fd_, -1));
}

// ---------------------------------------------------------------------------------------------
// Reader

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_errno_error());
  WavReader r;
  // From here on r owns the descriptor, so every early return below closes it through the
  // destructor.
  r.fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_errno_error());
  // Opening a directory read-only succeeds, so it is turned away here with the fitting error.
  if (S_ISDIR(st.st_mode)) return std::unexpected(errno_error(EISDIR));
  const uint64_t file_len = uint64_t(st.st_size);

  uint8_t head[wav::kRiffHeaderBytes];
  if (!VL_TRY(read_exact_at(fd, head, sizeof head, 0)) ||
      !(id_is(head, wav::kRiffId) || id_is(head, wav::kRf64Id)) || !id_is(head + 8, wav::kWaveId))
    return fail("not a RIFF/WAVE file");
  // RF64: the data chunk's real size is in ds64, the first chunk.
  std::optional<uint64_t> ds64_data;
  if (id_is(head, wav::kRf64Id)) {
    uint8_t ds[wav::kChunkHeaderBytes + 16];
    if (!VL_TRY(read_exact_at(fd, ds, sizeof ds, wav::kDs64Offset)) || !id_is(ds, wav::kDs64Id) ||
        get_u32(ds + 4) < 16)
      return fail("RF64 file without a ds64 chunk");
    // After the 8-byte chunk header, ds64 holds the 64-bit RIFF size and then the 64-bit data
    // size, which is why the value starts at offset 16.
    ds64_data = get_u64(ds + 16);
  }

  bool have_fmt = false;
  // Walks the chunks until data is found. Each step moves at least 8 bytes on and a read past the
  // end gives false, so the loop ends even on a file with odd contents.
  uint64_t pos = wav::kRiffHeaderBytes;
  for (;;) {
    uint8_t ch[wav::kChunkHeaderBytes];
    if (!VL_TRY(read_exact_at(fd, ch, sizeof ch, off_t(pos))))
      return fail("{}", have_fmt ? "no data chunk" : "no fmt chunk");
    const uint32_t size = get_u32(ch + 4);
    const uint64_t body = pos + wav::kChunkHeaderBytes;
    if (id_is(ch, wav::kFmtId)) {
      if (size < wav::kPlainFmtBytes) return fail("fmt chunk too short ({} bytes)", size);
      uint8_t f[wav::kExtensibleFmtBytes] = {};
      // fmt may be shorter or longer than the array: the part that is there is read and the rest
      // stays zero, while pos still advances by the full size.
      const size_t want = std::min<size_t>(size, sizeof f);
      if (!VL_TRY(read_exact_at(fd, f, want, off_t(body)))) return fail("fmt chunk truncated");
      uint16_t tag = get_u16(f);
      if (tag == wav::kFormatExtensible) {
        if (size < wav::kExtensibleFmtBytes) return fail("extensible fmt chunk too short");
        if (std::memcmp(f + 26, wav::kSubFormatTail.data(), wav::kSubFormatTail.size()) != 0)
          return fail("unsupported WAV sub-format");
        // The first two bytes of the sub-format carry the real tag, so PCM and float in an
        // extensible header pass the same checks as in a plain one.
        tag = get_u16(f + 24);
      }
      WavSpec s;
      s.channels = get_u16(f + 2);
      s.sample_rate = get_u32(f + 4);
      s.bits_per_sample = get_u16(f + 14);
      if (tag == wav::kFormatPcm) {
        s.encoding = SampleEncoding::kInt;
        if (s.bits_per_sample != 8 && s.bits_per_sample != 16 && s.bits_per_sample != 24 &&
            s.bits_per_sample != 32)
          return fail("unsupported WAV format: {}-bit integer PCM", s.bits_per_sample);
      } else if (tag == wav::kFormatIeeeFloat) {
        s.encoding = SampleEncoding::kFloat;
        if (s.bits_per_sample != 32 && s.bits_per_sample != 64)
          return fail("unsupported WAV format: {}-bit float", s.bits_per_sample);
      } else {
        return fail("unsupported WAV format tag {}", tag);
      }
      if (s.channels == 0) return fail("WAV file has no channels");
      if (s.sample_rate == 0) return fail("WAV file has a sample rate of 0");
      r.spec_ = s;
      have_fmt = true;
    } else if (id_is(ch, wav::kDataId)) {
      // The data range is cut to whole samples below, which needs the sample size from fmt.
      if (!have_fmt) return fail("data chunk before fmt chunk");
      r.data_offset_ = body;
      const uint64_t available = file_len > body ? file_len - body : 0;
      const uint64_t announced = ds64_data && size == 0xFFFFFFFFu ? *ds64_data : size;
      // The smaller of the announced and the present size is used, so a file cut short still opens
      // with what it holds.
      uint64_t bytes = std::min<uint64_t>(announced, available);
      // Drops a broken last sample: 101 bytes of 16-bit data become 100.
      bytes -= bytes % r.spec_.bytes_per_sample();
      r.data_bytes_ = bytes;
      break;
    }
    // Chunks start on even offsets, so an odd size is followed by one pad byte: size 5 moves 6
    // bytes past body.
    pos = body + size + (size & 1u);
  }
  return r;
}

WavReader::WavReader(WavReader&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      spec_(o.spec_),
      data_offset_(o.data_offset_),
      data_bytes_(o.data_bytes_),
      consumed_(o.consumed_),
      scratch_(std::move(o.scratch_)) {}

WavReader& WavReader::operator=(WavReader&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    spec_ = o.spec_;
    data_offset_ = o.data_offset_;
    data_bytes_ = o.data_bytes_;
    consumed_ = o.consumed_;
    scratch_ = std::move(o.scratch_);
  }
  return *this;
}

WavReader::~WavReader() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads at an absolute position computed from consumed_, so the descriptor's own offset plays no
// part. On a read error consumed_ is unchanged and the same range can be asked for again.
Result<size_t> WavReader::read_bytes(uint8_t* dst, size_t n) {
  const uint64_t left = data_bytes_ - consumed_;
  n = size_t(std::min<uint64_t>(n, left));
  // Asks for whole samples only; a buffer smaller than one sample gives 0, just like the end of
  // the data.
  n -= n % spec_.bytes_per_sample();
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, dst + got, n - got, off_t(data_offset_ + consumed_ + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno_error());
    }
    if (r == 0) break;  // the file shrank under us
    got += size_t(r);
  }
  // A sample that was cut off is not handed out or counted as consumed.
  got -= got % spec_.bytes_per_sample();
  consumed_ += got;
  // Lowering data_bytes_ makes later calls return 0 instead of trying past the end again.
  if (got < n) data_bytes_ = consumed_;  // nothing more to read
  return got;
}

void WavReader::skip(uint64_t samples) {
  // Clamped to the samples left, so skipping too far ends at the end of the data and consumed_
  // never passes data_bytes_.
  const uint64_t left = (data_bytes_ - consumed_) / spec_.bytes_per_sample();
  consumed_ += std::min(samples, left) * spec_.bytes_per_sample();
}

Result<size_t> WavReader::read_raw(std::span<uint8_t> out) {
  return read_bytes(out.data(), out.size());
}

// Reads raw bytes into scratch_, which is kept between calls, then converts them to floats;
// integer samples are scaled to -1.0 up to just below 1.0. The result counts samples, with
// channels left interleaved as in the file.
Result<size_t> WavReader::read_f32(std::span<float> out) {
  const uint32_t bps = spec_.bytes_per_sample();
  scratch_.resize(out.size() * bps);
  const size_t bytes = VL_TRY(read_bytes(scratch_.data(), scratch_.size()));
  const size_t n = bytes / bps;
  const uint8_t* p = scratch_.data();
  if (spec_.encoding == SampleEncoding::kFloat) {
    if (bps == 4) {
      std::memcpy(out.data(), p, n * 4);
    } else {
      for (size_t i = 0; i < n; ++i) {
        double d;
        std::memcpy(&d, p + 8 * i, 8);
        out[i] = float(d);
      }
    }
    return n;
  }
  switch (bps) {
    case 1:
      // 8-bit WAV samples are unsigned with silence at 128: 0 gives -1.0, 128 gives 0 and 255
      // gives 127/128.
      for (size_t i = 0; i < n; ++i) out[i] = float(int(p[i]) - 128) / 128.0f;
      break;
    case 2:
      // The cast to int16_t restores the sign: bytes 00 80 give -32768 and so -1.0, and 00 40 give
      // 0.5.
      for (size_t i = 0; i < n; ++i) out[i] = float(int16_t(get_u16(p + 2 * i))) / 32768.0f;
      break;
    case 3:
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* q = p + 3 * i;
        // The three bytes are placed at the top of the word and shifted back down, which extends
        // the sign: FF FF FF becomes 0xFFFFFF00 and then -1.
        int32_t v = int32_t(uint32_t(q[0]) << 8 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 24) >> 8;
        out[i] = float(v) / 8388608.0f;
      }
      break;
    default:
      for (size_t i = 0; i < n; ++i)
        out[i] = float(double(int32_t(get_u32(p + 4 * i))) / 2147483648.0);
      break;
  }
  return n;
}

Result<WavSamples> read_wav_f32(const std::filesystem::path& path) {
  WavReader r = VL_TRY(WavReader::open(path));
  WavSamples out;
  out.spec = r.spec();
  // Reserves the expected length once, so that the appends below need not reallocate while the
  // samples come in.
  out.samples.reserve(size_t(r.total_samples()));
  std::vector<float> block(kReadBlockSamples);
  for (;;) {
    auto n = r.read_f32(block);
    if (!n || *n == 0) break;  // a read error ends the data; what came before stays
    out.samples.insert(out.samples.end(), block.begin(), block.begin() + long(*n));
  }
  return out;
}

Status save_wav_file(const std::filesystem::path& path, std::span<const float> samples) {
  auto w = VL_TRY(WavWriter::create(path));
  // 16-bit integers are what write_i16 demands; with any other spec it would refuse every sample.
  VL_TRY(w.begin(WavSpec{1, 16000, 16, SampleEncoding::kInt}, WavHeader::kPlain));
  for (float v : samples) VL_TRY(w.write_i16(dictation_pcm16(v)));
  VL_TRY(w.finish());
  log::debug("Saved WAV file: {}", path.string());
  return {};
}

// Replaces the last extension of the file name: mic.wav with "-clean.wav" gives mic-clean.wav, and
// a.b.wav gives a.b-clean.wav. A name without a dot, or with its only dot in front, is kept whole.
fs::path stem_sibling(const fs::path& stem, std::string_view suffix) {
  const std::string name = stem.filename().string();
  const auto dot = name.rfind('.');
  const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  return stem.parent_path() / (base + std::string(suffix));
}

fs::path cleaned_mic_stem_path(const fs::path& mic_stem) {
  return stem_sibling(mic_stem, "-clean.wav");
}

fs::path mic_stem_to_read(const fs::path& mic_stem) {
  fs::path cleaned = cleaned_mic_stem_path(mic_stem);
  std::error_code ec;
  // The error_code form does not throw, so a missing or unreadable sibling simply means the
  // original path is returned.
  return fs::is_regular_file(cleaned, ec) ? cleaned : mic_stem;
}

}  // namespace vellumio::wav
