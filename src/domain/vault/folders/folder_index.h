// A folder's chrome: the frontmatter of its "index.md" (`FolderIndex`) and the legacy sidecar
// ".folder.yml" (`FolderMeta`) that older vault layouts kept instead.
//
// "index.md" as written:
//   ---
//   kind: page                  (always)
//   display_name: Projects      (each further key only when present, in this order)
//   icon: {kind: ..., ...}      (read leniently: a bare text is an emoji icon)
//   position: -3
//   description: ...
//   cover: {kind: ..., ...}
//   cover_position: 0.5
//   ---
//   <the folder's page text>
// A typed write regenerates the whole block: keys the record does not name are dropped.
//
// ".folder.yml" is one YAML mapping without delimiters: icon (bare text), position,
// display_name, description, all optional.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/yaml.h"
#include "vault/frontmatter.h"
#include "vault/notes/chrome.h"

namespace vellumio::vault {

inline constexpr std::string_view kFolderIndexFile = "index.md";
inline constexpr std::string_view kFolderMetaFile = ".folder.yml";
// The kind the program writes; readers of folder indexes also accept "folder".
inline constexpr std::string_view kFolderIndexKind = "page";

struct FolderIndex {
  std::string kind = std::string(kFolderIndexKind);  // required on reading
  std::optional<std::string> display_name;
  std::optional<IconValue> icon;
  std::optional<int64_t> position;
  std::optional<std::string> description;
  std::optional<CoverValue> cover;
  std::optional<double> cover_position;

  bool operator==(const FolderIndex&) const = default;
};

struct FolderMeta {
  std::optional<std::string> icon;
  std::optional<int64_t> position;
  std::optional<std::string> display_name;
  std::optional<std::string> description;

  bool operator==(const FolderMeta&) const = default;
};

// The block of "index.md" as a FolderIndex. Errors: "missing field `kind`", "duplicate field
// `k`", "invalid type: ..., expected struct FolderIndex" and the chrome readers' errors.
Result<FolderIndex> read_folder_index_frontmatter(const yaml::Node& node);
// The whole text of "index.md": record and body (errors under "parsing YAML frontmatter",
// or the delimiter errors).
Result<ParsedFrontmatter<FolderIndex>> parse_folder_index(std::string_view text);
yaml::Node folder_index_to_node(const FolderIndex& index);

// The mapping of ".folder.yml" ("invalid type: ..., expected struct FolderMeta" when it is
// not a mapping; an empty file gives every field absent).
Result<FolderMeta> read_folder_meta_yaml(const yaml::Node& node);
// The whole text of ".folder.yml".
Result<FolderMeta> parse_folder_meta(std::string_view text);

// The body of an existing "index.md", its frontmatter block read as generic YAML and dropped.
// Errors: "reading <path>: <cause>" when the file cannot be read as UTF-8 text, "parsing
// frontmatter at <path>: <cause>" for a delimiter or YAML error.
Result<std::string> read_folder_index_body(const std::filesystem::path& index_path);

// Writes `folder_dir`/"index.md" with `index` as its block, keeping the body the file already
// has (an empty body when there is no such file), through atomic_write. An existing
// "index.md" whose body cannot be taken (unreadable, no delimiters, broken YAML) is left as it
// is and its read_folder_index_body error returned: rewriting it would lose its text.
// Errors otherwise: "serializing YAML frontmatter: ...", or the atomic write's own error.
Status write_folder_index(const std::filesystem::path& folder_dir, const FolderIndex& index);

}  // namespace vellumio::vault
