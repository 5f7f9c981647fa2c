#include "portable/legacy_move.h"

#include <cstdio>
#include <string>
#include <vector>

#include "portable/portable.h"
#include "util/file_ops.h"
#include "util/log.h"
#include "util/replace_file.h"
#include "util/text.h"

namespace vellumio::portable {
namespace fs = std::filesystem;
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::portable"};

// An entry counts as present when its own metadata can be read (a link is not followed).
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  (void)fs::symlink_status(p, ec);
  return !ec;
}

struct MoveRun {
  const FileOps& ops;
  const fs::path& base;
  const fs::path& scope;
  std::string_view slug;
  bool moved = false;
  bool failed = false;

  // Renames base/<name> into the scope when it is there and its name is free in the scope.
  void move(const std::string& name) {
    fs::path from = base / name;
    fs::path to = scope / name;
    if (!entry_exists(from) || entry_exists(to)) return;
    if (auto r = ops.rename(from, to); !r) {
      log::warn(kTarget, "[scope] failed to migrate {}: {}", name, r.error().message());
      failed = true;
      return;
    }
    log::info(kTarget, "[scope] migrated {} \u2192 users/{}/{}", name, slug, name);
    moved = true;
  }
};

// The base folder's "custom_*.wav" names, in listing order; nothing when it cannot be listed.
std::vector<std::string> custom_sound_names(const fs::path& base) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(base, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name)) continue;
    if (name.starts_with("custom_") && name.ends_with(".wav")) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

Status move_legacy_data(std::string_view slug, const FileOps& ops) {
  auto base = resolve_app_data_dir();
  if (!base) return fail(std::move(base.error()).prefixed("resolve base"));
  fs::path users = *base / "users";
  fs::path marker = users / std::string(kScopeMoveMarker);
  if (entry_exists(marker)) return {};
  fs::path scope = users / std::string(slug);
  if (auto made = create_private_directories(scope); !made)
    return fail(std::move(made.error()).prefixed("create {}", scope.string()));

  MoveRun run{ops, *base, scope, slug};
  for (std::string_view item : kLegacyItems) run.move(std::string(item));
  for (const std::string& name : custom_sound_names(*base)) run.move(name);

  // A failed rename leaves its item in the base folder, where nothing reads it any more:
  // without the marker the next start tries it again.
  if (!run.failed) {
    if (std::FILE* f = std::fopen(marker.c_str(), "wb")) {
      std::fputs("1", f);
      std::fclose(f);
    }
  }
  if (run.moved) log::info(kTarget, "[scope] legacy data migration complete for slug={}", slug);
  return {};
}

}  // namespace vellumio::portable
