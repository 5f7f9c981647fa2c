/*
 * Turns a chat question into a system message in two steps: detect_knowledge_intent picks one
 * variant alternative from the wording and the people list, then knowledge_sections visits it and
 * runs the matching append function. The append functions share only the output string and the
 * root paths; they read their indexes afresh and add Markdown at the end. A failed read drops a
 * section, puts a fixed sentence in its place or falls back to recent meetings, so it is not
 * reported to the caller. The outer functions nest, supplying in turn the scope folder, the two
 * roots and the intent.
 */
#include "commands/chat/knowledge_context.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "graph/people.h"
#include "llm/agent/commitments/commitments.h"
#include "portable/portable.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/cache/captures_index.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/notes_index.h"
#include "vault/search/search.h"

namespace vellumio::commands::chat {

namespace fs = std::filesystem;
using vault::cache::MeetingSummary;
using vault::cache::NoteSummary;

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be local to this file. The text ends with an empty line, so the first "##
// " heading can be appended directly.
const std::string_view kKnowledgeInstructions =
    "You are an assistant that ONLY answers from the user's meeting data provided below.\n"
    "\n"
    "CRITICAL RULES:\n"
    "- ONLY use information from the context sections below. NEVER use outside knowledge.\n"
    "- If a person, topic, or event is not mentioned in the data below, say \"I don't have any "
    "meeting data about that.\"\n"
    "- Do NOT guess, speculate, or fill in gaps with general knowledge.\n"
    "- When answering, cite the specific meeting title and date where you found the "
    "information.\n"
    "- Be concise.\n"
    "\n";

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::commands::chat::knowledge_context"};

constexpr uint64_t kPeopleScanLimit = 500;
// This limit applies before hits are filtered down to notes, so ten hits can leave fewer than the
// kPersonNoteHits lines that may be shown.
constexpr size_t kPersonSearchLimit = 10;
constexpr size_t kPersonNoteHits = 3;
// Transcript and note hits share these thirty. At most 5 meetings with 3 snippets each are
// printed, but a meeting's further hits still count towards its rank.
constexpr size_t kTopicSearchLimit = 30;
constexpr size_t kTopicGroups = 5;
constexpr size_t kHitsPerGroup = 3;
constexpr size_t kRelatedNotes = 3;
constexpr size_t kNotesSearchLimit = 20;
constexpr size_t kNotesAboutShown = 8;
constexpr size_t kNotesListed = 30;
constexpr size_t kRecentMeetingsDetailed = 20;
constexpr size_t kRecentlyEditedNotes = 8;
constexpr size_t kCommitmentsListed = 50;
constexpr size_t kRecentMeetingsListed = 10;
constexpr size_t kRecentCaptures = 8;
constexpr size_t kAttendeesShown = 5;

// Entries must be lower case, because they are searched for in the lowered question.
constexpr std::array<std::string_view, 10> kNotesPhrases = {
    "my notes",   "list notes",      "list my notes",      "show notes",   "show my notes",
    "what notes", "summarize notes", "summarize my notes", "recent notes", "any notes"};
// Consulted only once kNotesPhrases has matched: "show notes about budget" contains "show notes"
// and then yields the query "budget". The trailing space is part of each phrase, so the query
// starts right behind it.
constexpr std::array<std::string_view, 4> kNotesQueryPhrases = {"notes about ", "notes on ",
                                                                "note about ", "note on "};
constexpr std::array<std::string_view, 14> kCommitmentPhrases = {
    "commitment",      "action item",   "action items", "todo",        "to do",
    "to-do",           "follow up",     "follow-up",    "open action", "what's pending",
    "what is pending", "what do i owe", "what does",    "stale"};
constexpr std::array<std::string_view, 9> kRecentPhrases = {"this week",
                                                            "last week",
                                                            "recent meetings",
                                                            "summarize my meetings",
                                                            "summary of meetings",
                                                            "what happened",
                                                            "what's new",
                                                            "my meetings",
                                                            "recap"};

// Plain substring search without word boundaries, so "recap" is also found inside "recaps".
bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
  return std::ranges::any_of(phrases,
                             [&](std::string_view p) { return text.find(p) != text.npos; });
}

// The text after the first query phrase, end punctuation stripped, trimmed; none when empty.
std::optional<std::string> notes_query(std::string_view lowered) {
  // Array order decides, not position in the question: in "my notes on hiring and notes about pay"
  // the phrase "notes about " is tried first, so the query is "pay".
  for (std::string_view phrase : kNotesQueryPhrases) {
    size_t at = lowered.find(phrase);
    if (at == std::string_view::npos) continue;
    std::string_view rest = lowered.substr(at + phrase.size());
    // Punctuation goes before the trim, so "budget ?" first becomes "budget " and then "budget".
    while (!rest.empty() && (rest.back() == '?' || rest.back() == '.' || rest.back() == '!'))
      rest.remove_suffix(1);
    rest = text::trim(rest);
    // A phrase with nothing behind it ends the search without trying the later ones; the intent
    // then has no query and leads to the plain notes list.
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
  }
  return std::nullopt;
}

std::string in_quotes(std::string_view s) { return fmt::format("\"{}\"", s); }

// The default limit means no limit. A shortened list carries no mark that items were left out.
std::string join(const std::vector<std::string>& items, size_t limit = SIZE_MAX) {
  std::string out;
  for (size_t i = 0; i < items.size() && i < limit; ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

// The stem of a hit's file name: up to its last "." unless that is its first character; the
// whole path when it has no file name.
std::string hit_title(std::string_view path) {
  const fs::path p{std::string(path)};
  const std::string name = p.filename().string();
  // A path ending in a separator has an empty file name and comes back whole; "." and ".." are
  // returned as they are, since they have no stem.
  if (name.empty() || name == "." || name == "..") return name.empty() ? std::string(path) : name;
  const size_t dot = name.rfind('.');
  // Only the last dot counts: "plan.v2.md" gives "plan.v2", while ".hidden" keeps its full name.
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string hit_note_line(const vault::SearchHit& hit) {
  return fmt::format("- **{}**: {}\n", hit_title(hit.path), text::trim(hit.snippet));
}

std::string note_line(const NoteSummary& note) {
  return fmt::format("- **{}** \u2014 in {}, updated {}\n", note.title,
                     note.folder.empty() ? "(root)" : note.folder, note.updated_at);
}

// Sorts pointers rather than copies of the records. They point into the index passed in, so the
// caller must keep it alive and unchanged while it uses the result.
std::vector<const NoteSummary*> newest_notes(const vault::cache::NotesIndex& index) {
  std::vector<const NoteSummary*> notes;
  notes.reserve(index.notes.size());
  for (const auto& n : index.notes) notes.push_back(&n);
  vault::cache::sort_notes_newest_first(notes);
  return notes;
}

// The folder holding the hit's file, or the whole path when there is none by name.
std::string meeting_key(std::string_view path) {
  // For "m-12/transcript.jsonl" the key is "m-12", which append_topic_sections looks up among the
  // meeting ids.
  const fs::path p{std::string(path)};
  const fs::path parent = p.parent_path();
  const fs::path name = parent.filename();
  if (parent.empty() || name.empty() || name == "." || name == "..") return std::string(path);
  return text::repair_utf8(name.string());
}

// Drops the error for callers that just leave their section out. append_topic_sections opens the
// index itself because it logs the message.
std::optional<vault::SearchIndex> open_index(const fs::path& cache_root) {
  auto index = vault::open_or_create(cache_root);
  if (!index) return std::nullopt;
  return std::move(*index);
}

// Erasing keeps the remaining hits in the order the search returned them, so callers that print
// the first few print the earliest notes in that order.
std::vector<vault::SearchHit> note_hits(std::vector<vault::SearchHit> hits) {
  std::erase_if(hits, [](const vault::SearchHit& h) { return h.kind != "note"; });
  return hits;
}

// Used as a supplement behind other sections, so it writes nothing, not even a heading, when there
// is nothing to list.
void append_recent_meetings_section(std::string& out, const fs::path& cache_root) {
  auto index = vault::cache::read_meetings_index(cache_root);
  // Three cases end here: the read failed, it gave no index, or the index holds no meetings. The
  // order of the tests matters, as each one makes the next dereference valid.
  if (!index || !*index || (*index)->meetings.empty()) return;
  const auto& meetings = (*index)->meetings;
  // The heading shows the number listed, not the total: 25 meetings give "(10)". The entries are
  // the first ones in the index's own order.
  const size_t n = std::min(meetings.size(), kRecentMeetingsListed);
  out += fmt::format("## Recent Meetings ({})\n\n", n);
  for (size_t i = 0; i < n; ++i)
    out += fmt::format("- {} ({})\n", meetings[i].title, meetings[i].started_at);
  out += "\n";
}

// The first 10 bytes of an RFC 3339 time, when they end on a character boundary.
std::string_view date_part(std::string_view captured_at) {
  // Byte 10 is the first one cut off. Bits 10 at its top mark a UTF-8 continuation byte, meaning
  // the cut would split a character, and then the text is kept whole. "2024-05-06T09:00:00Z" has
  // "T" there and becomes "2024-05-06".
  if (captured_at.size() > 10 && (static_cast<unsigned char>(captured_at[10]) & 0xC0) != 0x80)
    return captured_at.substr(0, 10);
  return captured_at;
}

void append_recent_captures_section(std::string& out, const fs::path& cache_root) {
  auto index = vault::cache::read_captures_index(cache_root);
  if (!index || !*index || (*index)->captures.empty()) return;
  const auto& captures = (*index)->captures;
  const size_t n = std::min(captures.size(), kRecentCaptures);
  out += fmt::format("## Recent Captures ({})\n\n", n);
  for (size_t i = 0; i < n; ++i) {
    out += fmt::format("- {} ({}, {})\n", captures[i].title, captures[i].source_type,
                       date_part(captures[i].captured_at));
  }
  out += "\n";
}

// Draws on the profile, the open commitments and the search index. The first two are keyed by the
// slug, the search by the name. Commitments are listed only under a profile that was found; the
// note search runs either way.
void append_person_sections(std::string& out, const fs::path& vault_root,
                            const fs::path& cache_root, const intent::Person& person) {
  auto profile = graph::build_person_profile(vault_root, cache_root, person.slug);
  // The outer test is for a failed read, the inner one for a person without a profile; both lead
  // to the same "No profile data" sentence.
  if (profile && *profile) {
    const graph::PersonSummary& p = **profile;
    out += fmt::format("## Profile: {}\n\n", p.name);
    out += fmt::format("- Total meetings: {}\n- First seen: {}\n- Last seen: {}\n", p.meeting_count,
                       p.first_seen, p.last_seen);
    if (!p.aliases.empty()) out += fmt::format("- Aliases: {}\n", join(p.aliases));
    if (!p.top_topics.empty()) out += fmt::format("- Top topics: {}\n", join(p.top_topics));
    if (p.open_commitments > 0) out += fmt::format("- Open commitments: {}\n", p.open_commitments);
    if (!p.recent_meetings.empty()) {
      out += "\n### Meetings involving this person\n\n";
      for (const auto& m : p.recent_meetings) {
        out += fmt::format("- \"{}\" ({}) \u2014 role: {}\n", m.title.value_or("Untitled"), m.date,
                           m.role);
      }
    }
    // The filter matches on the slug, while the heading below shows the name carried by the
    // intent.
    llm::agent::CommitmentFilter assigned;
    assigned.person = person.slug;
    auto commitments = llm::agent::list_open_commitments(vault_root, cache_root, assigned);
    if (commitments && !commitments->empty()) {
      out += fmt::format("\n### Commitments assigned to {}\n\n", person.name);
      for (const auto& c : *commitments) {
        out += fmt::format("- [{}] {} (from \"{}\", due {})\n", c.commitment_type, c.text,
                           c.meeting_title.value_or("unknown"), c.due_date.value_or("no due date"));
      }
    }
    out += "\n";
  } else {
    out += fmt::format("## Profile: {}\n\nNo profile data found for this person yet.\n\n",
                       person.name);
  }

  // From here on a failure or an empty result just ends the function; what was already appended
  // stays and is complete in itself.
  auto index = open_index(cache_root);
  if (!index) return;
  auto hits = vault::search_index_query(*index, person.name, kPersonSearchLimit);
  if (!hits) return;
  const auto notes = note_hits(std::move(*hits));
  if (notes.empty()) return;
  out += fmt::format("### Notes mentioning {}\n\n", person.name);
  for (size_t i = 0; i < notes.size() && i < kPersonNoteHits; ++i) out += hit_note_line(notes[i]);
  out += "\n";
}

// Groups transcript hits by meeting, ranks the meetings by their summed scores and prints the best
// ones with a few snippets, followed by note hits. When the search can't run or finds nothing, the
// recent meetings are listed instead, so the model still gets some meeting data if the index has
// it.
void append_topic_sections(std::string& out, const fs::path& cache_root, std::string_view query) {
  auto index = vault::open_or_create(cache_root);
  if (!index) {
    log::warn(kTarget, "[knowledge-chat] failed to open search index: {}", index.error().message());
    append_recent_meetings_section(out, cache_root);
    return;
  }
  auto hits = vault::search_index_query(*index, query, kTopicSearchLimit);
  if (!hits) {
    log::warn(kTarget, "[knowledge-chat] search query failed: {}", hits.error().message());
    append_recent_meetings_section(out, cache_root);
    return;
  }
  if (hits->empty()) {
    out += fmt::format("## Search Results for {}\n\nNo meeting content matched this query.\n\n",
                       in_quotes(query));
    append_recent_meetings_section(out, cache_root);
    return;
  }

  // Both containers hold pointers into *hits, so that vector must not be changed or moved from
  // before the last section is written.
  std::vector<const vault::SearchHit*> notes;
  std::map<std::string, std::vector<const vault::SearchHit*>> groups;  // ascending key order
  for (const auto& hit : *hits) {
    // Hits of any other kind are left out of both lists and add nothing to a score.
    if (hit.kind == "note")
      notes.push_back(&hit);
    else if (hit.kind == "transcript")
      groups[meeting_key(hit.path)].push_back(&hit);
  }
  // Points at keys and groups inside the map. Its nodes stay where they are, so sorting the Ranked
  // entries moves just two pointers and a score each.
  struct Ranked {
    const std::string* key;
    const std::vector<const vault::SearchHit*>* hits;
    float score = 0;
  };
  std::vector<Ranked> ranked;
  for (const auto& [key, group] : groups) {
    float score = 0;
    // Summing favours meetings with several hits: three hits of 1.0 make 3.0 and rank above a
    // single hit of 2.5. The hits that won't be printed count too.
    for (const auto* h : group) score += h->score;
    ranked.push_back({&key, &group, score});
  }
  // Being stable, the sort leaves meetings with equal scores in the map's ascending key order, so
  // the same hits give the same text.
  std::ranges::stable_sort(ranked,
                           [](const Ranked& a, const Ranked& b) { return a.score > b.score; });

  // Points into the meetings index read just below, which lives to the end of the function. If
  // that read fails the map stays empty and each group falls back to its key.
  std::map<std::string, const MeetingSummary*> by_id;
  auto meetings = vault::cache::read_meetings_index(cache_root);
  if (meetings && *meetings) {
    // When two entries have the same id, the later one replaces the earlier.
    for (const auto& m : (*meetings)->meetings) by_id.insert_or_assign(m.id, &m);
  }

  out += fmt::format("## Search Results for {}\n\n", in_quotes(query));
  for (size_t g = 0; g < ranked.size() && g < kTopicGroups; ++g) {
    // A group without an index entry is still printed, headed by its key and "unknown date".
    auto found = by_id.find(*ranked[g].key);
    const MeetingSummary* meeting = found == by_id.end() ? nullptr : found->second;
    out += fmt::format("### {} ({})\n", meeting ? meeting->title : *ranked[g].key,
                       meeting ? meeting->started_at : "unknown date");
    if (meeting && !meeting->tags.empty()) out += fmt::format("Tags: {}\n", join(meeting->tags));
    const auto& group = *ranked[g].hits;
    // A group keeps the order in which the search returned its hits, so these are its first three.
    for (size_t i = 0; i < group.size() && i < kHitsPerGroup; ++i)
      out += fmt::format("- {}\n", text::trim(group[i]->snippet));
    out += "\n";
  }
  if (!notes.empty()) {
    out += "### Related notes\n\n";
    for (size_t i = 0; i < notes.size() && i < kRelatedNotes; ++i) out += hit_note_line(*notes[i]);
    out += "\n";
  }
}

// The heading is written before the search, so it stands alone when the index can't be opened or
// queried. The "No note pages" sentence appears only after a search that worked and left no notes.
void append_notes_about(std::string& out, const fs::path& cache_root, std::string_view query) {
  out += fmt::format("## Notes about {}\n\n", in_quotes(query));
  auto index = open_index(cache_root);
  if (!index) return;
  auto hits = vault::search_index_query(*index, query, kNotesSearchLimit);
  if (!hits) return;
  const auto notes = note_hits(std::move(*hits));
  if (notes.empty()) {
    out += "No note pages matched this query.\n\n";
    return;
  }
  for (size_t i = 0; i < notes.size() && i < kNotesAboutShown; ++i)
    out += fmt::format("### {}\n{}\n\n", hit_title(notes[i].path), text::trim(notes[i].snippet));
}

void append_notes_list(std::string& out, const fs::path& cache_root) {
  auto index = vault::cache::read_notes_index(cache_root);
  // A missing or unreadable index gets a different sentence from an empty one, so the model isn't
  // told that the vault has no notes when that isn't known.
  if (!index || !*index) {
    out += "## Notes\n\nNo notes index found.\n\n";
    return;
  }
  if ((*index)->notes.empty()) {
    out += "## Notes\n\nNo note pages in the vault yet.\n\n";
    return;
  }
  const auto notes = newest_notes(**index);
  // The heading gives the full count although the list is cut: 45 notes print as "(45 total)"
  // above 30 lines.
  out += fmt::format("## Notes ({} total)\n\n", notes.size());
  for (size_t i = 0; i < notes.size() && i < kNotesListed; ++i) out += note_line(*notes[i]);
  out += "\n";
}

// Meetings are the main subject here, so their absence is put into words; edited notes and
// captures are left out silently when there are none.
void append_recent_summary_sections(std::string& out, const fs::path& cache_root) {
  auto meetings = vault::cache::read_meetings_index(cache_root);
  if (!meetings || !*meetings) {
    out += "## Recent Meetings\n\nNo meetings index found.\n\n";
  } else if ((*meetings)->meetings.empty()) {
    out += "## Recent Meetings\n\nNo meetings yet.\n\n";
  } else {
    const auto& list = (*meetings)->meetings;
    // As in the shorter list, the number in the heading is how many entries follow, at most
    // kRecentMeetingsDetailed.
    const size_t n = std::min(list.size(), kRecentMeetingsDetailed);
    out += fmt::format("## Recent Meetings ({})\n\n", n);
    for (size_t i = 0; i < n; ++i) {
      const MeetingSummary& m = list[i];
      out += fmt::format("### {} ({})\n", m.title, m.started_at);
      // Tags, action items and attendees get a line only when present, so a bare meeting is just
      // its heading and an empty line.
      if (!m.tags.empty()) out += fmt::format("Tags: {}\n", join(m.tags));
      if (m.action_item_count != 0) out += fmt::format("Action items: {}\n", m.action_item_count);
      if (!m.attendee_emails.empty())
        out += fmt::format("Attendees: {}\n", join(m.attendee_emails, kAttendeesShown));
      out += "\n";
    }
  }

  auto notes_index = vault::cache::read_notes_index(cache_root);
  if (notes_index && *notes_index && !(*notes_index)->notes.empty()) {
    const auto notes = newest_notes(**notes_index);
    const size_t n = std::min(notes.size(), kRecentlyEditedNotes);
    out += fmt::format("## Recently Edited Notes ({})\n\n", n);
    for (size_t i = 0; i < n; ++i) out += note_line(*notes[i]);
    out += "\n";
  }
  append_recent_captures_section(out, cache_root);
}

// Passes an empty filter, unlike the person section, which narrows the list to one slug. A failed
// read and an empty list both give the "No open commitments" sentence.
void append_commitments_sections(std::string& out, const fs::path& vault_root,
                                 const fs::path& cache_root) {
  auto commitments = llm::agent::list_open_commitments(vault_root, cache_root, {});
  if (commitments && !commitments->empty()) {
    // This count is the full one, even when just the first kCommitmentsListed entries follow.
    out += fmt::format("## Open Commitments ({})\n\n", commitments->size());
    for (size_t i = 0; i < commitments->size() && i < kCommitmentsListed; ++i) {
      const auto& c = (*commitments)[i];
      out += fmt::format("- [{}] {} \u2014 assigned to {}, from \"{}\", due {}\n",
                         c.commitment_type, c.text, c.person_name.value_or("unassigned"),
                         c.meeting_title.value_or("unknown meeting"),
                         c.due_date.value_or("no due date"));
    }
    out += "\n";
  } else {
    out += "## Open Commitments\n\nNo open commitments found.\n\n";
  }
  append_recent_meetings_section(out, cache_root);
  append_recent_captures_section(out, cache_root);
}

}  // namespace

std::string debug_text(const KnowledgeIntent& intent) {
  // One overload for each alternative of KnowledgeIntent: std::visit won't compile if a new
  // alternative has none. The explicit return types matter as well, since std::visit needs the
  // same type from each overload.
  struct Visitor {
    std::string operator()(const intent::Person& p) const {
      return fmt::format("Person {{ slug: {}, name: {} }}", in_quotes(p.slug), in_quotes(p.name));
    }
    std::string operator()(const intent::Topic& t) const {
      return fmt::format("Topic {{ query: {} }}", in_quotes(t.query));
    }
    std::string operator()(const intent::RecentSummary&) const { return "RecentSummary"; }
    std::string operator()(const intent::Notes& n) const {
      return fmt::format("Notes {{ query: {} }}",
                         n.query ? fmt::format("Some({})", in_quotes(*n.query)) : "None");
    }
    std::string operator()(const intent::Commitments&) const { return "Commitments"; }
  };
  return std::visit(Visitor{}, intent);
}

bool contains_whole_word(std::string_view haystack, std::string_view needle) {
  // Working on code points rather than bytes makes each neighbour a whole character, so an
  // accented letter beside the match is tested as a letter.
  const std::u32string n = text::code_points(text::trim(needle));
  if (n.empty()) return false;
  const std::u32string h = text::code_points(haystack);
  // Without this test the needle would be compared against a shorter haystack; with it, the loop
  // has at least one start position. A needle of 3 in a haystack of 10 is tried at 0 to 7.
  if (n.size() > h.size()) return false;
  for (size_t start = 0; start + n.size() <= h.size(); ++start) {
    if (h.compare(start, n.size(), n) != 0) continue;
    const bool open = start == 0 || !text::is_alphanumeric(h[start - 1]);
    const size_t end = start + n.size();
    const bool close = end == h.size() || !text::is_alphanumeric(h[end]);
    // A match inside a longer word doesn't end the search: for "ann" in "joanna met ann" the first
    // occurrence fails on both sides and the last one succeeds.
    if (open && close) return true;
  }
  return false;
}

// The order of the tests is the priority. "Show my notes on action items" is Notes with the query
// "action items", not Commitments, and "what does Jo Smith owe" is Commitments, not Person. The
// people list comes last because it has to be read from the cache, which a phrase match avoids.
KnowledgeIntent detect_knowledge_intent(std::string_view question,
                                        const std::optional<fs::path>& cache_root) {
  const std::string lowered = text::to_lower_full(question);
  if (contains_any(lowered, kNotesPhrases)) return intent::Notes{notes_query(lowered)};
  if (contains_any(lowered, kCommitmentPhrases)) return intent::Commitments{};
  if (contains_any(lowered, kRecentPhrases)) return intent::RecentSummary{};
  if (cache_root) {
    // A failed read is treated like an empty list, and the question becomes a Topic.
    if (auto people = graph::collect_people(*cache_root, kPeopleScanLimit)) {
      // The first match in list order wins, even if the question names several people.
      for (const auto& person : *people) {
        std::string slug_words = person.slug;
        // Lets the slug match as words too: "jo-smith" is looked for as "jo smith", which helps
        // when the display name is written differently from the question.
        std::ranges::replace(slug_words, '-', ' ');
        if (contains_whole_word(lowered, text::to_lower_full(person.name)) ||
            contains_whole_word(lowered, slug_words)) {
          return intent::Person{person.slug, person.name};
        }
      }
    }
  }
  // Takes the question as typed, not the lowered copy, because the query is also shown in the
  // section heading.
  return intent::Topic{std::string(text::trim(question))};
}

std::string knowledge_sections(const fs::path& vault_root, const fs::path& cache_root,
                               const KnowledgeIntent& intent) {
  // Holds references only, so it must not outlive the call; it is built as a temporary for the one
  // std::visit below. As in debug_text, each alternative needs its own overload.
  struct Sections {
    std::string& out;
    const fs::path& vault_root;
    const fs::path& cache_root;
    void operator()(const intent::Person& p) const {
      append_person_sections(out, vault_root, cache_root, p);
    }
    void operator()(const intent::Topic& t) const {
      append_topic_sections(out, cache_root, t.query);
    }
    void operator()(const intent::Notes& n) const {
      if (n.query)
        append_notes_about(out, cache_root, *n.query);
      else
        append_notes_list(out, cache_root);
    }
    void operator()(const intent::RecentSummary&) const {
      append_recent_summary_sections(out, cache_root);
    }
    void operator()(const intent::Commitments&) const {
      append_commitments_sections(out, vault_root, cache_root);
    }
  };
  std::string out;
  std::visit(Sections{out, vault_root, cache_root}, intent);
  return out;
}

std::string knowledge_context_for(const fs::path& vault_root, const fs::path& cache_root,
                                  std::string_view question) {
  // The cache root serves twice: here to recognise people, and again below for the sections.
  const KnowledgeIntent intent = detect_knowledge_intent(question, cache_root);
  log::debug(kTarget, "[knowledge-chat] intent: {}", debug_text(intent));
  return std::string(kKnowledgeInstructions) + knowledge_sections(vault_root, cache_root, intent);
}

std::string knowledge_context_in_scope(const Result<fs::path>& scope, std::string_view question) {
  // No intent is worked out in this case, as there are no roots to read from.
  if (!scope) return std::string(kKnowledgeInstructions);
  return knowledge_context_for(*scope / "vault", *scope / "cache", question);
}

std::string knowledge_chat_context(std::string_view question) {
  return knowledge_context_in_scope(portable::user_scope_dir(), question);
}

}  // namespace vellumio::commands::chat
