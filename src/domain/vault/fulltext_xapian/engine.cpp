// The full-text plugin: the engine interface of vault/search/fulltext_engine.h over Xapian's glass
// databases. It is the only code that includes the engine's header, and links nothing of ours:
// everything it needs arrives through the interface.
#include <sys/stat.h>
#include <xapian.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "vault/fulltext_xapian/bm25.h"
#include "vault/fulltext_xapian/bounds.h"
#include "vault/search/fulltext_engine.h"

namespace vellumio::vault::fulltext {
namespace {

// Value slots: the order key (ties between equal scores are ranked by it) and, in documents of
// older generations only, what a hit shows.
constexpr Xapian::valueno kOrderSlot = 0;
constexpr Xapian::valueno kHitSlot = 1;

// The first term of a document's term list that starts with `prefix`; empty when none does.
std::string term_with_prefix(const Xapian::Database& db, Xapian::docid id,
                             std::string_view prefix) {
  Xapian::TermIterator it = db.termlist_begin(id);
  it.skip_to(std::string(prefix));
  if (it == db.termlist_end(id)) return {};
  std::string term = *it;
  return term.starts_with(prefix) ? term : std::string();
}

// Runs one step on the engine; an engine exception becomes an error carrying the engine's own
// description (no exception leaves the plugin).
template <class Step>
auto guarded(Step step) -> Result<std::invoke_result_t<Step>> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Step>>) {
      step();
      return {};
    } else {
      return step();
    }
  } catch (const Xapian::Error& e) {
    return std::unexpected(Error(e.get_description()));
  }
}

Xapian::Query to_engine(const Query& q) {
  using Op = Query::Op;
  if (q.op == Op::term) return Xapian::Query(q.term);
  std::vector<Xapian::Query> parts;
  parts.reserve(q.subqueries.size());
  for (const Query& sub : q.subqueries) parts.push_back(to_engine(sub));
  switch (q.op) {
    case Op::phrase:
      return Xapian::Query(Xapian::Query::OP_PHRASE, parts.begin(), parts.end(),
                           static_cast<Xapian::termcount>(parts.size()));
    case Op::and_:
      return Xapian::Query(Xapian::Query::OP_AND, parts.begin(), parts.end());
    case Op::or_:
      return Xapian::Query(Xapian::Query::OP_OR, parts.begin(), parts.end());
    case Op::and_maybe:
      return Xapian::Query(Xapian::Query::OP_AND_MAYBE, parts.begin(), parts.end());
    case Op::and_not:
      return Xapian::Query(Xapian::Query::OP_AND_NOT, parts.begin(), parts.end());
    case Op::filter:
      return Xapian::Query(Xapian::Query::OP_FILTER, parts.begin(), parts.end());
    case Op::term:
      break;
  }
  return {};
}

class GlassWriter final : public Writer {
 public:
  // `patching`: a copy of another database, whose score bounds are extended at the end over
  // the documents added, so the terms they hold are kept.
  // What is pending is kept in a transaction, which a commit ends (and the next begins) and a
  // discard cancels: outside one the engine would write it out at its own times, and on close.
  GlassWriter(std::unique_ptr<Xapian::WritableDatabase> db, std::string dir, bool patching)
      : db_(std::move(db)), dir_(std::move(dir)), patching_(patching) {
    db_->begin_transaction();
    in_transaction_ = true;
  }

  Status add(const NewDocument& doc) override {
    return guarded([&] {
      Xapian::Document d;
      d.add_value(kOrderSlot, std::string(doc.order_value));
      d.add_boolean_term(std::string(doc.kind_term));
      d.add_boolean_term(std::string(doc.path_term));
      if (doc.words)
        for (const SearchWord& word : *doc.words) {
          d.add_posting(word.term, word.position + 1);
          if (patching_) added_.insert(word.term);
        }
      db_->add_document(d);
    });
  }

  Status remove(const std::string& term) override {
    return guarded([&] { db_->delete_document(term); });
  }

  Status commit() override {
    return guarded([&] {
      end_transaction();
      db_->begin_transaction();
      in_transaction_ = true;
    });
  }

  Status commit_bounds(const BoundsSettings& settings) override {
    return guarded([&] {
      end_transaction();
      extend_bounds(*db_, dir_, settings, added_);
      db_->begin_transaction();
      in_transaction_ = true;
    });
  }

  Status discard() override {
    return guarded([&] {
      if (in_transaction_) db_->cancel_transaction();
      in_transaction_ = false;
    });
  }

  Status set_metadata(const std::string& key, const std::string& value) override {
    return guarded([&] { db_->set_metadata(key, value); });
  }

  Result<size_t> document_count() override {
    return guarded([&] { return size_t(db_->get_doccount()); });
  }

  Status close() override {
    return guarded([&] {
      if (in_transaction_) db_->cancel_transaction();
      in_transaction_ = false;
      db_->close();
    });
  }

 private:
  // Commits what is pending.
  void end_transaction() {
    if (in_transaction_) {
      in_transaction_ = false;
      db_->commit_transaction();
    } else {
      db_->commit();
    }
  }

  std::unique_ptr<Xapian::WritableDatabase> db_;
  std::string dir_;
  bool patching_;
  bool in_transaction_ = false;
  std::set<std::string> added_;  // the terms of the documents added, when patching
};

// A generation committed unfinished is a folder of parts with a stub naming them; every other
// is one glass database.
Xapian::Database open_generation(const std::string& dir) {
  const std::string stub = dir + "/XAPIANDB";
  struct stat st {};
  if (::stat(stub.c_str(), &st) == 0) return Xapian::Database(stub, Xapian::DB_BACKEND_STUB);
  return Xapian::Database(dir, Xapian::DB_BACKEND_GLASS);
}

class GlassReader final : public Reader {
 public:
  GlassReader(Xapian::Database db, std::string dir) : db_(std::move(db)), dir_(std::move(dir)) {}

  size_t document_count() override {
    try {
      return db_.get_doccount();
    } catch (const Xapian::Error&) {
      return 0;
    }
  }

  std::string metadata(const std::string& key) override {
    try {
      return db_.get_metadata(key);
    } catch (const Xapian::Error&) {
      return {};
    }
  }

  // How many documents holding `term` have a lower number than `id`.
  uint32_t place_among(const std::string& term, Xapian::docid id) {
    uint32_t before = 0;
    for (Xapian::PostingIterator p = db_.postlist_begin(term);
         p != db_.postlist_end(term) && *p < id; ++p)
      ++before;
    return before;
  }

  // One document of a single-term walk's kept best, with its order key once read.
  struct Ranked {
    double weight = 0;
    Xapian::docid id = 0;
    std::string order;  // read only when ties are ranked by it
  };

  // What scores one term's postings, the same for every run of documents.
  struct TermScale {
    double idf = 0;
    double average_length = 0;
    double shortest = 0;  // the shortest document's length
  };

  // Whether `a` ranks before `b` as the engine ranks hits: score, then the order key unless
  // the documents are numbered in order, then number.
  static bool ranks_before(const Ranked& a, const Ranked& b, bool numbered_in_order) {
    if (a.weight != b.weight) return a.weight > b.weight;
    if (!numbered_in_order && a.order != b.order) return a.order < b.order;
    return a.id < b.id;
  }

  // The best `limit` documents met so far, as the engine ranks them with its own scores. A
  // posting whose frequency alone cannot beat the worst kept document (its score with the
  // shortest length a document holding it that often can have) is passed without reading its
  // length; for a word most documents hold, that is most of its postings.
  class KeptBest {
   public:
    KeptBest(Xapian::Database& db, const TermScale& scale, size_t limit, bool numbered_in_order)
        : db_(db),
          scale_(scale),
          limit_(limit),
          numbered_in_order_(numbered_in_order),
          values_end_(db.valuestream_end(kOrderSlot)) {
      kept_.reserve(limit + 1);
    }

    // Whether every document numbered `id` or more scoring at most `best` ranks after the
    // worst kept: a lower score, or an equal one that loses on its number.
    bool passed(double best, Xapian::docid id) const {
      if (kept_.size() < limit_) return false;
      const Ranked& worst = kept_.front();
      return best < worst.weight || (numbered_in_order_ && best == worst.weight && id > worst.id);
    }

    // Keeps the document at `p` if it ranks among the best met.
    void offer(const Xapian::PostingIterator& p) {
      const Xapian::docid id = *p;
      const Xapian::termcount wdf = p.get_wdf();
      if (passed(bound(wdf), id)) return;
      Ranked r;
      r.id = id;
      r.weight =
          bm25_term_part(scale_.idf, scale_.average_length, double(wdf), double(p.get_doclength()));
      const bool full = kept_.size() == limit_;
      if (full && r.weight < kept_.front().weight) return;
      if (!numbered_in_order_) read_order(r);
      if (full) {
        if (!before_(r, kept_.front())) return;
        std::pop_heap(kept_.begin(), kept_.end(), before_);
        kept_.back() = std::move(r);
      } else {
        kept_.push_back(std::move(r));
      }
      std::push_heap(kept_.begin(), kept_.end(), before_);
    }

    // The kept documents, best first.
    std::vector<Ranked> take() {
      std::sort_heap(kept_.begin(), kept_.end(), before_);
      return std::move(kept_);
    }

   private:
    // A document holds each of its words at least as often as its length counts them.
    double bound(Xapian::termcount wdf) {
      for (size_t f = bound_at_.size(); f <= wdf; ++f)
        bound_at_.push_back(bm25_term_part(scale_.idf, scale_.average_length, double(f),
                                           std::max(double(f), scale_.shortest)));
      return bound_at_[wdf];
    }

    // Order keys are read only when ties are ranked by them, for the documents kept or tying
    // with the worst kept, walking the slot forward; it starts again for a document before
    // where it stands.
    void read_order(Ranked& r) {
      if (!values_ || *values_ == values_end_ || values_->get_docid() > r.id)
        values_ = db_.valuestream_begin(kOrderSlot);
      if (*values_ != values_end_ && values_->get_docid() < r.id) values_->skip_to(r.id);
      if (*values_ != values_end_ && values_->get_docid() == r.id) r.order = **values_;
    }

    Xapian::Database& db_;
    const TermScale& scale_;
    size_t limit_;
    bool numbered_in_order_;
    std::vector<Ranked> kept_;  // a heap, the worst on top
    struct Before {
      bool numbered_in_order;
      bool operator()(const Ranked& a, const Ranked& b) const {
        return ranks_before(a, b, numbered_in_order);
      }
    } before_{numbered_in_order_};
    std::vector<double> bound_at_;  // by frequency, filled as frequencies are met
    std::optional<Xapian::ValueIterator> values_;
    Xapian::ValueIterator values_end_;
  };

  // The best `limit` documents holding `term` numbered from `first` up to `end` (0: no end),
  // read from `db`, best first.
  static std::vector<Ranked> best_in_run(Xapian::Database& db, const std::string& term,
                                         const TermScale& scale, size_t limit,
                                         bool numbered_in_order, Xapian::docid first,
                                         Xapian::docid end) {
    KeptBest kept(db, scale, limit, numbered_in_order);
    Xapian::PostingIterator p = db.postlist_begin(term);
    const Xapian::PostingIterator past = db.postlist_end(term);
    if (first > 1) p.skip_to(first);
    for (; p != past && (end == 0 || *p < end); ++p) kept.offer(p);
    return kept.take();
  }

  // A term's blocks made ready for walks, kept by the reader across queries (its generation,
  // and so its scale, never changes): each set's bound worked out once, the blocks of each set
  // in document order, and the sets ranked best bound first as far as a walk has asked.
  struct PreparedTerm {
    TermScale scale;  // the one the bounds were worked out with
    TermBlocks blocks;
    std::vector<uint32_t> set_start;   // set k's blocks are set_blocks[set_start[k], [k + 1])
    std::vector<uint32_t> set_blocks;  // block numbers, grouped by set, in document order
    std::vector<uint32_t> ranked;      // the sets taken from `heap` so far, best bound first
    std::vector<uint32_t> heap;        // the others, the best bound on top
    std::vector<double> group_best;    // the best bound of each kGroup blocks in order

    static constexpr size_t kGroup = 64;

    PreparedTerm(const TermScale& s, TermBlocks b) : scale(s), blocks(std::move(b)) {
      const size_t sets = blocks.sets(), n = blocks.size();
      set_start.assign(sets + 1, 0);
      for (size_t i = 0; i < n; ++i) ++set_start[blocks.set(i) + 1];
      for (size_t k = 0; k < sets; ++k) set_start[k + 1] += set_start[k];
      set_blocks.resize(n);
      std::vector<uint32_t> at(set_start.begin(), set_start.end() - 1);
      for (size_t i = 0; i < n; ++i) set_blocks[at[blocks.set(i)]++] = uint32_t(i);
      heap.resize(sets);
      for (uint32_t k = 0; k < sets; ++k) heap[k] = k;
      std::make_heap(heap.begin(), heap.end(), lower());
      group_best.assign((n + kGroup - 1) / kGroup, 0);
      for (size_t i = 0; i < n; ++i)
        group_best[i / kGroup] = std::max(group_best[i / kGroup], blocks.bound(i));
    }

    struct Lower {
      const TermBlocks* blocks;
      bool operator()(uint32_t a, uint32_t b) const {
        return blocks->set_bound(a) < blocks->set_bound(b);
      }
    };
    Lower lower() const { return {&blocks}; }

    // The set of the `r`th best bound; nothing past the last.
    std::optional<uint32_t> ranked_set(size_t r) {
      while (ranked.size() <= r && !heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), lower());
        ranked.push_back(heap.back());
        heap.pop_back();
      }
      if (r < ranked.size()) return ranked[r];
      return std::nullopt;
    }
  };

  // The same as best_in_run over the whole database, for a term with score bounds. The blocks
  // with the best bounds are walked first (the postings after the last block among them: they
  // have no bound), which keeps documents close to the best; then every other block in
  // document order, but for those none of whose documents can rank before the worst kept one.
  // Every posting passed ranks after a document kept, so the kept best are those a walk of
  // every posting keeps, whatever the order of the walk.
  static std::vector<Ranked> best_by_blocks(Xapian::Database& db, const std::string& term,
                                            const TermScale& scale, size_t limit,
                                            bool numbered_in_order, PreparedTerm& prepared,
                                            size_t first_runs) {
    const TermBlocks& blocks = prepared.blocks;
    // Run i < n is block i; run n the postings after the last block.
    const size_t n = blocks.size();
    auto run_first = [&](size_t i) -> Xapian::docid { return i == 0 ? 1 : blocks.last(i - 1) + 1; };
    auto run_last = [&](size_t i) -> Xapian::docid { return i < n ? blocks.last(i) : 0; };
    auto run_bound = [&](size_t i) {
      return i < n ? blocks.bound(i) : std::numeric_limits<double>::infinity();
    };
    KeptBest kept(db, scale, limit, numbered_in_order);
    const Xapian::PostingIterator past = db.postlist_end(term);
    // Walks one run from `p`, which stands at or before its start.
    auto walk_run = [&](Xapian::PostingIterator& p, size_t i) {
      const double run_best = run_bound(i);
      const Xapian::docid first = run_first(i), last = run_last(i);
      if (kept.passed(run_best, first)) return;
      if (*p < first) p.skip_to(first);
      for (; p != past && (last == 0 || *p <= last); ++p) {
        if (kept.passed(run_best, *p)) break;
        kept.offer(p);
      }
    };
    // The first walk: the `first_runs` runs of the best bounds (blocks of the same set of pairs
    // share a bound: the sets are ranked, not the blocks). The sets taken whole, best bound
    // first, while their blocks fit in the first walk; then as many blocks of the next set as
    // still fit.
    std::vector<uint32_t> chosen;
    size_t wanted = first_runs;
    for (size_t r = 0; wanted > 0; ++r) {
      const std::optional<uint32_t> k = prepared.ranked_set(r);
      if (!k) break;
      const uint32_t from = prepared.set_start[*k], count = prepared.set_start[*k + 1] - from;
      const size_t taken = std::min<size_t>(count, wanted);
      chosen.insert(chosen.end(), prepared.set_blocks.begin() + from,
                    prepared.set_blocks.begin() + from + static_cast<std::ptrdiff_t>(taken));
      wanted -= taken;
    }
    std::sort(chosen.begin(), chosen.end());
    {
      Xapian::PostingIterator p = db.postlist_begin(term);
      for (uint32_t i : chosen) {
        if (p == past) break;
        walk_run(p, i);
      }
      if (p != past) walk_run(p, n);
    }
    // Then the others, passing over whole groups of blocks none of whose documents can rank
    // before the worst kept one (nor any later: the worst kept only gets better).
    Xapian::PostingIterator p = db.postlist_begin(term);
    auto next_chosen = chosen.begin();
    for (size_t i = 0; i < n && p != past;) {
      constexpr size_t kGroup = PreparedTerm::kGroup;
      if (i % kGroup == 0 && kept.passed(prepared.group_best[i / kGroup], run_first(i))) {
        i = std::min(n, i + kGroup);
        while (next_chosen != chosen.end() && *next_chosen < i) ++next_chosen;
        continue;
      }
      if (next_chosen != chosen.end() && *next_chosen == i)
        ++next_chosen;
      else
        walk_run(p, i);
      ++i;
    }
    return kept.take();
  }

  // The prepared blocks of `term`, worked out at its first query on this reader; nothing when
  // it has no bounds or they are damaged.
  PreparedTerm* prepared_term(const std::string& term, const TermScale& scale) {
    const BoundsFile* file = bounds();
    if (!file) return nullptr;
    if (auto it = prepared_.find(term); it != prepared_.end()) {
      const TermScale& kept = it->second.scale;
      if (kept.idf == scale.idf && kept.average_length == scale.average_length &&
          kept.shortest == scale.shortest)
        return &it->second;
      prepared_.erase(it);
    }
    // Most pairs are short: their scores are worked out once.
    constexpr Xapian::termcount kTable = 64;
    std::vector<double> table(kTable * kTable, -1);
    auto score = [&](BoundPair pair) {
      auto exact = [&] {
        return bm25_term_part(scale.idf, scale.average_length, double(pair.wdf),
                              double(pair.length));
      };
      if (pair.wdf >= kTable || pair.length >= kTable) return exact();
      double& at = table[pair.wdf * kTable + pair.length];
      if (at < 0) at = exact();
      return at;
    };
    std::optional<TermBlocks> blocks = file->term_blocks(term, score);
    if (!blocks) return nullptr;
    // Only terms with bounds are kept, a few hundred in a large vault at most; a bound on what
    // is kept all the same.
    if (prepared_.size() >= kMostPrepared) prepared_.clear();
    return &prepared_.try_emplace(term, scale, std::move(*blocks)).first->second;
  }

  // The score bounds beside the open database, read at the first query that can use them.
  const BoundsFile* bounds() {
    if (!bounds_read_) {
      bounds_ = BoundsFile::open(dir_);
      bounds_read_ = true;
    }
    return bounds_.get();
  }

  // The best `limit` documents holding `term`, best first, ranked as the engine ranks them
  // with the engine's own scores. A term with score bounds is walked by its blocks (above);
  // another one held by `split_from` documents or more is walked in
  // `threads` runs of document numbers at once, each on a handle of its own, and their best
  // joined.
  std::vector<Ranked> best_of_term(const std::string& term, size_t limit, bool numbered_in_order,
                                   size_t threads, size_t split_from, size_t first_runs) {
    const Xapian::doccount holding = db_.get_termfreq(term);
    if (holding == 0 || limit == 0) return {};
    TermScale scale;
    scale.idf = bm25_idf(static_cast<double>(holding), static_cast<double>(db_.get_doccount()));
    scale.average_length = db_.get_avlength();
    scale.shortest = static_cast<double>(db_.get_doclength_lower_bound());
    limit = std::min<size_t>(limit, holding);
    if (PreparedTerm* prepared = prepared_term(term, scale))
      return best_by_blocks(db_, term, scale, limit, numbered_in_order, *prepared, first_runs);

    size_t runs = holding >= split_from ? std::max<size_t>(threads, 1) : 1;
    // More handles on the same generation; one that cannot be opened (the generation was
    // replaced and removed since) leaves fewer runs.
    while (more_.size() + 1 < runs) {
      try {
        more_.push_back(open_generation(dir_));
      } catch (const Xapian::Error&) {
        break;
      }
    }
    runs = std::min(runs, more_.size() + 1);
    if (runs == 1) return best_in_run(db_, term, scale, limit, numbered_in_order, 1, 0);

    const uint64_t last = db_.get_lastdocid();
    std::vector<std::vector<Ranked>> found(runs);
    std::vector<std::exception_ptr> failed(runs);
    auto walk = [&](size_t i) {
      try {
        Xapian::Database& db = i == 0 ? db_ : more_[i - 1];
        const auto first = static_cast<Xapian::docid>(1 + last * i / runs);
        const auto end = i + 1 == runs ? Xapian::docid(0)
                                       : static_cast<Xapian::docid>(1 + last * (i + 1) / runs);
        found[i] = best_in_run(db, term, scale, limit, numbered_in_order, first, end);
      } catch (...) {
        failed[i] = std::current_exception();
      }
    };
    {
      std::vector<std::jthread> helpers;
      std::vector<size_t> here = {0};  // runs walked on this thread
      for (size_t i = 1; i < runs; ++i) {
        try {
          helpers.emplace_back(walk, i);
        } catch (const std::system_error&) {  // no thread to be had: walked here instead
          here.push_back(i);
        }
      }
      for (size_t i : here) walk(i);
    }
    std::vector<Ranked> joined;
    for (size_t i = 0; i < runs; ++i) {
      if (failed[i]) std::rethrow_exception(failed[i]);
      for (Ranked& r : found[i]) joined.push_back(std::move(r));
    }
    std::sort(joined.begin(), joined.end(), [&](const Ranked& a, const Ranked& b) {
      return ranks_before(a, b, numbered_in_order);
    });
    if (joined.size() > limit) joined.resize(limit);
    return joined;
  }

  Outcome search(const Query& query, size_t limit, std::string_view kind_prefix,
                 std::string_view path_prefix, bool numbered_in_order, size_t threads,
                 size_t split_from, size_t first_runs) override {
    Outcome out;
    std::vector<std::pair<Xapian::docid, double>> ranked;  // best first
    try {
      if (query.op == Query::Op::term) {
        for (const Ranked& r :
             best_of_term(query.term, limit, numbered_in_order, threads, split_from, first_runs))
          ranked.emplace_back(r.id, r.weight);
      } else {
        Xapian::Enquire enquire(db_);
        enquire.set_query(to_engine(query));
        enquire.set_weighting_scheme(Bm25Weight());
        // Ranking equal scores by number alone reads no value for them, and lets the engine
        // pass over a document that only ties with the worst kept one.
        if (numbered_in_order)
          enquire.set_sort_by_relevance();
        else
          enquire.set_sort_by_relevance_then_value(kOrderSlot, false);
        Xapian::MSet matches = enquire.get_mset(
            0, static_cast<Xapian::doccount>(std::min<size_t>(limit, Xapian::doccount(-1))));
        for (auto it = matches.begin(); it != matches.end(); ++it)
          ranked.emplace_back(*it, it.get_weight());
      }
    } catch (const Xapian::Error& e) {
      out.error = e.get_description();
      out.executing = true;
      return out;
    }
    try {
      out.hits.reserve(ranked.size());
      for (const auto& [id, weight] : ranked) {
        Xapian::Document doc = db_.get_document(id);
        StoredHit hit;
        hit.weight = weight;
        hit.hit_value = doc.get_value(kHitSlot);
        hit.order_value = doc.get_value(kOrderSlot);
        if (hit.hit_value.empty()) hit.data = doc.get_data();
        if (hit.hit_value.empty() && hit.data.empty()) {
          hit.kind_term = term_with_prefix(db_, id, kind_prefix);
          hit.path_term = term_with_prefix(db_, id, path_prefix);
          if (!hit.path_term.empty()) {
            hit.path_documents = db_.get_termfreq(hit.path_term);
            hit.place = place_among(hit.path_term, id);
          }
        }
        out.hits.push_back(std::move(hit));
      }
    } catch (const Xapian::Error& e) {
      out.hits.clear();
      out.error = e.get_description();
    }
    return out;
  }

 private:
  Xapian::Database db_;
  std::string dir_;                     // the generation's folder
  std::vector<Xapian::Database> more_;  // further handles on it, for walks split in runs
  std::unique_ptr<BoundsFile> bounds_;
  bool bounds_read_ = false;
  static constexpr size_t kMostPrepared = 64;
  std::map<std::string, PreparedTerm, std::less<>> prepared_;  // by term
};

class GlassEngine final : public Engine {
 public:
  int interface_version() const override { return kInterfaceVersion; }

  Result<std::unique_ptr<Writer>> open_writer(const std::string& dir, bool create) override {
    return guarded([&] {
      const int flags = (create ? Xapian::DB_CREATE : Xapian::DB_OPEN) | Xapian::DB_BACKEND_GLASS |
                        Xapian::DB_NO_SYNC;
      return std::unique_ptr<Writer>(
          new GlassWriter(std::make_unique<Xapian::WritableDatabase>(dir, flags), dir, !create));
    });
  }

  Result<std::unique_ptr<Reader>> open_reader(const std::string& dir) override {
    return guarded(
        [&] { return std::unique_ptr<Reader>(new GlassReader(open_generation(dir), dir)); });
  }

  Status compact(const std::vector<std::string>& from, const std::string& to,
                 const BoundsSettings& bounds) override {
    return guarded([&] {
      Xapian::Database sources;
      for (const std::string& dir : from) sources.add_database(open_generation(dir));
      sources.compact(to);
      write_bounds(to, bounds);
    });
  }
};

}  // namespace
}  // namespace vellumio::vault::fulltext

extern "C" __attribute__((visibility("default"))) vellumio::vault::fulltext::Engine*
vellumio_fulltext_engine() {
  static vellumio::vault::fulltext::GlassEngine engine;
  return &engine;
}
