// Looking across every meeting of the vault: which meetings mention a subject (title,
// decisions, intents, summary) and which decisions came up most among them, and a report of
// decisions recorded more than once and action items left open for 31 days or more. Both read
// the meeting files themselves on every call; nothing is cached or stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "llm/agent/commitments/commitments.h"
#include "util/clock.h"
#include "util/wire_record.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::graph {

inline constexpr size_t kResearchResults = 10;
inline constexpr size_t kResearchTopics = 5;
inline constexpr size_t kSnippetContext = 50;           // bytes on each side of the match
inline constexpr int64_t kStaleAfterSeconds = 2678400;  // 31 days

// One hit of the research, or one occurrence of a decision in the report.
struct CrossMeetingResult {
  std::string session_id;  // empty when the frontmatter has none
  std::string title;
  std::string date;           // as written
  std::string matched_field;  // "title", "decision", "intent" or "summary"
  std::string matched_text;

  bool operator==(const CrossMeetingResult&) const = default;
};
VELLUMIO_WIRE_RECORD(CrossMeetingResult, session_id, title, date, matched_field, matched_text)

struct TopicCount {
  std::string topic;
  int64_t count = 0;

  bool operator==(const TopicCount&) const = default;
};
VELLUMIO_WIRE_RECORD(TopicCount, topic, count)

struct CrossMeetingResearch {
  std::string query;
  std::vector<CrossMeetingResult> results;  // at most 10, latest date first
  std::vector<TopicCount> related_topics;   // at most 5, most frequent first
};
VELLUMIO_WIRE_RECORD(CrossMeetingResearch, query, results, related_topics)

struct DecisionConflict {
  std::string topic;
  CrossMeetingResult latest;
  std::vector<CrossMeetingResult> previous;  // oldest first
};
VELLUMIO_WIRE_RECORD(DecisionConflict, topic, latest, previous)

struct StaleCommitment {
  llm::agent::CommitmentEntry commitment;  // meeting title and date always null
  int64_t age_days = 0;
};
VELLUMIO_WIRE_RECORD(StaleCommitment, commitment, age_days)

struct ConsistencyReport {
  std::vector<DecisionConflict> decision_conflicts;
  std::vector<StaleCommitment> stale_commitments;
};
VELLUMIO_WIRE_RECORD(ConsistencyReport, decision_conflicts, stale_commitments)

// Every "meeting.md" and "index.md" under "<vault>/folders" that reads and parses as a meeting
// file, in the order of the walk (not sorted, links not followed, files leading out of the tree
// not read). Files that do not read or parse are skipped without a message.
std::vector<vault::markdown::MeetingFile> load_meeting_files(
    const std::filesystem::path& vault_root);

// Words split at runs of white space, joined with one space, lower-cased: the key under which
// decisions count as one ("Ship  the Beta" and "ship the beta").
std::string normalize_topic(std::string_view text);

// The summary snippet around the first match of `lower_query` in the lower-cased `summary`:
// up to 50 bytes of context on each side, widened to word boundaries, "..." where the summary
// goes on. Offsets found in the lower-cased text are brought back to character boundaries of
// the written summary; never fails. REQUIRES: the lower-cased summary contains `lower_query`.
std::string summary_snippet(std::string_view summary, std::string_view lower_query);

CrossMeetingResearch cross_meeting_research(const std::filesystem::path& vault_root,
                                            std::string_view query);

ConsistencyReport consistency_report(const std::filesystem::path& vault_root,
                                     const Clock& clock = SystemClock::instance());

}  // namespace vellumio::graph
