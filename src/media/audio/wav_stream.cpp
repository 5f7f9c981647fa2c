#include "audio/wav_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "util/wav_format.h"

namespace vellumio::audio {
namespace {

constexpr size_t kBufferBytes = 8192;

uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t get_u32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
bool id_is(const uint8_t* p, const std::array<char, 4>& id) {
  return std::memcmp(p, id.data(), 4) == 0;
}

// Reads exactly n bytes at `offset`; false when the file ends first.
Result<bool> read_at(int fd, uint8_t* dst, size_t n, uint64_t offset) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, dst + got, n - got, off_t(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno_error());
    }
    if (r == 0) return false;
    got += size_t(r);
  }
  return true;
}

Status write_all(int fd, const uint8_t* src, size_t n, std::optional<uint64_t> offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t w = offset ? ::pwrite(fd, src + done, n - done, off_t(*offset + done))
                             : ::write(fd, src + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno_error());
    }
    done += size_t(w);
  }
  return {};
}

Result<WavHeaderInfo> parse_header(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_errno_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(errno_error(EISDIR));
  WavHeaderInfo h;
  h.file_bytes = uint64_t(st.st_size);

  uint8_t head[wav::kRiffHeaderBytes];
  if (!VL_TRY(read_at(fd, head, sizeof head, 0)) ||
      !(id_is(head, wav::kRiffId) || id_is(head, wav::kRf64Id)) || !id_is(head + 8, wav::kWaveId)) {
    return fail("not a RIFF/WAVE file");
  }
  // RF64: the data chunk's real size is in ds64, the first chunk.
  std::optional<uint64_t> ds64_data;
  if (id_is(head, wav::kRf64Id)) {
    uint8_t ds[wav::kChunkHeaderBytes + 16];
    if (!VL_TRY(read_at(fd, ds, sizeof ds, wav::kDs64Offset)) || !id_is(ds, wav::kDs64Id) ||
        get_u32(ds + 4) < 16) {
      return fail("RF64 file without a ds64 chunk");
    }
    ds64_data = uint64_t(get_u32(ds + 16)) | uint64_t(get_u32(ds + 20)) << 32;
  }
  bool have_fmt = false;
  uint64_t pos = wav::kRiffHeaderBytes;
  for (;;) {
    uint8_t ch[wav::kChunkHeaderBytes];
    if (!VL_TRY(read_at(fd, ch, sizeof ch, pos))) {
      return fail("{}", have_fmt ? "no data chunk" : "no fmt chunk");
    }
    const uint32_t size = get_u32(ch + 4);
    const uint64_t body = pos + wav::kChunkHeaderBytes;
    if (id_is(ch, wav::kFmtId)) {
      if (size < wav::kPlainFmtBytes) return fail("fmt chunk too short ({} bytes)", size);
      uint8_t f[wav::kExtensibleFmtBytes] = {};
      const size_t want = std::min<size_t>(size, sizeof f);
      if (!VL_TRY(read_at(fd, f, want, body))) return fail("fmt chunk truncated");
      uint16_t tag = get_u16(f);
      if (tag == wav::kFormatExtensible && size >= wav::kExtensibleFmtBytes) tag = get_u16(f + 24);
      if (tag != wav::kFormatPcm && tag != wav::kFormatIeeeFloat) {
        return fail("unsupported WAV format tag {}", tag);
      }
      h.is_float = tag == wav::kFormatIeeeFloat;
      h.channels = get_u16(f + 2);
      h.sample_rate = get_u32(f + 4);
      h.block_align = get_u16(f + 12);
      h.bits_per_sample = get_u16(f + 14);
      have_fmt = true;
    } else if (id_is(ch, wav::kDataId)) {
      if (!have_fmt) return fail("data chunk before fmt chunk");
      h.data_offset = body;
      h.data_bytes = ds64_data && size == 0xFFFFFFFFu ? *ds64_data : size;
      return h;
    }
    pos = body + size + (size & 1u);
  }
}

}  // namespace

uint32_t WavHeaderInfo::container_bytes() const {
  if (channels > 0 && block_align >= channels && block_align % channels == 0) {
    return block_align / channels;
  }
  return (uint32_t(bits_per_sample) + 7) / 8;
}

uint64_t WavHeaderInfo::sample_count() const {
  const uint32_t c = container_bytes();
  return c == 0 ? 0 : data_bytes / c;
}

Result<WavHeaderInfo> read_wav_header(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_errno_error());
  Result<WavHeaderInfo> h = parse_header(fd);
  ::close(fd);
  return h;
}

Result<WavSampleReader> WavSampleReader::open(const std::filesystem::path& path) {
  WavSampleReader r;
  r.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.fd_ < 0) return std::unexpected(last_errno_error());
  r.header_ = VL_TRY(parse_header(r.fd_));
  const WavHeaderInfo& h = r.header_;
  const uint32_t container = h.container_bytes();
  if (h.channels == 0) return fail("unsupported WAV format: no channels");
  if (h.is_float) {
    if (h.bits_per_sample != 32 || container != 4) {
      return fail("unsupported WAV format: {}-bit float", h.bits_per_sample);
    }
  } else if (h.bits_per_sample == 0 || h.bits_per_sample > 32 || container == 0 || container > 4 ||
             container * 8 < h.bits_per_sample) {
    return fail("unsupported WAV format: {}-bit integer PCM", h.bits_per_sample);
  }
  r.remaining_ = h.sample_count();
  r.file_pos_ = h.data_offset;
  return r;
}

WavSampleReader::WavSampleReader(WavSampleReader&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      header_(o.header_),
      remaining_(o.remaining_),
      file_pos_(o.file_pos_),
      buf_(std::move(o.buf_)),
      buf_pos_(o.buf_pos_) {}

WavSampleReader& WavSampleReader::operator=(WavSampleReader&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    header_ = o.header_;
    remaining_ = o.remaining_;
    file_pos_ = o.file_pos_;
    buf_ = std::move(o.buf_);
    buf_pos_ = o.buf_pos_;
  }
  return *this;
}

WavSampleReader::~WavSampleReader() {
  if (fd_ >= 0) ::close(fd_);
}

Result<bool> WavSampleReader::fill(size_t need) {
  if (buf_.size() - buf_pos_ >= need) return true;
  buf_.erase(buf_.begin(), buf_.begin() + ptrdiff_t(buf_pos_));
  buf_pos_ = 0;
  const size_t have = buf_.size();
  buf_.resize(kBufferBytes);
  size_t got = have;
  while (got < need) {
    const ssize_t r = ::pread(fd_, buf_.data() + got, kBufferBytes - got, off_t(file_pos_));
    if (r < 0) {
      if (errno == EINTR) continue;
      buf_.resize(got);
      return std::unexpected(last_errno_error());
    }
    if (r == 0) break;
    got += size_t(r);
    file_pos_ += uint64_t(r);
  }
  buf_.resize(got);
  return got >= need;
}

Result<bool> WavSampleReader::next_raw(uint8_t* out) {
  if (remaining_ == 0) return false;
  const size_t n = header_.container_bytes();
  if (!VL_TRY(fill(n))) return fail("data chunk ends early");
  std::memcpy(out, buf_.data() + buf_pos_, n);
  buf_pos_ += n;
  --remaining_;
  return true;
}

Result<std::optional<int32_t>> WavSampleReader::next_int() {
  uint8_t b[4] = {};
  if (!VL_TRY(next_raw(b))) return std::optional<int32_t>();
  const uint32_t n = header_.container_bytes();
  if (n == 1) return std::optional<int32_t>(b[0]);
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= uint32_t(b[i]) << (8 * i);
  const uint32_t shift = 32 - 8 * n;
  return std::optional<int32_t>(int32_t(v << shift) >> shift);
}

Result<std::optional<float>> WavSampleReader::next_float() {
  uint8_t b[4] = {};
  if (!VL_TRY(next_raw(b))) return std::optional<float>();
  const uint32_t v = get_u32(b);
  float f;
  std::memcpy(&f, &v, sizeof f);
  return std::optional<float>(f);
}

template <typename T, typename Convert>
Result<size_t> WavSampleReader::next_block(std::span<T> out, Convert convert) {
  const uint32_t n = header_.container_bytes();
  size_t done = 0;
  while (done < out.size() && remaining_ > 0) {
    if (!VL_TRY(fill(n))) return fail("data chunk ends early");
    const size_t take = size_t(std::min<uint64_t>(
        {uint64_t((buf_.size() - buf_pos_) / n), uint64_t(out.size() - done), remaining_}));
    convert(buf_.data() + buf_pos_, n, out.subspan(done, take));
    buf_pos_ += take * n;
    remaining_ -= take;
    done += take;
  }
  return done;
}

Result<size_t> WavSampleReader::next_ints(std::span<int32_t> out) {
  return next_block(out, [](const uint8_t* p, uint32_t n, std::span<int32_t> to) {
    const uint32_t shift = 32 - 8 * n;
    for (int32_t& v : to) {
      if (n == 1) {
        v = p[0];
      } else {
        uint32_t w = 0;
        for (uint32_t i = 0; i < n; ++i) w |= uint32_t(p[i]) << (8 * i);
        v = int32_t(w << shift) >> shift;
      }
      p += n;
    }
  });
}

Result<size_t> WavSampleReader::next_floats(std::span<float> out) {
  return next_block(out, [](const uint8_t* p, uint32_t n, std::span<float> to) {
    if (n == 4 && std::endian::native == std::endian::little) {
      std::memcpy(to.data(), p, to.size() * 4);
      return;
    }
    // Each container's bytes in a zeroed word, little-endian, as next_float reads them.
    for (float& v : to) {
      uint8_t b[4] = {};
      std::memcpy(b, p, std::min<uint32_t>(n, 4));
      const uint32_t w = get_u32(b);
      std::memcpy(&v, &w, sizeof(float));
      p += n;
    }
  });
}

Result<WavStreamWriter> WavStreamWriter::create_new(const std::filesystem::path& path,
                                                    const WavStreamFormat& format) {
  WavStreamWriter w;
  w.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (w.fd_ < 0) return std::unexpected(last_errno_error());
  w.format_ = format;
  uint8_t h[wav::kPcmHeaderBytes] = {};
  const uint16_t block = uint16_t(format.channels * format.container_bytes);
  std::memcpy(h, wav::kRiffId.data(), 4);
  std::memcpy(h + 8, wav::kWaveId.data(), 4);
  std::memcpy(h + 12, wav::kFmtId.data(), 4);
  put_u32(h + 16, wav::kPlainFmtBytes);
  put_u16(h + 20, format.is_float ? wav::kFormatIeeeFloat : wav::kFormatPcm);
  put_u16(h + 22, format.channels);
  put_u32(h + 24, format.sample_rate);
  put_u32(h + 28, format.sample_rate * block);
  put_u16(h + 32, block);
  put_u16(h + 34, format.bits_per_sample);
  std::memcpy(h + 36, wav::kDataId.data(), 4);
  // Both sizes stay 0 until finish().
  w.buf_.assign(h, h + sizeof h);
  return w;
}

WavStreamWriter::WavStreamWriter(WavStreamWriter&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      format_(o.format_),
      buf_(std::move(o.buf_)),
      data_bytes_(o.data_bytes_) {}

WavStreamWriter& WavStreamWriter::operator=(WavStreamWriter&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    format_ = o.format_;
    buf_ = std::move(o.buf_);
    data_bytes_ = o.data_bytes_;
  }
  return *this;
}

WavStreamWriter::~WavStreamWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Status WavStreamWriter::flush() {
  VL_TRY(write_all(fd_, buf_.data(), buf_.size(), std::nullopt));
  buf_.clear();
  return {};
}

Status WavStreamWriter::write_raw(const uint8_t* sample) {
  const size_t n = format_.container_bytes;
  if (data_bytes_ + n + wav::kPcmHeaderBytes - 8 > wav::kMaxRiffSize) {
    return fail("WAV data would pass the 4 GiB size limit");
  }
  buf_.insert(buf_.end(), sample, sample + n);
  data_bytes_ += n;
  if (buf_.size() >= kBufferBytes) return flush();
  return {};
}

Status WavStreamWriter::write_i16(int16_t v) {
  const uint8_t b[2] = {uint8_t(uint16_t(v)), uint8_t(uint16_t(v) >> 8)};
  return write_raw(b);
}

Status WavStreamWriter::write_i16(std::span<const int16_t> v) {
  static_assert(std::endian::native == std::endian::little);
  if (format_.container_bytes != 2) {
    for (int16_t x : v) VL_TRY(write_i16(x));
    return {};
  }
  // Runs of samples copied at once, flushed where one sample at a time would have flushed.
  while (!v.empty()) {
    const uint64_t used = data_bytes_ + wav::kPcmHeaderBytes - 8;
    const uint64_t room = used >= wav::kMaxRiffSize ? 0 : (wav::kMaxRiffSize - used) / 2;
    if (room == 0) return fail("WAV data would pass the 4 GiB size limit");
    const size_t to_flush = buf_.size() >= kBufferBytes ? 1 : (kBufferBytes - buf_.size() + 1) / 2;
    const size_t take = size_t(std::min<uint64_t>({room, to_flush, v.size()}));
    const auto* bytes = reinterpret_cast<const uint8_t*>(v.data());
    buf_.insert(buf_.end(), bytes, bytes + take * 2);
    data_bytes_ += take * 2;
    v = v.subspan(take);
    if (buf_.size() >= kBufferBytes) VL_TRY(flush());
  }
  return {};
}

Status WavStreamWriter::finish() {
  VL_TRY(flush());
  uint8_t size[4];
  put_u32(size, uint32_t(data_bytes_ + wav::kPcmHeaderBytes - 8));
  VL_TRY(write_all(fd_, size, 4, wav::kRiffSizeOffset));
  put_u32(size, uint32_t(data_bytes_));
  VL_TRY(write_all(fd_, size, 4, wav::kPcmDataSizeOffset));
  if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(last_errno_error());
  return {};
}

}  // namespace vellumio::audio
