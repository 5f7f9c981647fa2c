// Writes small gzip-compressed tar archives for the unpacking tests, entry by entry, including
// the hostile kinds (links, absolute and "../" paths) a real archiver would refuse to make.
#pragma once

#include <string>
#include <vector>

namespace vellumio::testing {

struct TarEntry {
  enum Kind { File, Folder, Symlink, Hardlink };
  Kind kind = File;
  std::string path;
  std::string data;    // File
  std::string target;  // Symlink, Hardlink

  static TarEntry file(std::string path, std::string data) {
    return {File, std::move(path), std::move(data), {}};
  }
  static TarEntry folder(std::string path) { return {Folder, std::move(path), {}, {}}; }
  static TarEntry symlink(std::string path, std::string target) {
    return {Symlink, std::move(path), {}, std::move(target)};
  }
  static TarEntry hardlink(std::string path, std::string target) {
    return {Hardlink, std::move(path), {}, std::move(target)};
  }
};

// The bytes of a .tar.gz holding `entries` in order.
std::string tar_gz(const std::vector<TarEntry>& entries);

}  // namespace vellumio::testing
