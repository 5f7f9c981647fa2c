// Custom-word correction: runs of one to three words of a transcript that are close, in
// writing or in sound, to one of the user's custom words are replaced by that word, keeping
// the punctuation around them and following the text's capitalisation.
#pragma once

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

}  // namespace vellumio::audio
