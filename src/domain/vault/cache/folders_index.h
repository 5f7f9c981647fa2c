// The folders index, "<cache>/folders-index.json": the folder tree under "<vault>/folders"
// as JSON, for the front-end, the vault tools and the console programs.
//
// File form (pretty JSON, keys in this order, optional keys left out):
//   { "schema_version": 1, "rebuilt_at": "<RFC 3339, +00:00>",
//     "tree": [ { "name", "path", "icon"?, "position"?, "meeting_count", "children": [...] } ] }
// Meeting folders, recording folders and hidden folders are not nodes. Siblings are ordered
// by position (none last), then by name byte by byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::vault::cache {

inline constexpr std::string_view kFoldersIndexFile = "folders-index.json";

struct FolderNode {
  std::string name;  // display name
  std::string path;  // the folder id, "/" between names
  std::optional<std::string> icon;
  std::optional<int64_t> position;
  uint64_t meeting_count = 0;  // meeting folders anywhere below, nested ones included
  std::vector<FolderNode> children;

  bool operator==(const FolderNode&) const = default;
};

struct FoldersIndex {
  uint32_t schema_version = 1;
  std::string rebuilt_at;
  std::vector<FolderNode> tree;

  bool operator==(const FoldersIndex&) const = default;
};

Result<std::string> serialize_folders_index(const FoldersIndex& index);
// The strict read of the file's text (util/json_record.h): an index requires `schema_version`,
// `rebuilt_at` and `tree`, a node everything but `icon` and `position`; unknown keys are
// skipped, a record may also be an array of its values in field order. Messages end with the
// line and column of the fault ("missing field `schema_version` at line 1 column 2").
Result<FoldersIndex> parse_folders_index(std::string_view text);
// "<cache>/folders-index.json" read with parse_folders_index; nothing when it does not exist.
Result<std::optional<FoldersIndex>> read_folders_index(const std::filesystem::path& cache_root);
// Replaces "<cache>/folders-index.json" through atomic_write.
Status write_folders_index(const std::filesystem::path& cache_root, const FoldersIndex& index);

}  // namespace vellumio::vault::cache
