#include "vault/anon_adopt.h"

#include <string>
#include <vector>

#include "portable/portable.h"
#include "util/log.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::vault::anon_adopt"};

// What an entry is, without following a link. `missing` only when it does not exist;
// `unknown` when it cannot be inspected.
enum class Kind { missing, unknown, directory, symlink, other };

Kind kind_of(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  if (st.type() == fs::file_type::not_found) return Kind::missing;
  if (ec) return Kind::unknown;
  if (st.type() == fs::file_type::directory) return Kind::directory;
  if (st.type() == fs::file_type::symlink) return Kind::symlink;
  return Kind::other;
}

Status create_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec).prefixed("create {}", dir.string()));
  return {};
}

// The entries of `dir` in listing order, taken before anything is moved out of it.
Result<std::vector<fs::path>> list_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error(ec).prefixed("read {}", dir.string()));
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error(ec));
    entries.push_back(it->path());
  }
  if (ec) return fail(os_error(ec));
  return entries;
}

// One entry that is not a real directory: a link as a link, anything else as a file.
Status copy_entry(const fs::path& entry, Kind kind, const fs::path& target, const FileOps& ops) {
  Status r = kind == Kind::symlink ? ops.copy_symlink(entry, target) : ops.copy_file(entry, target);
  if (!r) return fail(std::move(r.error()).prefixed("copy {}", entry.string()));
  return {};
}

Status removed(Status r, const fs::path& entry) {
  if (!r) return fail(std::move(r.error()).prefixed("remove {}", entry.string()));
  return {};
}

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& destination,
                          const FileOps& ops) {
  VL_TRY(create_dir(destination));
  std::vector<fs::path> entries = VL_TRY(list_dir(source));
  for (const fs::path& entry : entries) {
    fs::path target = destination / entry.filename();
    Kind kind = kind_of(entry);
    if (kind == Kind::directory) {
      VL_TRY(copy_dir_recursive(entry, target, ops));
    } else {
      VL_TRY(copy_entry(entry, kind, target, ops));
    }
  }
  return {};
}

Status walk_anonymous_data(const fs::path& source, const fs::path& destination,
                           AdoptCounts& counts, const FileOps& ops) {
  VL_TRY(create_dir(destination));
  std::vector<fs::path> entries = VL_TRY(list_dir(source));
  for (const fs::path& entry : entries) {
    fs::path target = destination / entry.filename();
    Kind target_kind = kind_of(target);
    if (target_kind == Kind::missing) {
      if (!ops.rename(entry, target)) {
        // Another volume: copy, then remove the source.
        Kind kind = kind_of(entry);
        if (kind == Kind::directory) {
          VL_TRY(copy_dir_recursive(entry, target, ops));
          VL_TRY(removed(ops.remove_all(entry), entry));
        } else {
          VL_TRY(copy_entry(entry, kind, target, ops));
          VL_TRY(removed(ops.remove(entry), entry));
        }
      }
      ++counts.moved;
    } else if (target_kind == Kind::directory && kind_of(entry) == Kind::directory) {
      VL_TRY(walk_anonymous_data(entry, target, counts, ops));
      (void)ops.remove(entry);  // fails while collisions are left in it
    } else {
      ++counts.left_behind;
      log::warn(kTarget, "[adopt] {} already exists; leaving the anon copy at {}", target.string(),
                entry.string());
    }
  }
  return {};
}

void adopt_anonymous_data(const FileOps& ops) {
  auto base = portable::resolve_app_data_dir();
  if (!base) {
    log::warn(kTarget, "[adopt] could not resolve base dir: {}", base.error().message());
    return;
  }
  std::string slug = portable::current_user_slug();
  if (slug == "anon") return;
  fs::path anon_root = *base / "users" / "anon";
  fs::path user_root = *base / "users" / slug;
  if (kind_of(anon_root) != Kind::directory) return;

  AdoptCounts counts;
  for (const char* sub : {"vault", "cache"}) {
    fs::path source = anon_root / sub;
    if (kind_of(source) != Kind::directory) continue;
    if (auto r = walk_anonymous_data(source, user_root / sub, counts, ops); !r) {
      log::warn(kTarget, "[adopt] anon adoption failed: {}", r.error().message());
      return;
    }
  }
  if (counts.moved != 0 || counts.left_behind != 0) {
    log::info(kTarget,
              "[adopt] adopted {} entries from the anon scope into '{}' ({} left behind on name "
              "collisions)",
              counts.moved, slug, counts.left_behind);
  }
}

}  // namespace vellumio::vault
