#include "vault/migrate.h"

#include "util/log.h"
#include "util/text.h"
#include "vault/cache/index_file.h"
#include "vault/init.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

namespace {

// The integer reader's own messages; they reach the caller without further context.
Result<uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return fail("cannot parse integer from empty string");
  uint64_t value = 0;
  bool overflow = false;
  for (char c : s) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) overflow = true;  // keep scanning: a bad digit later wins
    if (overflow) value = uint64_t{UINT32_MAX} + 1;
  }
  if (overflow) return fail("number too large to fit in target type");
  return static_cast<uint32_t>(value);
}

}  // namespace

fs::path schema_version_path(const fs::path& vault_root) {
  return vault_root / kVaultHiddenDirName / kSchemaVersionFileName;
}

Result<std::optional<uint32_t>> vault_schema_version(const fs::path& vault_root) {
  fs::path path = schema_version_path(vault_root);
  std::error_code ec;
  if (!fs::exists(fs::status(path, ec))) return std::optional<uint32_t>();
  std::string text =
      VL_TRY_CTX(cache::read_text_file(path), "reading schema-version from {}", path.string());
  uint32_t version = VL_TRY(parse_u32(text::trim(text)));
  return std::optional<uint32_t>(version);
}

Status write_vault_schema_version(const fs::path& vault_root) {
  fs::path path = schema_version_path(vault_root);
  std::string text = std::to_string(kCurrentVaultSchemaVersion);
  return with_context(write_plain_file(path, text), "writing schema-version to {}", path.string());
}

void migrate_v4_rename_meetings(const fs::path& vault_root) {
  fs::path meetings = vault_root / "meetings";
  fs::path folders = vault_root / "folders";
  std::error_code ec;
  if (!fs::is_directory(meetings, ec)) return;
  if (fs::exists(fs::symlink_status(folders, ec))) return;
  fs::rename(meetings, folders, ec);
  if (ec) {
    log::warn("[vault] migrate v4: rename meetings/ -> folders/ failed: {}",
              os_error(ec).message());
    return;
  }
  log::info("[vault] migrate v4: renamed meetings/ -> folders/");
}

// The steps that rewrite an older vault (stamping `kind` and `display_name` into frontmatter,
// folding a stranded meetings/ and folders/folder_inbox tree into folders/ and folders/Inbox)
// are not in this build yet. Until they are, an older vault keeps its stored version, so the
// steps run on the first start-up that has them instead of being skipped for good.
Status migrate_vault_layout(const fs::path& vault_root, uint32_t stored_version) {
  (void)vault_root;
  log::warn(
      "[vault] leaving schema-version at {}: at least one gated migration failed and must be "
      "retried on the next launch",
      stored_version);
  return fail("layout migrations from version {} are not available", stored_version);
}

}  // namespace vellumio::vault
