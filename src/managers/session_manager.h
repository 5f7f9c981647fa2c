// The meeting session manager. For now: the session event log, a diagnostic journal of what
// happened to recordings ("events.jsonl" in the user's data folder, one compact JSON object a
// line). Nothing in the program reads it back; writing it must never disturb a recording, so
// every failure is logged at debug level and swallowed.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/clock.h"

namespace vellumio::managers {

inline constexpr std::string_view kEventLogFile = "events.jsonl";
// Past this size the file is emptied before the next record; no older generation is kept.
inline constexpr uint64_t kEventLogMaxBytes = 10'485'760;

// Appends {event, session_id, timestamp, …data keys} (keys in byte order; a data key of the
// same name wins; data that is not an object is dropped) with one write. `data_dir` empty:
// the active user's scope folder.
void append_session_event_log(std::string_view event, std::string_view session_id,
                              const nlohmann::json* data,
                              const std::filesystem::path& data_dir = {},
                              const Clock& clock = SystemClock::instance());

}  // namespace vellumio::managers
