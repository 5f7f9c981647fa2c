// The one word splitter of the full-text index, used alike when documents are indexed and when
// a query is parsed, so that a query word finds the words it names.
//
// A word is a run of Unicode letters and digits (the Alphabetic property, or a number of
// category Nd, Nl or No); everything else separates words. Words are lower-cased with the full
// Unicode mapping; a word of kMaxWordBytes bytes or more (counted before lower-casing) is
// dropped, though it still takes up a position. Ill-formed UTF-8 separates words.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::vault {

inline constexpr size_t kMaxWordBytes = 40;

struct SearchWord {
  std::string term;
  uint32_t position = 0;  // index of the word in the text, dropped words included
};

// Replaces the content of `out` with the kept words of `text`, in order.
void tokenize_words(std::string_view text, std::vector<SearchWord>& out);
// The kept words' terms only.
std::vector<std::string> tokenize_terms(std::string_view text);
// Where the first kept word of `text` whose term `wanted` accepts begins (its first byte).
std::optional<size_t> find_first_word(std::string_view text,
                                      const std::function<bool(std::string_view)>& wanted);

}  // namespace vellumio::vault
