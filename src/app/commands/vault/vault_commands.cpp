#include "commands/vault/vault_commands.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "app/command.h"
#include "commands/vault/shown_error.h"
#include "portable/portable.h"
#include "util/wire_json.h"
#include "vault/cache/folders_index.h"
#include "vault/cache/index_gate.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/people_index.h"
#include "vault/cache/refresher/refresher.h"
#include "vault/git/history.h"
#include "vault/git/repo.h"
#include "vault/migrate.h"

namespace vellumio::commands::pages {

namespace fs = std::filesystem;

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(VaultStatus);

namespace {

// The user's data folder joined with `leaf`: "Failed to resolve app data dir: <cause>".
Result<fs::path> scope_child(std::string_view leaf) {
  auto scope = portable::user_scope_dir();
  if (!scope)
    return fail(Error(std::move(scope.error()).prefixed(portable::kAppDataError).message()));
  return *scope / leaf;
}

// The vault root of a history command, then the check of its path.
Result<fs::path> history_vault(std::string_view vault_path) {
  auto vault = scope_child("vault");
  if (!vault) return fail(Error(fmt::format("resolve vault root: {}", vault.error().message())));
  if (!acceptable_vault_path(vault_path)) return fail("invalid vault path: {}", vault_path);
  // Start-up creates the repository and its first commit on a thread of its own; a query
  // meanwhile would find it half made (no HEAD yet) and fail.
  vault::cache::wait_for_index(*vault, vault::cache::kVaultHistoryName);
  return *vault;
}

// What was written since the last automatic commit (the person's typing of the last few
// seconds) is committed first: the restore replaces the file, and the history is then the only
// place that text is kept. When that commit fails (the history's index locked by another git
// program, a full disk), the restore is refused rather than replacing the only copy.
Status keep_current_text(const fs::path& vault, std::string_view vault_path) {
  (void)vault::cache::run_git_step(vault);
  std::string rel(vault_path);
  for (char& c : rel)
    if (c == '\\') c = '/';
  std::error_code ec;
  if (!fs::exists(vault / fs::path(rel), ec)) return {};  // nothing on disk to lose
  Status kept;
  vault::cache::with_git_turn([&] {
    auto dirty = vault::git::dirty_paths(vault);
    if (!dirty || std::find(dirty->begin(), dirty->end(), rel) == dirty->end()) return;
    auto id = vault::git::auto_commit(vault, *dirty);
    if (!id)
      kept = fail(
          "the current text of {} is not in the history yet and could not be saved there ({}); "
          "nothing was restored, so it is not lost. Once that is fixed, restore again",
          vault_path, id.error().message());
  });
  return kept;
}

}  // namespace

bool acceptable_vault_path(std::string_view vault_path) {
  if (vault_path.find("..") != std::string_view::npos) return false;
  // The history layer reads "\" as a separator, so a path led by one is rooted there too.
  if (!vault_path.empty() && (vault_path.front() == '/' || vault_path.front() == '\\'))
    return false;
  return !fs::path(vault_path).is_absolute();
}

Result<VaultStatus> read_vault_status(const fs::path& vault_root, const fs::path& cache_root) {
  VaultStatus status;
  status.vault_root = vault_root.string();
  status.cache_root = cache_root.string();
  status.schema_version_on_disk = VL_TRY(vault::vault_schema_version(vault_root));
  if (auto meetings = VL_TRY(vault::cache::read_meetings_index(cache_root))) {
    status.meetings_index_present = true;
    status.meetings_index_rebuilt_at = meetings->rebuilt_at;
  }
  status.people_index_present = VL_TRY(vault::cache::read_people_index(cache_root)).has_value();
  status.folders_index_present = VL_TRY(vault::cache::read_folders_index(cache_root)).has_value();
  return status;
}

void register_vault_commands(app::CommandRegistry& registry) {
  registry.add(app::sync_command(
      "vault_git_log", {"vaultPath", "limit"},
      [](std::string vault_path, uint32_t limit) -> Result<app::RawJson> {
        fs::path vault = VL_TRY(history_vault(vault_path));
        auto entries =
            VL_TRY(shown("git log", vault::git::git_log_commits(vault, vault_path, limit)));
        return app::RawJson{vault::git::commit_entries_json(entries)};
      }));

  registry.add(app::sync_command(
      "vault_git_diff_file", {"vaultPath", "sha"},
      [](std::string vault_path, std::string sha) -> Result<std::string> {
        fs::path vault = VL_TRY(history_vault(vault_path));
        return shown("git diff", vault::git::git_diff_file(vault, vault_path, sha));
      }));

  registry.add(app::sync_command(
      "vault_git_restore_file", {"vaultPath", "sha"},
      [](std::string vault_path, std::string sha) -> Status {
        fs::path vault = VL_TRY(history_vault(vault_path));
        VL_TRY(shown("git restore", keep_current_text(vault, vault_path)));
        return shown("git restore", vault::git::git_restore_file(vault, vault_path, sha));
      }));

  registry.add(app::async_command("vault_status", {}, []() -> Result<VaultStatus> {
    fs::path vault = VL_TRY(scope_child("vault"));
    fs::path cache = VL_TRY(scope_child("cache"));
    return shown("", read_vault_status(vault, cache));
  }));
}

}  // namespace vellumio::commands::pages
