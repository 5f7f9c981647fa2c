/*
 * Answers questions across all meeting files by reading them from disk on each call.
 * load_meeting_files supplies the parsed files to both reports: cross_meeting_research looks for a
 * query in titles, decisions, intents and summaries, and consistency_report finds repeated
 * decisions and old open action items. normalize_topic decides in both which decision texts count
 * as the same topic.
 */
#include "graph/research.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "mcp_core/meeting_lookup.h"
#include "util/contained.h"
#include "util/text.h"
#include "util/time.h"
#include "util/wire_json.h"

namespace vellumio::graph {
namespace fs = std::filesystem;

namespace {

// UTF-8 bytes of the form 10xxxxxx, which never begin a character.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// `offset` clamped to the text and moved back to the first byte of the character it falls in.
size_t char_floor(std::string_view s, size_t offset) {
  // Clamping comes first, so that an offset past the end becomes the size, which is already a
  // valid cut. In a text that is just the two-byte "é", offset 1 moves back to 0.
  offset = std::min(offset, s.size());
  while (offset > 0 && offset < s.size() && is_continuation(static_cast<unsigned char>(s[offset])))
    --offset;
  return offset;
}

// Counts keys in order of first sight.
class Counter {
 public:
  void add(const std::string& key) {
    // The size before the append is the new key's position; a known key keeps its old one.
    auto [it, fresh] = slot_.try_emplace(key, entries_.size());
    if (fresh) entries_.push_back({key, 0});
    ++entries_[it->second].count;
  }
  // Callable only on an rvalue because it gives the entries away and leaves slot_ pointing at
  // nothing useful. The stable sort keeps equal counts in order of first sight.
  std::vector<TopicCount> most_frequent(size_t n) && {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const TopicCount& a, const TopicCount& b) { return a.count > b.count; });
    if (entries_.size() > n) entries_.resize(n);
    return std::move(entries_);
  }

 private:
  std::vector<TopicCount> entries_;
  std::unordered_map<std::string, size_t> slot_;
};

CrossMeetingResult hit(const vault::markdown::Frontmatter& fm, std::string_view field,
                       std::string_view matched) {
  return {fm.session_id, fm.title, fm.date, std::string(field), std::string(matched)};
}

// The caller must pass the query already lower-cased. An empty query matches any text.
bool contains(std::string_view text, std::string_view lower_query) {
  return text::to_lower_full(text).find(lower_query) != std::string::npos;
}

}  // namespace

// Reports no errors: an absent folder gives an empty list, and a file that cannot be read or
// parsed is left out.
std::vector<vault::markdown::MeetingFile> load_meeting_files(const fs::path& vault_root) {
  std::vector<vault::markdown::MeetingFile> out;
  const fs::path folders = mcp_core::folders_root(vault_root);
  std::error_code ec;
  if (!fs::is_directory(folders, ec)) return out;
  auto within = Containment::open(folders);
  if (!within) return out;
  mcp_core::walk_tree(folders, [&](const fs::path& entry, bool is_dir) {
    if (is_dir) return true;
    const std::string name = entry.filename().native();
    if (name != "meeting.md" && name != "index.md") return true;
    auto text = within->read_utf8(entry);
    if (!text) return true;
    auto parsed = vault::markdown::parse_meeting_file(*text);
    if (parsed) out.push_back(std::move(*parsed));
    return true;
  });
  return out;
}

std::string normalize_topic(std::string_view input) {
  std::string joined;
  // Joining the words drops outer white space and shrinks inner runs: "  Ship   IT " becomes "ship
  // it". Blank input gives an empty string.
  for (std::string_view word : text::split_white_space(input)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return text::to_lower_full(joined);
}

std::string summary_snippet(std::string_view summary, std::string_view lower_query) {
  const std::string lower = text::to_lower_full(summary);
  size_t pos = lower.find(lower_query);
  // Without a match the snippet is taken from the beginning of the summary.
  if (pos == std::string::npos) pos = 0;

  // The white-space characters of the written summary, as [begin, end) byte ranges.
  std::vector<std::pair<size_t, size_t>> spaces;
  for (size_t i = 0; i < summary.size();) {
    // decode_next advances i, so begin and i enclose one whole character, also when it is a
    // multi-byte space.
    size_t begin = i;
    if (text::is_white_space(text::decode_next(summary, i))) spaces.emplace_back(begin, i);
  }

  size_t start = 0;
  // Nearer to the beginning than the context, start stays 0 and no leading dots are added. Were
  // kSnippetContext 3, "gamma" in "alpha beta gamma delta end" would be found at 11: start goes
  // from 8 back to 6, end from 19 on to 22, giving "...beta gamma delta...".
  if (pos > kSnippetContext) {
    start = char_floor(summary, pos - kSnippetContext);
    // Just after the nearest white space that ends at or before the start.
    for (auto it = spaces.rbegin(); it != spaces.rend(); ++it) {
      if (it->second <= start) {
        start = it->second;
        break;
      }
    }
  }
  size_t end = char_floor(summary, pos + lower_query.size() + kSnippetContext);
  if (end < summary.size()) {
    for (const auto& [begin, after] : spaces) {
      if (begin >= end) {
        end = begin;
        break;
      }
    }
  }
  // The length end - start is unsigned, so start must not pass end.
  start = std::min(start, end);

  std::string out;
  if (start > 0) out += "...";
  out += text::trim(summary.substr(start, end - start));
  if (end < summary.size()) out += "...";
  return out;
}

CrossMeetingResearch cross_meeting_research(const fs::path& vault_root, std::string_view query) {
  const std::string q = text::to_lower_full(query);
  CrossMeetingResearch out;
  out.query = std::string(query);
  // Fed only by decisions that match the query, so related topics are the matching decisions
  // themselves, counted by normalised text.
  Counter topics;
  for (const vault::markdown::MeetingFile& file : load_meeting_files(vault_root)) {
    const vault::markdown::Frontmatter& fm = file.frontmatter;
    // One meeting can give several results: its title, each matching decision and intent, and its
    // summary.
    if (contains(fm.title, q)) out.results.push_back(hit(fm, "title", fm.title));
    for (const auto& decision : fm.decisions) {
      if (!contains(decision.description, q)) continue;
      out.results.push_back(hit(fm, "decision", decision.description));
      topics.add(normalize_topic(decision.description));
    }
    for (const auto& intent : fm.intents) {
      if (contains(intent.description, q)) {
        out.results.push_back(hit(fm, "intent", intent.description));
      }
    }
    if (file.summary && contains(*file.summary, q)) {
      out.results.push_back(hit(fm, "summary", summary_snippet(*file.summary, q)));
    }
  }
  // Newest first; results of the same date keep the order in which they were added.
  std::stable_sort(
      out.results.begin(), out.results.end(),
      [](const CrossMeetingResult& a, const CrossMeetingResult& b) { return a.date > b.date; });
  // Only the results are cut here; the topic counts still cover every matching decision.
  if (out.results.size() > kResearchResults) out.results.resize(kResearchResults);
  out.related_topics = std::move(topics).most_frequent(kResearchTopics);
  return out;
}

ConsistencyReport consistency_report(const fs::path& vault_root, const Clock& clock) {
  ConsistencyReport report;

  // Decision occurrences grouped by normalised text, groups in order of first sight.
  std::vector<std::pair<std::string, std::vector<CrossMeetingResult>>> groups;
  std::unordered_map<std::string, size_t> group_slot;
  for (const vault::markdown::MeetingFile& file : load_meeting_files(vault_root)) {
    for (const auto& decision : file.frontmatter.decisions) {
      std::string key = normalize_topic(decision.description);
      // key is copied into the map, so it is still whole when the next line moves it into groups.
      auto [it, fresh] = group_slot.try_emplace(key, groups.size());
      if (fresh) groups.emplace_back(std::move(key), std::vector<CrossMeetingResult>{});
      groups[it->second].second.push_back(hit(file.frontmatter, "decision", decision.description));
    }
  }
  for (auto& [topic, occurrences] : groups) {
    // A topic is reported once its normalised text occurs twice, even within one meeting; the
    // texts themselves are not compared further.
    if (occurrences.size() < 2) continue;
    std::stable_sort(
        occurrences.begin(), occurrences.end(),
        [](const CrossMeetingResult& a, const CrossMeetingResult& b) { return a.date < b.date; });
    DecisionConflict conflict;
    conflict.topic = topic;
    // The last occurrence must be moved out and popped before the rest is moved into previous, or
    // it would appear in both. Dates d1, d2, d3 give latest d3 and previous d1, d2.
    conflict.latest = std::move(occurrences.back());
    occurrences.pop_back();
    conflict.previous = std::move(occurrences);
    report.decision_conflicts.push_back(std::move(conflict));
  }

  // Read once, so all items are aged against the same moment.
  const auto now = clock.wall_now();
  int64_t next_id = 1;
  for (const auto& meeting : llm::agent::collect_action_items(vault_root)) {
    for (const vault::ActionItem& item : meeting.file.items) {
      if (item.status != vault::ActionStatus::Open) continue;
      auto created = time::parse_rfc3339(item.created_at);
      // Without a readable creation time there is no age, so the item is passed over.
      if (!created) continue;
      const int64_t age = std::chrono::duration_cast<std::chrono::seconds>(now - *created).count();
      if (age < kStaleAfterSeconds) continue;
      // Ids run 1, 2, 3 over the reported items only, as skipped ones take none. The age is given
      // in whole days, rounded down: 200000 seconds make 2.
      report.stale_commitments.push_back(
          {llm::agent::commitment_entry(next_id++, meeting.meeting_id, item), age / 86400});
    }
  }
  return report;
}

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CrossMeetingResult);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(TopicCount);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(CrossMeetingResearch);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(DecisionConflict);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(StaleCommitment);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(ConsistencyReport);

}  // namespace vellumio::graph
