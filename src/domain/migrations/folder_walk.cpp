/*
 * Walks a folder tree by recursion, handing folders and errors to two callbacks. No error stops
 * the whole walk: a failed listing ends only its own folder, and the parent goes on.
 */
#include "migrations/folder_walk.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

namespace {

void walk_below(const fs::path& dir, const std::function<void(const fs::path&)>& on_dir,
                const std::function<void(const Error&)>& on_error) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    on_error(os_error(ec).prefixed("listing {}", dir.string()));
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      on_error(os_error(ec).prefixed("listing {}", dir.string()));
      return;
    }
    const fs::path& path = it->path();
    if (path.filename().native().starts_with('.')) continue;
    // The type the listing gave (no stat per entry unless the file system did not say).
    std::error_code type_ec;
    const bool link = it->is_symlink(type_ec);
    // is_directory follows links, so the link test must come first; without it a link to a parent
    // folder would make the recursion endless.
    const bool folder = !type_ec && !link && it->is_directory(type_ec);
    if (type_ec) {
      on_error(os_error(type_ec).prefixed("reading {}", path.string()));
      continue;
    }
    if (!folder) continue;
    on_dir(path);
    walk_below(path, on_dir, on_error);
  }
  // A failing increment turns the iterator into the end iterator, so the loop ends without
  // reaching its own check; that error is reported here.
  if (ec) on_error(os_error(ec).prefixed("listing {}", dir.string()));
}

}  // namespace

void walk_folders(const fs::path& root, const std::function<void(const fs::path&)>& on_dir,
                  const std::function<void(const Error&)>& on_error) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  on_dir(root);
  walk_below(root, on_dir, on_error);
}

}  // namespace vellumio::migrations
