#include "llm/agent/commitments/commitments.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "mcp_core/meeting_lookup.h"
#include "mcp_core/tool_args.h"
#include "util/contained.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/cache/meetings_index.h"
#include "vault/folders/folders.h"

namespace vellumio::llm::agent {
namespace fs = std::filesystem;

std::string slugify_name(std::string_view input) {
  const std::string lower = text::to_lower_full(input);
  std::string out;
  bool pending_dash = false;  // a run of separators since the last kept character
  size_t i = 0;
  while (i < lower.size()) {
    size_t start = i;
    char32_t c = text::decode_next(lower, i);
    if (!text::is_alphanumeric(c)) {
      pending_dash = true;
      continue;
    }
    if (pending_dash && !out.empty()) out += '-';
    pending_dash = false;
    out.append(lower, start, i - start);
  }
  return out;
}

std::vector<MeetingActionItems> collect_action_items(const fs::path& vault_root) {
  std::vector<MeetingActionItems> out;
  const fs::path folders = mcp_core::folders_root(vault_root);
  std::error_code ec;
  if (!fs::is_directory(folders, ec)) return out;
  auto within = Containment::open(folders);
  if (!within) return out;
  mcp_core::walk_tree(folders, [&](const fs::path& entry, bool is_dir) {
    if (is_dir || entry.filename().native() != vault::kActionItemsFileName) return true;
    const fs::path dir = entry.parent_path();
    auto file = vault::read_action_items(dir, &*within);
    if (!file) return true;
    out.push_back({{}, std::move(*file), dir});
    return true;
  });
  // Named as list_action_items names them: a folder name that several meetings share gives
  // way to each one's folder id, which complete_action_item takes and which names one alone.
  std::vector<fs::path> dirs;
  for (const MeetingActionItems& meeting : out) dirs.push_back(meeting.dir);
  const std::vector<std::string> ids = mcp_core::listed_meeting_ids(vault_root, dirs);
  for (size_t n = 0; n < out.size(); ++n) out[n].meeting_id = text::repair_utf8(ids[n]);
  return out;
}

CommitmentEntry commitment_entry(int64_t id, std::string_view meeting_id,
                                 const vault::ActionItem& item) {
  CommitmentEntry e;
  e.id = id;
  e.item_id = item.id;
  e.meeting_id = std::string(meeting_id);
  if (item.assignee) {
    e.person_slug = slugify_name(*item.assignee);
    e.person_name = *item.assignee;
  }
  e.text = item.text;
  e.due_date = item.due;
  e.created_at = item.created_at;
  return e;
}

namespace {

// The instant `days` days before `now`, or nothing when it lies beyond what 64-bit seconds
// hold (no age limit then).
std::optional<time::Instant> age_cutoff(Clock::Wall now, int64_t days) {
  const auto since_epoch = now.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
  time::Instant at{
      secs.count(),
      static_cast<int32_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count())};
  int64_t span = 0;
  if (__builtin_mul_overflow(days, int64_t{86'400}, &span)) return std::nullopt;
  if (__builtin_sub_overflow(at.seconds, span, &at.seconds)) return std::nullopt;
  return at;
}

// True when an item created at `created_at` is young enough: at or after the cutoff, or not a
// time at all (an unreadable date never hides an item).
bool within_age(std::string_view created_at, const std::optional<time::Instant>& cutoff) {
  if (!cutoff) return true;
  auto created = time::parse_rfc3339_instant(created_at);
  return !created || *created >= *cutoff;
}

bool assigned_to(const vault::ActionItem& item, std::string_view person,
                 const std::vector<std::string>& also) {
  if (!item.assignee) return false;
  if (slugify_name(*item.assignee) == person) return true;
  return !also.empty() &&
         std::ranges::find(also, text::to_lower_full(*item.assignee)) != also.end();
}

}  // namespace

Result<std::vector<CommitmentEntry>> list_open_commitments(const fs::path& vault_root,
                                                           const fs::path& cache_root,
                                                           const CommitmentFilter& filter,
                                                           const Clock& clock) {
  std::optional<time::Instant> cutoff;
  if (filter.max_age_days) cutoff = age_cutoff(clock.wall_now(), *filter.max_age_days);

  auto index = VL_TRY(vault::cache::read_meetings_index(cache_root));
  // An index row names its meeting by its folder's path; meeting folders are named after their
  // titles, so the same name can stand in several folders: rows are matched by the whole path
  // below "folders" (the first row for each). A row is read against the vault the index was
  // built from, else against this one.
  const fs::path folders = mcp_core::folders_root(vault_root);
  std::unordered_map<std::string, const vault::cache::MeetingSummary*> rows;
  if (index) {
    const fs::path indexed_folders = mcp_core::folders_root(index->vault_root);
    for (const auto& row : index->meetings) {
      std::string key = vault::folder_id_of_dir(indexed_folders, row.path);
      if (key.empty()) key = vault::folder_id_of_dir(folders, row.path);
      if (!key.empty()) rows.try_emplace(std::move(key), &row);
    }
  }

  std::vector<CommitmentEntry> entries;
  for (const MeetingActionItems& meeting : collect_action_items(vault_root)) {
    const std::string key = vault::folder_id_of_dir(folders, meeting.dir);
    const auto row = key.empty() ? rows.end() : rows.find(key);
    for (const vault::ActionItem& item : meeting.file.items) {
      if (item.status != vault::ActionStatus::Open) continue;
      if (filter.person && !assigned_to(item, *filter.person, filter.person_also)) continue;
      if (!within_age(item.created_at, cutoff)) continue;
      CommitmentEntry e =
          commitment_entry(static_cast<int64_t>(entries.size()) + 1, meeting.meeting_id, item);
      if (row != rows.end()) {
        e.meeting_title = row->second->title;
        e.meeting_date = row->second->started_at;
      }
      entries.push_back(std::move(e));
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CommitmentEntry& a, const CommitmentEntry& b) {
                     return a.created_at > b.created_at;
                   });
  if (filter.limit && entries.size() > *filter.limit) entries.resize(*filter.limit);
  return entries;
}

nlohmann::json commitment_tool_row(const CommitmentEntry& e) {
  nlohmann::json owner = e.person_name   ? nlohmann::json(*e.person_name)
                         : e.person_slug ? nlohmann::json(*e.person_slug)
                                         : nlohmann::json(nullptr);
  return nlohmann::json{{"item_id", e.item_id},
                        {"text", e.text},
                        {"owner", std::move(owner)},
                        {"type", e.commitment_type},
                        {"status", e.status},
                        {"due_date", mcp_core::optional_text_json(e.due_date)},
                        {"meeting", e.meeting_title.value_or(e.meeting_id)},
                        {"meeting_date", mcp_core::optional_text_json(e.meeting_date)},
                        {"meeting_id", e.meeting_id}};
}

}  // namespace vellumio::llm::agent
