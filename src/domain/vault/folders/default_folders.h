// The folders a vault starts with and the ones the user picks during onboarding.
//
// A seeded folder is a directory under the vault's "folders" directory with an "index.md":
//   ---
//   kind: page
//   display_name: <name>
//   icon:
//     kind: lucide
//     name: <icon>
//     tint: <tint>
//   position: <position>
//   ---
//
//   # <name>
//
// Onboarding choices made before sign-in wait in "pending-workspace-folders.json" directly in
// the application data folder (not in a user's scope), so one buffer serves whichever user
// signs in next. It holds a JSON array of specs, pretty-printed with two-space indentation,
// keys in the order name, lucide, tint, position, no trailing line break. An empty list is
// never written: the file is removed instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"
#include "vault/notes/chrome.h"

namespace vellumio::vault {

inline constexpr std::string_view kPendingWorkspaceFile = "pending-workspace-folders.json";
inline constexpr size_t kMaxOnboardingFolderNameChars = 64;

// One folder chosen in onboarding. All four fields are required in the buffer.
struct WorkspaceFolderSpec {
  std::string name;    // trimmed before use; directory name and display name
  std::string lucide;  // Lucide icon name, trimmed; "folder" when empty
  IconTint tint = IconTint::Default;
  int64_t position = 0;  // among sibling folders

  bool operator==(const WorkspaceFolderSpec&) const = default;
};
VELLUMIO_WIRE_RECORD(WorkspaceFolderSpec, name, lucide, tint, position)

// Creates `folders_dir`/`name` with its seeded "index.md". Returns false, touching nothing,
// when anything (folder, file or link) is already at that path. Errors: "creating folder
// <path>: ...", "writing index.md for <name>: ...", "writing index.md body for <name>: ...";
// a failure after the directory was made leaves it in place.
Result<bool> create_seeded_folder(const std::filesystem::path& folders_dir, std::string_view name,
                                  std::string_view icon, IconTint tint, int64_t position);

// The reason an onboarding folder name (already trimmed) is refused, or nothing:
// "folder name is empty", "folder name is longer than 64 characters", "folder name may not
// start with a dot", "folder name contains control characters", "folder name may not contain
// path separators" (also for a drive prefix such as "C:"). The first failing rule wins.
std::optional<std::string> onboarding_folder_name_error(std::string_view name);

// Creates the vault's "folders" directory (error "creating <path>: ..."), then each spec in
// order: "Inbox" in any ASCII case is skipped silently, a refused name or a failed creation is
// logged as a warning and skipped. Returns the number of folders created.
Result<size_t> create_onboarding_folders(const std::filesystem::path& vault_root,
                                         const std::vector<WorkspaceFolderSpec>& specs);

// The buffer's JSON text and its reader. Elements are objects (other keys ignored) or
// four-element arrays in field order; a tint is its name or {"<name>": null}; a position is
// any integer in the signed 64-bit range.
// One spec of a command argument: the buffer's object form with the messages of the command
// dispatcher's JSON reader ("missing field `tint`", a position outside the signed 64-bit range
// refused).
Result<WorkspaceFolderSpec> workspace_folder_spec_from_json(const nlohmann::json& value);
std::string pending_workspace_json(const std::vector<WorkspaceFolderSpec>& specs);
Result<std::vector<WorkspaceFolderSpec>> parse_pending_workspace_json(std::string_view text);

// Writes the buffer (through atomic_write) for a non-empty list; removes it for an empty one.
// Errors: "creating <app_data_dir>", "writing <buffer path>", each over its cause.
Status write_pending_workspace_buffer(const std::filesystem::path& app_data_dir,
                                      const std::vector<WorkspaceFolderSpec>& specs);
// Removes the buffer; a missing file is silent, another failure is logged as a warning.
void clear_pending_workspace_buffer(const std::filesystem::path& app_data_dir);
// Replays the buffer into `vault_root` once per start-up, unless the active user is anonymous
// (the buffer then waits for a signed-in start-up). A missing, unreadable, empty or corrupt
// buffer is left as it is; after a successful replay it is removed. Every outcome is logged.
void replay_pending_workspace_folders(const std::filesystem::path& app_data_dir,
                                      const std::filesystem::path& vault_root, bool anonymous);

// A step of ensure_vault_layout for a vault without a layout version, not to be called on its
// own: seeds the Inbox folder (its "index.md" too when the directory is already there) and the
// welcome page. Failures are logged, never returned.
void seed_default_folders(const std::filesystem::path& vault_root);

}  // namespace vellumio::vault
