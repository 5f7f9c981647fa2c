// Rename transactions: the on-disk record of a staged folder move, and the start-up recovery
// that completes or discards moves a crash interrupted.
//
// Transaction root: "<vault>/.vellumio/rename-txn". Each move gets a folder named by a random
// version-4 UUID holding
//   - the staging copy: a folder named like the destination's last component, holding the
//     copied content of the source;
//   - "manifest.json", written through atomic_write only once the staging copy is complete:
//       {
//         "txn_id": "<uuid>",
//         "src": "<source, relative to the vault root>",
//         "dst": "<destination, relative to the vault root>",
//         "created_at": "<RFC 3339 UTC>",
//         "stage": "copied" | "swapping" | "swapped"
//       }
//     Readers take the keys in any order and ignore unknown ones; they also take a JSON array
//     of the values in that order (4 or 5 elements). `stage` is optional: manifests written
//     before it existed lack it.
//
// The writer (atomic_rename_folder, vault/notes/pages.h) moves the manifest through the stages:
// "copied" once the copy is complete, "swapping" just before the staging copy is renamed onto
// the destination (the commit point), "swapped" right after. Recovery decides from the stage
// and from whether the staging copy is still in the transaction folder, never from the
// destination alone: a folder that appears at the destination by other means must not make
// recovery delete the source.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::vault {

inline constexpr std::string_view kRenameTxnDirName = "rename-txn";
inline constexpr std::string_view kRenameTxnManifestName = "manifest.json";

// How far a staged move got when the manifest was last written.
enum class RenameTxnStage {
  Copied,    // the staging copy is complete; the destination was not touched
  Swapping,  // the staging copy is being renamed onto the destination
  Swapped,   // the destination is the moved folder; the source may still be there
};
std::string_view rename_txn_stage_name(RenameTxnStage stage);  // "copied", ...

struct RenameTxnManifest {
  std::string txn_id;
  std::filesystem::path src;  // relative to the vault root
  std::filesystem::path dst;  // relative to the vault root
  std::string created_at;
  // Absent in manifests of older builds, and for a stage word this build does not know.
  std::optional<RenameTxnStage> stage;

  bool operator==(const RenameTxnManifest&) const = default;
};

// "<vault>/.vellumio/rename-txn".
std::filesystem::path rename_txn_dir(const std::filesystem::path& vault_root);

// Pretty JSON, two-space indentation, keys in declared order (`stage` only when set).
std::string serialize_rename_txn_manifest(const RenameTxnManifest& manifest);
// Errors: "duplicate field `k`", "missing field `k`", "invalid length n, expected struct
// RenameTxnManifest with 4 elements", "invalid type: ..., expected struct RenameTxnManifest",
// and the JSON reader's own (text after the value included).
Result<RenameTxnManifest> parse_rename_txn_manifest(std::string_view text);

// Completes or discards every transaction left in `txn_dir` and returns how many it handled.
// Runs once at start-up, before the vault watcher and before any folder move can start.
//  - No `txn_dir`: 0.
//  - A transaction folder without a manifest (copy never completed) is removed; not counted.
//  - A manifest that cannot be read or parsed ends the recovery with "reading manifest <p>:
//    ..." or "parsing manifest <p>: ..."; later transactions wait for the next start-up.
//  - A manifest whose `src` or `dst` leaves the vault (absolute, root prefix, "..") touches
//    nothing but its own transaction folder, which is removed; not counted.
//  - Otherwise: when the move never reached its commit point (stage "copied", or the staging
//    copy still in the transaction folder) the transaction folder is removed and the source
//    stays; when it did, a remaining source is removed and then the transaction folder. A
//    manifest without a stage is judged by the staging copy and by which of source and
//    destination exist. Removal failures are logged and do not stop the recovery.
// Errors: "rename_txn_dir must be inside .vellumio", "rename_txn_dir parent must have a
// parent (vault root)", listing errors.
Result<size_t> recover_pending_txns(const std::filesystem::path& txn_dir);

}  // namespace vellumio::vault
