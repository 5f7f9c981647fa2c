// The vault folder an auto-recorded meeting goes to. Pure; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vellumio::autorecord {

// Where a meeting goes when neither an account mapping nor a default folder applies.
inline constexpr std::string_view IMPROMPTU_FOLDER = "Inbox";

struct FolderRouteInput {
  // The setting autorecord_account_folders: calendar key (the account's e-mail) -> folder.
  const std::map<std::string, std::string>& account_folders;
  std::optional<std::string> calendar_key;    // the event's integration_email
  std::optional<std::string> default_folder;  // the setting autorecord_default_folder
};

// The mapped folder of the first key equal to the trimmed calendar_key ignoring ASCII case
// (keys compared as stored), trimmed; when there is none, or it is blank, the trimmed default
// folder; when that is absent or blank, IMPROMPTU_FOLDER.
std::string route_autorecord_folder(const FolderRouteInput& input);

}  // namespace vellumio::autorecord
