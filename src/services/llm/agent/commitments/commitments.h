// The user's open commitments: the open items of every meeting's "action-items.yml", with the
// meeting each came from and the person it is assigned to. The agent's commitment tool, the
// people directory and the consistency report read them; nothing here writes a file or keeps
// state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "util/error.h"
#include "util/wire_record.h"
#include "vault/action_items.h"

namespace vellumio::llm::agent {

// The key a person is known by in the commitments graph: the whole text lower-cased (full
// Unicode mapping), every character that is not alphanumeric replaced by "-", then the pieces
// between "-" joined with one "-" (empty pieces dropped). No length cap and no fallback word:
// "Jane.Doe" -> "jane-doe", "..." -> "".
std::string slugify_name(std::string_view text);

// One meeting's action-items file.
struct MeetingActionItems {
  // The name of the folder holding the file, or its folder id where other folders of the list
  // share that name (mcp_core::listed_meeting_ids; invalid UTF-8 replaced).
  std::string meeting_id;
  vault::ActionItemsFile file;
  std::filesystem::path dir;  // the folder holding the file, below "<vault>/folders"
};

// Every file named "action-items.yml" anywhere under "<vault>/folders", in the order the walk
// meets them (not sorted). Links are not followed and a file that is a link leading out of the
// "folders" tree is not read. Files that cannot be read or parsed are skipped without a
// message; no "folders" folder gives an empty list. Never fails.
std::vector<MeetingActionItems> collect_action_items(const std::filesystem::path& vault_root);

// One open action item as the front-end and the agent see it.
struct CommitmentEntry {
  int64_t id = 0;  // 1-based, in collection order, before any sorting
  std::string item_id;
  std::string meeting_id;
  std::optional<std::string> meeting_title;
  std::optional<std::string> meeting_date;
  std::optional<std::string> person_slug;  // slugify_name of the assignee
  std::optional<std::string> person_name;  // the assignee as written
  std::string text;
  std::string status = "open";
  std::optional<std::string> due_date;
  std::string commitment_type = "action_item";
  std::string created_at;  // as written

  bool operator==(const CommitmentEntry&) const = default;
};
VELLUMIO_WIRE_RECORD(CommitmentEntry, id, item_id, meeting_id, meeting_title, meeting_date,
                     person_slug, person_name, text, status, due_date, commitment_type, created_at)
VELLUMIO_WIRE_NOTES(CommitmentEntry,
                    {"id", " A counter given while the list is built; it means nothing on disk."},
                    {"item_id",
                     " The item's own id within `action-items.yml` (e.g. `\"a1\"`).\n Closing "
                     "an item takes this id with `meeting_id`; `id` cannot stand in for it."})

// The entry of an open `item` of the meeting folder `meeting_id`, numbered `id`; meeting title
// and date are left null.
CommitmentEntry commitment_entry(int64_t id, std::string_view meeting_id,
                                 const vault::ActionItem& item);

// Which open commitments to list.
struct CommitmentFilter {
  std::optional<std::string> person;     // a person slug, compared byte for byte with
                                         // slugify_name(assignee); items without one are skipped
  std::optional<int64_t> max_age_days;   // keep items created at most this many days ago (a
                                         // negative count puts the cutoff in the future)
  std::optional<uint64_t> limit;         // keep the first entries after sorting
  std::vector<std::string> person_also;  // with `person`: lower-cased assignees that name that
                                         // person as well (their name, their addresses)

  bool operator==(const CommitmentFilter&) const = default;
};

// Every open item of collect_action_items that passes the filter, numbered 1, 2, ... in
// collection order, then sorted by `created_at` descending in byte order (stable), then cut to
// `limit`. `meeting_title` and `meeting_date` come from the first meetings-index row whose
// path names the same folder below "folders" as the one holding the item's file (the whole
// path, so two meetings of one name in different folders keep their own titles); null when no
// row does or there is no index. An item whose `created_at` does not read as an RFC 3339
// instant passes the age test; an age whose cutoff cannot be represented (days x 86,400
// seconds beyond 64 bits) sets no limit. Error: the meetings index's read or parse error.
Result<std::vector<CommitmentEntry>> list_open_commitments(
    const std::filesystem::path& vault_root, const std::filesystem::path& cache_root,
    const CommitmentFilter& filter, const Clock& clock = SystemClock::instance());

// An entry as the assistant's commitments tool lists it: "item_id", "text", "owner" (the
// assignee as written, else its slug, else null), "type", "status", "due_date", "meeting" (the
// title, else the folder name), "meeting_date" and "meeting_id"; keys sorted.
nlohmann::json commitment_tool_row(const CommitmentEntry& entry);

}  // namespace vellumio::llm::agent
