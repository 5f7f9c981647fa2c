// The libarchive wrapper: the only file that includes libarchive's headers.
#include "managers/models/model_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "util/log.h"

namespace vellumio::managers {

namespace fs = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

Error reader_error(archive* a) {
  const char* text = archive_error_string(a);
  return Error(text && *text ? std::string(text) : std::string("unknown archive error"));
}

// The entry's path made relative and checked: none for an absolute path, a ".." step or a
// path that names nothing ("." or empty).
std::optional<fs::path> safe_relative(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path out;
  for (const auto& part : fs::path(name)) {
    const std::string p = part.string();
    if (p.empty() || p == ".") continue;
    if (p == "..") return std::nullopt;
    out /= part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes the data of the current entry into a new regular file at `path`.
Status write_entry(archive* a, archive_entry* entry, const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(os_error(ec));
  // The folder is ours and fresh, but a second entry of the same name replaces the first
  // rather than writing through whatever it is.
  fs::remove(path, ec);
  const mode_t mode = (archive_entry_perm(entry) & 0100) ? 0755 : 0644;
  Fd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)};
  if (out.fd < 0) return fail(last_errno_error());
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t end = 0;
  for (;;) {
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(reader_error(a));
    const char* p = static_cast<const char*>(block);
    la_int64_t at = offset;
    while (size > 0) {
      ssize_t n = ::pwrite(out.fd, p, size, at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(last_errno_error());
      }
      p += n;
      at += n;
      size -= static_cast<size_t>(n);
    }
    end = std::max(end, at);
  }
  // A sparse entry may end in a hole.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end) {
    if (::ftruncate(out.fd, archive_entry_size(entry)) != 0) return fail(last_errno_error());
  }
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return fail(last_errno_error());
  }
  out.fd = -1;
  return {};
}

}  // namespace

Status unpack_tar_gz(const fs::path& archive_path, const fs::path& into) {
  std::unique_ptr<archive, ReadDeleter> a(archive_read_new());
  if (!a) return fail("cannot create an archive reader");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 1 << 20) != ARCHIVE_OK)
    return fail(reader_error(a.get()));
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(reader_error(a.get()));
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    auto rel = safe_relative(name);
    const mode_t type = archive_entry_filetype(entry);
    const bool hard_link = archive_entry_hardlink(entry) != nullptr;
    if (!rel || hard_link || (type != AE_IFREG && type != AE_IFDIR)) {
      log::warn("Skipping archive entry {}: {}", name,
                !rel ? "its path leaves the target folder"
                     : (hard_link || type == AE_IFLNK ? "links are not unpacked"
                                                      : "special files are not unpacked"));
      if (archive_read_data_skip(a.get()) < ARCHIVE_WARN) return fail(reader_error(a.get()));
      continue;
    }
    const fs::path path = into / *rel;
    if (type == AE_IFDIR) {
      std::error_code ec;
      fs::create_directories(path, ec);
      if (ec) return fail(os_error(ec));
      continue;
    }
    VL_TRY(write_entry(a.get(), entry, path));
  }
  return {};
}

}  // namespace vellumio::managers
