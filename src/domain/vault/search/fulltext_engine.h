// The full-text engine behind the search index, seen through types of our own. The engine
// (Xapian) lives in a plugin, "libvellumio-fulltext.so", loaded the first time anything needs
// it: its libraries cost the console programs a large part of their start-up, and most of
// their runs (`--version`, listings, an MCP `initialize`) never search. Internal to the search
// module: callers use search.h.
//
// Both sides are built together from this header by the same compiler, so standard types
// cross the boundary as they are. The plugin stays loaded for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "vault/search/search_tokenizer.h"

namespace vellumio::vault::fulltext {

// Bumped whenever this header changes, so that a plugin of another build is refused instead of
// being called through a different layout.
inline constexpr int kInterfaceVersion = 7;

// The file name of the plugin and the symbol it exports (returning its Engine).
inline constexpr std::string_view kPluginFileName = "libvellumio-fulltext.so";
inline constexpr const char* kEntrySymbol = "vellumio_fulltext_engine";

// A query tree. `term` matches documents holding the term; `phrase` its subqueries' terms next
// to each other in order; `and_`/`or_` all or any of two or more subqueries; `and_maybe` the
// first, scored with the second too; `and_not` the first without the second; `filter` the first
// among the documents the second matches, scored by the first alone.
struct Query {
  enum class Op : uint8_t { term, phrase, and_, or_, and_maybe, and_not, filter };
  Op op = Op::term;
  std::string term;               // op == term
  std::vector<Query> subqueries;  // every other op

  bool operator==(const Query&) const = default;
};

// What one document holds: its order key (a value slot), its boolean terms (kind and path) and
// its words at their places (counted from 0).
struct NewDocument {
  std::string_view order_value;
  std::string_view kind_term;
  std::string_view path_term;
  const std::vector<SearchWord>* words = nullptr;
};

// One hit as stored: its score and its order key. Documents of older generations also carry
// what a hit shows, in a second value slot (`hit_value`) or, older still, as the document data
// (`data`); for the others, which have neither, the boolean terms starting with the kind and
// the path prefix are read (`kind_term`, `path_term`).
struct StoredHit {
  double weight = 0;
  std::string order_value;
  std::string hit_value;
  std::string data;
  std::string kind_term;
  std::string path_term;
  // Read with the terms: how many documents hold `path_term`, and how many of them come before
  // this one.
  uint32_t path_documents = 0;
  uint32_t place = 0;
};

// Which terms get score bounds kept beside their database, so that a one-word query can pass
// over postings that cannot reach its best: terms held by `from_postings` documents or more
// (none when 0), in blocks of `block` postings, worked out on up to `threads` threads.
struct BoundsSettings {
  size_t from_postings = 0;
  size_t block = 0;
  size_t threads = 1;
};

// Errors are the engine's own descriptions. What a writer adds and removes stays pending, in
// memory, until its next commit.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status add(const NewDocument& doc) = 0;
  // Removes every document holding `term`.
  virtual Status remove(const std::string& term) = 0;
  virtual Status commit() = 0;
  // Commits, then brings the score bounds beside the database (those of the database it was
  // copied from) up to what it holds now.
  virtual Status commit_bounds(const BoundsSettings& settings) = 0;
  // A named value of the database itself, kept by the compaction and by copies.
  virtual Status set_metadata(const std::string& key, const std::string& value) = 0;
  virtual Result<size_t> document_count() = 0;
  // Drops what was added and removed since the last commit (or since the writer was opened):
  // the database holds what it held then, at once, however much was pending. Only
  // document_count and close may follow. Closing (or dropping the writer) without a commit
  // drops the same.
  virtual Status discard() = 0;
  virtual Status close() = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual size_t document_count() = 0;
  // The database's value under `key` (see Writer::set_metadata); empty when it has none or
  // cannot be read.
  virtual std::string metadata(const std::string& key) = 0;
  // The best `limit` documents by BM25, ties broken by the order key. An error while the
  // query runs is marked `executing`; one while reading the hits is not.
  struct Outcome {
    std::vector<StoredHit> hits;
    std::optional<std::string> error;
    bool executing = false;
  };
  // `kind_prefix` and `path_prefix` name the boolean terms read for hits that carry neither
  // older form. `numbered_in_order`: the documents' numbers follow their order keys, so ties
  // are broken by number alone (the same order, without reading the keys). `threads`: how
  // many threads a one-word query held by `split_from` documents or more may keep busy (the
  // caller's included); the answer is the same. `first_runs`: how many blocks of the best
  // score bounds a one-word query with bounds walks before the others (the answer is the
  // same; enough of them spares walking most of the others).
  virtual Outcome search(const Query& query, size_t limit, std::string_view kind_prefix,
                         std::string_view path_prefix, bool numbered_in_order, size_t threads,
                         size_t split_from, size_t first_runs) = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;
  virtual int interface_version() const = 0;
  // A new database in `dir` (create) or the one there (open), written without syncs.
  virtual Result<std::unique_ptr<Writer>> open_writer(const std::string& dir, bool create) = 0;
  virtual Result<std::unique_ptr<Reader>> open_reader(const std::string& dir) = 0;
  // Writes one compacted database to `to` from the databases in `from`, taken in order: the
  // documents of each follow those of the one before, numbered on without gaps (a single
  // database numbered from 1 keeps its numbers), with its score bounds.
  virtual Status compact(const std::vector<std::string>& from, const std::string& to,
                         const BoundsSettings& bounds) = 0;
};

// The engine, loading the plugin on first use: from beside the running program, else from the
// build tree this program was built in. Thread-safe; a failure is reported on every call.
Result<Engine*> engine();

}  // namespace vellumio::vault::fulltext
