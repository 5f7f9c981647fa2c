// Real speech for tests, synthesised at test time with espeak-ng and resampled to 16 kHz
// mono floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellumio::testing {

// Throws std::runtime_error when espeak-ng is missing or fails. `voice` is an espeak-ng voice
// name ("en", "en+f3", …), so two voices can stand for two speakers.
// `extra` are further espeak-ng options (["-p", "10"] sets the pitch).
std::vector<float> synthesize_speech_16k(const std::string& text, const std::string& voice = "en",
                                         const std::vector<std::string>& extra = {});

// 16 kHz speech at the stems' 48 kHz, by linear interpolation.
std::vector<float> to_48k(const std::vector<float>& v);

// Mixes `what` into `into` from sample `at` on, scaled by `gain`, cut at the end of `into`.
void add_at(std::vector<float>& into, const std::vector<float>& what, size_t at, float gain);

// Writes `samples` as a mono 32-bit float WAV at `rate` (parent folders made); throws
// std::runtime_error when it cannot. For the file-backed audio host's device folders.
void write_mono_wav(const std::filesystem::path& path, const std::vector<float>& samples,
                    std::uint32_t rate = 48000);

}  // namespace vellumio::testing
