/*
 * Joins the people index with the meetings index, in memory and afresh on each call, to list,
 * search and profile people. read_indexes loads both files; aggregate_attendance then turns the
 * attendee addresses into counts per person key, which collect_people and search_people attach to
 * the index's people before sorting and cutting. build_person_profile matches meetings by the
 * person's known addresses instead, so its count can differ from the list's. Open commitments come
 * from the vault's action items through llm::agent, not from these two indexes.
 */
#include "graph/people.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <unordered_set>

#include "llm/agent/commitments/commitments.h"
#include "util/text.h"
#include "util/wire_json.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/people_index.h"

namespace vellumio::graph {
namespace fs = std::filesystem;
using vault::cache::MeetingSummary;
using vault::cache::PeopleIndex;

namespace {

// What one person key has gathered so far; aggregate_attendance creates it only for a key that
// occurs in some row.
struct Attendance {
  int64_t count = 0;
  std::string latest;
};

// Both indexes, or nothing when the people index is missing (the meetings index is then not
// read). A missing meetings index gives no rows.
struct Indexes {
  PeopleIndex people;
  std::vector<MeetingSummary> meetings;
};

// A failed read of either index is returned as an error, while an absent file is an ordinary
// result, so callers must test the optional after VL_TRY.
Result<std::optional<Indexes>> read_indexes(const fs::path& cache_root) {
  auto people = VL_TRY(vault::cache::read_people_index(cache_root));
  if (!people) return std::optional<Indexes>();
  auto meetings = VL_TRY(vault::cache::read_meetings_index(cache_root));
  Indexes out{std::move(*people), {}};
  if (meetings) out.meetings = std::move(meetings->meetings);
  return std::optional<Indexes>(std::move(out));
}

// Person key -> attendance. Two addresses of one person in a row count twice.
std::unordered_map<std::string, Attendance> aggregate_attendance(const Indexes& ix) {
  std::unordered_map<std::string, Attendance> out;
  for (const MeetingSummary& row : ix.meetings) {
    for (const std::string& email : row.attendee_emails) {
      // The keys of by_email are lower-cased, so the attendee's address must be lowered the same
      // way before the lookup.
      const std::string lower = text::to_lower_full(email);
      std::string key;
      auto hit = ix.people.by_email.find(lower);
      if (!ix.people.by_email.empty() && hit != ix.people.by_email.end()) {
        key = hit->second;
      } else {
        key = llm::agent::slugify_name(std::string_view(lower).substr(0, lower.find('@')));
      }
      if (key.empty()) continue;
      // A new entry starts at 0, not 1, because the increment below runs for new and known keys
      // alike. Rows dated d1 and then d2 give count 2 and the greater of the two dates.
      auto [it, fresh] = out.try_emplace(key, Attendance{0, row.started_at});
      ++it->second.count;
      // The stamps are compared as text, which follows time order as long as they share one format
      // and offset.
      if (row.started_at > it->second.latest) it->second.latest = row.started_at;
    }
  }
  return out;
}

// A person without attendance keeps count 0 and an empty last_seen, which sorts after every date
// in collect_people.
PersonListEntry list_entry(const std::string& slug, const vault::cache::PersonSummary& person,
                           const std::unordered_map<std::string, Attendance>& attendance) {
  PersonListEntry e{slug, person.name, 0, {}};
  if (auto it = attendance.find(slug); it != attendance.end()) {
    e.meeting_count = it->second.count;
    e.last_seen = it->second.latest;
  }
  return e;
}

void keep_first(std::vector<PersonListEntry>& entries, uint64_t limit) {
  // The size test matters: resize with a larger limit would pad the list with blank people. A
  // limit of 0 empties it.
  if (entries.size() > limit) entries.resize(limit);
}

}  // namespace

Result<std::vector<PersonListEntry>> collect_people(const fs::path& cache_root,
                                                    std::optional<uint64_t> limit) {
  auto ix = VL_TRY(read_indexes(cache_root));
  std::vector<PersonListEntry> out;
  if (!ix) return out;
  const auto attendance = aggregate_attendance(*ix);
  out.reserve(ix->people.by_slug.size());
  // Only people of by_slug are listed; attendance gathered under a key that is no slug of the
  // index is dropped here.
  for (const auto& [slug, person] : ix->people.by_slug) {
    out.push_back(list_entry(slug, person, attendance));
  }
  // Slug order first only so that people seen at the same time come in a repeatable order.
  std::sort(out.begin(), out.end(),
            [](const PersonListEntry& a, const PersonListEntry& b) { return a.slug < b.slug; });
  // Must stay stable, or the slug order set just above is lost among equal dates.
  std::stable_sort(out.begin(), out.end(), [](const PersonListEntry& a, const PersonListEntry& b) {
    return a.last_seen > b.last_seen;
  });
  // Cut only after sorting, so that the people dropped are those seen longest ago.
  keep_first(out, limit.value_or(kDefaultPeopleListLimit));
  return out;
}

Result<std::vector<PersonListEntry>> search_people(const fs::path& cache_root,
                                                   std::string_view query,
                                                   std::optional<uint64_t> limit) {
  const std::string q = text::to_lower_full(query);
  auto ix = VL_TRY(read_indexes(cache_root));
  std::vector<PersonListEntry> out;
  if (!ix) return out;
  const auto attendance = aggregate_attendance(*ix);
  for (const auto& [slug, person] : ix->people.by_slug) {
    // The slug is searched as stored and only the name is lower-cased. An empty query is found at
    // position 0 of any slug, so it matches everyone.
    if (slug.find(q) == std::string::npos &&
        text::to_lower_full(person.name).find(q) == std::string::npos) {
      continue;
    }
    out.push_back(list_entry(slug, person, attendance));
  }
  // Slugs are unique, so the order is total and a plain sort is repeatable.
  std::sort(out.begin(), out.end(), [](const PersonListEntry& a, const PersonListEntry& b) {
    if (a.meeting_count != b.meeting_count) return a.meeting_count > b.meeting_count;
    return a.slug < b.slug;
  });
  keep_first(out, limit.value_or(kDefaultPeopleSearchLimit));
  return out;
}

Result<std::optional<PersonSummary>> build_person_profile(const fs::path& vault_root,
                                                          const fs::path& cache_root,
                                                          std::string_view slug) {
  auto ix = VL_TRY(read_indexes(cache_root));
  if (!ix) return std::optional<PersonSummary>();
  auto person = ix->people.by_slug.find(std::string(slug));
  if (person == ix->people.by_slug.end()) return std::optional<PersonSummary>();

  PersonSummary s;
  s.slug = std::string(slug);
  s.name = person->second.name;

  // Used twice: to pick the person's meetings and, further down, to recognise commitments assigned
  // to an address.
  std::unordered_set<std::string> emails;
  for (const auto& [email, owner] : ix->people.by_email) {
    if (owner == slug) emails.insert(text::to_lower_full(email));
  }

  // Points into ix->meetings, which must not be changed while rows is in use. A row is added once
  // however many of the person's addresses it lists: two addresses in one row count 1 here but 2
  // in the list.
  std::vector<const MeetingSummary*> rows;
  for (const MeetingSummary& row : ix->meetings) {
    if (std::ranges::any_of(row.attendee_emails, [&](const std::string& e) {
          return emails.contains(text::to_lower_full(e));
        })) {
      rows.push_back(&row);
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const MeetingSummary* a, const MeetingSummary* b) {
    return a->started_at > b->started_at;
  });
  s.meeting_count = static_cast<int64_t>(rows.size());
  // front and back need at least one row; a person without meetings keeps both dates empty. The
  // newest row comes first, so back is the earliest meeting.
  if (!rows.empty()) {
    s.last_seen = rows.front()->started_at;
    s.first_seen = rows.back()->started_at;
  }
  for (size_t i = 0; i < rows.size() && i < kProfileRecentMeetings; ++i) {
    s.recent_meetings.push_back({rows[i]->id, rows[i]->title, rows[i]->started_at, "attendee"});
  }

  // Tags in order of first sight, then by count (stable).
  std::vector<std::pair<std::string, int64_t>> tags;
  // Holds positions, not pointers, because tags may reallocate as it grows.
  std::unordered_map<std::string, size_t> tag_slot;
  for (const MeetingSummary* row : rows) {
    for (const std::string& tag : row->tags) {
      // tags.size() is taken before the append, so it is the new tag's own position. Tags a, b, a
      // give slots 0 and 1 and counts 2 and 1.
      auto [it, fresh] = tag_slot.try_emplace(tag, tags.size());
      if (fresh) tags.emplace_back(tag, 0);
      ++tags[it->second].second;
    }
  }
  // Sorting makes the positions in tag_slot stale, so no counting may follow. Tags with equal
  // counts keep first-sight order, which favours the newest meetings.
  std::stable_sort(tags.begin(), tags.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t i = 0; i < tags.size() && i < kProfileTopTopics; ++i) {
    s.top_topics.push_back(tags[i].first);
  }

  const std::string lower_name = text::to_lower_full(s.name);
  for (const auto& meeting : llm::agent::collect_action_items(vault_root)) {
    for (const auto& item : meeting.file.items) {
      if (item.status != vault::ActionStatus::Open || !item.assignee) continue;
      const std::string who = text::to_lower_full(*item.assignee);
      // One condition for all three forms, so an item counts once even when the slug and the
      // lower-cased name are the same text.
      if (who == s.slug || who == lower_name || emails.contains(who)) ++s.open_commitments;
    }
  }
  return std::optional<PersonSummary>(std::move(s));
}

Result<GraphCounts> count_graph(const fs::path& vault_root, const fs::path& cache_root) {
  GraphCounts counts;
  auto people = VL_TRY(vault::cache::read_people_index(cache_root));
  if (people) counts.people = people->by_slug.size();
  auto meetings = VL_TRY(vault::cache::read_meetings_index(cache_root));
  if (meetings) {
    counts.meetings = meetings->meetings.size();
    // A set, so a tag used in several meetings counts as one topic.
    std::unordered_set<std::string> tags;
    for (const MeetingSummary& row : meetings->meetings)
      tags.insert(row.tags.begin(), row.tags.end());
    counts.topics = tags.size();
  }
  // Runs even when both indexes are absent; an error here discards the counts already made.
  counts.commitments = VL_TRY(llm::agent::list_open_commitments(vault_root, cache_root, {})).size();
  return counts;
}

Result<std::vector<llm::agent::CommitmentEntry>> person_open_commitments(
    const fs::path& vault_root, const fs::path& cache_root,
    std::optional<std::string> person_slug) {
  llm::agent::CommitmentFilter filter;
  if (person_slug) {
    // An unreadable people index only leaves the slug to decide: the list is no person's
    // profile, and the commitments tab lists by the slug typed.
    auto people = vault::cache::read_people_index(cache_root);
    // The first test is for a failed read, the second for an absent index; either way only the
    // slug filters.
    if (people && *people) {
      const PeopleIndex& index = **people;
      if (auto person = index.by_slug.find(*person_slug); person != index.by_slug.end()) {
        // Name and addresses are added in lower case as further spellings of the assignee.
        filter.person_also.push_back(text::to_lower_full(person->second.name));
        for (const auto& [email, owner] : index.by_email) {
          if (owner == *person_slug) filter.person_also.push_back(text::to_lower_full(email));
        }
      }
    }
    // Moved last, since the lookup and the loop above still read person_slug. It is set for an
    // unknown slug too.
    filter.person = std::move(person_slug);
  }
  return llm::agent::list_open_commitments(vault_root, cache_root, filter);
}

}  // namespace vellumio::graph
