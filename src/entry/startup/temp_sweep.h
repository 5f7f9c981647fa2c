// The program's own temporary files that a crashed or killed run left behind (the upload
// copies of a meeting's audio and the voice-activity chunks sent to a cloud service), removed
// once at start-up.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vellumio::startup {

// The name prefixes of the temporary files the program writes.
inline constexpr std::array<std::string_view, 2> kTempFilePrefixes = {"vellumio-upload-",
                                                                      "vellumio-vad-chunk-"};

// Removes from `dir` the regular files whose names begin with one of kTempFilePrefixes, that
// were last changed before `started` and that no process holds open (another running
// instance may be uploading one). Returns how many were removed; nothing fails.
size_t sweep_stale_temp_files(const std::filesystem::path& dir,
                              std::filesystem::file_time_type started);

}  // namespace vellumio::startup
