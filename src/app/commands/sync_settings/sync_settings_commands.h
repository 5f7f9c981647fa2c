// The settings page of personal cloud sync: the sync status, the conflicted meetings, the two
// sync switches and the resolution of one conflicted meeting. Conflicted meetings are conflict
// copies "<name>.conflict.md" directly in the user's "meetings" folder, beside "<name>.md";
// a copy holds the remote version with the meeting's `sync_id` in its frontmatter.
//
// Logs under "vellumio_app_lib::commands::sync".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::sync_settings {

// The two sync switches as the settings page reads them.
struct SyncSettings {
  bool enabled = false;
  bool sync_audio = false;
  bool operator==(const SyncSettings&) const = default;
};
VELLUMIO_WIRE_RECORD(SyncSettings, enabled, sync_audio)

// The conflict copies of `meetings` as a JSON array of SyncConflict records, in listing order;
// "[]" when the folder cannot be listed. Copies that do not read as meeting files are left out.
std::string list_sync_conflicts(const std::filesystem::path& meetings);

// Keeps the "local" version (the copy is deleted) or the "remote" one (the copy's content
// becomes the meeting file's: replaced through an atomic write when the meeting file exists,
// the copy renamed to it when it does not, so the remote version is never lost). Errors: the
// operating system's message, "No conflict found for sync_id '<id>'" (checked before the
// word), "Invalid resolution: use 'local' or 'remote'".
Status resolve_sync_conflict(const std::filesystem::path& meetings, std::string_view sync_id,
                             std::string_view keep);

void register_sync_settings_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::sync_settings
