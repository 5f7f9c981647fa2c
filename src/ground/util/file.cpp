/*
 * Reads whole files, and recognises or removes the temporaries that writers leave behind. The
 * UTF-8 read opens a descriptor first, checks its type and size with fstat, then hands both to the
 * read loop, so the checks and the bytes concern one file even if the path is replaced meanwhile.
 * read_file_if_exists works by path through a stream instead. The cleanup deletes a file only when
 * its name, type, age and lock all mark it as abandoned.
 */
#include "util/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "util/text.h"

namespace vellumio {

std::optional<FileVersion> file_version(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileVersion{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                     int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

FileCloser::~FileCloser() {
  if (fd_ >= 0) ::close(fd_);
}

Result<OpenedFile> regular_file_from(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // errno is taken before close, which may overwrite it.
    Error e = last_errno_error();
    ::close(fd);
    return fail(std::move(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return fail(errno_error(EISDIR));
    return fail("not a regular file");
  }
  return OpenedFile{fd, static_cast<uint64_t>(st.st_size)};
}

Result<OpenedFile> open_regular_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(last_errno_error());
  return regular_file_from(fd);
}

Status check_read_size(const std::filesystem::path& file, uint64_t size) {
  if (size <= kMaxReadBytes) return {};
  return fail("{} is {} bytes, more than the {} MiB one read takes", file.string(), size,
              kMaxReadBytes >> 20);
}

Result<std::string> read_opened_file(const OpenedFile& opened, const std::filesystem::path& file) {
  // Checked before reserve, so a file already over the cap is refused without allocating for it.
  VL_TRY(check_read_size(file, opened.size));
  std::string bytes;
  bytes.reserve(opened.size);
  char buffer[65536];
  while (true) {
    // The loop runs to end of file; opened.size only sets the first reservation. A read
    // interrupted by a signal is repeated.
    ssize_t n = ::read(opened.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(last_errno_error());
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // The file may grow while it is read.
    VL_TRY(check_read_size(file, bytes.size()));
  }
  return bytes;
}

Result<std::string> read_utf8_opened(const OpenedFile& opened, const std::filesystem::path& file) {
  std::string text = VL_TRY(read_opened_file(opened, file));
  if (!text::is_valid_utf8(text))
    return fail(Error("stream did not contain valid UTF-8",
                      std::make_error_code(std::errc::invalid_argument)));
  return text;
}

Result<std::string> read_utf8_file(const std::filesystem::path& file) {
  OpenedFile opened = VL_TRY(open_regular_file(file));
  // Made only after the open succeeded, so it holds a valid descriptor and closes it on success
  // and on a failed read alike.
  FileCloser closer(opened.fd);
  return read_utf8_opened(opened, file);
}

namespace {

bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Upper-case hex digits are refused, and the UUID's version digit is not checked.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

bool is_program_temporary_name(std::string_view name) {
  constexpr std::string_view kReplaced = ".tmp.";
  // The tail is the last 41 characters (5 + 36), and something must stand before it:
  // "a.md.tmp.<uuid>" has 45, so its tail starts at index 4.
  if (name.size() > kReplaced.size() + 36) {
    const std::string_view tail = name.substr(name.size() - 36 - kReplaced.size());
    if (tail.starts_with(kReplaced) && is_uuid_text(tail.substr(kReplaced.size()))) return true;
  }
  if (!name.starts_with('.')) return false;
  for (std::string_view suffix : {std::string_view(".tmp"), std::string_view(".mixing")})
    if (name.size() > suffix.size() + 1 && name.ends_with(suffix)) return true;
  return false;
}

// True when a writer holds `file` locked (it is being written), or when that cannot be told.
static bool locked_by_a_writer(const std::filesystem::path& file) {
  // O_NOFOLLOW makes a symbolic link fail to open, so it counts as locked and is kept.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;
  // LOCK_NB fails at once instead of waiting for the holder; a lock gained here ends with the
  // close below.
  bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked;
}

void remove_stale_temporaries(const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  const std::string prefix = target.filename().string() + ".tmp.";
  fs::path parent = target.parent_path();
  // A bare file name has an empty parent, which the iterator could not open.
  if (parent.empty()) parent = ".";
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !is_uuid_text(std::string_view(name).substr(prefix.size())))
      continue;
    // Separate from ec, which ends the loop: trouble with one entry only skips that entry.
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    auto written = fs::last_write_time(it->path(), entry_ec);
    if (entry_ec || written > cutoff || locked_by_a_writer(it->path())) continue;
    fs::remove(it->path(), entry_ec);
  }
}

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& file) {
  std::error_code ec;
  auto status = std::filesystem::status(file, ec);
  // A missing file also sets ec; it is let through here so that the next line can return an empty
  // optional.
  if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error(ec));
  if (!std::filesystem::exists(status)) return std::optional<std::string>();
  if (!std::filesystem::is_regular_file(status)) return fail("not a regular file");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  // An empty file sets the fail bit on buf, not on in, so it gives an empty string and no error.
  if (!in) return fail("cannot read the file");
  return std::optional<std::string>(std::move(buf).str());
}

}  // namespace vellumio
