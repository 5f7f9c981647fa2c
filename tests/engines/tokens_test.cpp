/*
 * Checks the two vocabulary loaders and the helpers that turn token ids into text.
 * load_token_vocabulary() yields a sparse map from id to token, which decode_base64_tokens() can
 * then rewrite in place. load_vocab_with_blank() yields a dense table indexed by id plus the blank
 * id, from which tokens_for_ids() picks pieces for tokens_to_text() to join. The loaders split
 * lines by different rules, so a line accepted by one may be skipped by the other.
 */
#include "engines/decode/tokens.h"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/log.h"

namespace vellumio::engines {
namespace {

using testing::TempDir;
using testing::write_file;

// Copies the entries into an ordered map, so they compare with the expected ones whatever order
// TokenMap iterates in.
std::map<int64_t, std::string> sorted(const TokenMap& m) { return {m.begin(), m.end()}; }

TEST(TokenVocabulary, LinesOfTokensDotTxt) {
  // A line is trimmed and then split at its last white space, of which one character is removed:
  // "tok  4" keeps one space in "tok ". Lines without a separator or with an id that is not a
  // whole int64 are skipped without failing the load; 99999999999999999999 exceeds the int64
  // maximum of about 9.2e18.
  struct Case {
    const char* name;
    std::string content;
    std::map<int64_t, std::string> want;
  } cases[] = {
      {"plain",
       "<blank> 0\n\u2581hello 5\n's 6\n",
       {{0, "<blank>"}, {5, "\u2581hello"}, {6, "'s"}}},
      {"crlf", "a 1\r\nb 2\r\n", {{1, "a"}, {2, "b"}}},
      {"last line without newline", "a 1\nb 2", {{1, "a"}, {2, "b"}}},
      {"inner space kept", "hello world 3\n", {{3, "hello world"}}},
      {"two spaces before the id", "tok  4\n", {{4, "tok "}}},
      {"tab separates", "tok\t4\n", {{4, "tok"}}},
      {"unicode white space separates", "tok\u30004\n", {{4, "tok"}}},
      {"trimmed at both ends", "  \u00a0tok 4 \t\n", {{4, "tok"}}},
      {"signs", "a -3\nb +4\n", {{-3, "a"}, {4, "b"}}},
      {"skipped lines",
       "single\nword x\n\n   \nok 1\ntoo 99999999999999999999\nhalf 1x\n",
       {{1, "ok"}}},
      {"later id wins", "first 7\nsecond 7\n", {{7, "second"}}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "tokens.txt", c.content);
    auto got = load_token_vocabulary(dir / "tokens.txt");
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(sorted(*got), c.want) << c.name;
  }
}

TEST(TokenVocabulary, LogsTheEntryCount) {
  TempDir dir;
  write_file(dir / "tokens.txt", "first 7\nsecond 7\n");
  // The sink has to exist before the load to catch its message. Two lines share id 7, so the count
  // is 1: entries, not lines.
  log::CaptureSink sink;
  ASSERT_TRUE(load_token_vocabulary(dir / "tokens.txt"));
  EXPECT_TRUE(
      sink.contains(log::Level::info, "Loaded 1 tokens from " + (dir / "tokens.txt").string()));
}

TEST(TokenVocabulary, ReadErrors) {
  TempDir dir;
  // The bytes ff fe are not valid UTF-8. They fail the whole file, unlike a malformed line, which
  // is merely skipped.
  write_file(dir / "bad.txt", "ok 1\n\xff\xfe 2\n");
  auto bad = load_token_vocabulary(dir / "bad.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), std::errc::invalid_argument);
  auto bad_vocab = load_vocab_with_blank(dir / "bad.txt");
  ASSERT_FALSE(bad_vocab);
  EXPECT_EQ(bad_vocab.error().code(), std::errc::invalid_argument);
  auto missing = load_token_vocabulary(dir / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  auto folder = load_vocab_with_blank(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code(), std::errc::is_a_directory);
}

TEST(Base64Tokens, OnlyCanonicalBase64OfUtf8IsDecoded) {
  TokenMap m{
      {1, crypto::base64_encode("héllo")},     // canonical, padded
      {2, "hello"},                            // not base64
      {3, "aGk"},                              // "hi" without its pad
      {4, "aGl="},                             // "hi" with non-zero trailing bits
      {5, crypto::base64_encode("\xff\xfe")},  // valid base64, bytes not UTF-8
      {6, "abcd"},                             // base64 of bytes that are not UTF-8
      {7, crypto::base64_encode("\u2581the")},
  };
  // Entries that do not qualify stay as they are. "abcd" decodes to 69 b7 1d, where b7 cannot
  // start a UTF-8 character, so it is kept; a plain token that happens to be canonical base64 of
  // valid UTF-8 would be replaced.
  decode_base64_tokens(m);
  EXPECT_EQ(m[1], "héllo");
  EXPECT_EQ(m[2], "hello");
  EXPECT_EQ(m[3], "aGk");
  EXPECT_EQ(m[4], "aGl=");
  EXPECT_EQ(m[5], crypto::base64_encode("\xff\xfe"));
  EXPECT_EQ(m[6], "abcd");
  EXPECT_EQ(m[7], "\u2581the");
}

TEST(VocabWithBlank, LinesOfVocabDotTxt) {
  // The table has one slot more than the highest valid id, and at least one slot, so an empty file
  // gives {""}. Ids that no line names stay empty: "a +1" alone fills slot 1 and leaves slot 0 as
  // "". Fields are separated by single spaces, so "a  0" has an empty second field and is skipped,
  // while " 0" has an empty first field and overwrites id 0 with "".
  struct Case {
    const char* name;
    std::string content;
    VocabTable table;
    std::optional<uint32_t> blank;
  } cases[] = {
      {"blank only", "<blk> 1024\n",
       [] {
         VocabTable t(1025);
         t[1024] = "<blk>";
         return t;
       }(),
       1024},
      {"marker becomes a space", "\u2581the 0\nx 1\n", {" the", "x"}, std::nullopt},
      {"two spaces invalid", "a  0\nb 1\n", {"", "b"}, std::nullopt},
      {"tab invalid", "a\t0\nb 1\n", {"", "b"}, std::nullopt},
      {"third field ignored", "a 0 extra\n", {"a"}, std::nullopt},
      {"plus accepted, minus not", "a +1\nb -2\n", {"", "a"}, std::nullopt},
      {"leading space: empty text", "a 0\n 0\n", {""}, std::nullopt},
      {"trailing white space removed", "a 0 \u3000\r\n", {"a"}, std::nullopt},
      {"later id wins", "a 0\nb 0\n", {"b"}, std::nullopt},
      {"later blank wins", "<blk> 0\n<blk> 1\n", {"<blk>", "<blk>"}, 1},
      {"empty file", "", {""}, std::nullopt},
      {"all malformed", "x\ny z\n", {""}, std::nullopt},
      {"limit itself accepted", "a 1000000\n",
       [] {
         VocabTable t(1000001);
         t[1000000] = "a";
         return t;
       }(),
       std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "vocab.txt", c.content);
    auto got = load_vocab_with_blank(dir / "vocab.txt");
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->table, c.table) << c.name;
    EXPECT_EQ(got->blank_id, c.blank) << c.name;
  }
}

TEST(VocabWithBlank, LogsTheTableLength) {
  TempDir dir;
  write_file(dir / "vocab.txt", "");
  log::CaptureSink sink;
  ASSERT_TRUE(load_vocab_with_blank(dir / "vocab.txt"));
  // The count is the table length, so an empty file reports 1.
  EXPECT_TRUE(sink.contains(log::Level::info,
                            "Loaded 1 vocab tokens from " + (dir / "vocab.txt").string()));
}

TEST(VocabWithBlank, AHugeIdIsRefusedInsteadOfAllocated) {
  TempDir dir;
  // The id fits in 64 bits but is over the limit of 1,000,000. A table indexed by id would need
  // 10^18 + 1 slots, so the load fails as a whole and the valid first line is lost too.
  write_file(dir / "vocab.txt", "a 0\nb 1000000000000000000\n");
  log::CaptureSink sink;
  auto got = load_vocab_with_blank(dir / "vocab.txt");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "vocabulary id 1000000000000000000 is too large");
  EXPECT_EQ(got.error().code(), std::errc::invalid_argument);
  EXPECT_FALSE(sink.contains("Loaded"));
}

TEST(TokenTexts, ForIdsAndToText) {
  VocabTable table(10);
  table[2] = "two";
  table[4] = "<unk>";
  // Id 99 lies outside the 10 slots and id 4 is "<unk>"; both are dropped, leaving one piece.
  const uint64_t ids[] = {2, 99, 4};
  auto texts = tokens_for_ids(ids, table);
  EXPECT_EQ(texts, std::vector<std::string_view>{"two"});

  struct Case {
    std::vector<std::string_view> pieces;
    const char* text;
  } cases[] = {
      {{"\u2581hello", "'s"}, "hello's"},
      {{"\u2581it", "\u2581", "'s"}, "it's"},
      {{"\u2581don", " '", "t"}, "don't"},
      {{"\u2581a", "\u2581b", "\u2581"}, "a b"},
      {{"\u2581''", "x"}, "''x"},
      {{" ' '"}, "''"},
      {{}, ""},
  };
  // Markers become spaces, a space before an apostrophe is removed and the ends are trimmed. The
  // pieces for it, a lone marker and 's join to " it 's" and come out as "it's".
  for (const auto& c : cases) EXPECT_EQ(tokens_to_text(c.pieces), c.text) << c.text;
}

}  // namespace
}  // namespace vellumio::engines
