// What a reader took from each file, kept by the file's version: the reader looks at a file
// (a stat) instead of reading and parsing it again while it stays the same.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/file.h"

namespace vellumio {

template <class Value>
class FileMemo {
 public:
  // Past `limit` files the memo starts over (files deleted since stay in it until then).
  explicit FileMemo(size_t limit) : limit_(limit) {}

  // What was kept for `file` at `version`; nothing when it is not that version's.
  std::optional<Value> find(const std::filesystem::path& file, const FileVersion& version) const {
    std::lock_guard lock(m_);
    auto it = by_file_.find(file.string());
    if (it == by_file_.end() || !(it->second.version == version)) return std::nullopt;
    return it->second.value;
  }

  // Keeps `value` as what `file` said at `version`, when the file on disk is still that version
  // (a file replaced while it was read is read again next time).
  void keep(const std::filesystem::path& file, const FileVersion& version, Value value) {
    if (!(file_version(file) == version)) return;
    std::lock_guard lock(m_);
    if (by_file_.size() >= limit_) by_file_.clear();
    by_file_.insert_or_assign(file.string(), Entry{version, std::move(value)});
  }

 private:
  struct Entry {
    FileVersion version;
    Value value;
  };
  const size_t limit_;
  mutable std::mutex m_;
  std::unordered_map<std::string, Entry> by_file_;
};

}  // namespace vellumio
