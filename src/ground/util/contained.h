// Reading files that must lie inside one folder of the vault, without a race between the
// check and the read.
//
// Checking a path and then opening it again by name lets a file be swapped for a link in
// between, and the read then returns what lies outside. A Containment opens its root folder
// once (links in the root's own path are followed: "people" or "folders" may be a link to
// another disk, and what lies behind it is then the root) and opens every file beneath that
// descriptor: with openat2(RESOLVE_BENEATH) where the kernel has it, otherwise by walking each
// component with openat(O_NOFOLLOW) and resolving links itself. A link that stays inside the
// root keeps working; one that leads outside, at any moment, is refused. What is read is read
// through the very descriptor that was checked.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.h"
#include "util/file.h"

namespace vellumio {

class Containment {
 public:
  // How paths below the root are resolved. kAuto takes openat2 where the kernel has it and
  // falls back to the walk; kWalk always walks (for tests of the fallback).
  enum class Resolver { kAuto, kWalk };

  // Opens `root` (which must be a folder) as the containment root.
  static Result<Containment> open(const std::filesystem::path& root,
                                  Resolver resolver = Resolver::kAuto);

  Containment(Containment&& other) noexcept;
  Containment& operator=(Containment&& other) noexcept;
  Containment(const Containment&) = delete;
  Containment& operator=(const Containment&) = delete;
  ~Containment();

  // The root as given.
  const std::filesystem::path& root() const { return root_; }

  // Opens `path` for reading when it is a regular file beneath the root, without waiting (a
  // named pipe or device is refused, see open_regular_file). `path` is relative to the root,
  // or an absolute path below it (as the root was given, or with links resolved). A path that
  // leads outside, through "..", an absolute name or a link, is "<path> lies outside <root>"
  // (code EXDEV).
  Result<OpenedFile> open_file(const std::filesystem::path& path) const;
  // The whole file as UTF-8 text, as read_utf8_file gives it, read through open_file.
  Result<std::string> read_utf8(const std::filesystem::path& path) const;
  // The whole file's bytes, read through open_file.
  Result<std::string> read_bytes(const std::filesystem::path& path) const;
  // True when `path` exists beneath the root (any kind of file, a folder included).
  bool holds(const std::filesystem::path& path) const;
  // Whether a writer may use `path`: succeeds when `path` lies beneath the root or when the
  // part of it that exists does (the rest is still to be created there). Fails with the
  // "lies outside" error (code EXDEV) when "..", an absolute name or a link on the way leads
  // out. Checking by name leaves a window before the write; this closes the way out that a
  // link placed in the vault offers, not a race with someone swapping files meanwhile.
  Status check_writable(const std::filesystem::path& path) const;

 private:
  Containment(int fd, std::filesystem::path root, std::filesystem::path real_root,
              Resolver resolver)
      : fd_(fd), root_(std::move(root)), real_root_(std::move(real_root)), resolver_(resolver) {}

  // The descriptor of `path` opened beneath the root with `flags`, or the error.
  Result<int> open_beneath(const std::filesystem::path& path, int flags) const;
  // `path` relative to the root, or the "lies outside" error.
  Result<std::filesystem::path> relative_of(const std::filesystem::path& path) const;

  int fd_ = -1;
  std::filesystem::path root_;
  std::filesystem::path real_root_;  // the root with its links resolved, when it was opened
  Resolver resolver_ = Resolver::kAuto;
};

// One-off reads: opens the containment root, then reads (errors of either).
Result<std::string> read_utf8_within(const std::filesystem::path& root,
                                     const std::filesystem::path& path);

}  // namespace vellumio
