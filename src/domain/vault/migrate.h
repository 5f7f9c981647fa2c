// The vault's layout version and the steps that bring an older layout up to date.
//
// Version file: ".vellumio/schema-version" in the vault. Written as the text "5" (one byte, no
// line break); read as a decimal unsigned 32-bit number, optionally preceded by "+", with
// surrounding white space ignored. A missing file means "no stored version" (a new vault),
// which is not the same as a stored 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "util/error.h"

namespace vellumio::vault {

inline constexpr uint32_t kCurrentVaultSchemaVersion = 5;
inline constexpr std::string_view kVaultHiddenDirName = ".vellumio";
inline constexpr std::string_view kSchemaVersionFileName = "schema-version";

std::filesystem::path schema_version_path(const std::filesystem::path& vault_root);

// No version when the file's metadata cannot be read; errors: "reading schema-version from
// <path>: ..." when it cannot be read, the integer-parse error (no context) when it is not a
// number.
Result<std::optional<uint32_t>> vault_schema_version(const std::filesystem::path& vault_root);

// Writes kCurrentVaultSchemaVersion with a plain write that creates or truncates the file.
// Error: "writing schema-version to <path>: ...".
Status write_vault_schema_version(const std::filesystem::path& vault_root);

// Runs before the vault skeleton is created, for any stored version: renames an old
// "meetings" folder to "folders" when "folders" does not exist yet. Never fails; logs.
void migrate_v4_rename_meetings(const std::filesystem::path& vault_root);

// The steps that rewrite an older vault, run after the templates and bundles are seeded, by
// stored version:
//   1        migrate_v2_stamp_kind, migrate_v3_stamp_display_name, consolidation
//   2        migrate_v3_stamp_display_name, consolidation
//   0, 3, 4  consolidation (migrate_v5_consolidate_folders)
//   5 and up nothing
// Only the consolidation can fail; the caller then keeps the stored version so that the next
// start-up runs the same steps again (each is idempotent).
Status migrate_vault_layout(const std::filesystem::path& vault_root, uint32_t stored_version);

// Gives every document of the walk the frontmatter `kind` of its DocKind ("meeting", "page",
// "person", "capture", "recording"): an existing `kind` is replaced where it stands, a missing
// one appended; a file without a readable block gets a new block holding only `kind` above its
// old text (leading white space removed). Files already right are not written. A block whose
// value is a list or a non-null scalar is left alone (it has no key to set; rewriting it would
// lose it). Per-file failures are logged and skipped. Returns the number of files written.
size_t migrate_v2_stamp_kind(const std::filesystem::path& vault_root);

// Gives every note page (kind Page, not named "index.md") without a non-blank `display_name`
// one: the first body line with text once its leading "#" are removed and it is trimmed, else
// the file stem. Notes whose block does not parse (or is not a mapping) are skipped with a
// warning. Returns the number of notes written.
size_t migrate_v3_stamp_display_name(const std::filesystem::path& vault_root);

// Folds a stranded "meetings" tree into "folders" and "folders/folder_inbox" into
// "folders/Inbox" with merge_tree. A failure is logged with the version kept and returned.
Status migrate_v5_consolidate_folders(const std::filesystem::path& vault_root,
                                      uint32_t stored_version);

// Moves everything in `src` into `dst` by renaming (never copying): folders that exist on both
// sides are merged recursively; any other entry whose name is taken gets the first free name
// "<stem>-<n>[.<ext>]" (the extension after the last "." that is not the first character:
// "a-1.md", ".env-1", "report.final-1.pdf", "README-1"). `src` is removed when it ends up
// empty (otherwise a warning). A missing `src` is success. Errors: creating `dst`, listing
// `src`, a failed rename ("moving <from> to <to>: ..."); entries moved until then stay moved.
Status merge_tree(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace vellumio::vault
