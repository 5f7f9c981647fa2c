#include "vault/migrate.h"

#include <vector>

#include "util/atomic.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/cache/index_file.h"
#include "vault/cache/notes_index.h"
#include "vault/folders/folder_kind.h"
#include "vault/frontmatter.h"
#include "vault/init.h"
#include "vault/walk.h"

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

std::optional<std::string> read_for_migration(const fs::path& file) {
  auto text = cache::read_text_file(file);
  if (!text) {
    log::warn("[migrate] skip {}: {}", file.string(), text.error().message());
    return std::nullopt;
  }
  return std::move(*text);
}

bool write_migrated(const fs::path& file, std::string_view text) {
  if (auto st = atomic_write(file, text); !st) {
    log::warn("[migrate] write {}: {}", file.string(), st.error().message());
    return false;
  }
  return true;
}

// The file name up to its last "." (the whole name when it has none).
fs::path file_stem(const fs::path& name) {
  const std::string& s = name.native();
  return fs::path(s.substr(0, s.rfind('.')));
}

bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// "<stem>-<n>[.<ext>]" with the first n from 1 that names nothing in `dir`. The extension is
// what follows the last "." unless that "." starts the name (".env" has none).
std::string free_name(const fs::path& dir, const std::string& name) {
  size_t dot = name.rfind('.');
  bool has_ext = dot != std::string::npos && dot != 0;
  std::string stem = has_ext ? name.substr(0, dot) : name;
  std::string ext = has_ext ? name.substr(dot) : std::string();
  for (uint64_t n = 1;; ++n) {
    std::string candidate = fmt::format("{}-{}{}", stem, n, ext);
    if (!exists_entry(dir / candidate)) return candidate;
  }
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
  // Replaced whole, never truncated and rewritten: a crash or a full disk in the middle of a
  // plain write would leave an empty file, which no later start could read, and the layout step
  // would fail at every start from then on.
  return with_context(atomic_write(path, text), "writing schema-version to {}", path.string());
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

namespace {

// Sets `key` to `value` in a document's block and stores it; false when nothing was written
// (each failure logged). A null block becomes a mapping; a list or scalar block is refused.
bool stamp_key(const fs::path& file, FrontmatterDoc& doc, std::string_view key, std::string value) {
  if (!doc.set(key, yaml::Node::string(std::move(value)))) {
    log::warn("[migrate] skip {}: frontmatter is not a mapping", file.string());
    return false;
  }
  auto text = render_frontmatter(doc);
  if (!text) {
    log::warn("[migrate] serialize {}: {}", file.string(), text.error().message());
    return false;
  }
  return write_migrated(file, *text);
}

}  // namespace

size_t migrate_v2_stamp_kind(const fs::path& vault_root) {
  size_t count = 0;
  for (const VaultDocument& doc : walk_vault_documents(vault_root)) {
    std::string_view kind = doc_kind_text(doc.kind);
    auto text = read_for_migration(doc.path);
    if (!text) continue;
    auto parsed = parse_frontmatter(*text);
    if (!parsed) {
      std::string fresh = fmt::format("---\nkind: {}\n---\n\n{}", kind, text::trim_start(*text));
      if (write_migrated(doc.path, fresh)) ++count;
      continue;
    }
    const yaml::Node* current = parsed->get("kind");
    if (current && current->is_string() && current->text() == kind) continue;
    if (stamp_key(doc.path, *parsed, "kind", std::string(kind))) ++count;
  }
  log::info("[vault] migrate v2: stamped kind into {} files", count);
  return count;
}

size_t migrate_v3_stamp_display_name(const fs::path& vault_root) {
  size_t count = 0;
  for (const VaultDocument& doc : walk_vault_documents(vault_root)) {
    if (doc.kind != DocKind::Page || doc.path.filename() == "index.md") continue;
    auto text = read_for_migration(doc.path);
    if (!text) continue;
    auto parsed = parse_frontmatter(*text);
    if (!parsed) {
      log::warn("[migrate] parse {}: {}", doc.path.string(), parsed.error().message());
      continue;
    }
    // Any scalar counts as a name (an unquoted 2024 is the name "2024", as note readers take
    // it), so that a user's value is never replaced.
    const yaml::Node* current = parsed->get("display_name");
    if (current && current->is_scalar() && !current->is_null() &&
        !text::trim(current->text()).empty()) {
      continue;
    }
    std::string name = cache::first_title_line(parsed->body)
                           .value_or(lossy_path_text(file_stem(doc.path.filename())));
    if (stamp_key(doc.path, *parsed, "display_name", std::move(name))) ++count;
  }
  log::info("[vault] migrate v3: stamped display_name into {} notes", count);
  return count;
}

Status migrate_v5_consolidate_folders(const fs::path& vault_root, uint32_t stored_version) {
  fs::path folders = vault_root / "folders";
  auto run = [&]() -> Status {
    std::error_code ec;
    if (fs::is_directory(vault_root / "meetings", ec)) {
      log::info("[migrate] v5: merging stranded meetings/ into folders/folder_inbox");
      VL_TRY(merge_tree(vault_root / "meetings", folders));
    }
    if (fs::is_directory(folders / "folder_inbox", ec)) {
      log::info("[migrate] v5: renaming folders/folder_inbox -> folders/Inbox");
      VL_TRY(merge_tree(folders / "folder_inbox", folders / "Inbox"));
    }
    return {};
  };
  Status st = run();
  if (st) {
    log::info("[vault] migrate v5: folder tree consolidated");
    return st;
  }
  log::warn("[vault] migrate v5 failed: {} \xE2\x80\x94 will retry next launch",
            st.error().message());
  log::warn(
      "[vault] leaving schema-version at {}: at least one gated migration failed and must be "
      "retried on the next launch",
      stored_version);
  return st;
}

Status migrate_vault_layout(const fs::path& vault_root, uint32_t stored_version) {
  if (stored_version >= kCurrentVaultSchemaVersion) return {};
  if (stored_version == 1) migrate_v2_stamp_kind(vault_root);
  if (stored_version == 1 || stored_version == 2) migrate_v3_stamp_display_name(vault_root);
  return migrate_v5_consolidate_folders(vault_root, stored_version);
}

Status merge_tree(const fs::path& src, const fs::path& dst) {
  if (!cache::metadata_readable(src)) return {};
  std::error_code ec;
  fs::create_directories(dst, ec);
  if (ec) return fail(os_error(ec));

  // The names are taken first: renaming entries away while the listing is open could make it
  // skip or repeat some.
  std::vector<fs::directory_entry> entries;
  fs::directory_iterator it(src, ec);
  if (ec) return fail(os_error(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  if (ec) return fail(os_error(ec));

  for (const fs::directory_entry& entry : entries) {
    fs::path name = entry.path().filename();
    fs::path target = dst / name;
    std::error_code type_ec;
    bool is_dir = entry.symlink_status(type_ec).type() == fs::file_type::directory;
    if (type_ec) return fail(os_error(type_ec));
    if (is_dir && fs::is_directory(target, type_ec)) {
      VL_TRY(merge_tree(entry.path(), target));
      continue;
    }
    if (exists_entry(target)) target = dst / free_name(dst, name.native());
    fs::rename(entry.path(), target, ec);
    if (ec) {
      return fail(os_error(ec).context("moving {} to {}", entry.path().string(), target.string()));
    }
  }
  fs::remove(src, ec);
  if (ec) log::warn("[migrate] merge_tree: leftover {}: {}", src.string(), os_error(ec).message());
  return {};
}

}  // namespace vellumio::vault
