// The walk over the vault's folder tree that the marker-less folder repairs share.
#pragma once

#include <filesystem>
#include <functional>

#include "util/error.h"

namespace vellumio::migrations {

// Depth-first over `root`: `on_dir` gets `root` first, then each directory below it before its
// contents, entries in the order the file system lists them. Below the root, an entry whose
// name starts with "." is skipped and, being a directory, not entered; a symbolic link is never
// a directory. A directory that cannot be listed, or an entry that cannot be read, goes to
// `on_error` and the walk goes on with the next entry. A `root` that is not a directory gives
// no call at all.
void walk_folders(const std::filesystem::path& root,
                  const std::function<void(const std::filesystem::path&)>& on_dir,
                  const std::function<void(const Error&)>& on_error);

}  // namespace vellumio::migrations
