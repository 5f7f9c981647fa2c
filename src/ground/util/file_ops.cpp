/*
 * Carries out each operation through the non-throwing std::filesystem calls, whose error_code
 * status_of turns into a Status; write_synced passes its work to write_all_synced instead. The
 * object holds no state, so one shared instance serves all callers.
 */
#include "util/file_ops.h"

#include "util/replace_file.h"

namespace vellumio {
namespace fs = std::filesystem;

namespace {
Status status_of(const std::error_code& ec) {
  if (ec) return fail(os_error(ec));
  return {};
}
}  // namespace

Status FileOps::rename(const fs::path& from, const fs::path& to) const {
  std::error_code ec;
  fs::rename(from, to, ec);
  return status_of(ec);
}

Status FileOps::copy_file(const fs::path& from, const fs::path& to) const {
  std::error_code ec;
  // Without overwrite_existing, a file already at `to` would be an error.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  return status_of(ec);
}

Status FileOps::copy_symlink(const fs::path& from, const fs::path& to) const {
  std::error_code ec;
  fs::copy_symlink(from, to, ec);
  return status_of(ec);
}

Status FileOps::remove(const fs::path& path) const {
  std::error_code ec;
  // A path that does not exist sets no error, so removing it succeeds.
  fs::remove(path, ec);
  return status_of(ec);
}

Status FileOps::remove_all(const fs::path& path) const {
  std::error_code ec;
  fs::remove_all(path, ec);
  return status_of(ec);
}

const FileOps& real_file_ops() {
  static const FileOps ops;
  return ops;
}

Status FileOps::write_synced(int fd, std::string_view bytes) const {
  return write_all_synced(fd, bytes);
}

}  // namespace vellumio
