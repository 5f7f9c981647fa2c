#include "llm/agent/commitments/commitments.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "mcp_core/meeting_lookup.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/cache/meetings_index.h"
#include "vault/contained.h"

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
  auto within = vault::Containment::open(folders);
  if (!within) return out;
  mcp_core::walk_tree(folders, [&](const fs::path& entry, bool is_dir) {
    if (is_dir || entry.filename().native() != vault::kActionItemsFileName) return true;
    const fs::path dir = entry.parent_path();
    auto file = vault::read_action_items(dir, &*within);
    if (!file) return true;
    out.push_back({text::repair_utf8(dir.filename().native()), std::move(*file)});
    return true;
  });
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

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The final name of a meetings-index path, ignoring trailing separators.
std::string final_name(const fs::path& p) {
  fs::path path = p;
  while (!path.empty() && path.filename().empty() && path.has_relative_path()) {
    path = path.parent_path();
  }
  return text::repair_utf8(path.filename().native());
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const CommitmentEntry& e) {
  j = nlohmann::ordered_json::object();
  j["id"] = e.id;
  j["item_id"] = e.item_id;
  j["meeting_id"] = e.meeting_id;
  j["meeting_title"] = optional_text(e.meeting_title);
  j["meeting_date"] = optional_text(e.meeting_date);
  j["person_slug"] = optional_text(e.person_slug);
  j["person_name"] = optional_text(e.person_name);
  j["text"] = e.text;
  j["status"] = e.status;
  j["due_date"] = optional_text(e.due_date);
  j["commitment_type"] = e.commitment_type;
  j["created_at"] = e.created_at;
}

Result<std::vector<CommitmentEntry>> list_open_commitments(const fs::path& vault_root,
                                                           const fs::path& cache_root,
                                                           const OpenCommitmentsOptions& options,
                                                           const Clock& clock) {
  auto index = VL_TRY(vault::cache::read_meetings_index(cache_root));
  // The first row for each final folder name.
  std::unordered_map<std::string, const vault::cache::MeetingSummary*> rows;
  if (index) {
    for (const auto& row : index->meetings) rows.try_emplace(final_name(row.path), &row);
  }

  std::vector<CommitmentEntry> entries;
  for (const MeetingActionItems& meeting : collect_action_items(vault_root)) {
    for (const vault::ActionItem& item : meeting.file.items) {
      if (item.status != vault::ActionStatus::Open) continue;
      if (options.person_slug &&
          (!item.assignee || slugify_name(*item.assignee) != *options.person_slug)) {
        continue;
      }
      CommitmentEntry e =
          commitment_entry(static_cast<int64_t>(entries.size()) + 1, meeting.meeting_id, item);
      if (auto it = rows.find(meeting.meeting_id); it != rows.end()) {
        e.meeting_title = it->second->title;
        e.meeting_date = it->second->started_at;
      }
      entries.push_back(std::move(e));
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CommitmentEntry& a, const CommitmentEntry& b) {
                     return a.created_at > b.created_at;
                   });

  if (options.max_age_days) {
    const auto cutoff = clock.wall_now() - std::chrono::days(*options.max_age_days);
    std::erase_if(entries, [&](const CommitmentEntry& e) {
      auto created = time::parse_rfc3339(e.created_at);
      return created && *created < cutoff;
    });
  }
  if (options.limit && entries.size() > *options.limit) entries.resize(*options.limit);
  return entries;
}

}  // namespace vellumio::llm::agent
