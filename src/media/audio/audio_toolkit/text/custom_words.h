// Custom-word correction: runs of one to three words of a transcript that are close, in
// writing or in sound, to one of the user's custom words are replaced by that word, keeping
// the punctuation around them and following the text's capitalisation.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellumio::audio {

// The corrected text. A window matches a custom word when its distance score (character edit
// distance over the longer byte length, times 0.3 when the two sound alike) is below
// `threshold`; larger windows are tried first and the earlier word wins a tie. The words are
// joined by single spaces, so white space is normalised even when nothing is replaced. Pure.
std::string apply_custom_words(std::string_view text, const std::vector<std::string>& custom_words,
                               double threshold);

// The leading and trailing runs of characters that are not letters or digits; both are the
// whole word when it has no letter or digit.
std::pair<std::string_view, std::string_view> split_word_punctuation(std::string_view word);

// One compiled filler-word pattern: "(?i)\b<word, every character literal>\b[,.]?", that is the
// word in any case between two word boundaries (Unicode word characters), with one directly
// following comma or full stop. Immutable once built; safe to share between threads.
class WordPattern {
 public:
  ~WordPattern();
  WordPattern(WordPattern&&) noexcept;
  WordPattern& operator=(WordPattern&&) noexcept;

  // The pattern's source text.
  const std::string& source() const;
  // The byte ranges [begin, end) of every match in `text`, left to right, not overlapping.
  std::vector<std::pair<size_t, size_t>> find_all(std::string_view text) const;
  // `text` with every match removed (nothing else changes).
  std::string remove_all(std::string_view text) const;

  struct Impl;

 private:
  friend std::vector<WordPattern> word_boundary_regex(const std::vector<std::string>& words);
  explicit WordPattern(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The filler patterns of `words`, in order; a word whose pattern cannot be built (not valid
// UTF-8, or refused by the regular-expression compiler) is left out and the rest go on.
std::vector<WordPattern> word_boundary_regex(const std::vector<std::string>& words);

}  // namespace vellumio::audio
