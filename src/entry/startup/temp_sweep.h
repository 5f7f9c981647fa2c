// The program's own temporary files that a crashed or killed run left behind (the upload
// copies of a meeting's audio and the voice-activity chunks sent to a cloud service), removed
// once at start-up.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace vellumio::db {
class MeetingDatabase;
}

namespace vellumio::startup {

// The name prefixes of the temporary files the program writes.
inline constexpr std::array<std::string_view, 2> kTempFilePrefixes = {"vellumio-upload-",
                                                                      "vellumio-vad-chunk-"};

// Removes from `dir` the regular files whose names begin with one of kTempFilePrefixes, that
// were last changed before `started`, that no process holds open (another running instance
// may be uploading one) and whose name carries no running process's id (another instance's
// copy or chunk waiting for its upload). Returns how many were removed; nothing
// fails.
size_t sweep_stale_temp_files(const std::filesystem::path& dir,
                              std::filesystem::file_time_type started);

// Removes from the meeting and recording folders of the live sessions in `db` the temporary
// siblings the program writes before renaming a finished file into place (see
// is_program_temporary_name) that were last changed before `started` and that no process
// holds open: a step killed midway (echo cancellation, the mix, a meeting file write) left
// them, and no running step owns them. Returns how many were removed; nothing fails.
size_t sweep_meeting_folder_temporaries(const db::MeetingDatabase& db,
                                        std::filesystem::file_time_type started);

}  // namespace vellumio::startup
