// The people directory: who is in the vault, how often and how recently each person met the
// user, and one person's profile. Computed on every call from the people index, the meetings
// index and the meetings' action items; nothing is stored or cached. Safe to call from any
// thread: the functions share no state and take no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/agent/commitments/commitments.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::graph {

inline constexpr uint64_t kDefaultPeopleListLimit = 100;
inline constexpr uint64_t kDefaultPeopleSearchLimit = 20;
inline constexpr size_t kProfileRecentMeetings = 10;
inline constexpr size_t kProfileTopTopics = 5;

// One person of the list or of the search results.
struct PersonListEntry {
  std::string slug;
  std::string name;
  int64_t meeting_count = 0;  // attendee entries of the meetings index resolving to the person
  std::string last_seen;      // greatest `started_at` of those meetings; empty when none

  bool operator==(const PersonListEntry&) const = default;
};
VELLUMIO_WIRE_RECORD(PersonListEntry, slug, name, meeting_count, last_seen)

// One meeting of a profile.
struct PersonMeetingRef {
  std::string session_id;
  std::optional<std::string> title;
  std::string date;
  std::string role = "attendee";

  bool operator==(const PersonMeetingRef&) const = default;
};
VELLUMIO_WIRE_RECORD(PersonMeetingRef, session_id, title, date, role)

// A person's profile (the people index has an entry record of the same name in its own
// module).
struct PersonSummary {
  std::string slug;
  std::string name;
  std::vector<std::string> aliases;  // always empty
  int64_t meeting_count = 0;         // meetings listing one of the person's addresses, once each
  std::string first_seen;
  std::string last_seen;
  std::vector<std::string> top_topics;  // up to five tags, most frequent first
  int64_t open_commitments = 0;
  std::vector<PersonMeetingRef> recent_meetings;  // up to ten, newest first

  bool operator==(const PersonSummary&) const = default;
};
VELLUMIO_WIRE_RECORD(PersonSummary, slug, name, aliases, meeting_count, first_seen, last_seen,
                     top_topics, open_commitments, recent_meetings)

// Everyone of the people index's `by_slug`, with attendance from the meetings index (rows in
// index order; an address the index does not know counts for the person whose slug is the
// slugify_name of its local part), sorted by `last_seen` descending (stable), the first `limit`
// (default 100). A missing people index gives an empty list, a missing meetings index no
// attendance. Errors: an index that exists but does not read, as its reader gives it.
Result<std::vector<PersonListEntry>> collect_people(const std::filesystem::path& cache_root,
                                                    std::optional<uint64_t> limit = std::nullopt);

// The people whose slug, or else whose lower-cased name, contains the lower-cased query (a byte
// substring test; an empty query matches everyone), by `meeting_count` descending then `slug`
// ascending, the first `limit` (default 20). Missing indexes and errors as collect_people.
Result<std::vector<PersonListEntry>> search_people(const std::filesystem::path& cache_root,
                                                   std::string_view query,
                                                   std::optional<uint64_t> limit = std::nullopt);

// The profile of `slug` (an exact key of `by_slug`), or nothing when the slug or the people
// index is missing. Meetings are the index rows listing one of the addresses the people index
// maps to the slug; open commitments count every meeting's open items assigned (in any case)
// to the slug, the name or one of those addresses. Errors as collect_people.
Result<std::optional<PersonSummary>> build_person_profile(const std::filesystem::path& vault_root,
                                                          const std::filesystem::path& cache_root,
                                                          std::string_view slug);

// What the graph holds now: the people of the people index, the meetings of the meetings
// index, the open commitments of every meeting and the distinct tags (the profiles' topics) of
// those meetings. Missing indexes count nothing. Errors: an index that exists but does not
// read, as its reader gives it.
struct GraphCounts {
  uint64_t people = 0;
  uint64_t meetings = 0;
  uint64_t commitments = 0;
  uint64_t topics = 0;

  bool operator==(const GraphCounts&) const = default;
};
Result<GraphCounts> count_graph(const std::filesystem::path& vault_root,
                                const std::filesystem::path& cache_root);

// The open commitments the People section lists (list_open_commitments without age or limit):
// all of them, or with `person_slug` those whose assignee's slugify_name is the slug and, when
// the slug is a person of the people index, also those assigned (in any case) to that person's
// name or one of the addresses the index maps to the slug, the items the profile counts. A
// missing or unreadable people index adds nothing. Errors: the meetings index's.
Result<std::vector<llm::agent::CommitmentEntry>> person_open_commitments(
    const std::filesystem::path& vault_root, const std::filesystem::path& cache_root,
    std::optional<std::string> person_slug);

}  // namespace vellumio::graph
