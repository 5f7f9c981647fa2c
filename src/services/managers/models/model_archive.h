// Unpacking of directory models, which the model server ships as gzip-compressed tar archives.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace vellumio::managers {

// Decompresses and unpacks `archive` below the existing folder `into` in one stream (the tar
// data never lands on disk). Only folders and regular files are written: symbolic and hard
// links, devices and other special entries, absolute paths and paths with a ".." step are
// skipped with a warning, so nothing is written outside `into`. Error: the archive reader's
// text, without a system error code, when the archive's data cannot be read (damaged,
// truncated, not an archive); the file system's, with its code, when an entry cannot be
// written.
Status unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace vellumio::managers
