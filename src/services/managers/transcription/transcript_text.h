// What the transcription manager does to an engine's text before anyone sees it: the user's
// vocabulary corrects near-miss words, filler words go, stuttered short words collapse and
// white space is normalised; a dictation's joined text finally loses sentences that only
// repeat the end of what came before.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::managers {

// The built-in filler words for the interface language `app_language`: its part before the
// first "-" or "_" picks the list when that part is exactly two bytes and a known code ("en-US"
// and "en" → English; "EN", "eng" and unknown codes → the default list).
std::vector<std::string> built_in_filler_words(std::string_view app_language);

// The settings text cleaning reads.
struct TextCleaningSettings {
  double word_correction_threshold = 0.18;
  // Present: these words replace the built-in list (an empty list removes nothing).
  std::optional<std::vector<std::string>> custom_filler_words;
  std::string app_language;
};

// Every filler word, in list order, with one directly following comma or full stop, matched
// case-insensitively as a whole word, removed. A custom word that cannot be a pattern is
// skipped.
std::string remove_filler_words(std::string_view text, const TextCleaningSettings& settings);

// Runs of three or more equal short words (at most two bytes lowered, letters only, compared
// lowered) become their first word; runs of two stay. Words are re-joined with single spaces.
std::string collapse_stutters(std::string_view text);

// The whole cleaning: vocabulary correction (only with at least one term), filler removal,
// stutter collapse, then runs of white space as one space and both ends trimmed.
std::string clean_transcription_text(std::string_view text,
                                     const std::vector<std::string>& vocabulary,
                                     const TextCleaningSettings& settings);

// `text` without leading and trailing white space and ".", ",", "!", "?" in any mix.
std::string_view trim_sentence_punctuation(std::string_view text);

// collapse_phrase_repetitions, then every sentence (split after each "." and the spaces that
// follow it) whose text of four bytes or more ends, ignoring case, what came before it while
// being shorter than that, is dropped ("Dropped suffix repetition: …" at debug level). Trimmed.
std::string drop_suffix_repetitions(std::string_view text);

}  // namespace vellumio::managers
