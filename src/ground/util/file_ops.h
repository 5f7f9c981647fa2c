// The file operations that move user data between folders or write it, behind one seam so that
// tests can make a chosen operation fail (CI runs as root, where permissions cannot make it fail).
// Every operation returns the system's error without context; callers add their own text.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.h"

namespace vellumio {

class FileOps {
 public:
  virtual ~FileOps() = default;

  // One rename(2): same volume only, the entry itself (a link is moved, not followed).
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Copies a regular file's bytes (following a link at `from`), replacing `to`.
  virtual Status copy_file(const std::filesystem::path& from,
                           const std::filesystem::path& to) const;
  // Makes `to` a symbolic link with the same target text as the link `from`.
  virtual Status copy_symlink(const std::filesystem::path& from,
                              const std::filesystem::path& to) const;
  // Removes a file, a link or an empty folder.
  virtual Status remove(const std::filesystem::path& path) const;
  // Removes a folder with everything in it (links inside are removed, not followed).
  virtual Status remove_all(const std::filesystem::path& path) const;
  // Writes all of `bytes` to the open file `fd` and flushes it to stable storage; the caller
  // closes it. A failure may come after part of the bytes reached the file.
  virtual Status write_synced(int fd, std::string_view bytes) const;
};

// The operations on the real file system.
const FileOps& real_file_ops();

}  // namespace vellumio
