// Real speech for tests, synthesised at test time with espeak-ng and resampled to 16 kHz
// mono floats.
#pragma once

#include <string>
#include <vector>

namespace vellumio::testing {

// Throws std::runtime_error when espeak-ng is missing or fails. `voice` is an espeak-ng voice
// name ("en", "en+f3", …), so two voices can stand for two speakers.
// `extra` are further espeak-ng options (["-p", "10"] sets the pitch).
std::vector<float> synthesize_speech_16k(const std::string& text, const std::string& voice = "en",
                                         const std::vector<std::string>& extra = {});

}  // namespace vellumio::testing
