// Writers behind the page commands: the staged folder move and the note page writer.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "util/error.h"
#include "vault/notes/note_frontmatter.h"

namespace vellumio::vault {

// Writes a note page: `fm` as its block (display_name, icon, cover, cover_position when
// present, then the other keys in their order), the body joined after it, stored through
// atomic_write. Errors: "serializing YAML frontmatter: ...", or the atomic write's own.
Status write_note_page(const std::filesystem::path& note_path, const NoteFrontmatter& fm,
                       std::string_view body);

// How a directory is renamed: std::filesystem::rename unless a caller (a test) stands in.
using DirRename = std::function<std::error_code(const std::filesystem::path& from,
                                                const std::filesystem::path& to)>;
std::error_code rename_dir(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the folder `src` to `dst` (both inside `vault_root`) through a rename transaction
// (vault/folders/rename_txn.h), for when a direct rename fails. Stages, each leaving what recovery
// needs when a crash stops the move there:
//   1. "<vault>/.vellumio/rename-txn/<uuid>" is created;
//   2. `src` is copied into the staging folder "<txn>/<dst's last name>" (links copied as
//      links);
//   3. "manifest.json" is written (stage "copied", `created_at` as "+00:00" with 0, 3, 6 or 9
//      fraction digits) and the transaction folder flushed;
//   4. the manifest says "swapping", the staging folder is renamed to `dst` (the commit
//      point), and the manifest says "swapped";
//   5. `src` is removed, then the transaction folder.
// Errors, at the step where they happen (earlier stages stay on disk for
// recover_pending_txns): "src does not exist: <src>", "dst already exists: <dst>" (both before
// anything is done), "ensuring rename txn dir <dir>: ...", "creating txn dir <dir>: ...",
// "dst has no file name: <dst>", "copying <src> to <staging>: ...", "src <src> is not under
// vault root <root>", "dst <dst> is not under vault root <root>", the manifest's atomic-write
// error, "renaming <staging> to <dst>: ...", "removing src <src>: ...", "removing txn dir
// <dir>: ...".
// `rename` puts the staging copy in place.
Status atomic_rename_folder(const std::filesystem::path& vault_root,
                            const std::filesystem::path& src, const std::filesystem::path& dst,
                            const DirRename& rename = rename_dir);

}  // namespace vellumio::vault
