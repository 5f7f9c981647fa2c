// Whole-file reads shared by every reader of vault and cache files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio {

// The most one read takes from one file: a vault file beyond it is refused rather than held
// in memory whole (and passed on whole to a client).
inline constexpr uint64_t kMaxReadBytes = uint64_t{64} << 20;

// Which written version of a regular file is on disk: a write through a rename gives the path a
// new inode, an edit in place a new size or modification time. Lets a reader keep what it
// decoded from a file until the file changes.
struct FileVersion {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileVersion&) const = default;
};
// Nothing when `file` is not a regular file (links followed) or cannot be looked at.
std::optional<FileVersion> file_version(const std::filesystem::path& file);

// Opens `file` for reading only when it is a regular file, without waiting: a named pipe or a
// device in its place would block a reader forever. Gives the descriptor (the caller closes
// it) and the file's size. A folder is "Is a directory", any other file that is not a regular
// one "not a regular file"; other failures carry the system's text and code.
struct OpenedFile {
  int fd = -1;
  uint64_t size = 0;
};
Result<OpenedFile> open_regular_file(const std::filesystem::path& file);
// The same checks on a descriptor opened by the caller (with O_NONBLOCK): takes it over, and
// closes it on failure.
Result<OpenedFile> regular_file_from(int fd);

// Closes a descriptor at the end of a scope.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser();

 private:
  int fd_;
};

// All bytes of an opened file, within kMaxReadBytes (the size error below beyond it, also for
// a file that grows while it is read); `file` names it in errors. Closes nothing.
Result<std::string> read_opened_file(const OpenedFile& opened, const std::filesystem::path& file);
// read_opened_file, then the UTF-8 check of read_utf8_file.
Result<std::string> read_utf8_opened(const OpenedFile& opened, const std::filesystem::path& file);

// "<file> is <n> bytes, more than the 64 MiB one read takes" when `size` is over the cap.
Status check_read_size(const std::filesystem::path& file, uint64_t size);

// The whole file as UTF-8 text. A folder in its place is "Is a directory", another file that
// is not a regular one "not a regular file", a file over kMaxReadBytes the size error above;
// text that is not UTF-8 is "stream did not contain valid UTF-8", an invalid-data error (code
// std::errc::invalid_argument); other failures carry the system's text and code.
Result<std::string> read_utf8_file(const std::filesystem::path& file);

// The whole file's bytes; nothing when it does not exist. Errors: the system's text when its
// status cannot be read, "not a regular file", "cannot read the file". No context added.
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& file);

// Writers replace a file through a temporary sibling "<file name>.tmp.<uuid v4>". One that
// was killed leaves its temporary behind (a copy of what it wrote, secrets included). Before
// the next write of `target`, this removes those of its temporaries last written over a minute
// ago that no writer holds locked (see create_temporary_sibling): they are orphans. Best effort;
// failures are ignored.
void remove_stale_temporaries(const std::filesystem::path& target);

// Whether a file name is one of the temporary siblings the program writes before renaming a
// finished file into place: "<name>.tmp.<uuid v4>" (file replacement), ".<name>.tmp" and
// ".<name>.<uuid v4>.tmp" (cleaned stems, meeting files), ".<name>.mixing" (the mixed
// recording). Such a file is never content: a kill leaves it half written.
bool is_program_temporary_name(std::string_view name);

}  // namespace vellumio
