// The frontmatter record of a note page: its display name, its page chrome and every other
// key of the block, which a rewrite of the chrome keeps.
//
// Written form, each key only when present:
//   display_name: Plans
//   icon: {kind: ..., ...}      (strict: no bare-text icon on notes)
//   cover: {kind: ..., ...}
//   cover_position: 0.5
//   <the other keys, in the order they were read>
// Other keys are written from their parsed values: comments, quoting and layout of the block
// as it was read are not kept, and `kind` ends up after the chrome keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/yaml.h"
#include "vault/notes/chrome.h"

namespace vellumio::vault {

struct NoteFrontmatter {
  std::optional<std::string> display_name;
  std::optional<IconValue> icon;
  std::optional<CoverValue> cover;
  std::optional<double> cover_position;
  // Every other top-level key with its value, in the order first read (a repeated key keeps
  // its last value). Written back in this order so that rewrites do not reshuffle the file.
  std::vector<std::pair<std::string, yaml::Node>> extra;

  // The value of an other key, or null.
  const yaml::Node* find_extra(std::string_view key) const;
  // Replaces the value of an other key where it stands, or appends it.
  void set_extra(std::string_view key, yaml::Node value);

  bool operator==(const NoteFrontmatter&) const = default;
};

// Reads a note's block (an empty block gives every field absent). Errors: the shared YAML
// texts, "invalid type: ..., expected struct NoteFrontmatter" for a block that is not a
// mapping, "duplicate field `k`" for a repeated named key.
Result<NoteFrontmatter> read_note_frontmatter(const yaml::Node& node);
// The block as a mapping in written order.
yaml::Node note_frontmatter_to_node(const NoteFrontmatter& fm);

// The text after the note's frontmatter block; the whole text unchanged when it has no
// readable block (no delimiters, or YAML that does not parse). Never fails.
std::string note_body(std::string_view text);

}  // namespace vellumio::vault
