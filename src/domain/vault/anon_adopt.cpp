#include "vault/anon_adopt.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/meeting_database.h"
#include "portable/portable.h"
#include "util/atomic.h"
#include "util/log.h"
#include "util/time.h"
#include "vault/anon_adopt_rows.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folders.h"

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

// Two regular files (links not followed) with the same bytes: the anonymous copy of a file the
// user already has, such as a starter page every scope gets, or what an earlier run copied but
// could not remove. Not a conflict: nothing of the user's differs.
bool same_file_content(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(a, ec)) ||
      !fs::is_regular_file(fs::symlink_status(b, ec)))
    return false;
  const auto size_a = fs::file_size(a, ec);
  if (ec) return false;
  const auto size_b = fs::file_size(b, ec);
  if (ec || size_a != size_b) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// A folder that is one meeting's or one recording's own: its meeting file, transcript and media
// belong together (the media files are named by session id, so a merge would move them in
// beside another meeting's). Never merged with a folder of the same name, in either direction.
bool is_document_folder(const fs::path& dir) {
  return is_meeting_dir(dir) || is_recording_dir(dir);
}

// The scope's own bookkeeping in the vault: its history repository and its ".vellumio" folder
// (migration markers, the layout version, pending folder moves). Each scope keeps its own;
// merging two repositories or two sets of markers file by file would corrupt both.
constexpr std::string_view kScopeStateFolders[] = {".git", ".vellumio"};

bool is_scope_state(const fs::path& entry) {
  for (std::string_view name : kScopeStateFolders)
    if (entry.filename() == name) return true;
  return false;
}

// The anonymous scope's markers and layout version are copied, never moved, to a user vault
// that lacks them: the adopted data has had those migrations, and the anonymous vault, which
// the next signed-out start uses again, keeps its own record of them (without it that start
// would run the migrations again over database rows whose folders are gone).
Status copy_scope_markers(const fs::path& anon_vault, const fs::path& user_vault,
                          const FileOps& ops) {
  const fs::path from = anon_vault / ".vellumio";
  if (kind_of(from) != Kind::directory) return {};
  const fs::path to = user_vault / ".vellumio";
  VL_TRY(create_dir(to));
  for (const fs::path& entry : VL_TRY(list_dir(from))) {
    if (kind_of(entry) != Kind::other || kind_of(to / entry.filename()) != Kind::missing) continue;
    VL_TRY(copy_entry(entry, Kind::other, to / entry.filename(), ops));
  }
  return {};
}

// "<name>-<n>" with the first n from 1 that names nothing in either folder.
std::string free_in_both(const fs::path& a, const fs::path& b, const std::string& name) {
  for (uint64_t n = 1;; ++n) {
    std::string candidate = fmt::format("{}-{}", name, n);
    if (kind_of(a / candidate) == Kind::missing && kind_of(b / candidate) == Kind::missing)
      return candidate;
  }
}

// Walks the anonymous folder tree below `rel` where the user's has the same folders: a meeting
// whose folder name the user's vault already takes moves, within the anonymous scope, to a name
// free in both (its row, meeting file and sidecars follow), so that the walk then moves it over
// whole and its row comes along. A busy meeting, or one that cannot move, stays a collision.
void make_room_for_meetings(const db::MeetingDatabase& anon, const fs::path& anon_folders,
                            const fs::path& user_folders, const fs::path& rel) {
  auto entries = list_dir(anon_folders / rel);
  if (!entries) return;
  for (const fs::path& entry : *entries) {
    if (kind_of(entry) != Kind::directory) continue;
    const fs::path id = rel / entry.filename();
    const fs::path mine = user_folders / id;
    if (kind_of(mine) == Kind::missing) continue;  // moves over whole as it is
    if (is_meeting_dir(entry)) {
      const std::string name =
          free_in_both(entry.parent_path(), mine.parent_path(), entry.filename().string());
      if (auto moved = move_meeting_folder(anon, id.generic_string(), name)) {
        log::info(kTarget, "[adopt] {} is taken in '{}'; the anon meeting there moves over as {}",
                  id.generic_string(), portable::current_user_slug(), moved->id);
      } else {
        log::warn(kTarget, "[adopt] could not make room for the anon meeting {}: {}",
                  id.generic_string(), moved.error().message());
      }
    } else if (kind_of(mine) == Kind::directory && !is_document_folder(entry) &&
               !is_document_folder(mine)) {
      make_room_for_meetings(anon, anon_folders, user_folders, id);
    }
  }
}

void make_room_for_meetings(const fs::path& anon_root, const fs::path& user_root) {
  const fs::path anon_folders = anon_root / "vault" / "folders";
  const fs::path user_folders = user_root / "vault" / "folders";
  if (kind_of(anon_folders) != Kind::directory || kind_of(user_folders) != Kind::directory) return;
  // The rows are the anonymous database's; without one there are none to follow a move.
  if (kind_of(anon_root / db::kMeetingsDbFileName) != Kind::other) return;
  auto anon = db::MeetingDatabase::init([anon_root]() -> Result<fs::path> { return anon_root; });
  if (!anon) {
    log::warn(kTarget, "[adopt] anon meetings database not opened: {}",
              db::to_error(anon.error()).message());
    return;
  }
  make_room_for_meetings(*anon, anon_folders, user_folders, fs::path());
}

}  // namespace

Status copy_dir_recursive(const fs::path& source, const fs::path& destination, const FileOps& ops) {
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

Status walk_anonymous_data(const fs::path& source, const fs::path& destination, AdoptCounts& counts,
                           const FileOps& ops, const KeepOnCollision& keep) {
  VL_TRY(create_dir(destination));
  std::vector<fs::path> entries = VL_TRY(list_dir(source));
  for (const fs::path& entry : entries) {
    fs::path target = destination / entry.filename();
    Kind target_kind = kind_of(target);
    if (target_kind != Kind::missing && keep && keep(entry)) {
      log::debug(kTarget, "[adopt] keeping the anon scope's own {} beside {}", entry.string(),
                 target.string());
    } else if (target_kind == Kind::missing) {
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
    } else if (target_kind == Kind::directory && kind_of(entry) == Kind::directory &&
               !is_document_folder(entry) && !is_document_folder(target)) {
      VL_TRY(walk_anonymous_data(entry, target, counts, ops));
      (void)ops.remove(entry);  // fails while collisions are left in it
    } else if (same_file_content(entry, target)) {
      // Already the user's: nothing moves, nothing is left behind.
      VL_TRY(removed(ops.remove(entry), entry));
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

  make_room_for_meetings(anon_root, user_root);
  AdoptCounts counts;
  bool files_done = true;
  for (const char* sub : {"vault", "cache"}) {
    fs::path source = anon_root / sub;
    if (kind_of(source) != Kind::directory) continue;
    const bool vault = std::string_view(sub) == "vault";
    Status walked = vault ? copy_scope_markers(source, user_root / sub, ops) : Status{};
    // What lies in the cache is derived from the vault and rebuilt for each scope at its start
    // (the full-text index is one database folder): an entry the user already has stays.
    if (walked) {
      walked = walk_anonymous_data(source, user_root / sub, counts, ops,
                                   vault ? KeepOnCollision(is_scope_state)
                                         : KeepOnCollision([](const fs::path&) { return true; }));
    }
    if (!walked) {
      log::warn(kTarget, "[adopt] anon adoption failed: {}", walked.error().message());
      files_done = false;
      break;
    }
  }
  if (counts.moved != 0 || counts.left_behind != 0) {
    log::info(kTarget,
              "[adopt] adopted {} entries from the anon scope into '{}' ({} left behind on name "
              "collisions)",
              counts.moved, slug, counts.left_behind);
  }

  // The meetings whose folders moved bring their database rows along, also after a failed walk:
  // the rows of folders that did move must not wait for the rest.
  auto rows = adopt_anonymous_sessions(anon_root, user_root, slug);
  if (!rows) {
    log::warn(kTarget, "[adopt] anon meetings not adopted (tried again at the next start): {}",
              rows.error().message());
    return;
  }
  if (rows->adopted != 0) {
    log::info(kTarget, "[adopt] adopted {} sessions from the anon meetings database into '{}'",
              rows->adopted, slug);
  }
  if (!files_done) return;
  // Written once both the files and the rows are through, so that it never stands for a half
  // adoption; a later adoption that finds something (signed out again, then back) writes it
  // anew, a start with nothing to adopt leaves it as it is.
  const fs::path marker = user_root / "vault" / ".vellumio" / kAdoptMarker;
  if (counts.moved == 0 && rows->adopted == 0 && kind_of(marker) != Kind::missing) return;
  if (auto written =
          atomic_write(marker, time::format_rfc3339_utc_offset(std::chrono::system_clock::now()));
      !written) {
    log::warn(kTarget, "[adopt] could not write {}: {}", marker.string(),
              written.error().message());
  }
}

}  // namespace vellumio::vault
