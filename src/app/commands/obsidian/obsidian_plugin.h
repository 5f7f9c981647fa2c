// The companion plugin for Obsidian ("vellumio-sync"): which vaults Obsidian knows and where
// the plugin stands in each, and its installation into and removal from one vault. Only
// Obsidian's vault list is read outside a vault; only the vault's ".obsidian" folder is written.
//
// Installing also updates: the plugin's program files are overwritten with the program's copy
// (shipped in "resources/obsidian-plugin" of the program's resource folder), the plugin's own
// settings file "data.json" in the vault is never touched. Uninstalling removes the plugin
// folder with its settings.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::obsidian {

// The plugin's id: its folder name in a vault and its entry in the enabled-plugin list.
inline constexpr std::string_view kPluginId = "vellumio-sync";
// The shipped plugin folder, below the program's "resources" folder.
inline constexpr std::string_view kShippedPluginFolder = "obsidian-plugin";
// The vault's list of enabled plugins (".obsidian/community-plugins.json") and the copy kept of
// a list that is not a JSON array of texts before it is replaced.
inline constexpr std::string_view kPluginListFile = "community-plugins.json";
inline constexpr std::string_view kPluginListBackup = "community-plugins.json.bak";

// One vault and the plugin's state in it, in the record's member order.
struct ObsidianVaultState {
  std::string id{};
  std::string name{};
  std::string path{};
  bool exists = false;
  bool installed = false;
  bool stale = false;
  std::optional<std::string> installed_version{};
  bool enabled = false;

  bool operator==(const ObsidianVaultState&) const = default;
};
VELLUMIO_WIRE_RECORD(ObsidianVaultState, id, name, path, exists, installed, stale,
                     installed_version, enabled)
VELLUMIO_WIRE_NOTES(
    ObsidianVaultState,
    {"id", " Obsidian's own key for this vault, used to address install/uninstall."},
    {"name", " Directory name, which is what Obsidian shows in its vault switcher."},
    {"exists",
     " False when the recorded folder is gone: a vault deleted or moved outside Obsidian stays "
     "listed in \"obsidian.json\" for good."},
    {"stale", " Set when installed but older than the version this app carries."},
    {"installed_version", " Version in the vault, when installed."},
    {"enabled",
     " Whether the plugin is enabled in `community-plugins.json`.\n"
     " Installed but disabled is a state of its own: Obsidian then ignores the plugin "
     "altogether."})

// <vault>/.obsidian/plugins/vellumio-sync; no file access.
std::filesystem::path obsidian_plugin_dir(const std::filesystem::path& vault);

// The shipped plugin folder below `resource_dir` (the folder holding "resources", or the
// resolver's error: "resolving bundled plugin: <cause>"), once it holds a "manifest.json" file;
// else "bundled Obsidian plugin missing at <folder> — install appears incomplete".
Result<std::filesystem::path> shipped_plugin_dir(const Result<std::filesystem::path>& resource_dir);
// The shipped manifest's version; "bundled plugin manifest has no version" when it has none.
Result<std::string> shipped_plugin_version(const Result<std::filesystem::path>& resource_dir);
// The string "version" of a manifest file; none for every problem.
std::optional<std::string> read_manifest_version(const std::filesystem::path& manifest);

// The state of the plugin in `vault`; never fails (what cannot be read reads false or null).
ObsidianVaultState build_vault_state(std::string id, const std::filesystem::path& vault,
                                     std::string_view shipped_version);

// Obsidian's vault list ("obsidian.json"): vault id -> vault folder (a later id wins). Errors
// are the reader's message with its line and column: syntax, a wrong member type, a vault
// without "path", "vaults" or "path" given twice.
Result<std::map<std::string, std::string>> parse_obsidian_config(std::string_view text);

// The command bodies. `config_dir` is the user's configuration folder (the one holding
// "obsidian/obsidian.json"), or why it cannot be determined.
Result<std::vector<ObsidianVaultState>> list_obsidian_vaults(
    const Result<std::filesystem::path>& resource_dir,
    const Result<std::filesystem::path>& config_dir);
// Install and uninstall act only on a vault that Obsidian lists in "obsidian.json", named by
// its absolute path ("not an absolute vault path: <p>", "not a vault that Obsidian lists: <p>");
// uninstall removes the shipped files and, when it is left empty, the plugin folder.
Result<ObsidianVaultState> install_obsidian_plugin(
    const Result<std::filesystem::path>& resource_dir,
    const Result<std::filesystem::path>& config_dir, const std::string& vault_path);
Result<ObsidianVaultState> uninstall_obsidian_plugin(
    const Result<std::filesystem::path>& resource_dir,
    const Result<std::filesystem::path>& config_dir, const std::string& vault_path);

// list_obsidian_vaults, install_obsidian_plugin, uninstall_obsidian_plugin.
void register_obsidian_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::obsidian
