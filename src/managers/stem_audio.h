// Reading the two capture stems of a finished meeting for the post-processing steps that
// compare them (stem energy attribution among them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "util/error.h"

namespace vellumio::managers {

// One value per consecutive chunk of `chunk` samples (the last one possibly shorter): the root
// of the mean of its squared samples, over that chunk's own length. Empty input gives none.
// REQUIRES: chunk > 0.
std::vector<float> chunk_rms(std::span<const float> samples, size_t chunk);

// Every sample of a WAV file as floats in file order (integers of b bits divided by 2^(b-1)),
// or the error of opening or parsing it.
Result<std::vector<float>> read_stem_wav_samples(const std::filesystem::path& path);

// The sample rate of a WAV file's header, or the error of opening or parsing it.
Result<uint32_t> read_wav_sample_rate(const std::filesystem::path& path);

}  // namespace vellumio::managers
