#include "stt/cloud/upload_audio.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>
#include <system_error>

#include "audio/audio_toolkit/audio/resampler.h"
#include "audio/wav_repair.h"
#include "util/log.h"

namespace vellumio::stt {
namespace fs = std::filesystem;
namespace {

// Names tried after the plain one before giving up.
constexpr int kMaxNameSuffix = 1000;
constexpr double kMegabyte = 1000000.0;

Result<std::vector<float>> read_interleaved(const fs::path& path, const audio::WavHeaderInfo& h) {
  const std::string shown = path.string();
  const uint16_t bits = h.bits_per_sample;
  auto read_error = [&](const Error& e) -> Error {
    if (h.is_float) {
      return Error::format("Failed to read floating-point WAV samples from '{}': {}", shown,
                           e.message());
    }
    if (bits <= 8) {
      return Error::format("Failed to read 8-bit PCM WAV samples from '{}': {}", shown,
                           e.message());
    }
    if (bits <= 16) {
      return Error::format("Failed to read 16-bit PCM WAV samples from '{}': {}", shown,
                           e.message());
    }
    return Error::format("Failed to read PCM WAV samples from '{}': {}", shown, e.message());
  };
  Result<audio::WavSampleReader> reader = audio::WavSampleReader::open(path);
  if (!reader) return std::unexpected(read_error(reader.error()));
  std::vector<float> out;
  out.reserve(size_t(h.sample_count()));
  if (h.is_float) {
    for (;;) {
      Result<std::optional<float>> v = reader->next_float();
      if (!v) return std::unexpected(read_error(v.error()));
      if (!*v) break;
      out.push_back(**v);
    }
    return out;
  }
  const double scale = bits <= 8    ? 127.0
                       : bits <= 16 ? 32767.0
                                    : double((uint64_t(1) << (bits - 1)) - 1);
  for (;;) {
    Result<std::optional<int32_t>> v = reader->next_int();
    if (!v) return std::unexpected(read_error(v.error()));
    if (!*v) break;
    const double x = bits <= 8 ? double(**v - 128) : double(**v);
    out.push_back(float(x / scale));
  }
  return out;
}

}  // namespace

std::optional<uint64_t> file_size_of(const fs::path& path) {
  std::error_code ec;
  const uintmax_t n = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return uint64_t(n);
}

std::string upload_file_stem(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty()) return "audio";
  std::string stem = name.stem().string();
  return stem.empty() ? "audio" : stem;
}

Result<std::pair<fs::path, audio::WavStreamWriter>> create_unique_wav(
    const fs::path& dir, std::string_view base, const audio::WavStreamFormat& format) {
  for (int i = 0; i <= kMaxNameSuffix; ++i) {
    const std::string name =
        i == 0 ? std::string(base) + ".wav" : std::string(base) + "-" + std::to_string(i) + ".wav";
    const fs::path path = dir / name;
    Result<audio::WavStreamWriter> w = audio::WavStreamWriter::create_new(path, format);
    if (w) return std::pair{path, std::move(*w)};
    if (w.error().code() != std::errc::file_exists) {
      return std::unexpected(std::move(w.error()).context("{}", path.string()));
    }
  }
  return fail("{}: every name is taken", (dir / (std::string(base) + ".wav")).string());
}

Result<WavSamples16k> read_wav_samples(const fs::path& path) {
  const std::string shown = path.string();
  Result<audio::WavHeaderInfo> header = audio::read_wav_header(path);
  // Only a header that announces no samples while the file holds some is the crash-truncated
  // stem the repair exists for; a valid file (with chunks after its data) is never rewritten.
  if (header && header->data_bytes == 0 && header->file_bytes > header->data_offset) {
    audio::repair_wav_header(path);
    header = audio::read_wav_header(path);
  }
  if (!header) {
    return fail("Failed to open WAV file '{}': {}", shown, header.error().message());
  }
  const audio::WavHeaderInfo& h = *header;
  if (h.channels == 0) return fail("WAV file '{}' does not define any audio channels", shown);
  if (!h.is_float && h.bits_per_sample == 0) {
    return fail("WAV file '{}' has invalid PCM bit depth 0", shown);
  }
  if (!h.is_float && h.bits_per_sample > 32) {
    return fail("WAV file '{}' uses unsupported PCM bit depth {}", shown, h.bits_per_sample);
  }
  std::vector<float> interleaved = VL_TRY(read_interleaved(path, h));

  std::vector<float> mono;
  if (h.channels == 1) {
    mono = std::move(interleaved);
  } else {
    const size_t ch = h.channels;
    mono.reserve(interleaved.size() / ch + 1);
    for (size_t i = 0; i < interleaved.size(); i += ch) {
      // A trailing incomplete frame is averaged over the samples it has.
      const size_t n = std::min(ch, interleaved.size() - i);
      float sum = 0.0f;
      for (size_t j = 0; j < n; ++j) sum += interleaved[i + j];
      mono.push_back(sum / float(n));
    }
  }
  WavSamples16k out;
  out.samples = audio::resample_to_16k(mono, h.sample_rate);
  out.duration_seconds = double(out.samples.size()) / 16000.0;
  return out;
}

PreparedUpload prepare_upload_audio(const fs::path& source) {
  const std::string shown = source.string();
  std::optional<fs::path> written;  // deleted when the conversion fails
  Result<PreparedUpload> converted = [&]() -> Result<PreparedUpload> {
    Result<audio::WavHeaderInfo> h = audio::read_wav_header(source);
    if (!h) return fail("open '{}': {}", shown, h.error().message());
    if (h->sample_rate <= 16000 && h->channels == 1 && h->bits_per_sample <= 16 && !h->is_float) {
      return PreparedUpload{source, false};
    }
    WavSamples16k s = VL_TRY(read_wav_samples(source));
    if (s.samples.empty()) return fail("no samples after resampling");

    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    const std::string base =
        "vellumio-upload-" + upload_file_stem(source) + "-" + std::to_string(::getpid());
    auto created = create_unique_wav(dir, base, audio::WavStreamFormat{});
    if (!created) {
      return fail("create upload WAV '{}': {}", (dir / (base + ".wav")).string(),
                  created.error().message());
    }
    auto& [path, writer] = *created;
    written = path;
    for (float x : s.samples) {
      const double v = std::round(double(std::clamp(x, -1.0f, 1.0f)) * 32767.0);
      const auto i16 = int16_t(std::clamp(v, -32768.0, 32767.0));
      if (Status st = writer.write_i16(i16); !st) {
        return fail("write upload sample: {}", st.error().message());
      }
    }
    if (Status st = writer.finish(); !st) {
      return fail("finalize upload WAV: {}", st.error().message());
    }
    const auto from = file_size_of(source), to = file_size_of(path);
    if (from && to) {
      log::info(
          "Prepared '{}' for upload: {:.1f} MB -> {:.1f} MB ({} Hz/{} bit -> 16 kHz/16 bit mono)",
          shown, double(*from) / kMegabyte, double(*to) / kMegabyte, h->sample_rate,
          h->bits_per_sample);
    }
    return PreparedUpload{path, true};
  }();
  if (converted) return *converted;
  if (written) {
    std::error_code ec;
    fs::remove(*written, ec);
  }
  log::warn("Could not downsample '{}' for upload ({}); sending the original", shown,
            converted.error().message());
  return PreparedUpload{source, false};
}

}  // namespace vellumio::stt
