// Unicode text helpers over UTF-8 std::string, backed by ICU.
//
// Input that is not valid UTF-8 is never an error here: each maximal ill-formed subsequence
// counts as one character (the one repair_utf8() would turn into U+FFFD), so counting,
// cutting and trimming behave the same on repaired and unrepaired text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::text {

// Full, locale-independent case mapping ("ß" upper-cases to "SS", "İ" lower-cases to "i̇",
// a final "Σ" lower-cases to "ς"). Ill-formed bytes come out as U+FFFD.
std::string to_lower_full(std::string_view s);
std::string to_upper_full(std::string_view s);
// Only "A"-"Z" lowered; every other byte as it is. For keywords and names of protocols.
std::string ascii_lower(std::string_view s);
// Equal length and equal bytes once "A"-"Z" are lowered; every other byte must match exactly.
bool equals_ascii_ci(std::string_view a, std::string_view b);
// Full case folding, for comparing without regard to case.
std::string fold_case(std::string_view s);
// True when `a` and `b` are equal after full case folding ("Straße" == "STRASSE").
bool equals_ci(std::string_view a, std::string_view b);

// True for code points with the Unicode White_Space property (U+0020, U+00A0, U+3000, ...).
bool is_white_space(char32_t c);
// Unicode properties as the text filters define "letter" and "number": the Alphabetic
// property, and general category N (Nd, Nl, No: "٣", "Ⅻ", "½").
bool is_alphabetic(char32_t c);
bool is_number(char32_t c);
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_number(c); }
// The Unicode Uppercase property.
bool is_uppercase(char32_t c);

// The scalar values of `s` (ill-formed subsequences as U+FFFD), and the UTF-8 of one value.
std::u32string code_points(std::string_view s);
void append_utf8(std::string& out, char32_t c);
// Characters inserted, deleted or substituted to turn `a` into `b`.
size_t levenshtein(const std::u32string& a, const std::u32string& b);

// Decodes the character starting at byte `i` of `s` and advances `i` past it; an
// ill-formed subsequence advances past its maximal subpart and decodes as U+FFFD.
// REQUIRES: i < s.size().
char32_t decode_next(std::string_view s, size_t& i);

// Views of `s` without leading and/or trailing White_Space characters.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The runs of `s` between runs of White_Space characters; none for blank text.
std::vector<std::string_view> split_white_space(std::string_view s);

// The pieces of `s` between "\n" characters, the last one included (so "" gives one empty
// line and "a\n" gives "a" and ""); a "\r" before a break stays in its line.
std::vector<std::string_view> split_lines(std::string_view s);

// Number of Unicode scalar values in `s`.
size_t char_count(std::string_view s);
// The longest prefix of `s` holding at most `max_chars` scalar values; never splits a
// character.
std::string_view truncate_chars(std::string_view s, size_t max_chars);
// `s` itself when it holds at most `max_chars` scalar values; otherwise its first `max_chars`
// without trailing White_Space, followed by "\u2026".
std::string shorten_chars(std::string_view s, size_t max_chars);

bool is_valid_utf8(std::string_view s);
// `s` with every maximal ill-formed subsequence replaced by U+FFFD (the WHATWG/Unicode
// recommended practice); valid input comes back unchanged.
std::string repair_utf8(std::string_view s);

// `s` as a double-quoted literal with quotes, backslashes and control characters escaped
// ("\n", "\u{7f}"), as texts appear in error messages and log lines.
std::string debug_quoted(std::string_view s);
// `s` unquoted, with control characters, both quote characters and backslashes written as
// backslash escapes ("\n", "\t", "\r", "\0", "\\", "\'", "\"", "\u{1b}"); other bytes as they are.
std::string debug_escaped(std::string_view s);

}  // namespace vellumio::text
