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
#include "vault/action_items.h"

namespace vellumio::llm::agent {

// The key a person is known by in the commitments graph: the whole text lower-cased (full
// Unicode mapping), every character that is not alphanumeric replaced by "-", then the pieces
// between "-" joined with one "-" (empty pieces dropped). No length cap and no fallback word:
// "Jane.Doe" -> "jane-doe", "..." -> "".
std::string slugify_name(std::string_view text);

// One meeting's action-items file.
struct MeetingActionItems {
  std::string meeting_id;  // the name of the folder holding the file (invalid UTF-8 replaced)
  vault::ActionItemsFile file;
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

// The entry of an open `item` of the meeting folder `meeting_id`, numbered `id`; meeting title
// and date are left null.
CommitmentEntry commitment_entry(int64_t id, std::string_view meeting_id,
                                 const vault::ActionItem& item);

// Keys in declared order; absent optional fields are null.
void to_json(nlohmann::ordered_json& j, const CommitmentEntry& e);

struct OpenCommitmentsOptions {
  std::optional<int64_t> max_age_days;     // keep items created within this many days
  std::optional<uint64_t> limit;           // keep the first entries after sorting
  std::optional<std::string> person_slug;  // compared byte for byte with slugify_name(assignee)
};

// Every open item of collect_action_items (restricted to one person when a slug is given),
// numbered in collection order, then sorted by `created_at` descending in byte order (stable).
// `meeting_title` and `meeting_date` come from the first meetings-index row whose path ends in
// the meeting folder's name; null when the index has no such row or is missing. An item whose
// `created_at` does not read as RFC 3339 passes the age window. Error: the meetings index's
// read error, as it stands.
Result<std::vector<CommitmentEntry>> list_open_commitments(
    const std::filesystem::path& vault_root, const std::filesystem::path& cache_root,
    const OpenCommitmentsOptions& options, const Clock& clock = SystemClock::instance());

}  // namespace vellumio::llm::agent
