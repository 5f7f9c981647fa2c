/*
 * Detects speech that reached both the microphone and the system channel and decides which copy
 * survives. Each checked segment is normalised into word sets and compared with recent segments of
 * the other side that lie close in time. A system segment that matches replaces the earlier
 * microphone segment, while a matching microphone segment is dropped or trimmed sentence by
 * sentence. The two bounded histories are the state between calls, so results depend on the order
 * in which segments arrive.
 */
#include "stt/filters/echo_filter.h"

#include <algorithm>

#include "util/text.h"

namespace vellumio::stt {

// Entries are compared with normalised text, in which an apostrophe becomes a space: "don't" turns
// into "don t", while "dont" covers the spelling without one.
const std::array<std::string_view, 80> kEchoStopWords = {
    "a",     "an",    "the",   "and",   "or",     "but",   "so",    "of",    "to",    "in",
    "on",    "at",    "for",   "with",  "as",     "is",    "are",   "was",   "were",  "be",
    "been",  "being", "i",     "you",   "he",     "she",   "it",    "we",    "they",  "me",
    "him",   "her",   "them",  "my",    "your",   "our",   "their", "this",  "that",  "these",
    "those", "im",    "ive",   "youre", "dont",   "its",   "just",  "like",  "yeah",  "yep",
    "ok",    "okay",  "right", "well",  "um",     "uh",    "do",    "does",  "did",   "have",
    "has",   "had",   "would", "could", "should", "will",  "can",   "may",   "might", "not",
    "no",    "yes",   "if",    "then",  "than",   "there", "here",  "about", "s",     "t",
};

namespace {

// Only segments with this much text are compared: shorter ones ("yeah okay") repeat by
// chance far too often to count as leaks.
constexpr size_t kSubstantialWords = 4;
// The byte limit admits text in scripts without spaces, where a whole sentence is a single word.
constexpr size_t kSubstantialBytes = 20;
// Below this time overlap the content-word rules are not trusted.
constexpr double kContentOverlapRatio = 0.6;
// Lower demands than the full-word comparison are acceptable here because these rules also require
// strong time overlap.
constexpr double kContentJaccard = 0.4;
constexpr double kContentOverlapCoefficient = 0.6;

// `words` is a set, so repeats count once: "no no no no" has one word and 11 bytes and is not
// substantial.
bool is_substantial(const EchoHistoryEntry& e) {
  return e.words.size() >= kSubstantialWords || e.normalized_text.size() >= kSubstantialBytes;
}

EchoHistoryEntry make_entry(std::string_view text, int64_t start_ms, int64_t end_ms,
                            std::string_view id) {
  EchoHistoryEntry e;
  e.segment_id = std::string(id);
  e.normalized_text = normalize_echo_text(text);
  e.words = word_set(e.normalized_text);
  e.content_words = content_word_set(e.normalized_text);
  e.start_ms = start_ms;
  e.end_ms = end_ms;
  return e;
}

size_t intersection_size(const std::set<std::string>& a, const std::set<std::string>& b) {
  size_t n = 0;
  for (const auto& w : a) n += b.count(w);
  return n;
}

}  // namespace

// Keeps letters and digits and reduces whatever lies between them to one space. The space is
// written only when another word follows, so none leads or trails: "Hello,  World!" becomes "hello
// world". word_set and the substring test in texts_match rely on this form.
std::string normalize_echo_text(std::string_view text) {
  std::string lower = text::to_lower_full(text);
  std::string out;
  out.reserve(lower.size());
  bool pending_space = false;
  for (size_t i = 0; i < lower.size();) {
    size_t start = i;
    char32_t c = text::decode_next(lower, i);
    if (!text::is_alphanumeric(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(lower, start, i - start);
  }
  return out;
}

std::set<std::string> word_set(std::string_view normalized) {
  std::set<std::string> words;
  size_t i = 0;
  while (i < normalized.size()) {
    size_t end = normalized.find(' ', i);
    if (end == std::string_view::npos) end = normalized.size();
    if (end > i) words.emplace(normalized.substr(i, end - i));
    i = end + 1;
  }
  return words;
}

std::set<std::string> content_word_set(std::string_view normalized) {
  std::set<std::string> words = word_set(normalized);
  std::erase_if(words, [](const std::string& w) {
    // The length is in bytes, so a single character that takes three bytes in UTF-8 still counts
    // as a content word.
    return w.size() < 3 ||
           std::find(kEchoStopWords.begin(), kEchoStopWords.end(), w) != kEchoStopWords.end();
  });
  return words;
}

// Each terminator stays with its sentence, and text after the last one forms a final piece. "Hi.
// How are you" gives "Hi." and "How are you"; blank pieces are left out.
std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  auto flush = [&](std::string_view piece) {
    std::string_view t = text::trim(piece);
    if (!t.empty()) out.emplace_back(t);
  };
  size_t piece_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The terminators are ASCII, so a byte scan never stops inside a multi-byte character.
    char c = text[i];
    if (c == '.' || c == '!' || c == '?') {
      flush(text.substr(piece_start, i + 1 - piece_start));
      piece_start = i + 1;
    }
  }
  flush(text.substr(piece_start));
  return out;
}

// Shared words over distinct words in total: sets of 4 and 5 words sharing 3 give 3 / 6 = 0.5. Two
// empty sets give 0, not a match.
double jaccard_similarity(const std::set<std::string>& a, const std::set<std::string>& b) {
  size_t inter = intersection_size(a, b);
  size_t uni = a.size() + b.size() - inter;
  return uni == 0 ? 0.0 : double(inter) / double(uni);
}

// Tries the rules from strict to loose. Containment and full-word similarity hold at any time
// overlap; the content-word rules need a ratio of at least 0.6. An empty text would be contained
// in everything, so callers pass substantial entries only.
bool texts_match(double threshold, const EchoHistoryEntry& current, const EchoHistoryEntry& entry,
                 double overlap_ratio) {
  const std::string& a = current.normalized_text;
  const std::string& b = entry.normalized_text;
  if (a.find(b) != std::string::npos || b.find(a) != std::string::npos) return true;
  if (jaccard_similarity(current.words, entry.words) > threshold) return true;
  if (overlap_ratio < kContentOverlapRatio) return false;
  if (jaccard_similarity(current.content_words, entry.content_words) >= kContentJaccard) {
    return true;
  }
  // Measuring against the smaller set catches a fragment of a longer text. With 3 and 10 content
  // words sharing 2, Jaccard is 2 / 11 = 0.18, but the coefficient is 2 / 3 = 0.67 and matches.
  size_t m = std::min(current.content_words.size(), entry.content_words.size());
  if (m == 0) return false;
  double coefficient =
      double(intersection_size(current.content_words, entry.content_words)) / double(m);
  return coefficient >= kContentOverlapCoefficient;
}

EchoFilter::EchoFilter(double similarity_threshold, size_t history_capacity,
                       int64_t time_tolerance_ms)
    : similarity_threshold_(similarity_threshold),
      history_capacity_(history_capacity),
      time_tolerance_ms_(time_tolerance_ms) {}

// The ranges may be apart by up to the tolerance, inclusive. With 500 ms, an entry ending at 2000
// is still a candidate for a segment starting at 2500, but not for one starting at 2501.
bool EchoFilter::is_candidate(const EchoHistoryEntry& current,
                              const EchoHistoryEntry& entry) const {
  return entry.start_ms <= current.end_ms + time_tolerance_ms_ &&
         current.start_ms <= entry.end_ms + time_tolerance_ms_;
}

// Share of the shorter segment that is covered: 1000-3000 against 2000-6000 gives 1000 / 2000 =
// 0.5. Segments that are near each other only through the tolerance get 0, as does a segment
// without duration.
double EchoFilter::overlap_ratio(const EchoHistoryEntry& current,
                                 const EchoHistoryEntry& entry) const {
  int64_t overlap =
      std::min(current.end_ms, entry.end_ms) - std::max(current.start_ms, entry.start_ms);
  if (overlap < 0) overlap = 0;
  int64_t shorter = std::min(current.end_ms - current.start_ms, entry.end_ms - entry.start_ms);
  return shorter <= 0 ? 0.0 : double(overlap) / double(shorter);
}

bool EchoFilter::matches_recent(const EchoHistoryEntry& current,
                                const std::deque<EchoHistoryEntry>& history) const {
  for (const auto& entry : history) {
    if (!is_substantial(entry) || !is_candidate(current, entry)) continue;
    if (texts_match(similarity_threshold_, current, entry, overlap_ratio(current, entry))) {
      return true;
    }
  }
  return false;
}

// Adding before trimming means the oldest entry makes way, and a capacity of 0 leaves the history
// empty.
void EchoFilter::record_recent(bool system, EchoHistoryEntry entry) {
  auto& history = system ? system_history_ : mic_history_;
  history.push_back(std::move(entry));
  while (history.size() > history_capacity_) history.pop_front();
}

EchoDecision EchoFilter::check(std::string_view text, int64_t start_ms, int64_t end_ms,
                               std::optional<int64_t> channel, std::string_view segment_id) {
  EchoHistoryEntry current = make_entry(text, start_ms, end_ms, segment_id);
  // Text without any letter or digit passes through and takes no slot.
  if (current.words.empty()) return EchoDecision::keep();
  // A missing channel is treated as the microphone, like channel 0.
  const bool system = channel.value_or(0) != 0;

  if (!is_substantial(current)) {
    // Still takes a slot, so a burst of short replies pushes older text out of reach.
    record_recent(system, std::move(current));
    return EchoDecision::keep();
  }

  if (system) {
    // Scans from the oldest entry and stops at the first match, so one system segment replaces at
    // most one microphone segment.
    for (auto it = mic_history_.begin(); it != mic_history_.end(); ++it) {
      if (!is_substantial(*it) || !is_candidate(current, *it)) continue;
      if (texts_match(similarity_threshold_, current, *it, overlap_ratio(current, *it))) {
        // The id has to be taken out before erase destroys the entry. Erasing also ensures that a
        // later system segment cannot replace the same microphone segment again.
        std::string id = std::move(it->segment_id);
        mic_history_.erase(it);
        record_recent(true, std::move(current));
        return EchoDecision::replace_mic(std::move(id));
      }
    }
    record_recent(true, std::move(current));
    return EchoDecision::keep();
  }

  const bool whole_matches = matches_recent(current, system_history_);
  std::vector<std::string> sentences = split_sentences(text);
  if (sentences.size() < 2) {
    // A dropped leak is not recorded, so it can neither match nor be replaced later.
    if (whole_matches) return EchoDecision::drop();
    record_recent(false, std::move(current));
    return EchoDecision::keep();
  }

  std::vector<std::string> kept;
  for (auto& sentence : sentences) {
    // No times are known for single sentences, so each one is compared using the range of the
    // whole segment.
    EchoHistoryEntry part = make_entry(sentence, start_ms, end_ms, segment_id);
    // Sentences too short to compare stay, so a brief reply survives next to a leaked sentence.
    if (!is_substantial(part) || !matches_recent(part, system_history_)) {
      kept.push_back(std::move(sentence));
    }
  }
  if (kept.empty()) return EchoDecision::drop();
  if (kept.size() < sentences.size()) {
    std::string joined;
    for (const auto& s : kept) {
      if (!joined.empty()) joined += ' ';
      joined += s;
    }
    // Only the remaining text is recorded, so a later system segment is compared with what was
    // kept and not with the removed sentences.
    record_recent(false, make_entry(joined, start_ms, end_ms, segment_id));
    return EchoDecision::trim(std::move(joined));
  }
  // The whole can match although no sentence did. "We met. He left. She won." has three sentences
  // too short to compare, yet six distinct words together.
  if (whole_matches) return EchoDecision::drop();
  record_recent(false, std::move(current));
  return EchoDecision::keep();
}

}  // namespace vellumio::stt
