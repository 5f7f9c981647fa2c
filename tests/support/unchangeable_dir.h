// A folder the program cannot change, as a read-only disk leaves it: for the superuser, whom no
// mode stops, through the immutable attribute; for anyone else, through its mode. Undone when it
// goes out of scope. Not made (`made()` false) where the file system has no such attribute.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace vellumio::testing {

class UnchangeableDir {
 public:
  explicit UnchangeableDir(std::filesystem::path dir) : dir_(std::move(dir)) {
    if (::geteuid() == 0) {
      made_ = std::system(("chattr +i '" + dir_.string() + "' 2>/dev/null").c_str()) == 0;
    } else {
      std::filesystem::permissions(
          dir_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      made_ = true;
    }
  }
  ~UnchangeableDir() {
    if (::geteuid() == 0)
      (void)std::system(("chattr -i '" + dir_.string() + "' 2>/dev/null").c_str());
    else
      std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  }
  UnchangeableDir(const UnchangeableDir&) = delete;
  UnchangeableDir& operator=(const UnchangeableDir&) = delete;
  bool made() const { return made_; }
  // The system's words for a change refused here.
  static std::string refusal() { return std::strerror(::geteuid() == 0 ? EPERM : EACCES); }

 private:
  std::filesystem::path dir_;
  bool made_ = false;
};

}  // namespace vellumio::testing
