/*
 * Visits the folders below the vault's "folders" and, where a sidecar lies, reads it, merges it
 * into the folder's frontmatter, writes that back and only then deletes the sidecar. The kind of
 * folder decides which file takes the values. Both merges work in memory and write once as their
 * last step, so a failed read or parse leaves the files as they were. A sidecar still on disk is
 * the only record of work left, so a folder that failed is tried again on the next run.
 */
#include "migrations/cabinet_folder_meta_fold.h"

#include <fmt/format.h>

#include "db/session_folders.h"
#include "migrations/folder_walk.h"
#include "util/file.h"
#include "util/log.h"
#include "vault/folders/folder_index.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folders.h"
#include "vault/frontmatter.h"
#include "vault/markdown/frontmatter.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

namespace {

constexpr auto kTarget = VELLUMIO_MIGRATION_TARGET("cabinet_folder_meta_fold");

// The sidecar's icon is plain text while the frontmatter holds a tagged value. No icon stays none,
// so the caller's field remains unset instead of holding an empty emoji.
std::optional<vault::IconValue> emoji(const std::optional<std::string>& icon) {
  if (!icon) return std::nullopt;
  return vault::IconValue(vault::IconValue::Emoji{*icon});
}

Status fold_into_meeting(const fs::path& dir, const vault::FolderMeta& meta) {
  auto file = db::find_meeting_file(dir);
  if (!file) return fail("meeting marker missing in {}", dir.string());
  auto text = read_utf8_file(*file);
  if (!text)
    return fail(std::move(text.error()).context("reading meeting marker {}", file->string()));
  auto parsed = vault::parse_frontmatter(*text, vault::markdown::Frontmatter::from_node);
  if (!parsed)
    return fail(
        std::move(parsed.error()).context("parsing meeting frontmatter at {}", file->string()));
  vault::markdown::Frontmatter& fm = parsed->frontmatter;
  // A missing or empty name must not blank the title: with title "Call", the name "Weekly"
  // replaces it and "" leaves "Call".
  if (meta.display_name && !meta.display_name->empty() && *meta.display_name != fm.title)
    fm.title = *meta.display_name;
  // These fields only fill gaps: a position of 3 here stays 3 when the sidecar says 7.
  if (!fm.icon) fm.icon = emoji(meta.icon);
  if (!fm.position) fm.position = meta.position;
  if (!fm.description) fm.description = meta.description;
  return vault::write_frontmatter_file(*file, fm.to_node(), parsed->body);
}

Status fold_into_page(const fs::path& dir, const vault::FolderMeta& meta) {
  vault::FolderIndex index;
  std::error_code ec;
  (void)fs::symlink_status(dir / vault::kFolderIndexFile, ec);
  // An error means nothing was found under that name. The link itself is examined, not its target,
  // so a dangling link counts as present and goes through the read below.
  if (!ec) {
    // Only a missing page starts afresh: an "index.md" that is not a folder page (a recording's
    // file, or one that does not read) would otherwise be written over.
    auto existing = VL_TRY(vault::read_folder_index(dir));
    if (!existing) return fail("index.md in {} is not a folder page", dir.string());
    index = std::move(*existing);
  }
  // Unlike a meeting's title, a name the page already has is kept.
  if (!index.display_name) index.display_name = meta.display_name;
  if (!index.icon) index.icon = emoji(meta.icon);
  if (!index.position) index.position = meta.position;
  if (!index.description) index.description = meta.description;
  return vault::write_folder_index(dir, index);
}

Status fold(const fs::path& dir) {
  auto read = vault::read_folder_meta(dir);
  if (!read)
    return fail(std::move(read.error()).context("reading .folder.yml at {}", dir.string()));
  vault::FolderMeta meta = read->value_or(vault::FolderMeta{});
  return vault::is_meeting_dir(dir) ? fold_into_meeting(dir, meta) : fold_into_page(dir, meta);
}

}  // namespace

Status cabinet_folder_meta_fold(const ScopeResolver& scope) {
  fs::path vault = VL_TRY(vault_root(scope));
  size_t folded = 0;
  walk_folders(
      vault / "folders",
      [&](const fs::path& dir) {
        fs::path sidecar = dir / vault::kFolderMetaFile;
        std::error_code ec;
        (void)fs::symlink_status(sidecar, ec);
        if (ec) return;
        if (auto done = fold(dir); !done) {
          log::warn(kTarget, "[cabinet-folder-fold] skipping {} ({}); sidecar left in place",
                    dir.string(), done.error());
          return;
        }
        // Reached only after the merged frontmatter was written; removing the sidecar earlier
        // would lose its values if that write failed.
        fs::remove(sidecar, ec);
        if (ec) {
          log::warn(kTarget, "[cabinet-folder-fold] folded {} but failed to remove sidecar: {}",
                    dir.string(), os_error(ec));
          return;
        }
        log::info(kTarget, "[cabinet-folder-fold] {} → index.md frontmatter", dir.string());
        ++folded;
      },
      [&](const Error& e) { log::warn(kTarget, "[cabinet-folder-fold] walk error: {}", e); });
  if (folded > 0)
    log::info(kTarget,
              "[cabinet-folder-fold] folded {} legacy .folder.yml sidecars into index.md "
              "frontmatter",
              folded);
  return {};
}

}  // namespace vellumio::migrations
