// Action items as post-processing extracts them from a language model's answer, exchanged with
// the front end and kept in a session's metadata. Models word their JSON differently, so one
// item is read leniently from whatever keys the model chose. (Not the element of a meeting's
// "action-items.yml" file, which is a record of its own.)
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/wire_record.h"

namespace vellumio::vault::markdown {

struct ActionItem {
  std::string description;  // never empty when read by action_item_from_json
  std::optional<std::string> assignee;
  std::optional<std::string> priority;  // as the model worded it
  std::optional<std::string> due;       // as the model worded it

  // {"description", "assignee", "priority", "due"} in that order, absent fields left out.
  nlohmann::ordered_json serialize() const;

  bool operator==(const ActionItem&) const = default;
};
VELLUMIO_WIRE_RECORD(ActionItem, description, assignee, priority, due)
// Left out when absent; the reader takes a missing or null key as none.
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(ActionItem, "assignee", "priority", "due")
VELLUMIO_WIRE_DEFAULTED(ActionItem, "assignee", "priority", "due")

// One element of the model's array of items:
//   - a string: its trimmed text as the description, when not blank;
//   - an object: each field from the first of its keys whose value is a string that is not
//     blank after trimming (other types and blank strings are passed over):
//       description: description, task, text, item, title, action
//       assignee:    assignee, owner, who
//       priority:    priority
//       due:         due, due_date, deadline
//     and nothing when no description is found;
//   - anything else: nothing.
std::optional<ActionItem> action_item_from_json(const nlohmann::json& value);
std::optional<ActionItem> action_item_from_json(const nlohmann::ordered_json& value);

// The form in which two wordings of one item compare equal: Unicode lower-case, letters,
// digits and white space only, words joined by single spaces ("Follow-up: e-mail Bob!" gives
// "followup email bob").
std::string normalize_action_text(std::string_view text);

}  // namespace vellumio::vault::markdown
