/*
 * Reduces audio to one loudness value per chunk and reads WAV samples or their rate, passing
 * reader errors on.
 */
#include "managers/stem_audio.h"

#include <algorithm>
#include <cmath>

#include "audio/wav.h"

namespace vellumio::managers {

std::vector<float> chunk_rms(std::span<const float> samples, size_t chunk) {
  std::vector<float> out;
  // A zero step would never advance the loop below.
  if (chunk == 0) return out;
  out.reserve(samples.size() / chunk + 1);
  for (size_t begin = 0; begin < samples.size(); begin += chunk) {
    // Five samples in chunks of two give three values; the last covers one sample and divides by
    // 1.
    const size_t end = std::min(samples.size(), begin + chunk);
    double sum = 0;
    for (size_t i = begin; i < end; ++i) sum += double(samples[i]) * samples[i];
    out.push_back(float(std::sqrt(sum / double(end - begin))));
  }
  return out;
}

Result<std::vector<float>> read_stem_wav_samples(const std::filesystem::path& path) {
  auto wav = VL_TRY(audio::read_wav_f32(path));
  return std::move(wav.samples);
}

Result<uint32_t> read_wav_sample_rate(const std::filesystem::path& path) {
  auto reader = VL_TRY(audio::WavReader::open(path));
  return reader.spec().sample_rate;
}

}  // namespace vellumio::managers
