// Vault-relative paths as commands, files and peers give them: "/" or "\" as separators.
#pragma once

#include <string_view>
#include <vector>

namespace vellumio::vault {

// The segments between separators ("/" and "\"), empty ones included: "a//b\" gives
// {"a", "", "b", ""}.
std::vector<std::string_view> split_rel_segments(std::string_view rel_path);

// True when a segment is exactly "..".
bool has_parent_segment(std::string_view rel_path);

// True for a drive prefix ("C:", "c:\x") or a path that begins with a separator (a rooted
// path or a network share, "/x", "\x", "\\server\share").
bool is_rooted_rel_path(std::string_view rel_path);

// True when `name` can only name an entry directly inside a folder: not empty, not "." or "..",
// no "/", "\" or NUL, and no drive prefix ("C:x" would leave the folder on Windows).
bool is_plain_file_name(std::string_view name);

}  // namespace vellumio::vault
