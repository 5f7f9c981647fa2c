// Restores the sizes of a WAV whose writer died before finishing it, and splices two
// system-audio recordings of one session.
#pragma once

#include <filesystem>
#include <optional>

#include "util/error.h"

namespace vellumio::audio {

// Walks the chunks of `path` and writes back RIFF and data sizes that cover every whole frame
// present; a file past 4 GiB that holds the writer's room for 64-bit sizes becomes RF64
// (wav_format.h). Never fails: a healthy file is left untouched (no write, no log line); a missing
// path or a folder is ignored silently; any other problem is one debug line
// "WAV header repair skipped for '<path>': <why>", the file keeping whatever was written.
// REQUIRES: no writer has the file open.
void repair_wav_header(const std::filesystem::path& path);

// Writes "<stem>-spliced.wav" beside `scstream`: every sample of the screen-stream recording,
// max(gap, 0) seconds of silence, then every sample of the tap recording, as 32-bit floats at
// their common rate and channel count. Returns the spliced file's path.
Result<std::filesystem::path> splice_system_recordings(const std::filesystem::path& scstream,
                                                       const std::filesystem::path& catap,
                                                       std::optional<double> gap_seconds);

// The pipeline's use of the splice: the spliced file, or the tap recording when the splice
// fails (each outcome logged).
std::filesystem::path splice_or_tap_only(const std::filesystem::path& scstream,
                                         const std::filesystem::path& catap,
                                         std::optional<double> gap_seconds);

}  // namespace vellumio::audio
