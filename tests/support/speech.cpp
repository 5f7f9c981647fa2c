/*
 * Makes speech samples by running espeak-ng, reading the WAV from its standard output and
 * resampling it to 16 kHz, and offers helpers to upsample, mix and save such samples. Failures of
 * the external steps are thrown, so a returned vector is the result of a completed run.
 */
#include "support/speech.h"

#include <soxr.h>

#include <cstring>
#include <stdexcept>

#include "util/process.h"
#include "util/wav.h"

namespace vellumio::testing {

namespace {

// Copies with memcpy because `at` may be unaligned. The host must be little-endian, and the caller
// must make sure that four bytes are there.
uint32_t le32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t le16(const std::string& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

}  // namespace

std::vector<float> synthesize_speech_16k(const std::string& text, const std::string& voice,
                                         const std::vector<std::string>& extra) {
  process::RunOptions opts;
  opts.argv = {"espeak-ng", "-v", voice};
  opts.argv.insert(opts.argv.end(), extra.begin(), extra.end());
  opts.argv.insert(opts.argv.end(), {"--stdout", text});
  opts.timeout = std::chrono::seconds(60);
  auto r = process::run(opts);
  if (!r || !r->success()) throw std::runtime_error("espeak-ng failed");
  const std::string& wav = r->stdout_bytes;
  if (wav.size() < 12 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0)
    throw std::runtime_error("espeak-ng wrote no WAV");
  // Walk the chunks; espeak-ng writing to a pipe leaves the data size open, so the data runs
  // to the end of the output.
  uint32_t rate = 0;
  size_t pos = 12, data = 0;
  while (pos + 8 <= wav.size()) {
    const std::string id = wav.substr(pos, 4);
    const uint32_t size = le32(wav, pos + 4);
    if (id == "fmt ") {
      // Offsets from the chunk's start, 8 bytes of header included: format tag at 8, channels at
      // 10, rate at 12, bits per sample at 22.
      if (le16(wav, pos + 8) != 1 || le16(wav, pos + 10) != 1 || le16(wav, pos + 22) != 16)
        throw std::runtime_error("espeak-ng WAV is not 16-bit mono PCM");
      rate = le32(wav, pos + 12);
    } else if (id == "data") {
      data = pos + 8;
      break;
    }
    // Chunks are padded to an even length: a body of 5 bytes advances by 8 + 5 + 1 = 14.
    pos += 8 + size + (size & 1);
  }
  if (!rate || !data) throw std::runtime_error("espeak-ng WAV without format or data");
  std::vector<float> in((wav.size() - data) / 2);
  // Maps 16-bit samples to [-1, 1): -32768 becomes -1.0.
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(int16_t(le16(wav, data + 2 * i))) / 32768.0f;
  // Room for the expected length plus 16 samples for rounding: 22050 samples at 22050 Hz reserve
  // 16016. `done` then gives the real count.
  std::vector<float> out(size_t(double(in.size()) * 16000 / rate) + 16);
  size_t done = 0;
  soxr_error_t err = soxr_oneshot(rate, 16000, 1, in.data(), in.size(), nullptr, out.data(),
                                  out.size(), &done, nullptr, nullptr, nullptr);
  if (err) throw std::runtime_error(std::string("resampling failed: ") + err);
  out.resize(done);
  return out;
}

std::vector<float> to_48k(const std::vector<float>& v) {
  std::vector<float> out(v.size() * 3);
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t k = i / 3;
    // Past the last sample the line runs towards zero: {0, 0.3} becomes 0, 0.1, 0.2, 0.3, 0.2,
    // 0.1.
    const float a = v[k], b = k + 1 < v.size() ? v[k + 1] : 0.0f;
    out[i] = a + (b - a) * float(i % 3) / 3.0f;
  }
  return out;
}

void add_at(std::vector<float>& into, const std::vector<float>& what, size_t at, float gain) {
  for (size_t i = 0; i < what.size() && at + i < into.size(); ++i) into[at + i] += gain * what[i];
}

void write_mono_wav(const std::filesystem::path& path, const std::vector<float>& samples,
                    std::uint32_t rate) {
  std::filesystem::create_directories(path.parent_path());
  auto wav = wav::WavWriter::create(path);
  wav::WavSpec spec;
  spec.sample_rate = rate;
  // Stops at the first step that fails; finish() must come last, after the samples.
  if (!wav || !wav->begin(spec, wav::WavHeader::kPlain) || !wav->write_f32(samples) ||
      !wav->finish())
    throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vellumio::testing
