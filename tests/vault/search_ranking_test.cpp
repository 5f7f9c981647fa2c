// Ranking and matching checked against a plain reimplementation: the same tokenizer, a
// brute-force scan of every document and BM25 computed by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>

#include "support/temp_dir.h"
#include "vault/search/search.h"
#include "vault/search/search_tokenizer.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(SearchTokenizer, SplitsLowerCasesAndDropsLongWords) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
  };
  const std::string w39(39, 'x'), w40(40, 'y');
  const std::vector<Case> cases = {
      {"", {}},
      {"  ,.;!? ", {}},
      {"Hello, World! 42nd", {"hello", "world", "42nd"}},
      {"foo-bar_baz o'clock", {"foo", "bar", "baz", "o", "clock"}},
      {"ÉCOLE Straße İstanbul ΟΔΟΣ", {"école", "straße", "i̇stanbul", "οδος"}},
      {"日本語のテキスト and ½ Ⅻ", {"日本語のテキスト", "and", "½", "ⅻ"}},
      // A virama is a mark, neither letter nor digit: it ends a word.
      {"नमस्ते दुनिया", {"नमस", "ते", "दुनिया"}},
      {"a\xff"
       "b \xe2\x82",
       {"a", "b"}},
      {w39 + " " + w40 + " z", {w39, "z"}},
      {"Ünïcödé " + std::string(20, '\xc3'), {"ünïcödé"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize_terms(c.text), c.terms) << c.text;

  // A dropped word keeps its place, so a phrase cannot jump over it.
  std::vector<SearchWord> words;
  tokenize_words("one " + w40 + " two", words);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].position, 0u);
  EXPECT_EQ(words[1].position, 2u);
}

// A seeded vault of short transcript segments and notes over a small vocabulary, so that
// words repeat within and across documents.
struct SmallVault {
  std::vector<std::string> texts;  // every indexed text, each unique and under 200 characters
  std::vector<VaultDocument> docs;
};

SmallVault make_small_vault(const fs::path& vault, unsigned seed) {
  static const std::vector<std::string> vocabulary = {
      "budget", "Review", "plan", "launch", "risk",  "team",   "hiring", "roadmap",
      "café",   "naïve",  "数据", "Ωmega",  "alpha", "beta",   "gamma",  "delta",
      "the",    "the",    "the",  "and",    "and",   "budget", "plan",   "q3"};
  std::mt19937 rng(seed);
  SmallVault out;
  int serial = 0;
  auto sentence = [&] {
    std::uniform_int_distribution<size_t> len(1, 14), word(0, vocabulary.size() - 1);
    std::string s = "s" + std::to_string(serial++);  // keeps every text unique
    for (size_t i = len(rng); i > 0; --i)
      s += (rng() % 5 == 0 ? ", " : " ") + vocabulary[word(rng)];
    return s;
  };
  for (int m = 0; m < 6; ++m) {
    std::string transcript;
    for (int line = 0; line < 12; ++line) {
      std::string text = sentence();
      out.texts.push_back(text);
      transcript += "{\"text\":\"" + text + "\"}\n";
    }
    write_file(vault / ("folders/m" + std::to_string(m) + "/transcript.jsonl"), transcript);
  }
  for (int n = 0; n < 8; ++n) {
    std::string text = sentence() + "\n" + sentence() + "\n";
    out.texts.push_back(text);
    fs::path path = vault / ("notes/n" + std::to_string(n) + ".md");
    write_file(path, text);
    out.docs.push_back({path, DocKind::Page});
  }
  return out;
}

// BM25 by hand over the tokenized texts: k1 = 1.2, b = 0.75, idf = ln(1 + (N-n+0.5)/(n+0.5)).
std::map<std::string, double> reference_scores(const std::vector<std::string>& texts,
                                               const std::vector<std::string>& query_terms) {
  std::vector<std::vector<std::string>> tokens;
  double total_length = 0;
  for (const auto& t : texts) {
    tokens.push_back(tokenize_terms(t));
    total_length += static_cast<double>(tokens.back().size());
  }
  const double n_docs = static_cast<double>(texts.size());
  const double avgdl = total_length / n_docs;
  std::set<std::string> unique(query_terms.begin(), query_terms.end());
  std::map<std::string, double> scores;
  for (const std::string& term : unique) {
    double df = 0;
    for (const auto& doc : tokens) df += std::count(doc.begin(), doc.end(), term) > 0;
    if (df == 0) continue;
    double idf = std::log(1 + (n_docs - df + 0.5) / (df + 0.5));
    for (size_t i = 0; i < texts.size(); ++i) {
      double tf = static_cast<double>(std::count(tokens[i].begin(), tokens[i].end(), term));
      if (tf == 0) continue;
      double dl = static_cast<double>(tokens[i].size());
      scores[texts[i]] += idf * tf * 2.2 / (tf + 1.2 * (0.25 + 0.75 * dl / avgdl));
    }
  }
  return scores;
}

TEST(SearchRanking, OrQueriesMatchABruteForceScanAndHandComputedBm25) {
  TempDir tmp;
  for (unsigned seed : {1u, 2u, 3u}) {
    fs::path vault = tmp / ("vault" + std::to_string(seed));
    SmallVault small = make_small_vault(vault, seed);
    auto index = open_or_create(tmp / ("cache" + std::to_string(seed)));
    ASSERT_TRUE(index) << index.error().full_message();
    auto count = reindex_vault(*index, vault, [&](const fs::path&) { return small.docs; });
    ASSERT_TRUE(count) << count.error().full_message();
    ASSERT_EQ(*count, small.texts.size());

    for (const char* query :
         {"budget", "BUDGET review", "café naïve 数据", "ωmega q3 launch", "the", "alpha the",
          "plan plan risk", "missing words only", "hiring, roadmap; delta!"}) {
      std::vector<std::string> terms = tokenize_terms(query);
      std::map<std::string, double> expected = reference_scores(small.texts, terms);
      auto hits = search_index_query(*index, query, 1000);
      ASSERT_TRUE(hits) << hits.error().full_message();
      std::map<std::string, double> got;
      for (const auto& hit : *hits) got[hit.snippet] = hit.score;
      ASSERT_EQ(got.size(), expected.size()) << "seed " << seed << " query " << query;
      for (const auto& [text, score] : expected) {
        ASSERT_TRUE(got.contains(text)) << query << " misses " << text;
        EXPECT_NEAR(got[text], score, 1e-4) << query << " on " << text;
      }
      for (size_t i = 1; i < hits->size(); ++i) EXPECT_GE((*hits)[i - 1].score, (*hits)[i].score);
    }
  }
}

// A one-word query is answered by walking the word's postings and passing those that cannot
// reach the kept best, on one thread or in runs on several, or, for a word with score bounds,
// by walking its blocks of the best bounds first, then the others that can still reach it; a scope
// that admits every kind sends the same word through the engine's own matcher. All must give the
// same hits in the same order with the same scores, at limits that cut through runs of equal scores
// and beyond the number of matches, in a fresh index (ties by document number) and in patched ones
// (ties by the order key): a file rewritten with more of a common word, files removed, documents
// added that tie with others. Each row writes the index with other bounds: none, blocks of one
// posting (every bound exact), blocks of a few, bounds first written by a patch of an index
// that had none, and bounds written fresh then patched without the smallest words.
TEST(SearchRanking, OneWordQueriesRankAsTheEnginesMatcherDoes) {
  struct Row {
    const char* name;
    size_t fresh_from, fresh_block;  // the bounds of the full rebuild
    size_t patch_from, patch_block;  // those of the patches
  };
  constexpr size_t kNone = SIZE_MAX;
  const std::vector<Row> rows = {
      {"no bounds", kNone, 1, kNone, 1},
      {"blocks of 1", 2, 1, 2, 1},
      {"blocks of 3", 3, 3, 3, 3},
      {"blocks of 8", 2, 8, 2, 8},
      {"bounds from the first patch", kNone, 1, 2, 4},
      {"bounds of common words only", 2, 5, 30, 2},
  };
  for (const Row& row : rows) {
    TempDir tmp;
    const fs::path vault = tmp / "vault";
    SmallVault small = make_small_vault(vault, 5);
    // Short documents that tie with each other (and later with ones added in front of them by
    // their file's place, numbered after them) at the top of the common words. And a word in
    // three blocks of three: the first and the last hold one short document each, and their
    // bounds tie; the middle one holds a better document and a short one. At limit 2 the short
    // one of the first block is second (an equal score, a lower number), found only when
    // blocks of equal bounds are visited lower numbers first.
    std::string lines;
    // (Texts differ in case only, so that hits of equal scores in the same file can be told
    // apart.)
    for (const char* text :
         {"the the", "budget plan", "The the", "and", "the The", "zeta", "zeta a b c", "zeta a b C",
          "zeta zeta", "Zeta", "zeta a B c", "ZETA", "zeta A b c", "Zeta a b c"})
      lines += "{\"text\":\"" + std::string(text) + "\"}\n";
    write_file(vault / "folders/m8/transcript.jsonl", lines);
    auto index = open_or_create(tmp / "cache");
    ASSERT_TRUE(index) << index.error().full_message();
    auto walk = [&](const fs::path&) { return small.docs; };
    const SearchScope every_kind{RebuildWait::wait,
                                 {"transcript", "screen", "note", "capture", "recording"}};
    // Whether the live generation carries bounds, so that a row meant to use them does.
    auto has_bounds = [&] {
      for (const auto& entry : fs::recursive_directory_iterator(tmp / "cache"))
        if (entry.path().filename() == "vellumio-bounds" && entry.file_size() > 12) return true;
      return false;
    };
    auto compare = [&](const std::string& generation) {
      for (const char* word : {"the", "and", "budget", "plan", "café", "数据", "zeta", "nowhere"}) {
        for (size_t limit : {1u, 2u, 3u, 5u, 8u, 17u, 40u, 1000u}) {
          auto matched = search_index_query(*index, word, limit, every_kind);
          ASSERT_TRUE(matched);
          // The default (one thread), runs from 1 document, and bounds walked with one or
          // two of their best blocks first.
          for (auto [split, first] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 1u}, {0u, 2u}}) {
            set_search_split(split);
            set_search_first_runs(first);
            auto walked = search_index_query(*index, word, limit);
            set_search_split(0);
            set_search_first_runs(0);
            ASSERT_TRUE(walked);
            EXPECT_EQ(*walked, *matched)
                << row.name << ", " << generation << ": " << word << " limit " << limit << " split "
                << split << " first blocks " << first;
          }
        }
      }
    };
    set_posting_bounds(row.fresh_from, row.fresh_block);
    ASSERT_TRUE(reindex_vault(*index, vault, walk, ReindexMode::full));
    EXPECT_EQ(has_bounds(), row.fresh_from != kNone) << row.name;
    compare("fresh");

    set_posting_bounds(row.patch_from, row.patch_block);
    // A file rewritten with more of a common word: the patched generation numbers its
    // documents after every other file's.
    write_file(vault / "folders/m0/transcript.jsonl",
               "{\"text\":\"the the the plan\"}\n{\"text\":\"the\"}\n{\"text\":\"and the\"}\n");
    ASSERT_TRUE(reindex_vault(*index, vault, walk));
    EXPECT_EQ(has_bounds(), row.patch_from != kNone || row.fresh_from != kNone) << row.name;
    compare("patched");
    // Files removed: their documents leave holes in blocks that keep their old bounds.
    fs::remove(vault / "folders/m2/transcript.jsonl");
    fs::remove(small.docs.back().path);
    small.docs.pop_back();
    ASSERT_TRUE(reindex_vault(*index, vault, walk));
    compare("removed");
    // Documents that tie with each other and with the best of the rest, added after them.
    write_file(vault / "folders/m9/transcript.jsonl",
               "{\"text\":\"the\"}\n{\"text\":\"the the\"}\n{\"text\":\"the\"}\n"
               "{\"text\":\"budget plan\"}\n{\"text\":\"the the\"}\n{\"text\":\"budget plan\"}\n");
    write_file(vault / "folders/m1/transcript.jsonl",
               "{\"text\":\"the the\"}\n{\"text\":\"and\"}\n{\"text\":\"the\"}\n");
    ASSERT_TRUE(reindex_vault(*index, vault, walk));
    compare("ties added");
    set_posting_bounds(0, 0);
  }
}

}  // namespace
}  // namespace vellumio::vault
