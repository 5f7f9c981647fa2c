#include "vault/init.h"

#include <fstream>
#include <optional>
#include <string>

#include "util/log.h"
#include "vault/cache/index_file.h"
#include "vault/folders/default_folders.h"
#include "vault/migrate.h"
#include "vault/templates/template_builtins.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

namespace {

Status create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec));
  return {};
}

}  // namespace

Status write_plain_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) return fail(last_errno_error());
  return {};
}

Status write_if_changed(const fs::path& path, std::string_view bytes) {
  if (auto current = cache::read_text_file(path); current && *current == bytes) return {};
  return write_plain_file(path, bytes);
}

Status ensure_vault_layout(const fs::path& vault_root, const fs::path& cache_root) {
  std::optional<uint32_t> stored = VL_TRY(vault_schema_version(vault_root));
  if (stored) migrate_v4_rename_meetings(vault_root);

  for (std::string_view sub : kVaultSubdirs) {
    fs::path dir = vault_root / sub;
    VL_TRY_CTX(create_dir(dir), "creating vault subdir {}", dir.string());
  }
  VL_TRY_CTX(create_dir(cache_root), "creating cache root {}", cache_root.string());
  fs::path calendar = cache_root / kCacheCalendarDirName;
  VL_TRY_CTX(create_dir(calendar), "creating cache subdir {}", calendar.string());

  VL_TRY_CTX(write_if_changed(vault_root / "AGENTS.md", agent_guide_text()), "seed AGENTS.md");
  VL_TRY_CTX(write_if_changed(vault_root / "CLAUDE.md", guide_pointer_text()), "seed AGENTS.md");
  VL_TRY_CTX(write_if_changed(vault_root / "GEMINI.md", guide_pointer_text()), "seed AGENTS.md");

  // These steps log their own failures and never stop the layout.
  seed_builtin_templates(vault_root);
  refresh_builtin_templates(vault_root);
  seed_builtin_bundles(vault_root);

  if (!stored) {
    seed_default_folders(vault_root);
  } else if (*stored < kCurrentVaultSchemaVersion) {
    // A failed step keeps the old version so that the next start-up runs it again.
    if (!migrate_vault_layout(vault_root, *stored)) return {};
  } else {
    return {};  // current, or newer than this build: never lowered
  }
  return write_vault_schema_version(vault_root);
}

}  // namespace vellumio::vault
