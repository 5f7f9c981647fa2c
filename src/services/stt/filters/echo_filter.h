// Recognising microphone text that repeats recent system audio.
//
// When the speakers are audible to the microphone, the remote side's speech is transcribed
// twice: once from the system stem and again, later and often garbled, from the microphone.
// An EchoFilter is fed the segments of both channels one at a time in time order, remembers
// the last few of each channel and decides per segment whether it stays, is a leak (dropped
// or cut down to its sentences that are not leaks), or is the system-side source of a
// microphone segment already accepted (which the caller then removes).
//
// The batch stem pass uses a strict similarity threshold, live transcription a looser one;
// both keep ten entries per channel and accept 1750 ms of time drift.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::stt {

inline constexpr double kBatchEchoThreshold = 0.78;
inline constexpr double kLiveEchoThreshold = 0.65;
inline constexpr size_t kEchoHistoryCapacity = 10;
inline constexpr int64_t kEchoTimeToleranceMs = 1750;

// Words that say nothing about what a segment is about; content-word matching skips them.
extern const std::array<std::string_view, 80> kEchoStopWords;

// One remembered segment (or, for a segment being judged, its prepared form).
struct EchoHistoryEntry {
  std::string segment_id;
  std::string normalized_text;  // normalize_echo_text of the raw text
  std::set<std::string> words;
  std::set<std::string> content_words;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

struct EchoDecision {
  enum class Kind {
    Keep,        // the segment stays unchanged
    Drop,        // a microphone leak: discard it
    ReplaceMic,  // this system segment is the source of the microphone segment `value`
    Trim,        // the microphone segment stays with its text replaced by `value`
  };
  Kind kind = Kind::Keep;
  std::string value;  // the segment id (ReplaceMic) or the kept text (Trim)

  static EchoDecision keep() { return {}; }
  static EchoDecision drop() { return {Kind::Drop, {}}; }
  static EchoDecision replace_mic(std::string id) { return {Kind::ReplaceMic, std::move(id)}; }
  static EchoDecision trim(std::string text) { return {Kind::Trim, std::move(text)}; }
  bool operator==(const EchoDecision&) const = default;
};

// Lower-cases the whole text, splits it at every character that is neither a letter
// (Alphabetic) nor a number (category N) and joins the non-empty pieces with one space:
// "Hello, World!" -> "hello world", "it's" -> "it s".
std::string normalize_echo_text(std::string_view text);
// The distinct space-separated words of a normalised text.
std::set<std::string> word_set(std::string_view normalized);
// The distinct words of at least 3 bytes that are not stop words.
std::set<std::string> content_word_set(std::string_view normalized);
// Splits after every '.', '!' and '?', trimming each piece and keeping the terminator:
// "One. Two? three" -> "One.", "Two?", "three"; "Wait..." -> "Wait.", ".", ".".
std::vector<std::string> split_sentences(std::string_view text);
// |A ∩ B| / |A ∪ B|, 0 when both are empty.
double jaccard_similarity(const std::set<std::string>& a, const std::set<std::string>& b);
// Whether `current` repeats `entry`: one text contains the other, or the word sets are
// more than `threshold` alike, or (only when their times overlap by at least 0.6 of the
// shorter one) their content words largely agree.
bool texts_match(double threshold, const EchoHistoryEntry& current, const EchoHistoryEntry& entry,
                 double overlap_ratio);

// Owned by the one pass that uses it; used from one thread at a time. Not persisted.
class EchoFilter {
 public:
  EchoFilter(double similarity_threshold, size_t history_capacity, int64_t time_tolerance_ms);

  // Judges one segment and updates the histories. `channel` 0 or none is the microphone,
  // any other value system audio. Never fails.
  EchoDecision check(std::string_view text, int64_t start_ms, int64_t end_ms,
                     std::optional<int64_t> channel, std::string_view segment_id);

  const std::deque<EchoHistoryEntry>& mic_history() const { return mic_history_; }
  const std::deque<EchoHistoryEntry>& system_history() const { return system_history_; }

 private:
  bool is_candidate(const EchoHistoryEntry& current, const EchoHistoryEntry& entry) const;
  double overlap_ratio(const EchoHistoryEntry& current, const EchoHistoryEntry& entry) const;
  bool matches_recent(const EchoHistoryEntry& current,
                      const std::deque<EchoHistoryEntry>& history) const;
  void record_recent(bool system, EchoHistoryEntry entry);

  std::deque<EchoHistoryEntry> mic_history_;
  std::deque<EchoHistoryEntry> system_history_;
  double similarity_threshold_;
  size_t history_capacity_;
  int64_t time_tolerance_ms_;
};

}  // namespace vellumio::stt
