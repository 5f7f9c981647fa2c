// Score bounds of the postings of common terms, kept in a file beside a generation's database.
// Part of the full-text plugin.
//
// A term held by many documents has its postings cut, in document order, into blocks of a few
// dozen; a block records its last document number and a few pairs (frequency, length) such
// that every document of the block holds the term at most that often with at least that
// length, for one of the pairs. BM25 grows with the frequency and falls with the length, so the
// best score of a pair is at least that of every document it covers, whatever the collection's
// statistics are when the query runs: a bound stays valid as documents are added and removed.
// A one-word query visits the blocks best bound first and stops at the first whose bound cannot
// reach its kept best.
//
// Blocks cover runs of document numbers, and the engine numbers a new document after every
// document the database ever held: a patch adds only beyond the last block (read whole, with
// no bound, until the bounds are extended over it) and a removal only lowers the best a block
// holds. A bound may be too high, never too low.
#pragma once

#include <xapian.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vault/search/fulltext_engine.h"

namespace vellumio::vault::fulltext {

// The file's name inside the database folder.
inline constexpr std::string_view kBoundsFileName = "vellumio-bounds";

// One pair of a block: no document of the block holds the term more often than `wdf` times
// while being shorter than `length`, for the pair that covers it.
struct BoundPair {
  Xapian::termcount wdf = 0;
  Xapian::termcount length = 0;
};

struct PostingBlock {
  Xapian::docid last = 0;  // the block covers the numbers after the previous block's last
  std::vector<BoundPair> pairs;
};

// The blocks of one term, read in place from a bounds file (which must stay open), each with
// the best score its documents can have.
class TermBlocks {
 public:
  size_t size() const { return count_; }
  // Block `i` covers the numbers after block i - 1's last, up to its own.
  Xapian::docid last(size_t i) const {
    uint32_t v;
    std::memcpy(&v, lasts_ + 4 * i, sizeof v);
    return v;
  }
  double bound(size_t i) const { return bounds_[set(i)]; }
  // Which of the term's sets of pairs covers block `i`; blocks of the same set have the
  // same bound.
  uint16_t set(size_t i) const {
    uint16_t v;
    std::memcpy(&v, ids_ + 2 * i, sizeof v);
    return v;
  }
  size_t sets() const { return bounds_.size(); }
  double set_bound(size_t set) const { return bounds_[set]; }

 private:
  friend class BoundsFile;
  const char* lasts_ = nullptr;
  const char* ids_ = nullptr;
  size_t count_ = 0;
  std::vector<double> bounds_;  // by set
};

// Writes the bounds of every term of the database in `dir` that `settings` asks for, from its
// postings alone; replaces any file there.
void write_bounds(const std::string& dir, const BoundsSettings& settings);

// Brings the bounds file in `dir` (copied from the database this one was patched from) up to
// the documents `db` holds now: every bounded term gets blocks over the documents added after
// its last block, a term it no longer holds is dropped, and a term of `added` that now reaches
// the settings' size gets bounds of its own. Without a file the bounds are written whole.
void extend_bounds(Xapian::Database& db, const std::string& dir, const BoundsSettings& settings,
                   const std::set<std::string>& added);

// The bounds file of one database, mapped read-only.
class BoundsFile {
 public:
  // Nothing when `dir` has no bounds file or one that cannot be read.
  static std::unique_ptr<BoundsFile> open(const std::string& dir);
  ~BoundsFile();
  BoundsFile(const BoundsFile&) = delete;
  BoundsFile& operator=(const BoundsFile&) = delete;

  // The blocks of `term`, in document order; nothing when it has no bounds.
  std::optional<std::vector<PostingBlock>> blocks(std::string_view term) const;
  // The blocks of `term`, each set of pairs bounded by the best `score` of its pairs (and
  // the sets themselves in `sets`, when given); nothing when it has no bounds or they are
  // damaged.
  std::optional<TermBlocks> term_blocks(std::string_view term,
                                        const std::function<double(BoundPair)>& score,
                                        std::vector<std::vector<BoundPair>>* sets = nullptr) const;
  // How many terms have bounds; the `i`th of them in byte order, with where its blocks start
  // (nothing when its record is damaged), and its whole record.
  uint32_t size() const { return count(); }
  std::optional<std::string_view> term_at(uint32_t i, const char** rest) const;
  std::string_view record(uint32_t i) const;

 private:
  BoundsFile(const char* data, size_t size) : data_(data), size_(size) {}
  uint32_t count() const;
  // Where `term`'s blocks start (at their number); nothing when it has none.
  const char* find(std::string_view term) const;
  const char* data_;
  size_t size_;
};

}  // namespace vellumio::vault::fulltext
