// Removing what speech recognisers invent from a finished batch transcript.
//
// On silence, music or cross-talk recognisers loop on a phrase, emit the same line twice from
// overlapping chunks, write "[music]", switch script, produce one-word blips, reproduce
// subtitle credits and video outros from their training data, and transcribe the spoken
// command that ended the recording. apply_transcript_filter drops or shortens such segments
// and reports what each step removed.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vault/markdown/transcript.h"

namespace vellumio::speech {

// A phrase of one to four words repeated five or more times in a row is cut down to its
// first two copies; the kept words are then joined with single spaces. Text without such a
// run comes back unchanged, spacing included. Never longer than its input.
std::string collapse_phrase_repetitions(std::string_view text);

// Texts recognisers reproduce from subtitled videos, lower case; the order decides which
// phrase a trailing cut tries first.
extern const std::array<std::string_view, 20> kHallucinationPhrases;

// Segments dropped by each step (and shortened by the phrase step).
struct TranscriptFilterReport {
  size_t in = 0;
  size_t overlap = 0;
  size_t repeat = 0;
  size_t noise = 0;
  size_t script = 0;
  size_t too_short = 0;  // the "short" step
  size_t filler_only = 0;
  size_t interleaved = 0;
  size_t noise_collapse = 0;
  size_t trailing = 0;
  size_t hallucination = 0;
  size_t trimmed_hallucination = 0;
  size_t voice_cmd = 0;

  size_t out() const;
  // "{in} → {out} (dropped: overlap=…, …, voice_cmd=…; trimmed: hallucination=…)"
  std::string one_line() const;
  bool operator==(const TranscriptFilterReport&) const = default;
};

// Trimmed, lower-cased, white space collapsed to single spaces; punctuation stays.
std::string normalize_filter_text(std::string_view text);
// 1 for equal texts, shorter/longer length when one contains the other, else the Jaccard
// index of their word sets.
double text_similarity(std::string_view a, std::string_view b);
bool is_filler_word(std::string_view word);

// `segments` in ascending start time; `language` the normalised language setting (none for
// automatic detection). Only ids, texts and times are read; texts may be replaced, all other
// fields pass through. Logs the report unless the input is empty. Never fails.
std::pair<std::vector<vault::markdown::TranscriptSegment>, TranscriptFilterReport>
apply_transcript_filter(std::vector<vault::markdown::TranscriptSegment> segments,
                        const std::optional<std::string>& language);

}  // namespace vellumio::speech
