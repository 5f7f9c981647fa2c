#include "stt/cloud/upload_audio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "audio/audio_toolkit/audio/resampler.h"
#include "audio/wav_repair.h"
#include "util/log.h"

namespace vellumio::stt {
namespace fs = std::filesystem;
namespace {

// Names tried after the plain one before giving up.
constexpr int kMaxNameSuffix = 1000;
constexpr double kMegabyte = 1000000.0;
// Samples read and resampled at a time.
constexpr size_t kBlockSamples = 16384;

// Every sample of the file in order, as floats, to `sink` in blocks.
Status read_interleaved(const fs::path& path, const audio::WavHeaderInfo& h,
                        const std::function<void(std::span<const float>)>& sink) {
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
  std::vector<float> block(kBlockSamples);
  if (h.is_float) {
    for (;;) {
      Result<size_t> n = reader->next_floats(block);
      if (!n) return std::unexpected(read_error(n.error()));
      if (*n == 0) return {};
      sink(std::span<const float>(block.data(), *n));
    }
  }
  const double scale = bits <= 8    ? 127.0
                       : bits <= 16 ? 32767.0
                                    : double((uint64_t(1) << (bits - 1)) - 1);
  std::vector<int32_t> ints(kBlockSamples);
  for (;;) {
    Result<size_t> n = reader->next_ints(ints);
    if (!n) return std::unexpected(read_error(n.error()));
    if (*n == 0) return {};
    for (size_t i = 0; i < *n; ++i) {
      const double x = bits <= 8 ? double(ints[i] - 128) : double(ints[i]);
      block[i] = float(x / scale);
    }
    sink(std::span<const float>(block.data(), *n));
  }
}

// The file's frames averaged over their channels, to `sink` in blocks; a frame may run across
// the reader's blocks, and a trailing incomplete one is averaged over the samples it has.
Status for_each_mono(const fs::path& path, const audio::WavHeaderInfo& h,
                     const std::function<void(std::span<const float>)>& sink) {
  const size_t ch = h.channels;
  if (ch == 1) return read_interleaved(path, h, sink);
  std::vector<float> mono;
  float sum = 0.0f;
  size_t in_frame = 0;
  VL_TRY(read_interleaved(path, h, [&](std::span<const float> block) {
    mono.clear();
    for (float x : block) {
      sum += x;
      if (++in_frame == ch) {
        mono.push_back(sum / float(ch));
        sum = 0.0f;
        in_frame = 0;
      }
    }
    sink(mono);
  }));
  if (in_frame > 0) {
    const float last = sum / float(in_frame);
    sink(std::span<const float>(&last, 1));
  }
  return {};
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

Result<uint64_t> stream_wav_samples(const fs::path& path,
                                    const std::function<void(std::span<const float>)>& sink) {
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
  constexpr uint32_t kTarget = 16000;
  uint64_t made = 0;
  auto give = [&](std::span<const float> out) {
    made += out.size();
    sink(out);
  };
  // The converter resample_to_16k uses, fed block by block (its output does not depend on how
  // the input is cut); without one, the whole signal goes through resample_to_16k itself.
  std::optional<audio::Resampler> resampler;
  bool hold = false;
  if (h.sample_rate != kTarget && h.sample_rate != 0) {
    if (auto r = audio::Resampler::create(h.sample_rate, kTarget, std::chrono::milliseconds(20)))
      resampler = std::move(*r);
    else
      hold = true;
  }
  const audio::FrameSink frames = give;
  std::vector<float> held;  // only without a converter
  uint64_t mono_count = 0;
  auto to_16k = [&](std::span<const float> mono) {
    mono_count += mono.size();
    if (h.sample_rate == 0) return;
    if (hold) {
      held.insert(held.end(), mono.begin(), mono.end());
    } else if (resampler) {
      resampler->push(mono, frames);
    } else {
      give(mono);
    }
  };
  VL_TRY(for_each_mono(path, h, to_16k));
  if (hold) {
    const auto out = audio::resample_to_16k(held, h.sample_rate);
    give(out);
  } else if (resampler) {
    resampler->finish(frames);
    if (made == 0 && mono_count > 0) {
      // The converter gave nothing: resample_to_16k's own fallback over the whole signal.
      std::vector<float> all;
      all.reserve(size_t(mono_count));
      VL_TRY(for_each_mono(
          path, h, [&](std::span<const float> m) { all.insert(all.end(), m.begin(), m.end()); }));
      const auto out = audio::resample_to_16k(all, h.sample_rate);
      give(out);
    }
  }
  return made;
}

Result<WavSamples16k> read_wav_samples(const fs::path& path) {
  WavSamples16k out;
  VL_TRY(stream_wav_samples(path, [&](std::span<const float> s) {
    out.samples.insert(out.samples.end(), s.begin(), s.end());
  }));
  out.duration_seconds = double(out.samples.size()) / 16000.0;
  return out;
}

namespace {

PreparedUpload convert_for_upload(const fs::path& source);

// Which file a path names and how it stood: two equal identities are the same bytes, as far
// as a recording written through a temporary file and a rename can tell.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino, st.st_size,
                      int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

void remove_temporary(const PreparedUpload& p) {
  if (!p.temporary) return;
  std::error_code ec;
  fs::remove(p.path, ec);
}

}  // namespace

struct UploadAhead::State {
  fs::path source;
  std::mutex mutex;  // guards everything below
  std::condition_variable done_cv;
  bool done = false;
  bool taken = false;
  std::optional<PreparedUpload> result;  // none when the source changed or could not be read
  std::optional<FileIdentity> read;      // the source as it was converted
  std::thread worker;
};

namespace {

// Every live handle's state; prepare_upload_audio looks its source up here.
std::mutex ahead_mutex;
std::vector<std::shared_ptr<UploadAhead::State>> ahead_states;  // guarded by ahead_mutex

void run_ahead(const std::shared_ptr<UploadAhead::State>& state) {
  const auto before = identity_of(state->source);
  PreparedUpload made = convert_for_upload(state->source);
  const auto after = identity_of(state->source);
  std::lock_guard lock(state->mutex);
  if (before && before == after) {
    state->result = std::move(made);
    state->read = before;
  } else {
    remove_temporary(made);
  }
  state->done = true;
  state->done_cv.notify_all();
}

// The result of a live handle for `source`, once; none when there is none or the file has
// changed since it was read.
std::optional<PreparedUpload> take_ahead(const fs::path& source) {
  std::shared_ptr<UploadAhead::State> state;
  {
    std::lock_guard lock(ahead_mutex);
    for (const auto& s : ahead_states)
      if (s->source == source) {
        state = s;
        break;
      }
  }
  if (!state) return std::nullopt;
  std::unique_lock lock(state->mutex);
  state->done_cv.wait(lock, [&] { return state->done; });
  if (state->taken || !state->result || identity_of(source) != state->read) return std::nullopt;
  state->taken = true;
  return state->result;
}

}  // namespace

UploadAhead UploadAhead::start(const fs::path& source) {
  UploadAhead handle;
  auto state = std::make_shared<State>();
  state->source = source;
  try {
    state->worker = std::thread([state] { run_ahead(state); });
  } catch (const std::system_error&) {
    return handle;  // converted when it is asked for
  }
  {
    std::lock_guard lock(ahead_mutex);
    ahead_states.push_back(state);
  }
  handle.state_ = std::move(state);
  return handle;
}

UploadAhead& UploadAhead::operator=(UploadAhead&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

UploadAhead::~UploadAhead() { release(); }

void UploadAhead::release() {
  if (!state_) return;
  {
    std::lock_guard lock(ahead_mutex);
    std::erase(ahead_states, state_);
  }
  if (state_->worker.joinable()) state_->worker.join();
  std::lock_guard lock(state_->mutex);
  if (state_->result && !state_->taken) remove_temporary(*state_->result);
  state_.reset();
}

PreparedUpload prepare_upload_audio(const fs::path& source) {
  if (auto ready = take_ahead(source)) return std::move(*ready);
  return convert_for_upload(source);
}

namespace {

PreparedUpload convert_for_upload(const fs::path& source) {
  const std::string shown = source.string();
  std::optional<fs::path> written;  // deleted when the conversion fails
  Result<PreparedUpload> converted = [&]() -> Result<PreparedUpload> {
    Result<audio::WavHeaderInfo> h = audio::read_wav_header(source);
    if (!h) return fail("open '{}': {}", shown, h.error().message());
    if (h->sample_rate <= 16000 && h->channels == 1 && h->bits_per_sample <= 16 && !h->is_float) {
      return PreparedUpload{source, false};
    }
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
    // The samples go to the file as they are made; the recording is never held whole.
    Status wrote;
    std::vector<int16_t> pcm;
    const uint64_t made = VL_TRY(stream_wav_samples(source, [&](std::span<const float> block) {
      if (!wrote) return;
      pcm.resize(block.size());
      for (size_t i = 0; i < block.size(); ++i) {
        const double v = std::round(double(std::clamp(block[i], -1.0f, 1.0f)) * 32767.0);
        pcm[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
      }
      wrote = writer.write_i16(pcm);
    }));
    if (made == 0) return fail("no samples after resampling");
    if (!wrote) return fail("write upload sample: {}", wrote.error().message());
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

}  // namespace

}  // namespace vellumio::stt
