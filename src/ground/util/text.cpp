/*
 * Walks UTF-8 by character through next_char(), whose negative result for ill-formed bytes lets
 * each caller decide what they mean: a replacement character, a non-blank, or a failed check. Case
 * mapping repairs its input first and then hands it to ICU, while the ASCII variants work on bare
 * bytes. Trimming, splitting and truncating return views into the caller's text, which must
 * outlive them. No state is kept between calls.
 */
#include "util/text.h"

#include <fmt/core.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellumio::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes the character starting at `i` and advances `i` past it. Returns a negative value
// for an ill-formed subsequence, which ICU skips as one unit (its maximal subpart).
int32_t next_char(std::string_view s, size_t& i) {
  int32_t pos = int32_t(i);
  UChar32 c;
  // The macro moves `pos` by at least one byte even when it reports an error, which is what ends
  // the loops built on this function. It needs `i` to be inside the text.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, int32_t(s.size()), c);
  i = size_t(pos);
  return c;
}

// Case mapping wants well-formed input; ICU would copy ill-formed bytes through.
template <class Map>
std::string map_case(std::string_view s, Map map) {
  // Declared outside the branch because `s` may view it until the mapping is done.
  std::string valid;
  if (!is_valid_utf8(s)) {
    valid = repair_utf8(s);
    s = valid;
  }
  std::string out;
  // Only a first guess, since a mapping can lengthen the text: "İ" is two bytes and its lower case
  // three.
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  map(icu::StringPiece(s.data(), int32_t(s.size())), sink, status);
  // Mapping well-formed UTF-8 into a growing string cannot fail short of memory.
  if (U_FAILURE(status)) return std::string(s);
  return out;
}

}  // namespace

std::string to_lower_full(std::string_view s) {
  return map_case(s, [](icu::StringPiece p, icu::ByteSink& sink, UErrorCode& st) {
    icu::CaseMap::utf8ToLower("", 0, p, sink, nullptr, st);
  });
}

std::string to_upper_full(std::string_view s) {
  return map_case(s, [](icu::StringPiece p, icu::ByteSink& sink, UErrorCode& st) {
    icu::CaseMap::utf8ToUpper("", 0, p, sink, nullptr, st);
  });
}

std::string fold_case(std::string_view s) {
  return map_case(s, [](icu::StringPiece p, icu::ByteSink& sink, UErrorCode& st) {
    // The default folding leaves out the special Turkic treatment of dotted and dotless i.
    icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, p, sink, nullptr, st);
  });
}

bool equals_ci(std::string_view a, std::string_view b) {
  // Identical bytes skip two allocating folds. Folding repairs first, so two different ill-formed
  // bytes both become U+FFFD and compare equal.
  return a == b || fold_case(a) == fold_case(b);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte characters are all 0x80 or above, so they never fall in this range and
    // the text stays valid UTF-8.
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(UChar32(c)); }
bool is_uppercase(char32_t c) { return u_isUUppercase(UChar32(c)); }

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) out += decode_next(s, i);
  return out;
}

// Picks the shortest form by range and spreads the bits six to a continuation byte: U+20AC becomes
// E2 82 AC. `c` must be a scalar value, as it is not checked here.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

size_t levenshtein(const std::u32string& a, const std::u32string& b) {
  // One row of the edit table is enough: after round i, row[j] is the distance from the first i
  // characters of `a` to the first j of `b`. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1,
  // and the answer is 1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // The old value is the next column's diagonal, so it is saved before the line below
      // overwrites it.
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC); }

bool is_number(char32_t c) { return (U_GET_GC_MASK(UChar32(c)) & U_GC_N_MASK) != 0; }

char32_t decode_next(std::string_view s, size_t& i) {
  int32_t c = next_char(s, i);
  // A real U+FFFD in the text gives the same result, so code that must tell the two apart calls
  // next_char() instead.
  return c < 0 ? char32_t(0xFFFD) : char32_t(c);
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // A scratch position: `i` moves only once the character has proved blank, so the first kept
    // character stays whole.
    size_t next = i;
    int32_t c = next_char(s, next);
    if (c < 0 || !is_white_space(char32_t(c))) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    int32_t pos = int32_t(end);
    UChar32 c;
    // Steps back over a whole character, so a multi-byte space such as U+3000 is removed entirely
    // or not at all.
    U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
    if (c < 0 || !is_white_space(char32_t(c))) break;
    end = size_t(pos);
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, nl - start));
    // After a final "\n" this equals the size, where substr() is still valid and yields the empty
    // last line.
    start = nl + 1;
  }
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  // npos means no word is open. For " ab c" a word opens at 1, closes at 3 as "ab", and the one
  // opened at 4 is pushed after the loop.
  size_t word_start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    int32_t c = next_char(s, i);
    bool blank = c >= 0 && is_white_space(char32_t(c));
    if (blank && word_start != std::string_view::npos) {
      out.push_back(s.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!blank && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) out.push_back(s.substr(word_start));
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) next_char(s, i);
  return n;
}

std::string_view truncate_chars(std::string_view s, size_t max_chars) {
  size_t i = 0;
  for (size_t n = 0; n < max_chars && i < s.size(); ++n) next_char(s, i);
  return s.substr(0, i);
}

std::string shorten_chars(std::string_view s, size_t max_chars) {
  std::string_view head = truncate_chars(s, max_chars);
  // `head` starts where `s` does, so equal sizes mean nothing was cut. Otherwise "one two" with a
  // limit of 4 gives "one " and then "one…"; without trailing blanks the result can reach
  // max_chars + 1 characters.
  if (head.size() == s.size()) return std::string(s);
  std::string out(trim_end(head));
  out += "\u2026";
  return out;
}

bool is_valid_utf8(std::string_view s) {
  // Large files are mostly ASCII: 64 bytes (else 32) at a time while no byte has its high bit
  // set.
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  // At the top of each round `i` stands at the start of a character, and every step below must
  // keep it so. A step that succeeds starts over with the widest one.
  for (size_t i = 0; i < s.size();) {
#if defined(__SSE2__)
    if (s.size() - i >= 64) {
      auto load = [&](size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + at));
      };
      const __m128i any =
          _mm_or_si128(_mm_or_si128(load(0), load(16)), _mm_or_si128(load(32), load(48)));
      if (_mm_movemask_epi8(any) == 0) {
        i += 64;
        continue;
      }
    }
#endif
    if (s.size() - i >= 32) {
      uint64_t word[4];
      // Copied rather than read in place because the text may start at any alignment.
      std::memcpy(word, s.data() + i, sizeof word);
      if (((word[0] | word[1] | word[2] | word[3]) & kHighBits) == 0) {
        i += 32;
        continue;
      }
    }
#if defined(__SSE2__)
    // Text of a Latin, Greek or Cyrillic script: 16 bytes at a time while each is ASCII, a
    // continuation byte right after a two-byte lead (0xC2 to 0xDF), or such a lead. A lead in
    // the last place is left to the next step, which starts there.
    if (s.size() - i >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      const auto high = unsigned(_mm_movemask_epi8(x));
      const auto cont = unsigned(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_and_si128(x, _mm_set1_epi8(char(0xC0))), _mm_set1_epi8(char(0x80)))));
      // SSE2 compares bytes only as signed. Subtracting 0xC2 maps the leads to 0x00-0x1D, and
      // flipping the top bit keeps their order under a signed compare, so they land below 0x9E
      // while 0xC1 and 0xE0 do not.
      const __m128i from_lead =
          _mm_xor_si128(_mm_sub_epi8(x, _mm_set1_epi8(char(0xC2))), _mm_set1_epi8(char(0x80)));
      const auto lead =
          unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(from_lead, _mm_set1_epi8(char(0x9E)))));
      // Bit k stands for byte k. "aé" followed by ASCII has lead 0b010 and cont 0b100: each lead
      // shifted by one must meet a continuation byte, and no other high byte may remain. A lead in
      // byte 15 shifts out of the mask, hence the step of 15.
      if (high == (cont | lead) && cont == ((lead << 1) & 0xFFFF)) {
        i += (lead & 0x8000) ? 15 : 16;
        continue;
      }
    }
#endif
    // The next 32 bytes (or the rest) hold one that is not ASCII: they are judged one by one,
    // the common cases without the general decoder (an ASCII byte, and a two-byte sequence:
    // Latin, Greek, Cyrillic letters).
    const size_t until = std::min(s.size(), i + 32);
    // `until` limits where a character may start, not where it ends, so `i` can finish a few bytes
    // past it.
    while (i < until) {
      const auto lead = static_cast<unsigned char>(s[i]);
      if (lead < 0x80) {
        ++i;
      } else if (lead >= 0xC2 && lead <= 0xDF && s.size() - i >= 2 &&
                 (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
        i += 2;
      } else if (next_char(s, i) < 0) {
        return false;
      }
    }
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    // A sequence cut short, such as E2 82 before "b", is one unit and gives a single U+FFFD.
    if (next_char(s, i) < 0) {
      out += kReplacement;
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

namespace {

// The escapes both debug forms share; `full` adds "\0" and "\'".
void append_escaped(std::string& out, std::string_view s, bool full) {
  // Unsigned, because a negative char would pass the control character test below and break up
  // multi-byte characters.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (full && c == 0) {
          out += "\\0";
        } else if (full && c == '\'') {
          out += "\\'";
        } else if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += char(c);
        }
    }
  }
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  append_escaped(out, s, false);
  out += '"';
  return out;
}

std::string debug_escaped(std::string_view s) {
  std::string out;
  append_escaped(out, s, true);
  return out;
}

}  // namespace vellumio::text
