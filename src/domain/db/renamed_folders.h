// Where a meeting folder went when it was renamed (by hand or by automatic processing, which
// names it after the meeting's title): clients were given the old folder id or leaf name
// (MCP tools, the headless shell, links), and those keep finding the meeting.
//
// The record is "<vault>/.vellumio/renamed-meeting-folders.json", one JSON object from each old
// folder id to the id it was renamed to. It holds ids only, never content, and lives in the
// vault's internal folder, which the history ignores.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::db {

inline constexpr std::string_view kRenamedFoldersFile = "renamed-meeting-folders.json";

// Notes that the meeting folder `old_id` is now `new_id` (one writer at a time in the process;
// the file is replaced whole).
Status record_renamed_meeting_folder(const std::filesystem::path& vault_root,
                                     std::string_view old_id, std::string_view new_id);

// The folder id a renamed meeting folder has now, following later renames (at most 32), or
// nothing when `id` was never renamed. `id` is matched as a whole folder id first, else, when
// it holds no separator, as the leaf name of one (the newest rename of that leaf wins).
std::optional<std::string> follow_renamed_meeting_folder(const std::filesystem::path& vault_root,
                                                         std::string_view id);

}  // namespace vellumio::db
