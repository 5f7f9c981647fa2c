/*
 * Reads a WAV file through the shared parser and hands on only its samples.
 */
#include "managers/meeting_session/stem_audio.h"

#include "util/wav.h"

namespace vellumio::managers {

Result<std::vector<float>> read_stem_wav_samples(const std::filesystem::path& path) {
  auto wav = VL_TRY(wav::read_wav_f32(path));
  return std::move(wav.samples);
}

}  // namespace vellumio::managers
