// The commands of a page's history panel and of the vault's diagnostics:
//   vault_git_log (vaultPath, limit): the commits that changed the file, newest first;
//   vault_git_diff_file (vaultPath, sha): the file's patch in that commit;
//   vault_git_restore_file (vaultPath, sha): the file written back as it was at that commit;
//   vault_status (async): the vault and cache roots, the layout version on disk and expected,
//   and which derived indexes exist.
// A vault path is relative to the vault root; an absolute one, or one holding ".." anywhere,
// is refused with "invalid vault path: <path>" before the repository is opened. History errors
// read "git log: ", "git diff: " or "git restore: " and the operation's outermost message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::pages {

// The layout version this program writes and expects in a vault.
inline constexpr uint32_t kExpectedVaultSchemaVersion = 5;

struct VaultStatus {
  std::string vault_root;
  std::string cache_root;
  std::optional<uint32_t> schema_version_on_disk;
  uint32_t schema_version_expected = kExpectedVaultSchemaVersion;
  bool meetings_index_present = false;
  bool people_index_present = false;
  bool folders_index_present = false;
  std::optional<std::string> meetings_index_rebuilt_at;
};
VELLUMIO_WIRE_RECORD(VaultStatus, vault_root, cache_root, schema_version_on_disk,
                     schema_version_expected, meetings_index_present, people_index_present,
                     folders_index_present, meetings_index_rebuilt_at)

// The status of the vault and cache below `scope` (the user's data folder). Steps in order,
// the first failure ends it: the layout version, the meetings, people and folders indexes; a
// missing file is never an error, a file that cannot be read or parsed always is.
Result<VaultStatus> read_vault_status(const std::filesystem::path& vault_root,
                                      const std::filesystem::path& cache_root);

// True when `vault_path` may be handed to the history operations: not absolute and without
// ".." anywhere in it (a plain text test: "a..b/x.md" is refused too).
bool acceptable_vault_path(std::string_view vault_path);

void register_vault_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::pages
