/*
 * Splits UTF-8 text into lower-cased words for the full-text index and for queries. One scanner
 * finds the words and passes each to a callback, which keeps it, drops it or stops the scan. The
 * length limit is applied in the callbacks, so an overlong word can be left out of the terms and
 * still be counted in the positions.
 */
#include "vault/search/search_tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/text.h"

namespace vellumio::vault {
namespace {

// ASCII is settled by range checks without asking ICU. An apostrophe or underscore separates, so
// "don't" gives "don" and "t".
bool is_word_char(UChar32 c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Pure ASCII words take a bytewise path; the rest need the full Unicode mapping, which can change
// a word's length.
std::string lower_word(std::string_view word, bool ascii) {
  if (!ascii) return text::to_lower_full(word);
  std::string out(word);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Calls `visit(word, start)` for every word of `text` in order (`start`: its first byte),
// dropped ones included, with `ascii` telling whether it is plain ASCII.
template <class Visit>
void for_each_word(std::string_view text, const Visit& visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    // Find the start of the next word.
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT sets `c` negative for ill-formed bytes and has already moved `i` past them, so the
    // scan still advances.
    if (c < 0 || !is_word_char(c)) continue;
    bool ascii = c < 0x80;
    int32_t end = i;
    while (i < length) {
      int32_t next = i;
      U8_NEXT(bytes, next, length, c);
      // `i` stays before the separator, since only `next` has passed it; the outer loop reads it
      // again.
      if (c < 0 || !is_word_char(c)) break;
      ascii = ascii && c < 0x80;
      i = next;
      end = i;
    }
    if (!visit(text.substr(start, end - start), size_t(start), ascii)) return;
  }
}

}  // namespace

void tokenize_words(std::string_view text, std::vector<SearchWord>& out) {
  out.clear();
  uint32_t position = 0;
  for_each_word(text, [&](std::string_view word, size_t, bool ascii) {
    // With a 40-byte word between "a" and "b", the kept positions are 0 and 2, so a gap remains
    // where the word was dropped.
    if (word.size() < kMaxWordBytes) out.push_back({lower_word(word, ascii), position});
    ++position;
    return true;
  });
}

std::optional<size_t> find_first_word(std::string_view text,
                                      const std::function<bool(std::string_view)>& wanted) {
  std::optional<size_t> found;
  for_each_word(text, [&](std::string_view word, size_t start, bool ascii) {
    if (word.size() < kMaxWordBytes && wanted(lower_word(word, ascii))) found = start;
    // Returning false ends the scan at the first accepted word, so `found` is not overwritten by a
    // later one.
    return !found;
  });
  return found;
}

std::vector<std::string> tokenize_terms(std::string_view text) {
  std::vector<SearchWord> words;
  tokenize_words(text, words);
  std::vector<std::string> terms;
  terms.reserve(words.size());
  for (auto& w : words) terms.push_back(std::move(w.term));
  return terms;
}

}  // namespace vellumio::vault
