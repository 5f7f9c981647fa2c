#include "util/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/crypto.h"
#include "util/file.h"

namespace vellumio {

Status write_all_synced(int fd, std::string_view bytes) {
  VL_TRY(write_all(fd, bytes));
  if (::fsync(fd) != 0) return fail(last_errno_error());
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_errno_error());
    }
    done += size_t(n);
  }
  return {};
}

Result<int> create_temporary_sibling(
    const std::filesystem::path& target, unsigned mode, bool exact_mode, std::filesystem::path& tmp,
    const std::function<void(const std::filesystem::path&)>& before_creating) {
  tmp = target;
  tmp += ".tmp." + crypto::uuid_v4();
  remove_stale_temporaries(target);
  if (before_creating) before_creating(tmp);
  // The system's reason is part of the message: a folder that cannot be written and a full disk
  // fail here, and the reason is what tells the person which of them to mend.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
  if (fd < 0) return fail(last_errno_error().prefixed("creating tmp file {}", tmp.string()));
  // The umask can only narrow the mode; fchmod makes it exactly `mode` when asked.
  if ((exact_mode && ::fchmod(fd, mode_t(mode)) != 0) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Error e = last_errno_error().prefixed("creating tmp file {}", tmp.string());
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(std::move(e));
  }
  return fd;
}

Status create_private_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return {};
  std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) VL_TRY(create_private_directories(parent));
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST && std::filesystem::is_directory(dir, ec)) return {};
    // Something else stands where a folder must: the path cannot lead through it.
    const int err = errno == EEXIST ? ENOTDIR : errno;
    return fail(errno_error(err).context("creating {}", dir.string()));
  }
  if (::chmod(dir.c_str(), 0700) != 0)
    return fail(last_errno_error().context("creating {}", dir.string()));
  return {};
}

Status replace_file_owner_only(const std::filesystem::path& target, std::string_view bytes) {
  VL_TRY_CTX(create_private_directories(target.parent_path()), "ensuring parent dir {}",
             target.parent_path().string());
  std::filesystem::path tmp;
  int fd = VL_TRY(create_temporary_sibling(target, 0600, true, tmp));
  Status st = write_all_synced(fd, bytes);
  ::close(fd);
  if (st && ::rename(tmp.c_str(), target.c_str()) != 0)
    st = fail(last_errno_error().context("renaming {} to {}", tmp.string(), target.string()));
  if (!st) ::unlink(tmp.c_str());
  return st;
}

}  // namespace vellumio
