#include "util/text.h"

#include <gtest/gtest.h>

#include "util/outside_text.h"

namespace vellumio::text {
namespace {

TEST(TextCase, FullMappingIsLocaleIndependentAndContextual) {
  struct Case {
    const char* in;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"Hello World", "hello world", "HELLO WORLD"},
      {"ÀÉÎõü", "àéîõü", "ÀÉÎÕÜ"},
      {"straße", "straße", "STRASSE"},       // one to many
      {"ﬁle", "ﬁle", "FILE"},                // ligature
      {"İstanbul", "i̇stanbul", "İSTANBUL"},  // dotted capital I keeps its dot
      {"ΟΔΟΣ ΣΑΣ", "οδος σας", "ΟΔΟΣ ΣΑΣ"},  // final sigma
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower_full(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper_full(c.in), c.upper) << c.in;
  }
  EXPECT_EQ(to_lower_full("A\xFF"
                          "B"),
            "a\uFFFDb");
}

TEST(TextCase, EqualsIgnoringCaseUsesFullFolding) {
  EXPECT_TRUE(equals_ci("Straße", "STRASSE"));
  EXPECT_TRUE(equals_ci("ΣΑΣ", "σας"));
  EXPECT_FALSE(equals_ci("abc", "abd"));
  EXPECT_EQ(fold_case("MASSE"), fold_case("Maße"));
}

TEST(TextTrim, UsesTheWhiteSpaceProperty) {
  // U+3000 ideographic space, U+00A0 no-break space, U+2028 line separator, U+0085 next line.
  std::string s = "\u3000 \t\u00A0a b\u2028\n\u0085";
  EXPECT_EQ(trim(s), "a b");
  EXPECT_EQ(trim_start(s), "a b\u2028\n\u0085");
  EXPECT_EQ(trim_end(s), "\u3000 \t\u00A0a b");
  EXPECT_EQ(trim(" \u3000 "), "");
  EXPECT_EQ(trim(""), "");
  // U+200B zero width space and U+FEFF are not White_Space.
  EXPECT_EQ(trim("\u200Bx\uFEFF"), "\u200Bx\uFEFF");
  // An ill-formed byte is not white space and stops trimming.
  EXPECT_EQ(trim(" \xFF "), "\xFF");
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_FALSE(is_white_space(U'x'));
}

TEST(TextTrim, SplitsAtWhiteSpaceRuns) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_white_space(" 0\t9\u00A0\u3000*  ? \n"), (V{"0", "9", "*", "?"}));
  EXPECT_EQ(split_white_space("a\u200Bb \xFF\xFE c"), (V{"a\u200Bb", "\xFF\xFE", "c"}));
  EXPECT_EQ(split_white_space(" \u2028 "), V{});
  EXPECT_EQ(ascii_lower("@DAILY \u00C9x"), "@daily \u00C9x");
}

TEST(TextLines, SplitsAtEveryLineBreak) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_lines(""), V{""});
  EXPECT_EQ(split_lines("a\n"), (V{"a", ""}));
  EXPECT_EQ(split_lines("a\r\n\nb"), (V{"a\r", "", "b"}));
}

TEST(TextChars, CountAndCutByScalarValues) {
  struct Case {
    std::string s;
    size_t count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"héllo", 5},
      {"😀x😀", 3},
      {"日本語", 3},
      {"a\xFF"
       "b",
       3},              // one ill-formed byte is one character
      {"\xE2\x82", 1},  // truncated sequence: one maximal subpart
  };
  for (const auto& c : cases) EXPECT_EQ(char_count(c.s), c.count) << c.s;

  EXPECT_EQ(truncate_chars("héllo", 2), "hé");
  EXPECT_EQ(truncate_chars("😀😀", 1), "😀");
  EXPECT_EQ(truncate_chars("日本語", 0), "");
  EXPECT_EQ(truncate_chars("abc", 10), "abc");
  EXPECT_EQ(truncate_chars("e\u0301x", 1), "e");  // scalar values, not grapheme clusters
}

TEST(TextUtf8, ValidityAndLossyRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"plain", true, "plain"},
      {"😀 ü", true, "😀 ü"},
      {"a\xFF"
       "b",
       false, "a\uFFFDb"},
      {"\xC0\xAF", false, "\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xF4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"x\xE2\x82", false, "x\uFFFD"},                          // cut short at the end
      {"\xE2\x82y", false, "\uFFFDy"},
      // Runs of ASCII are skipped 32 bytes at a time: what follows one, or straddles its
      // end, is still checked.
      {"0123456789abcdef0123456789abcdef", true, "0123456789abcdef0123456789abcdef"},
      {"0123456789abcdef0123456789abcdef\xFF", false, "0123456789abcdef0123456789abcdef\uFFFD"},
      {"0123456789abcdef0123456789abcde\xC3\xBC", true, "0123456789abcdef0123456789abcde\u00FC"},
      {"01234567\xFF", false, "01234567\uFFFD"},
      {"0123456\xC3\xBC"
       "89",
       true, "0123456\u00FC89"},
      {"012345678\xE2\x82", false, "012345678\uFFFD"},
      {"0123456789abcdef\xED\xA0\x80", false, "0123456789abcdef\uFFFD\uFFFD\uFFFD"},
      // Two-byte sequences are judged on their own: the lowest and highest leads, a lead
      // followed by something other than a continuation byte.
      {"\xC2\x80\xDF\xBF", true, "\u0080\u07FF"},
      {"\xC3(", false, "\uFFFD("},
      {"\xC3\xC3\xBC", false, "\uFFFD\u00FC"},
      {"\xC1\xBF", false, "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(repair_utf8(c.in), c.repaired) << c.in;
    EXPECT_TRUE(is_valid_utf8(repair_utf8(c.in)));
  }
}

// Long ASCII runs are skipped in blocks: a bad byte, or a good sequence across a block's
// end, is judged wherever it falls.
TEST(TextUtf8, EveryPlaceInLongAsciiRuns) {
  const std::string ascii(150, 'a');
  for (size_t at = 0; at + 1 < ascii.size(); ++at) {
    std::string bad = ascii, good = ascii;
    bad[at] = '\xFF';
    good.replace(at, 2, "\xC3\xBC");
    EXPECT_FALSE(is_valid_utf8(bad)) << at;
    EXPECT_TRUE(is_valid_utf8(good)) << at;
    EXPECT_FALSE(is_valid_utf8(good.substr(0, at + 1))) << at;  // cut inside the sequence
  }
}

// Text of two-byte letters is judged 16 bytes at a time: a bad byte, a lead cut short or a
// continuation byte without its lead is found wherever it falls, and a three- or four-byte
// sequence is taken wherever it stands between two others. The general decoder (through
// repair_utf8, which changes only what is not UTF-8) is the reference.
TEST(TextUtf8, EveryPlaceInLongTwoByteText) {
  std::string text;
  while (text.size() < 150)
    text +=
        "\xC3\xA7"
        "a\xD0\x96";  // ç a Ж
  ASSERT_TRUE(is_valid_utf8(text));
  for (size_t at = 0; at < text.size(); ++at) {
    for (char replaced : {'\xFF', '\x80', '\xC3', '\xC1', 'a'}) {
      std::string changed = text;
      changed[at] = replaced;
      EXPECT_EQ(is_valid_utf8(changed), repair_utf8(changed) == changed)
          << at << " " << int(static_cast<unsigned char>(replaced));
    }
    std::string wide = text;
    wide.insert(at, "\xE2\x82\xAC\xF0\x9F\x98\x80");  // € 😀
    EXPECT_EQ(is_valid_utf8(wide), repair_utf8(wide) == wide) << at;
  }
}

TEST(TextProperties, LettersNumbersAndDecoding) {
  // Letters of any script, and numbers of category N (digits, letter-like and fractions).
  for (char32_t c : {U'a', U'\u00E9', U'\u0416', U'\u4E2D', U'\u0905'}) {
    EXPECT_TRUE(is_alphabetic(c) && is_alphanumeric(c)) << uint32_t(c);
  }
  for (char32_t c : {U'7', U'\u0663', U'\u216B', U'\u00BD'}) {
    EXPECT_TRUE(is_number(c) && is_alphanumeric(c)) << uint32_t(c);
  }
  for (char32_t c : {U' ', U'\'', U'-', U'\u00A9', U'\u266A', U'\uFFFD'}) {
    EXPECT_FALSE(is_alphanumeric(c)) << uint32_t(c);
  }
  std::string s = "a\u00E9\xFFz";
  size_t i = 0;
  EXPECT_EQ(decode_next(s, i), U'a');
  EXPECT_EQ(decode_next(s, i), U'\u00E9');
  EXPECT_EQ(decode_next(s, i), U'\uFFFD');  // an ill-formed byte
  EXPECT_EQ(decode_next(s, i), U'z');
  EXPECT_EQ(i, s.size());
}

TEST(DebugForms, QuotedAndEscaped) {
  // The quoted form leaves the single quote alone and writes NUL as a code point; the escaped
  // form (header values in error texts) writes both with their short escapes and adds no quotes.
  const std::string s = std::string("a\"b'\\\n\r\t") + std::string(1, '\0') + "\x1b\x7f\xC3\xA9";
  EXPECT_EQ(debug_quoted(s), "\"a\\\"b'\\\\\\n\\r\\t\\u{0}\\u{1b}\\u{7f}\xC3\xA9\"");
  EXPECT_EQ(debug_escaped(s), "a\\\"b\\'\\\\\\n\\r\\t\\0\\u{1b}\\u{7f}\xC3\xA9");
  EXPECT_EQ(debug_escaped(""), "");
}

// Outside text in messages: whole when short, else cut on a character boundary with its size.
TEST(Excerpt, CutsOnACharacterBoundaryAndTellsTheWholeSize) {
  struct Case {
    std::string text;
    size_t max;
    std::optional<uint64_t> total;
    bool more;
    std::string expected;
  };
  const Case cases[] = {
      {"short", 10, std::nullopt, false, "short"},
      {"abcdefgh", 4, std::nullopt, false, "abcd\u2026 (8 bytes)"},
      {"ab\u00e9cd", 3, std::nullopt, false, "ab\u2026 (6 bytes)"},  // "é" is not split
      {"abc", 10, 209715200, false, "abc\u2026 (209715200 bytes)"},
      {"abcdef", 3, std::nullopt, true, "abc\u2026 (more than 6 bytes)"},
      {"", 10, std::nullopt, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(excerpt(c.text, c.max, c.total, c.more), c.expected) << c.text;
  }
}

TEST(FirstControlChar, FindsC0DelAndC1) {
  EXPECT_EQ(first_control_char("plain name"), std::nullopt);
  EXPECT_EQ(first_control_char("caf\u00e9 \u2014 ok"), std::nullopt);
  EXPECT_EQ(first_control_char(std::string("a\0b", 3)), U'\0');
  EXPECT_EQ(first_control_char("a\nb"), U'\n');
  EXPECT_EQ(first_control_char("a\x7f"), U'\x7f');
  EXPECT_EQ(first_control_char("a\u0085b"), U'\u0085');
}

}  // namespace
}  // namespace vellumio::text
