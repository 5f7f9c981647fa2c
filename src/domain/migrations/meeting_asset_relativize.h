// Media paths of older session rows made relative: each of `video_path`, `audio_path`,
// `mic_audio_path` and `system_audio_path` that holds more than a bare file name becomes that
// file name when a file of the name lies in the session's folder. Runs at every start, no marker.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/meeting_database.h"
#include "util/error.h"

namespace vellumio::migrations {

// The bare file name to store in place of `stored`, or nothing: nothing for an empty path, a
// path without a final name or one that is not UTF-8, a path that already is a bare name, and
// a name that no file of `session_folder` bears. Both "/" and "\" separate names, as rows
// written on either platform hold either.
std::optional<std::string> relativize_asset_path(std::string_view stored,
                                                 const std::filesystem::path& session_folder);

// Answers the number of sessions updated (one statement each, whatever it changed). Errors:
// only a session list that cannot be read; a session that cannot be loaded or updated is
// logged and skipped, one whose folder does not resolve is skipped silently.
Result<size_t> meeting_asset_relativize(const db::MeetingDatabase& db);

}  // namespace vellumio::migrations
