// The full-text index of the vault: transcript segments, screen-context frames, pages,
// captures and recording notes, kept in the folder "fts.idx" of the cache root, rebuilt whole
// from the vault and always safe to throw away.
//
// On disk ("fts.idx"):
//   CURRENT      the commit record: "vellumio-fts 1\n" then the live generation's number and
//                "\n"; replaced atomically, it is the one switch between generations.
//   gen-<n>/     one generation: a complete index of the engine (Xapian glass), written once by
//                a rebuild and never changed after CURRENT names it.
//   gen-<n>.build/  the rebuild's staging copy ("part-<i>/", one per thread), compacted into
//                gen-<n> at its end. A rebuild told to stop moves its parts into gen-<n> as they
//                are, with the engine's stub "XAPIANDB" naming them: an unfinished generation,
//                whose manifest lists the files it holds and says "partial"; the next rebuild
//                joins it with the files it lacks.
//   writer.lock  the writer lock (flock), held by a rebuild in any process.
// A rebuild writes a new generation beside the live one and switches CURRENT when it is
// complete, so readers keep the old content until the switch and a rebuild that dies leaves
// the previous index searchable. The generation it replaces is removed right after the switch
// (a reader that still has it open goes on reading it until its next query moves it on).
//
// Each document holds three fields: `kind` and `path` as single raw terms, `text` as words with
// positions (see search_tokenizer.h). A hit's text is not stored: it is read from the source
// file (below the vault recorded with the generation) when a search returns the hit. Each
// generation folder also holds "vellumio-manifest.json", the source files it was built from.
//
// Threads: a SearchIndex may be shared between threads (its reader is guarded by a mutex), but
// the usual form is one handle per use, dropped afterwards. Any number of handles, in any
// process, may search while one rebuild runs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/error.h"
#include "vault/doc_kind.h"

namespace vellumio::vault {

inline constexpr std::string_view kSearchIndexDirName = "fts.idx";
// What the rebuild buffers before it flushes to disk, in bytes of indexed text counted with
// the engine's overhead (see reindex_vault). A flush holds up a stop that comes meanwhile (it
// cannot be cut short): at this size one part's flush takes some tens of milliseconds, and the
// rebuild is no slower than with twice as much.
inline constexpr size_t kWriterMemoryBudget = 25'000'000;
inline constexpr size_t kSnippetChars = 200;

// A full rebuild writes its documents on one thread per processor it may run on (at most eight,
// and one per 4 MiB of source files), each given one run of consecutive source files
// and an equal share of the memory budget, and joins their parts in order: the index is the one
// a single thread would write. `parts` > 0 fixes the number of parts instead (tests build small
// vaults in parts with it); 0 restores the choice above.
void set_rebuild_parts(size_t parts);

// The writer memory budget a rebuild shares among its parts (kWriterMemoryBudget). A rebuild
// told to stop commits what a part holds pending when it is little, and drops it otherwise
// (the files it came from are read again by the next rebuild). Tests set it low, so that
// small files leave much pending; 0 restores the default.
void set_writer_memory_budget(size_t bytes);

// A one-word query whose word this many documents hold, or more, walks the word's postings in
// runs on several threads (up to four, as many as the process may use); the hits are the same.
// Tests set it low to walk small indexes in runs; 0 restores the default.
void set_search_split(size_t documents);

// Terms held by `from_postings` documents or more get score bounds over blocks of `block`
// postings when an index is written or patched, which a one-word query uses to pass over
// postings that cannot reach its best; the hits are the same. Tests set them low to give a
// small index bounds (SIZE_MAX: none); 0 restores the default of each.
void set_posting_bounds(size_t from_postings, size_t block);

// How many blocks of the best bounds such a query walks before the others; the hits are the
// same. Tests set it low so that most blocks are walked after documents are kept (which may
// come after them in number); 0 restores the default.
void set_search_first_runs(size_t runs);

// The vault document walk: every markdown document under "folders", "notes" and "people" with
// its kind, in walk order.
using DocumentWalk = std::function<std::vector<VaultDocument>(const std::filesystem::path&)>;

// A handle on the full-text index of one cache root. Move-only; dropping it closes the reader.
class SearchIndex {
 public:
  struct Impl;

  explicit SearchIndex(std::unique_ptr<Impl> impl);
  SearchIndex(SearchIndex&&) noexcept;
  SearchIndex& operator=(SearchIndex&&) noexcept;
  ~SearchIndex();

  // The index folder ("<cache root>/fts.idx").
  const std::filesystem::path& directory() const;
  // Number of documents in the newest committed index (0 when it cannot be read).
  size_t document_count() const;
  // Whether the newest committed index is one a rebuild stopped before its end (it lacks some
  // of the vault's files until the next rebuild reads them).
  bool unfinished() const;

  // The engine's side, opaque outside the search module.
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// One ranked hit, best first.
struct SearchHit {
  std::string kind;     // "transcript", "screen", "note", "capture" or "recording"
  std::string path;     // the source file relative to the vault root
  std::string snippet;  // the first kSnippetChars characters of the indexed text, as the file
                        // holds it now (empty when the file cannot be read any more)
  float score = 0;      // BM25; higher is better

  bool operator==(const SearchHit&) const = default;
};

// Opens the index of `cache_root`, creating "fts.idx" and an empty index when there is none.
// A damaged or foreign index is logged, discarded and recreated empty. Never writes documents.
Result<SearchIndex> open_or_create(const std::filesystem::path& cache_root);

// The process's own handle on the index of `cache_root`: opened with open_or_create on first
// use and kept, so that a program that searches many times (the resident MCP server, the desktop
// program) opens the engine's tables once; the kept reader follows new generations by itself.
// A handle whose folder has gone or was replaced since is dropped and the index opened anew.
// Thread-safe; the handle may be used by several threads at once (see SearchIndex).
Result<std::shared_ptr<SearchIndex>> shared_index(const std::filesystem::path& cache_root);

// The inner step of open_or_create: opens the index in `dir` (an existing folder), creating an
// empty one when the folder holds none of ours. Fails on a damaged or foreign index.
Result<SearchIndex> open_index_reader(const std::filesystem::path& dir);

// Asked between two files of a rebuild: whether to stop there.
using StopRequested = std::function<bool()>;

enum class ReindexMode {
  // Rereads only the files that changed, appeared or vanished since the live generation was
  // built (its manifest records each file's size, times, inode and, for files modified close
  // to their reading, a content hash). A missing, damaged or foreign manifest means a full
  // rebuild.
  incremental,
  // Rereads everything.
  full,
};

// Makes the index hold the documents of the vault and returns their number: one per transcript
// segment and screen-context frame below "<vault>/folders", then one per page, capture and
// recording note that `walk` lists. Either mode gives the same documents, terms and scores; an
// unchanged vault writes nothing, a changed one a new generation. Fails at once with "creating
// index writer: ..." while another rebuild (in any process) holds the writer lock; on any
// failure the index keeps its previous content.
//
// `stop`, when given and true, ends the reading between two files: a full rebuild then commits
// what it has read as an unfinished generation (its manifest lists only those files, and
// searches see their documents), and the next rebuild reads only the files that one lacks (one
// stopped so again keeps what it read besides). So that the stop waits for no long commit, what
// a part of the rebuild read since its last commit is kept only when it is little (see
// set_writer_memory_budget): else its files are left for the next rebuild too.
// `stop_in_file`, asked between two documents of a file, ends a full rebuild's reading there
// too (a file of many documents takes a while): the part that was reading it drops what it
// holds pending, that file's first documents among them. `stop_listing`, asked between two
// entries while the vault's files are listed (before any is read), ends the call there with
// nothing written. The call returns the count committed (the live index's when nothing was
// written).
Result<size_t> reindex_vault(SearchIndex& index, const std::filesystem::path& vault_root,
                             const DocumentWalk& walk, ReindexMode mode = ReindexMode::incremental,
                             const StopRequested& stop = {}, const StopRequested& stop_listing = {},
                             const StopRequested& stop_in_file = {});

// Whether a query first waits for the rebuild that start-up runs (vault/cache/index_gate.h), or
// reads what is committed meanwhile (a picker that must answer at once).
enum class RebuildWait { wait, committed };

// What a query looks at besides its text.
struct SearchScope {
  RebuildWait wait = RebuildWait::wait;
  // Only documents of these kinds ("note", "capture", ...); all when empty. Scores are those
  // of the query alone.
  std::vector<std::string> kinds;
};

// The best `limit` documents for `query` (see search_query.h for the syntax; it never fails to
// parse), equal scores ordered by path and place within the file. An empty query, or a limit of
// 0, gives no hits. Sees the newest committed generation, whichever process committed it.
Result<std::vector<SearchHit>> search_index_query(SearchIndex& index, std::string_view query,
                                                  size_t limit, const SearchScope& scope = {});

// What a result list shows of a hit's text: a window of `text` that starts near the first word
// `query` asks for (a word under NOT or `-` does not count), so that the word is in sight.
// From the text's start when that word lies within its first kExcerptLeadChars characters or
// no such word is found; otherwise from the start of a word about kExcerptLeadChars characters
// before it, after "…". At most `max_chars` characters of the text (the "…" not counted).
inline constexpr size_t kExcerptLeadChars = 40;
std::string match_excerpt(std::string_view text, std::string_view query, size_t max_chars);

}  // namespace vellumio::vault
