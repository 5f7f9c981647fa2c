// Line-level edits of TOML text that keep every untouched line byte for byte. The text must
// already be valid TOML (parse it first); this code only finds where keys and tables start and
// end: table headers, dotted and quoted keys, multi-line strings and arrays, comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellumio::toml_edit {

// A TOML string holding `s`: basic ("...") when it needs no escape, else literal ('...') when
// it holds no single quote, line break or control character, else an escaped basic string.
std::string string_literal(std::string_view s);

// Removes everything defined at or under the key path `path`: table headers (standard or array)
// whose path starts with it, with their keys and the comment and blank lines directly above
// them, and key lines (with their continuation lines) whose full path starts with it.
// With `move_leading`, the lines that stood above a removed standard table `[path]` are put in
// front of the leading lines of the first remaining item of `path`'s parent when that item is
// a standard table with a header of its own; otherwise they go with the removed table.
std::string remove_path(std::string_view text, const std::vector<std::string>& path,
                        bool move_leading);

}  // namespace vellumio::toml_edit
