// Reading the two capture stems of a finished meeting for the post-processing steps that
// compare them (stem energy attribution among them). Their sample rate and per-second energy
// are read by stt/session/session_service.h.
#pragma once

#include <filesystem>
#include <vector>

#include "util/error.h"

namespace vellumio::managers {

// Every sample of a WAV file as floats in file order (integers of b bits divided by 2^(b-1)),
// or the error of opening or parsing it.
Result<std::vector<float>> read_stem_wav_samples(const std::filesystem::path& path);

}  // namespace vellumio::managers
