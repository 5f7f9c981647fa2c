// A meeting's action items: "action-items.yml" in the meeting's folder, beside its meeting
// file. One YAML mapping:
//
//   schema_version: 1          required, u32; kept as read by a read-modify-write
//   items:                     required; [] when empty
//   - id: a1                   required
//     text: Send the draft     required
//     assignee: Ada            optional
//     due: Friday              optional
//     status: open             required: open | done | cancelled
//     source_segment_index: 4  optional, u64
//     created_at: 2025-03-01T10:15:00+00:00   required
//     completed_at: ...        optional
//     completed_by: ...        optional
//     completion_note: ...     optional
//     <other keys>             kept, written after the declared ones
//   body: ...                  optional free text
//   <other keys>               kept, written after `body`
//
// An optional key whose value is a YAML null form reads as absent and is not written back.
// Keys are matched exactly. The file is only ever replaced whole (atomic_write).
//
// This ActionItem is the vault's stored item; the four-field item that extraction exchanges
// with the front-end is a different type in another namespace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/yaml.h"
#include "vault/kept_keys.h"
#include "vault/markdown/action_items_extract.h"

namespace vellumio {
class Containment;
}

namespace vellumio::vault {

inline constexpr std::string_view kActionItemsFileName = "action-items.yml";

enum class ActionStatus { Open, Done, Cancelled };

// "open", "done", "cancelled".
std::string_view action_status_text(ActionStatus status);

struct ActionItem {
  std::string id;  // unique within the file; extracted items are "a1", "a2", ...
  std::string text;
  std::optional<std::string> assignee;
  std::optional<std::string> due;
  ActionStatus status = ActionStatus::Open;
  std::optional<uint64_t> source_segment_index;
  std::string created_at;  // RFC 3339 UTC, offset written +00:00
  std::optional<std::string> completed_at;
  std::optional<std::string> completed_by;
  std::optional<std::string> completion_note;
  KeptKeys extra;

  // Required keys are checked in the order id, text, status, created_at.
  static Result<ActionItem> from_yaml(const yaml::Node& node);
  yaml::Node to_yaml() const;

  bool operator==(const ActionItem&) const = default;
};

struct ActionItemsFile {
  // What a writer that builds the file anew puts in `schema_version`. Nothing is keyed on it.
  static constexpr uint32_t kSchemaVersion = 1;

  uint32_t schema_version = kSchemaVersion;
  std::vector<ActionItem> items;
  std::optional<std::string> body;  // the model's whole answer when it was not just a list
  KeptKeys extra;

  // Required keys are checked in the order schema_version, items. An empty document reads
  // as an empty mapping (and so fails on schema_version).
  static Result<ActionItemsFile> from_yaml(const yaml::Node& node);
  yaml::Node to_yaml() const;

  bool operator==(const ActionItemsFile&) const = default;
};

// One YAML document into the record; errors are the YAML reader's, without context.
Result<ActionItemsFile> parse_action_items(std::string_view yaml_text);
// The file's text. Error: "serializing action-items.yml: <emitter error>".
Result<std::string> render_action_items(const ActionItemsFile& file);

// Reads "<folder>/action-items.yml". A missing file is an error like any other:
//   "reading action-items.yml at <path>: <file-system error>"
//   "parsing action-items.yml at <path>: <YAML reader's message>"
Result<ActionItemsFile> read_action_items(const std::filesystem::path& folder,
                                          const Containment* within = nullptr);
// Replaces "<folder>/action-items.yml" whole, creating the folder when needed. Errors: the
// render error above, or atomic_write's error unchanged.
Status write_action_items(const std::filesystem::path& folder, const ActionItemsFile& file);

// ---- From a model's answer -------------------------------------------------------------------

// The items of a model's answer about a meeting's action items, in the answer's order.
//   - JSON: an array, or an object's first present key of action_items, actionItems, items,
//     tasks holding an array; each element read by vault::markdown::action_item_from_json. Such a
//     list is the result even when it yields nothing.
//   - Otherwise line by line: list items only ("- ", "* ", "+ " with an optional checkbox, a
//     bare checkbox, or "1." / "1)"), header lines such as "## Tasks" or "Action items:"
//     skipped, prose ignored. "(@owner)" gives the assignee and "(due: Friday)" (any case,
//     colon optional) the due text; both are cut from the description.
// Never fails.
std::vector<vault::markdown::ActionItem> extract_action_items(std::string_view answer);

// The whole trimmed answer when one of its non-blank lines is not a list line ("- ", "* ",
// "+ ", "1. ", "1) "); none when it is blank or only a list.
std::optional<std::string> action_items_body(std::string_view answer);

// The trimmed `section` when at least one of its lines, trimmed, is neither empty nor a list
// item; none otherwise (an empty text included). A list item is a trimmed line of at least two
// characters beginning with "- ", "* " or "+ ", or with ASCII digits directly followed by ". "
// or ") " and at least one more character. Tells a section of prose from a plain checklist.
std::optional<std::string> rich_section_text(std::string_view section);

// The sidecar for freshly extracted items: ids a1, a2, ... in order, open and created `now`,
// except that an item whose text matches (vault::markdown::normalize_action_text) an item the user
// marked done or cancelled in `existing` takes over that status and its completion fields (the
// last such existing item wins). Everything else of `existing` is dropped.
ActionItemsFile action_items_from_extracted(const std::vector<vault::markdown::ActionItem>& items,
                                            std::optional<std::string> body,
                                            const ActionItemsFile* existing, std::string_view now);

}  // namespace vellumio::vault
