#include "commands/obsidian/obsidian_plugin.h"

#include <algorithm>
#include <array>
#include <boost/pfr.hpp>

#include "app/command.h"
#include "platform/known_folders.h"
#include "platform/resource_dir.h"
#include "util/atomic.h"
#include "util/file.h"
#include "util/file_ops.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/folders/folder_kind.h"

namespace vellumio::commands::obsidian {
namespace fs = std::filesystem;

namespace {

struct PluginFile {
  std::string_view name;
  bool required;
};
// The files copied into a vault, in order; nothing else of the shipped folder is.
constexpr std::array<PluginFile, 4> kPluginFiles = {
    {{"main.js", true}, {"manifest.json", true}, {"styles.css", false}, {"versions.json", false}}};

fs::path plugin_list_file(const fs::path& vault) { return vault / ".obsidian" / kPluginListFile; }

// The enabled-plugin list as found on disk.
struct PluginList {
  enum class Kind { Missing, Unreadable, Malformed, Ids };
  Kind kind = Kind::Missing;
  std::vector<std::string> ids{};  // Ids only
};

PluginList read_plugin_list(const fs::path& file) {
  auto bytes = read_file_if_exists(file);
  if (!bytes) return {.kind = PluginList::Kind::Unreadable};
  if (!*bytes) return {.kind = PluginList::Kind::Missing};
  PluginList malformed{.kind = PluginList::Kind::Malformed};
  if (!text::is_valid_utf8(**bytes)) return malformed;
  auto parsed = json::parse(**bytes);
  if (!parsed || !parsed->is_array()) return malformed;
  PluginList list{.kind = PluginList::Kind::Ids};
  for (const auto& id : *parsed) {
    if (!id.is_string()) return malformed;
    list.ids.push_back(id.get<std::string>());
  }
  return list;
}

// Two-space pretty JSON, one id a line, a line feed after the closing bracket ("[]\n" when
// empty), replacing the file atomically: a crash mid-write leaves the old list whole.
Status write_plugin_list(const fs::path& file, const std::vector<std::string>& ids) {
  std::string out = json::dump(json::Json(ids), 2) + "\n";
  return atomic_write(file, out, nullptr);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec)) && !ec;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec)) && !ec;
}

// The last component of a vault path as a file name: separators and "." components at the end
// do not count; ".." or a bare root gives none, and the whole path stands for it.
std::string vault_name(const fs::path& vault) {
  fs::path last;
  for (const fs::path& part : vault) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last.empty() || last == ".." || last == vault.root_directory() || last == vault.root_name())
    return vault::lossy_path_text(vault);
  return vault::lossy_path_text(last);
}

// Enables the plugin in the vault's list. A list that is there but is not a JSON array of
// texts (hand-edited, half-written by another program) is kept as "community-plugins.json.bak"
// before it is replaced, so the user's list of plugins is never lost.
Status enable_plugin(const fs::path& vault) {
  const fs::path file = plugin_list_file(vault);
  PluginList list = read_plugin_list(file);
  if (list.kind == PluginList::Kind::Malformed || list.kind == PluginList::Kind::Unreadable) {
    const fs::path backup = file.parent_path() / kPluginListBackup;
    if (auto copied = real_file_ops().copy_file(file, backup); !copied)
      return fail("could not enable the plugin: {}", copied.error().full_message());
    log::warn("[obsidian] {} is not a list of plugin ids; kept a copy as {} and started a new list",
              vault::lossy_path_text(file), vault::lossy_path_text(backup));
    list.ids.clear();
  }
  if (std::find(list.ids.begin(), list.ids.end(), kPluginId) == list.ids.end())
    list.ids.emplace_back(kPluginId);
  if (auto written = write_plugin_list(file, list.ids); !written)
    return fail("could not enable the plugin: {}", written.error().full_message());
  return {};
}

Status disable_plugin(const fs::path& vault) {
  const fs::path file = plugin_list_file(vault);
  PluginList list = read_plugin_list(file);
  if (list.kind != PluginList::Kind::Ids) return {};  // left as it is
  std::erase(list.ids, kPluginId);
  if (auto written = write_plugin_list(file, list.ids); !written)
    return fail("could not update the plugin list: {}", written.error().full_message());
  return {};
}

// Removes what install put into the vault's plugin folder: the shipped files, then the folder
// when nothing else is left in it (the plugin's own settings stay, with their folder). A plugin
// folder that is a symbolic link to a folder goes as a link: what it points at lies outside the
// vault and is not ours to delete.
Status remove_plugin_dir(const fs::path& dir) {
  if (!is_folder(dir)) return {};  // missing, or not a folder: left untouched
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir, ec))) {
    if (auto removed = real_file_ops().remove(dir); !removed)
      return fail("could not remove {}: {}", vault::lossy_path_text(dir),
                  removed.error().full_message());
    return {};
  }
  for (const PluginFile& file : kPluginFiles) {
    const fs::path p = dir / file.name;
    if (!fs::exists(fs::symlink_status(p, ec))) continue;
    if (auto removed = real_file_ops().remove(p); !removed)
      return fail("could not remove {}: {}", vault::lossy_path_text(p),
                  removed.error().full_message());
  }
  if (fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
  return {};
}

// The vault folder of `vault_path` when it is one that Obsidian lists in "obsidian.json", by
// absolute path: the program writes only into a folder the user made an Obsidian vault, never
// into any folder a caller names, and never relative to its own working folder.
Result<fs::path> listed_vault(const Result<fs::path>& config_dir, const std::string& vault_path) {
  const fs::path vault(vault_path);
  if (!vault.is_absolute()) return fail("not an absolute vault path: {}", vault_path);
  if (!config_dir) return fail(config_dir.error());
  auto text = read_utf8_file(*config_dir / "obsidian" / "obsidian.json");
  if (!text) return fail("not a vault that Obsidian lists: {}", vault_path);
  auto vaults = parse_obsidian_config(*text);
  if (!vaults) return fail("could not read Obsidian's vault list: {}", vaults.error().message());
  auto normal = [](const fs::path& p) {
    fs::path n = p.lexically_normal();
    return n.has_filename() || n == n.root_path() ? n : n.parent_path();
  };
  for (const auto& [id, path] : *vaults) {
    const fs::path listed(path);
    if (listed.is_absolute() && normal(listed) == normal(vault)) return vault;
  }
  return fail("not a vault that Obsidian lists: {}", vault_path);
}

Result<fs::path> obsidian_config_dir() {
  auto home = platform::home_dir();
  fs::path dir = platform::roaming_config_dir(home ? *home : fs::path());
  if (!home && !dir.is_absolute())
    return fail("could not determine the user's configuration folder: {}", home.error().message());
  return dir;
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ObsidianVaultState);

fs::path obsidian_plugin_dir(const fs::path& vault) {
  return vault / ".obsidian" / "plugins" / kPluginId;
}

Result<fs::path> shipped_plugin_dir(const Result<fs::path>& resource_dir) {
  if (!resource_dir) return fail("resolving bundled plugin: {}", resource_dir.error().message());
  fs::path dir = *resource_dir / "resources" / kShippedPluginFolder;
  if (!is_file(dir / "manifest.json"))
    return fail("bundled Obsidian plugin missing at {} \xE2\x80\x94 install appears incomplete",
                vault::lossy_path_text(dir));
  return dir;
}

Result<std::string> shipped_plugin_version(const Result<fs::path>& resource_dir) {
  fs::path dir = VL_TRY(shipped_plugin_dir(resource_dir));
  auto version = read_manifest_version(dir / "manifest.json");
  if (!version) return fail("bundled plugin manifest has no version");
  return *version;
}

std::optional<std::string> read_manifest_version(const fs::path& manifest) {
  auto text = read_utf8_file(manifest);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("version");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

ObsidianVaultState build_vault_state(std::string id, const fs::path& vault,
                                     std::string_view shipped_version) {
  ObsidianVaultState s;
  s.installed_version = read_manifest_version(obsidian_plugin_dir(vault) / "manifest.json");
  s.name = vault_name(vault);
  s.exists = is_folder(vault);
  s.stale = s.installed_version && *s.installed_version != shipped_version;
  PluginList list = read_plugin_list(plugin_list_file(vault));
  s.enabled = list.kind == PluginList::Kind::Ids &&
              std::find(list.ids.begin(), list.ids.end(), kPluginId) != list.ids.end();
  s.installed = s.installed_version.has_value();
  s.id = std::move(id);
  s.path = vault::lossy_path_text(vault);
  return s;
}

Result<std::vector<ObsidianVaultState>> list_obsidian_vaults(const Result<fs::path>& resource_dir,
                                                             const Result<fs::path>& config_dir) {
  std::string shipped = VL_TRY(shipped_plugin_version(resource_dir));
  if (!config_dir) return fail(config_dir.error());
  auto text = read_utf8_file(*config_dir / "obsidian" / "obsidian.json");
  if (!text) return std::vector<ObsidianVaultState>{};  // Obsidian never opened a vault here
  auto vaults = parse_obsidian_config(*text);
  if (!vaults) return fail("could not read Obsidian's vault list: {}", vaults.error().message());
  std::vector<ObsidianVaultState> out;
  for (const auto& [id, path] : *vaults) out.push_back(build_vault_state(id, path, shipped));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.exists != b.exists) return a.exists;
    return a.name < b.name;  // byte order
  });
  return out;
}

Result<ObsidianVaultState> install_obsidian_plugin(const Result<fs::path>& resource_dir,
                                                   const Result<fs::path>& config_dir,
                                                   const std::string& vault_path) {
  const fs::path vault = VL_TRY(listed_vault(config_dir, vault_path));
  if (!is_folder(vault)) return fail("vault folder no longer exists: {}", vault_path);
  fs::path source = VL_TRY(shipped_plugin_dir(resource_dir));
  fs::path target = obsidian_plugin_dir(vault);
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec)
    return fail("could not create {}: {}", vault::lossy_path_text(target), os_error(ec).message());
  for (const PluginFile& file : kPluginFiles) {
    fs::path from = source / file.name;
    if (!is_file(from)) {
      if (file.required) return fail("bundled plugin is missing {}", file.name);
      continue;  // an older copy in the vault stays as it is
    }
    if (auto copied = real_file_ops().copy_file(from, target / file.name); !copied)
      return fail("could not write {} into the vault: {}", file.name,
                  copied.error().full_message());
  }
  VL_TRY(enable_plugin(vault));
  std::string shipped = VL_TRY(shipped_plugin_version(resource_dir));
  return build_vault_state(vault_path, vault, shipped);
}

Result<ObsidianVaultState> uninstall_obsidian_plugin(const Result<fs::path>& resource_dir,
                                                     const Result<fs::path>& config_dir,
                                                     const std::string& vault_path) {
  const fs::path vault = VL_TRY(listed_vault(config_dir, vault_path));
  VL_TRY(remove_plugin_dir(obsidian_plugin_dir(vault)));
  VL_TRY(disable_plugin(vault));
  std::string shipped = VL_TRY(shipped_plugin_version(resource_dir));
  return build_vault_state(vault_path, vault, shipped);
}

void register_obsidian_commands(app::CommandRegistry& registry) {
  registry.add(app::async_command(
      "list_obsidian_vaults", {}, []() -> Result<std::vector<ObsidianVaultState>> {
        return list_obsidian_vaults(platform::resource_dir(), obsidian_config_dir());
      }));
  registry.add(app::async_command(
      "install_obsidian_plugin", {"vaultPath"},
      [](std::string vault_path) -> Result<ObsidianVaultState> {
        return install_obsidian_plugin(platform::resource_dir(), obsidian_config_dir(), vault_path);
      }));
  registry.add(app::async_command("uninstall_obsidian_plugin", {"vaultPath"},
                                  [](std::string vault_path) -> Result<ObsidianVaultState> {
                                    return uninstall_obsidian_plugin(platform::resource_dir(),
                                                                     obsidian_config_dir(),
                                                                     vault_path);
                                  }));
}

}  // namespace vellumio::commands::obsidian
