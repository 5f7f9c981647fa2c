/*
 * Judges paths and names by their text alone, without asking the file system; "/" and "\\" both
 * separate segments on every platform.
 */
#include "vault/rel_path.h"

#include <algorithm>

namespace vellumio::vault {

std::vector<std::string_view> split_rel_segments(std::string_view rel_path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= rel_path.size(); ++i) {
    // The step past the last byte pushes the final segment, so "a//b" gives "a", "", "b" and an
    // empty path one empty segment.
    if (i == rel_path.size() || rel_path[i] == '/' || rel_path[i] == '\\') {
      out.push_back(rel_path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool has_parent_segment(std::string_view rel_path) {
  auto segments = split_rel_segments(rel_path);
  // Compares whole segments, so "a..b" is no match.
  return std::ranges::find(segments, std::string_view("..")) != segments.end();
}

bool is_rooted_rel_path(std::string_view rel_path) {
  if (rel_path.starts_with('/') || rel_path.starts_with('\\')) return true;
  auto is_ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return rel_path.size() >= 2 && is_ascii_letter(rel_path[0]) && rel_path[1] == ':';
}

bool is_plain_file_name(std::string_view name) {
  // The explicit length 3 below keeps the NUL in the searched set.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         !is_rooted_rel_path(name);
}

}  // namespace vellumio::vault
