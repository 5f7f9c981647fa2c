#include "vault/notes/pages.h"

#include <fcntl.h>
#include <unistd.h>

#include "util/atomic.h"
#include "util/crypto.h"
#include "util/log.h"
#include "util/time.h"
#include "vault/cache/index_file.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/rename_txn.h"
#include "vault/frontmatter.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

namespace {

Status fs_status(std::error_code ec) {
  if (ec) return fail(os_error(ec));
  return {};
}

// Makes the transaction folder's entries durable before the move goes on; a file system that
// cannot do it still gets the move.
void flush_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

Status write_manifest(const fs::path& path, RenameTxnManifest& manifest, RenameTxnStage stage) {
  manifest.stage = stage;
  return atomic_write(path, serialize_rename_txn_manifest(manifest));
}

}  // namespace

Status write_note_page(const fs::path& note_path, const NoteFrontmatter& fm,
                       std::string_view body) {
  std::string text = VL_TRY(render_frontmatter(note_frontmatter_to_node(fm), body));
  return atomic_write(note_path, text);
}

std::error_code rename_dir(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

Status atomic_rename_folder(const fs::path& vault_root, const fs::path& src, const fs::path& dst,
                            const DirRename& rename) {
  if (!cache::metadata_readable(src)) return fail("src does not exist: {}", src.string());
  {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dst, ec))) {
      return fail("dst already exists: {}", dst.string());
    }
  }
  fs::path txn_root = rename_txn_dir(vault_root);
  std::error_code ec;
  fs::create_directories(txn_root, ec);
  VL_TRY_CTX(fs_status(ec), "ensuring rename txn dir {}", txn_root.string());

  RenameTxnManifest manifest;
  manifest.txn_id = crypto::uuid_v4();
  fs::path txn = txn_root / manifest.txn_id;
  fs::create_directory(txn, ec);
  VL_TRY_CTX(fs_status(ec), "creating txn dir {}", txn.string());

  if (dst.filename().empty()) return fail("dst has no file name: {}", dst.string());
  fs::path staging = txn / dst.filename();
  fs::copy(src, staging, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  VL_TRY_CTX(fs_status(ec), "copying {} to {}", src.string(), staging.string());

  auto src_rel = strip_path_prefix(src, vault_root);
  if (!src_rel) {
    return fail("src {} is not under vault root {}", src.string(), vault_root.string());
  }
  auto dst_rel = strip_path_prefix(dst, vault_root);
  if (!dst_rel) {
    return fail("dst {} is not under vault root {}", dst.string(), vault_root.string());
  }
  manifest.src = *src_rel;
  manifest.dst = *dst_rel;
  manifest.created_at = time::format_rfc3339_utc_offset(std::chrono::system_clock::now());
  fs::path manifest_path = txn / kRenameTxnManifestName;
  VL_TRY(write_manifest(manifest_path, manifest, RenameTxnStage::Copied));
  flush_dir(txn);

  // Recovery reads "swapping" with the staging folder gone as "renamed", so the stage must be
  // on disk before the rename.
  // A directory its owner may not write cannot be renamed to another parent (its ".." entry
  // changes), and the copy took the source's mode: lift the bit for the rename, then put the
  // mode back on the moved folder.
  std::error_code mode_ec;
  const fs::perms mode = fs::status(staging, mode_ec).permissions();
  const bool lifted = !mode_ec && (mode & fs::perms::owner_write) == fs::perms::none;
  if (lifted) fs::permissions(staging, fs::perms::owner_write, fs::perm_options::add, mode_ec);

  VL_TRY(write_manifest(manifest_path, manifest, RenameTxnStage::Swapping));
  VL_TRY_CTX(fs_status(rename(staging, dst)), "renaming {} to {}", staging.string(), dst.string());
  if (lifted) {
    fs::permissions(dst, mode, fs::perm_options::replace, mode_ec);
    if (mode_ec) {
      log::warn("[vault::atomic] restoring the mode of {}: {}", dst.string(),
                os_error(mode_ec).message());
    }
  }
  if (auto st = write_manifest(manifest_path, manifest, RenameTxnStage::Swapped); !st) {
    // Not fatal: "swapping" without a staging folder already tells recovery the move is done.
    log::warn("[vault::atomic] recording swapped stage in {}: {}", manifest_path.string(),
              st.error().message());
  }

  fs::remove_all(src, ec);
  VL_TRY_CTX(fs_status(ec), "removing src {}", src.string());
  fs::remove_all(txn, ec);
  VL_TRY_CTX(fs_status(ec), "removing txn dir {}", txn.string());
  return {};
}

}  // namespace vellumio::vault
