#include "vault/fulltext_xapian/bounds.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <system_error>
#include <thread>

#include "vault/fulltext_xapian/bm25.h"

namespace vellumio::vault::fulltext {
namespace {

// The file: the magic, the number of terms (4 bytes), where each term's record starts (8 bytes
// each, terms in byte order), then the records. A record: the term's length and bytes; its
// distinct sets of pairs (their number, then each set's number of pairs and the pairs,
// frequency and length); its number of blocks; each block's last document number (4 bytes
// each); each block's set of pairs (2 bytes each, an index into the sets). Counts and pairs are
// varints. Blocks share a few sets: a query works out each set's bound once and reads the
// blocks in place.
constexpr std::string_view kMagic = "VLBOUND2";
// At most this many pairs per block; more are joined two by two (see `frontier`).
constexpr size_t kMaxPairs = 4;

void put_varint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

bool get_varint(const char*& p, const char* end, uint64_t& v) {
  v = 0;
  for (int shift = 0; p < end && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(*p++);
    v |= uint64_t(byte & 0x7f) << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

template <class T>
void put_fixed(std::string& out, T v) {
  char bytes[sizeof v];
  std::memcpy(bytes, &v, sizeof v);
  out.append(bytes, sizeof v);
}

// The pairs of one block's postings that no other dominates (at least as often, at most as
// long), most frequent first; past kMaxPairs, the two neighbours whose join raises the best
// score least (with today's average length: any choice stays a valid bound) become one pair
// of the higher frequency and the shorter length.
std::vector<BoundPair> frontier(std::vector<BoundPair>& postings, double average_length) {
  std::sort(postings.begin(), postings.end(), [](const BoundPair& a, const BoundPair& b) {
    return a.wdf != b.wdf ? a.wdf > b.wdf : a.length < b.length;
  });
  std::vector<BoundPair> kept;
  for (const BoundPair& p : postings)
    if (kept.empty() || p.length < kept.back().length) kept.push_back(p);
  auto score = [&](const BoundPair& p) {
    return bm25_term_part(1.0, average_length, double(p.wdf), double(p.length));
  };
  while (kept.size() > kMaxPairs) {
    size_t join = 0;
    double least = 0;
    for (size_t i = 0; i + 1 < kept.size(); ++i) {
      const double rise =
          score({kept[i].wdf, kept[i + 1].length}) - std::max(score(kept[i]), score(kept[i + 1]));
      if (i == 0 || rise < least) {
        join = i;
        least = rise;
      }
    }
    kept[join].length = kept[join + 1].length;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(join) + 1);
  }
  return kept;
}

// Cuts postings, given in document order, into blocks.
class BlockMaker {
 public:
  BlockMaker(std::vector<PostingBlock>& out, size_t block, double average_length)
      : out_(out), block_(std::max<size_t>(block, 1)), average_length_(average_length) {}
  ~BlockMaker() { flush(); }

  void add(Xapian::docid id, Xapian::termcount wdf, Xapian::termcount length) {
    pending_.push_back({wdf, length});
    last_ = id;
    if (pending_.size() == block_) flush();
  }

  void flush() {
    if (pending_.empty()) return;
    out_.push_back({last_, frontier(pending_, average_length_)});
    pending_.clear();
  }

 private:
  std::vector<PostingBlock>& out_;
  size_t block_;
  double average_length_;
  std::vector<BoundPair> pending_;
  Xapian::docid last_ = 0;
};

void encode_record(std::string& out, const std::string& term,
                   const std::vector<PostingBlock>& blocks) {
  put_varint(out, term.size());
  out += term;
  // The sets of pairs, numbered as first met; past the 2-byte numbers, a block takes a set
  // that covers every block of the term: the highest frequency with the shortest length.
  std::map<std::vector<std::pair<Xapian::termcount, Xapian::termcount>>, uint16_t> numbers;
  std::vector<const std::vector<std::pair<Xapian::termcount, Xapian::termcount>>*> sets;
  std::vector<uint16_t> ids;
  ids.reserve(blocks.size());
  BoundPair widest{0, std::numeric_limits<Xapian::termcount>::max()};
  for (const PostingBlock& b : blocks)
    for (const BoundPair& p : b.pairs) {
      widest.wdf = std::max(widest.wdf, p.wdf);
      widest.length = std::min(widest.length, p.length);
    }
  constexpr size_t kMostSets = 65535;  // the last number is the widest set's
  for (const PostingBlock& b : blocks) {
    std::vector<std::pair<Xapian::termcount, Xapian::termcount>> key;
    for (const BoundPair& p : b.pairs) key.emplace_back(p.wdf, p.length);
    if (key.empty()) key.emplace_back(widest.wdf, widest.length);
    auto it = numbers.find(key);
    if (it == numbers.end() && numbers.size() < kMostSets) {
      it = numbers.emplace(std::move(key), static_cast<uint16_t>(numbers.size())).first;
      sets.push_back(&it->first);
    }
    ids.push_back(it == numbers.end() ? uint16_t(kMostSets) : it->second);
  }
  const bool widened = std::find(ids.begin(), ids.end(), uint16_t(kMostSets)) != ids.end();
  put_varint(out, sets.size() + (widened ? 1 : 0));
  for (const auto* set : sets) {
    put_varint(out, set->size());
    for (const auto& [wdf, length] : *set) {
      put_varint(out, wdf);
      put_varint(out, length);
    }
  }
  if (widened) {
    for (uint16_t& id : ids)
      if (id == kMostSets) id = static_cast<uint16_t>(sets.size());
    put_varint(out, 1);
    put_varint(out, widest.wdf);
    put_varint(out, widest.length);
  }
  put_varint(out, blocks.size());
  for (const PostingBlock& b : blocks) put_fixed(out, static_cast<uint32_t>(b.last));
  for (uint16_t id : ids) put_fixed(out, id);
}

// Writes the file from records already encoded, terms in byte order, replacing the one there
// at once (a reader of the old file keeps it while it has it mapped).
void write_file(const std::string& dir, const std::vector<std::string>& records) {
  std::string head(kMagic);
  put_fixed(head, static_cast<uint32_t>(records.size()));
  uint64_t at = head.size() + 8 * records.size();
  for (const std::string& r : records) {
    put_fixed(head, at);
    at += r.size();
  }
  const std::string path = dir + "/" + std::string(kBoundsFileName);
  const std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    for (const std::string& r : records)
      out.write(r.data(), static_cast<std::streamsize>(r.size()));
    out.close();
    if (!out) throw Xapian::DatabaseError("cannot write " + temp);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw Xapian::DatabaseError("cannot write " + path);
  }
}

// Whether `term` gets bounds: held often enough, and with a frequency (a raw field term has
// none: every document holding it scores the same).
bool wants_bounds(Xapian::Database& db, const std::string& term, Xapian::doccount holding,
                  const BoundsSettings& settings) {
  return settings.from_postings > 0 && holding >= settings.from_postings &&
         db.get_collection_freq(term) > 0;
}

}  // namespace

void write_bounds(const std::string& dir, const BoundsSettings& settings) {
  if (settings.from_postings == 0) return;
  Xapian::Database db(dir, Xapian::DB_BACKEND_GLASS);
  std::vector<std::string> terms;
  for (Xapian::TermIterator t = db.allterms_begin(); t != db.allterms_end(); ++t)
    if (wants_bounds(db, *t, t.get_termfreq(), settings)) terms.push_back(*t);
  // Every document's length, read once for all the terms.
  std::vector<Xapian::termcount> lengths(size_t(db.get_lastdocid()) + 1, 0);
  if (!terms.empty())
    for (Xapian::PostingIterator p = db.postlist_begin(""); p != db.postlist_end(""); ++p)
      lengths[*p] = p.get_doclength();
  const double average_length = db.get_avlength();

  std::vector<std::string> records(terms.size());
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> failed(std::max<size_t>(settings.threads, 1));
  auto work = [&](size_t worker) {
    try {
      Xapian::Database own(dir, Xapian::DB_BACKEND_GLASS);
      std::vector<PostingBlock> blocks;
      for (size_t i = next++; i < terms.size(); i = next++) {
        blocks.clear();
        {
          BlockMaker maker(blocks, settings.block, average_length);
          for (Xapian::PostingIterator p = own.postlist_begin(terms[i]);
               p != own.postlist_end(terms[i]); ++p)
            maker.add(*p, p.get_wdf(), lengths[*p]);
        }
        encode_record(records[i], terms[i], blocks);
      }
    } catch (...) {
      failed[worker] = std::current_exception();
      next = terms.size();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < failed.size() && t < terms.size(); ++t) {
      try {
        helpers.emplace_back(work, t);
      } catch (const std::system_error&) {
        break;  // the others share the terms
      }
    }
    work(0);
  }
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
  write_file(dir, records);
}

void extend_bounds(Xapian::Database& db, const std::string& dir, const BoundsSettings& settings,
                   const std::set<std::string>& added) {
  std::unique_ptr<BoundsFile> file = BoundsFile::open(dir);
  if (!file) {
    write_bounds(dir, settings);
    return;
  }
  const double average_length = db.get_avlength();
  std::map<std::string, std::string> records;  // by term, encoded
  auto extend = [&](const std::string& term, std::vector<PostingBlock> blocks) {
    const Xapian::docid after = blocks.empty() ? 0 : blocks.back().last;
    {
      BlockMaker maker(blocks, settings.block, average_length);
      Xapian::PostingIterator p = db.postlist_begin(term);
      if (after > 0) p.skip_to(after + 1);
      for (; p != db.postlist_end(term); ++p) maker.add(*p, p.get_wdf(), p.get_doclength());
    }
    encode_record(records[term], term, blocks);
  };
  for (uint32_t i = 0; i < file->size(); ++i) {
    const char* rest = nullptr;
    std::optional<std::string_view> at = file->term_at(i, &rest);
    if (!at) continue;
    const std::string term(*at);
    if (db.get_termfreq(term) == 0) continue;  // no document holds it any more
    std::optional<TermBlocks> blocks = file->term_blocks(term, [](BoundPair) { return 0.0; });
    if (!blocks) continue;  // damaged: the term is walked whole
    // A term with no posting after its last block keeps its record as it is.
    const Xapian::docid last = blocks->size() == 0 ? 0 : blocks->last(blocks->size() - 1);
    Xapian::PostingIterator p = db.postlist_begin(term);
    if (last > 0) p.skip_to(last + 1);
    if (p == db.postlist_end(term))
      records[term] = std::string(file->record(i));
    else if (std::optional<std::vector<PostingBlock>> decoded = file->blocks(term))
      extend(term, std::move(*decoded));
  }
  for (const std::string& term : added)
    if (!records.contains(term) && wants_bounds(db, term, db.get_termfreq(term), settings))
      extend(term, {});
  std::vector<std::string> in_order;
  in_order.reserve(records.size());
  for (auto& [term, record] : records) in_order.push_back(std::move(record));
  write_file(dir, in_order);
}

std::unique_ptr<BoundsFile> BoundsFile::open(const std::string& dir) {
  const std::string path = dir + "/" + std::string(kBoundsFileName);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* map = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && st.st_size >= off_t(kMagic.size() + 4))
    map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return nullptr;
  std::unique_ptr<BoundsFile> file(
      new BoundsFile(static_cast<const char*>(map), size_t(st.st_size)));
  uint32_t count = 0;
  std::memcpy(&count, file->data_ + kMagic.size(), sizeof count);
  if (std::string_view(file->data_, kMagic.size()) != kMagic ||
      (file->size_ - kMagic.size() - 4) / 8 < count)
    return nullptr;
  return file;
}

BoundsFile::~BoundsFile() { ::munmap(const_cast<char*>(data_), size_); }

uint32_t BoundsFile::count() const {
  uint32_t count = 0;
  std::memcpy(&count, data_ + kMagic.size(), sizeof count);
  return count;
}

std::optional<std::string_view> BoundsFile::term_at(uint32_t i, const char** rest) const {
  uint64_t at = 0;
  std::memcpy(&at, data_ + kMagic.size() + 4 + 8 * size_t(i), sizeof at);
  if (at >= size_) return std::nullopt;
  const char* p = data_ + at;
  const char* end = data_ + size_;
  uint64_t length = 0;
  if (!get_varint(p, end, length) || length > uint64_t(end - p)) return std::nullopt;
  *rest = p + length;
  return std::string_view(p, length);
}

std::string_view BoundsFile::record(uint32_t i) const {
  uint64_t at = 0, end = size_;
  std::memcpy(&at, data_ + kMagic.size() + 4 + 8 * size_t(i), sizeof at);
  if (i + 1 < count()) std::memcpy(&end, data_ + kMagic.size() + 4 + 8 * size_t(i + 1), sizeof end);
  if (at > end || end > size_) return {};
  return std::string_view(data_ + at, end - at);
}

const char* BoundsFile::find(std::string_view term) const {
  uint32_t low = 0, high = count();
  const char* p = nullptr;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    std::optional<std::string_view> at = term_at(mid, &p);
    if (!at) return nullptr;
    if (*at == term) return p;
    if (*at < term)
      low = mid + 1;
    else
      high = mid;
  }
  return nullptr;
}

std::optional<TermBlocks> BoundsFile::term_blocks(std::string_view term,
                                                  const std::function<double(BoundPair)>& score,
                                                  std::vector<std::vector<BoundPair>>* sets) const {
  const char* p = find(term);
  if (!p) return std::nullopt;
  const char* end = data_ + size_;
  TermBlocks out;
  uint64_t n = 0;
  if (!get_varint(p, end, n) || n > uint64_t(end - p)) return std::nullopt;
  out.bounds_.resize(n);
  if (sets) sets->resize(n);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t count = 0;
    if (!get_varint(p, end, count) || count == 0 || count > kMaxPairs) return std::nullopt;
    double best = 0;
    for (uint64_t k = 0; k < count; ++k) {
      uint64_t wdf = 0, length = 0;
      if (!get_varint(p, end, wdf) || !get_varint(p, end, length)) return std::nullopt;
      const BoundPair pair{static_cast<Xapian::termcount>(wdf),
                           static_cast<Xapian::termcount>(length)};
      best = std::max(best, score(pair));
      if (sets) (*sets)[i].push_back(pair);
    }
    out.bounds_[i] = best;
  }
  uint64_t blocks = 0;
  if (!get_varint(p, end, blocks) || blocks > uint64_t(end - p) / 6) return std::nullopt;
  out.lasts_ = p;
  out.ids_ = p + 4 * blocks;
  out.count_ = blocks;
  // Every set named must exist, and the numbers must rise.
  Xapian::docid previous = 0;
  for (size_t i = 0; i < out.count_; ++i) {
    if (out.set(i) >= n || (i > 0 && out.last(i) <= previous)) return std::nullopt;
    previous = out.last(i);
  }
  return out;
}

std::optional<std::vector<PostingBlock>> BoundsFile::blocks(std::string_view term) const {
  std::vector<std::vector<BoundPair>> sets;
  std::optional<TermBlocks> found = term_blocks(
      term, [](BoundPair) { return 0.0; }, &sets);
  if (!found) return std::nullopt;
  std::vector<PostingBlock> blocks(found->size());
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = {found->last(i), sets[found->set(i)]};
  return blocks;
}

}  // namespace vellumio::vault::fulltext
