#include "vault/search/search.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "util/atomic.h"
#include "util/contained.h"
#include "util/crypto.h"
#include "util/json.h"
#include "util/log.h"
#include "util/processors.h"
#include "util/replace_file.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/cache/index_gate.h"
#include "vault/search/fulltext_engine.h"
#include "vault/search/search_query.h"
#include "vault/search/search_tokenizer.h"

namespace vellumio::vault {
namespace fs = std::filesystem;

namespace {

// Layout of "fts.idx" (see search.h).
constexpr std::string_view kCommitRecordName = "CURRENT";
constexpr std::string_view kCommitHeader = "vellumio-fts 1";
constexpr std::string_view kGenerationPrefix = "gen-";
constexpr std::string_view kLockName = "writer.lock";

// The engine keeps a buffered word several times the size of its text (posting maps,
// positions, per-document term lists); the rebuild flushes when its estimate of that reaches
// kWriterMemoryBudget.
constexpr size_t kBufferedBytesPerTextByte = 10;
// A rebuild told to stop commits what a part holds pending when it is at most this share of
// the part's budget (1 / kStopCommitShare), and drops it otherwise.
constexpr size_t kStopCommitShare = 8;
std::atomic<size_t> memory_budget{kWriterMemoryBudget};  // set_writer_memory_budget

// Each document carries one value, its order key: its file's rank as eight bytes, most
// significant first, with trailing zero bytes dropped (which keeps the byte order of the
// numbers), or, when the path term had to be shortened, all eight bytes followed by the path.
// Ranks follow the files' paths in byte order (see assign_even_ranks). Hits of equal score are
// ranked by the order key and then by document number, and a file's documents are always added
// together in their order, so equal scores are ranked by path and place in the file whatever
// numbers the engine gave: those differ between a full rebuild and one that patched an older
// generation. A document's place in its file is its place among the documents of its path term.
//
// What a hit shows is not stored: its kind and path are its boolean terms, and its text is read
// from the source file when a search returns it (the files already hold it; stored, it was a
// third of the index). Generations written before kept kind NUL snippet in a second value slot
// and the path in the order key, or, older still, kind NUL path NUL snippet as the document
// data; both are still read as they are, and their manifests send the next rebuild through a
// full one.
constexpr uint64_t kRankSpan = uint64_t(1) << 63;  // a full rebuild's ranks lie below it
// A file added after the last one is ranked this far past it (when there is room).
constexpr uint64_t kAppendStep = uint64_t(1) << 40;
// Database values of a generation: the layout of its documents and the vault they were read
// from (what a hit shows is read there).
constexpr std::string_view kLayoutKey = "vellumio-layout";
constexpr std::string_view kLayout = "2";
constexpr std::string_view kVaultKey = "vellumio-vault";
// In the folder of a generation whose document numbers follow the order keys (a full rebuild
// adds its files in path order; a patched or an unfinished one breaks that): equal scores can
// be ranked by document number alone.
constexpr std::string_view kInOrderName = "vellumio-in-order";

// The manifest a generation carries: which source files made it, as they were when read.
constexpr std::string_view kManifestName = "vellumio-manifest.json";

// A query for one word that many documents hold walks the word's postings in runs on this many
// threads at most (the caller's included), or on as many processors as the process may use.
// Below kSplitFrom documents one thread does it: starting more costs about what they save.
constexpr size_t kSearchThreads = 4;
constexpr size_t kSplitFrom = 100'000;
std::atomic<size_t> split_from{kSplitFrom};
// A one-word query with score bounds walks first the blocks of the best bounds, kFirstRuns and
// kFirstRunsPerHit per hit asked for: with bounds close to the scores they hold, enough to keep
// documents whose scores pass over nearly every other block.
constexpr size_t kFirstRuns = 8, kFirstRunsPerHit = 2;
std::atomic<size_t> first_runs{0};  // set_search_first_runs; 0: as above
// Terms held by kBoundsFrom documents or more get score bounds over blocks of kBoundsBlock
// postings (fulltext_engine.h), worked out on up to kBoundsThreads threads: walking fewer
// postings costs less than the bounds would save. Smaller blocks leave fewer postings to walk
// for a larger file (6 bytes a block); at 10,000 meetings blocks of 32 cost about 0.8 % of the
// index.
constexpr size_t kBoundsFrom = 4096;
constexpr size_t kBoundsBlock = 32;
constexpr size_t kBoundsThreads = 8;
std::atomic<size_t> bounds_from{kBoundsFrom}, bounds_block{kBoundsBlock};

fulltext::BoundsSettings bounds_settings() {
  return {bounds_from.load(), bounds_block.load(),
          std::min<size_t>(kBoundsThreads, processors::usable())};
}
constexpr int kManifestVersion = 2;  // 2: files carry their rank
// A file modified this close to (or after) the moment it was read may change again without
// its size or times telling: such files also get a content hash.
constexpr int64_t kRacyWindowNs = 2'000'000'000;

constexpr std::string_view kTranscriptFileName = "transcript.jsonl";
constexpr std::string_view kScreenFileName = "screen-context.jsonl";

constexpr std::string_view kStagingSuffix = ".build";
// In the folder of a generation committed unfinished: the engine's stub naming its parts.
constexpr std::string_view kStubName = "XAPIANDB";

std::string generation_name(uint64_t generation) {
  return fmt::format("{}{}", kGenerationPrefix, generation);
}

// A folder of "fts.idx" that holds a generation: "gen-<n>", or "gen-<n>.build" while a rebuild
// writes it.
struct GenerationEntry {
  uint64_t number = 0;
  bool staging = false;
};

std::optional<GenerationEntry> parse_generation_entry(std::string_view name) {
  if (!name.starts_with(kGenerationPrefix)) return std::nullopt;
  std::string_view digits = name.substr(kGenerationPrefix.size());
  GenerationEntry entry;
  if (digits.ends_with(kStagingSuffix)) {
    digits.remove_suffix(kStagingSuffix.size());
    entry.staging = true;
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), entry.number);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return entry;
}

bool is_commit_temp(std::string_view name) {
  return name.starts_with(std::string(kCommitRecordName) + ".tmp.");
}

// Whether a name in "fts.idx" is one this module writes.
bool is_own_entry(std::string_view name) {
  return name == kCommitRecordName || name == kLockName || is_commit_temp(name) ||
         parse_generation_entry(name).has_value();
}

Result<std::string> read_whole_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_errno_error());
  std::string content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fail(errno_error(EISDIR));
  }
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(errno_error(err));
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// The live generation named by the commit record; nothing when there is no record.
Result<std::optional<uint64_t>> read_commit_record(const fs::path& dir) {
  fs::path record = dir / kCommitRecordName;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(record, ec))) {
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(os_error(ec));
    return std::optional<uint64_t>();
  }
  std::string content = VL_TRY_CTX(read_whole_file(record), "reading {}", record.string());
  std::string_view rest = content;
  size_t header_end = rest.find('\n');
  if (header_end == std::string_view::npos || rest.substr(0, header_end) != kCommitHeader)
    return fail("{} is not a commit record of this program", record.string());
  rest.remove_prefix(header_end + 1);
  if (!rest.ends_with('\n')) return fail("commit record {} is truncated", record.string());
  rest.remove_suffix(1);
  std::optional<GenerationEntry> generation =
      parse_generation_entry(fmt::format("{}{}", kGenerationPrefix, rest));
  if (!generation || generation->staging)
    return fail("commit record {} names no generation", record.string());
  return std::optional<uint64_t>(generation->number);
}

// The cross-process writer lock: flock on "writer.lock". Two opens of the file conflict even
// inside one process, so a second rebuild in the same program is refused like one elsewhere.
class WriterLock {
 public:
  static Result<WriterLock> try_acquire(const fs::path& dir) {
    fs::path path = dir / kLockName;
    // Never through a link: the lock file is created, and what a link names is not ours.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(last_errno_error().context("opening {}", path.string()));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK)
        return fail("Unable to get write lock on {}: already locked", dir.string());
      return fail(errno_error(err).context("locking {}", path.string()));
    }
    return WriterLock(fd);
  }

  WriterLock(WriterLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  WriterLock& operator=(WriterLock&&) = delete;
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit WriterLock(int fd) : fd_(fd) {}
  int fd_;
};

// Flushes every file of a finished generation and the folders themselves: the generation is
// written without the engine's own syncs, and the commit record must not name it before it is
// on disk.
Status sync_tree(const fs::path& dir) {
  auto sync_path = [](const fs::path& p, int flags) -> Status {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return fail(last_errno_error().context("syncing {}", p.string()));
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0) return fail(errno_error(err).context("syncing {}", p.string()));
    return {};
  };
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec)) VL_TRY(sync_path(entry.path(), O_RDONLY));
  }
  if (ec) return fail(os_error(ec).context("listing {}", dir.string()));
  return sync_path(dir, O_RDONLY | O_DIRECTORY);
}

constexpr size_t kRankBytes = 8;

// The order key of a file's documents: its rank, and its path when its term does not hold it
// whole.
std::string order_value(uint64_t rank, std::string_view path, std::string_view path_term) {
  std::string order;
  for (int shift = 56; shift >= 0; shift -= 8) order.push_back(char((rank >> shift) & 0xff));
  if (path_term.size() != kPathPrefix.size() + path.size()) return order.append(path);
  while (!order.empty() && order.back() == '\0') order.pop_back();
  return order;
}

// Generations written before the hit slot kept kind NUL path NUL snippet as the document data.
SearchHit unpack_document(std::string_view data) {
  SearchHit hit;
  size_t first = data.find('\0');
  if (first == std::string_view::npos) {
    hit.snippet = std::string(text::truncate_chars(data, kSnippetChars));
    return hit;
  }
  hit.kind = std::string(data.substr(0, first));
  size_t second = data.find('\0', first + 1);
  if (second == std::string_view::npos) second = data.size();
  hit.path = std::string(data.substr(first + 1, second - first - 1));
  if (second < data.size())
    hit.snippet = std::string(text::truncate_chars(data.substr(second + 1), kSnippetChars));
  return hit;
}

// A hit of the current layout: kind and path from its terms (the path from the order key when
// its term was shortened); the text is read from the file afterwards (load_snippets).
SearchHit read_current_hit(const fulltext::StoredHit& stored) {
  SearchHit hit;
  if (stored.kind_term.starts_with(kKindPrefix))
    hit.kind = stored.kind_term.substr(kKindPrefix.size());
  if (stored.order_value.size() > kRankBytes)
    hit.path = stored.order_value.substr(kRankBytes);
  else if (stored.path_term.starts_with(kPathPrefix))
    hit.path = stored.path_term.substr(kPathPrefix.size());
  return hit;
}

bool current_layout(const fulltext::StoredHit& stored) {
  return stored.hit_value.empty() && stored.data.empty();
}

SearchHit read_hit(const fulltext::StoredHit& stored) {
  if (current_layout(stored)) return read_current_hit(stored);
  const std::string& shown = stored.hit_value;
  if (shown.empty()) return unpack_document(stored.data);
  SearchHit hit;
  const size_t cut = shown.find('\0');
  hit.kind = shown.substr(0, cut);
  if (cut != std::string::npos) hit.snippet = shown.substr(cut + 1);
  const std::string& order = stored.order_value;  // path NUL four bytes of place
  if (order.size() > 5) hit.path = order.substr(0, order.size() - 5);
  return hit;
}

// One database a rebuild writes documents into, used by one thread at a time: the whole
// generation when patching, else one part of the staging copy. Commits after a source file once
// its share of the writer memory budget is reached, so that what it has committed is whole
// files: a rebuild told to stop may drop what is pending instead of waiting for its commit.
class PartWriter {
 public:
  PartWriter(std::unique_ptr<fulltext::Writer> db, size_t memory_budget)
      : db_(std::move(db)), memory_budget_(memory_budget) {}

  // Removes every document of the source file whose path text is `path`.
  Status remove(std::string_view path) {
    return with_context(db_->remove(raw_term(kPathPrefix, path)), "removing {}", path);
  }

  // Marks the database as one of the current layout, read from `vault_root`.
  Status describe(const fs::path& vault_root) {
    VL_TRY(db_->set_metadata(std::string(kLayoutKey), std::string(kLayout)));
    // Absolute, so that a process started elsewhere reads the same files.
    std::error_code ec;
    const fs::path absolute = vault_root.empty() ? vault_root : fs::absolute(vault_root, ec);
    return db_->set_metadata(std::string(kVaultKey), (ec ? vault_root : absolute).string());
  }

  // `rank` is the source file's rank; its documents are added in their order.
  Status add(std::string_view kind, std::string_view path, std::string_view text, uint64_t rank) {
    tokenize_words(text, words_);
    const std::string kind_term = raw_term(kKindPrefix, kind);
    const std::string path_term = raw_term(kPathPrefix, path);
    const std::string order = order_value(rank, path, path_term);
    fulltext::NewDocument doc{order, kind_term, path_term, &words_};
    VL_TRY(with_context(db_->add(doc), "adding {}", path));
    buffered_ += text.size() * kBufferedBytesPerTextByte;
    return {};
  }

  // Called after each source file (read, or skipped when it cannot be): commits once what is
  // pending reaches the budget.
  Status file_done() {
    ++files_;
    if (buffered_ < memory_budget_) return {};
    VL_TRY(with_context(db_->commit(), "committing"));
    buffered_ = 0;
    committed_files_ = files_;
    return {};
  }

  // Marks what is pending as holding part of a file: a stop then drops it.
  void abandon() { abandoned_ = true; }
  bool abandoned() const { return abandoned_; }

  // How many of the files done are in what is committed (all of them once finished).
  size_t committed_files() const { return committed_files_; }

  // For a rebuild told to stop: commits what is pending when that is little (its commit is
  // short) and whole files, else drops it, and closes; returns the document count. The files whose
  // documents were dropped are not among the committed ones: the next rebuild reads them again.
  Result<size_t> finish_stopped() {
    if (!db_) return count_;
    if (!abandoned_ && buffered_ <= memory_budget_ / kStopCommitShare) {
      VL_TRY(db_->commit());
      committed_files_ = files_;
    } else {
      VL_TRY(db_->discard());
    }
    buffered_ = 0;
    count_ = VL_TRY(db_->document_count());
    VL_TRY(db_->close());
    db_.reset();
    return count_;
  }

  // Commits what is pending (the description, before any document).
  Status commit_pending() {
    VL_TRY(with_context(db_->commit(), "committing"));
    buffered_ = 0;
    committed_files_ = files_;
    return {};
  }

  // Commits and closes; returns the document count. Once finished, answers the same count
  // again without touching the database.
  // `bounds`: the database is a patched copy, whose score bounds are brought up to it.
  Result<size_t> finish(bool bounds = false) {
    if (!db_) return count_;
    VL_TRY(bounds ? db_->commit_bounds(bounds_settings()) : db_->commit());
    committed_files_ = files_;
    count_ = VL_TRY(db_->document_count());
    VL_TRY(db_->close());
    db_.reset();
    return count_;
  }

 private:
  std::unique_ptr<fulltext::Writer> db_;
  size_t memory_budget_;
  std::vector<SearchWord> words_;  // reused between documents
  size_t buffered_ = 0;
  size_t files_ = 0, committed_files_ = 0;
  bool abandoned_ = false;
  size_t count_ = 0;  // after finish()
};

// Writes one new generation: the documents go to a staging folder, which is then compacted
// into the generation's folder (a B-tree filled once in order is about a third smaller than one
// grown by inserts, for a few percent of the rebuild's time). The staging copy may be written
// in several parts, each by its own thread; the compaction then joins them in order, numbering
// the documents as one writer adding them in that order would. REQUIRES: the caller holds the
// writer lock for the builder's whole life. A builder dropped before finish() removes what it
// wrote.
class GenerationBuilder {
 public:
  static Result<std::unique_ptr<GenerationBuilder>> begin(const fs::path& dir, size_t parts = 1,
                                                          const fs::path& vault_root = {}) {
    fulltext::Engine* engine = VL_TRY(fulltext::engine());
    auto builder = VL_TRY(prepare(dir));
    builder->engine_ = engine;
    std::error_code ec;
    fs::create_directory(builder->staging_dir(), ec);
    if (ec) return fail(os_error(ec).context("creating {}", builder->staging_dir().string()));
    parts = std::max<size_t>(parts, 1);
    for (size_t i = 0; i < parts; ++i) {
      auto db = VL_TRY(engine->open_writer(builder->part_dir(i).string(), true));
      builder->parts_.push_back(std::make_unique<PartWriter>(std::move(db), memory_budget / parts));
      VL_TRY(builder->parts_.back()->describe(vault_root));
      // Committed at once, so that a part whose documents are dropped still says what it is.
      VL_TRY(builder->parts_.back()->commit_pending());
    }
    return builder;
  }

  // Clears what is not the live generation and picks the next generation's number.
  static Result<std::unique_ptr<GenerationBuilder>> prepare(const fs::path& dir) {
    std::optional<uint64_t> live = read_commit_record(dir).value_or(std::nullopt);
    uint64_t highest = VL_TRY(remove_all_but(dir, live));
    return std::unique_ptr<GenerationBuilder>(new GenerationBuilder(dir, highest + 1));
  }

  // Removes every generation but `keep`, with what rebuilds that died left behind; returns
  // the highest generation number seen. REQUIRES: the writer lock. A reader that still has a
  // removed generation open goes on reading it (the system keeps removed files readable while
  // they are open), and its next query moves to the live one.
  static Result<uint64_t> remove_all_but(const fs::path& dir, std::optional<uint64_t> keep) {
    uint64_t highest = keep.value_or(0);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename().string();
      std::optional<GenerationEntry> generation = parse_generation_entry(name);
      if (generation) highest = std::max(highest, generation->number);
      bool stale =
          generation ? generation->staging || generation->number != keep : is_commit_temp(name);
      if (stale) {
        std::error_code remove_ec;
        fs::remove_all(entry.path(), remove_ec);
        if (remove_ec)
          log::warn("[search] could not remove stale {}: {}", entry.path().string(),
                    remove_ec.message());
      }
    }
    if (ec) return fail(os_error(ec).context("listing {}", dir.string()));
    return highest;
  }

  GenerationBuilder(const GenerationBuilder&) = delete;
  GenerationBuilder& operator=(const GenerationBuilder&) = delete;

  ~GenerationBuilder() {
    parts_.clear();
    std::error_code ec;
    fs::remove_all(staging_dir(), ec);
    if (!finished_) fs::remove_all(generation_dir(), ec);
  }

  // A new generation that starts as a copy of generation `live`, patched in place: the caller
  // removes the documents of changed files and adds their new ones.
  static Result<std::unique_ptr<GenerationBuilder>> begin_from(const fs::path& dir, uint64_t live,
                                                               const fs::path& vault_root) {
    fulltext::Engine* engine = VL_TRY(fulltext::engine());
    auto builder = VL_TRY(prepare(dir));
    builder->engine_ = engine;
    builder->patching_ = true;
    fs::path from = dir / generation_name(live);
    std::error_code ec;
    fs::create_directory(builder->generation_dir(), ec);
    if (ec) return fail(os_error(ec).context("creating {}", builder->generation_dir().string()));
    for (const auto& entry : fs::directory_iterator(from, ec)) {
      if (entry.path().filename() == kManifestName || entry.path().filename() == kInOrderName)
        continue;
      fs::copy_file(entry.path(), builder->generation_dir() / entry.path().filename(), ec);
      if (ec) return fail(os_error(ec).context("copying {}", entry.path().string()));
    }
    if (ec) return fail(os_error(ec).context("listing {}", from.string()));
    auto db = VL_TRY(engine->open_writer(builder->generation_dir().string(), false));
    builder->parts_.push_back(std::make_unique<PartWriter>(std::move(db), memory_budget));
    VL_TRY(builder->parts_.back()->describe(vault_root));
    return builder;
  }

  // Commits what the parts hold as they are, without joining them: the generation's folder
  // takes the parts and a stub naming them, which the engine opens as one database. For a
  // rebuild told to stop, so that the work done stands and the stop is not held up by a
  // compaction; such a generation is not synced (lost in a crash, it reads as damaged and is
  // rebuilt).
  // A `base` generation (an unfinished one being extended) comes first: its parts are linked
  // into the new generation's folder, file by file, so that the live one stays whole until the
  // switch.
  // Ends every part of a rebuild told to stop (PartWriter::finish_stopped), side by side.
  Status stop_parts() {
    std::vector<std::future<Result<size_t>>> finishing;
    for (size_t i = 1; i < parts_.size(); ++i)
      finishing.push_back(std::async(std::launch::async,
                                     [part = parts_[i].get()] { return part->finish_stopped(); }));
    Result<size_t> first = parts_.empty() ? Result<size_t>(size_t(0)) : parts_[0]->finish_stopped();
    std::vector<Result<size_t>> results;
    results.push_back(std::move(first));
    for (auto& f : finishing) results.push_back(f.get());
    for (Result<size_t>& r : results) VL_TRY_CTX(std::move(r), "committing");
    return {};
  }

  Result<size_t> finish_partial(const std::string& manifest,
                                const std::optional<fs::path>& base = std::nullopt) {
    size_t count = 0;
    for (auto& part : parts_) count += VL_TRY_CTX(part->finish(), "committing");
    const size_t parts = parts_.size();
    parts_.clear();
    std::error_code ec;
    fs::create_directory(generation_dir(), ec);
    if (ec) return fail(os_error(ec).context("committing"));
    std::string stub;
    if (base) {
      auto db = VL_TRY_CTX(engine_->open_reader(base->string()), "committing");
      count += db->document_count();
      std::vector<fs::path> shards;
      if (fs::exists(*base / kStubName, ec)) {
        for (const auto& entry : fs::directory_iterator(*base, ec))
          if (entry.is_directory(ec)) shards.push_back(entry.path());
        std::sort(shards.begin(), shards.end());
      } else {
        shards.push_back(*base);
      }
      for (size_t k = 0; k < shards.size(); ++k) {
        const std::string name = fmt::format("base-{}", k);
        fs::create_directory(generation_dir() / name, ec);
        for (const auto& entry : fs::directory_iterator(shards[k], ec)) {
          if (!entry.is_regular_file(ec) || entry.path().filename() == kManifestName) continue;
          fs::create_hard_link(entry.path(), generation_dir() / name / entry.path().filename(), ec);
          if (ec) return fail(os_error(ec).context("committing"));
        }
        if (ec) return fail(os_error(ec).context("committing"));
        stub += "glass " + name + "\n";
      }
    }
    for (size_t i = 0; i < parts; ++i) {
      const std::string name = fmt::format("part-{}", i);
      fs::rename(part_dir(i), generation_dir() / name, ec);
      if (ec) return fail(os_error(ec).context("committing"));
      stub += "glass " + name + "\n";
    }
    // Not flushed either: a flush would wait for the parts' own writing to reach the disk.
    AtomicWriteOptions unsynced;
    unsynced.sync = false;
    VL_TRY_CTX(atomic_write(generation_dir() / kStubName, stub, nullptr, unsynced), "committing");
    VL_TRY_CTX(atomic_write(generation_dir() / kManifestName, manifest, nullptr, unsynced),
               "committing");
    std::string record = fmt::format("{}\n{}\n", kCommitHeader, generation_);
    VL_TRY_CTX(atomic_write(dir_ / kCommitRecordName, record, nullptr, unsynced), "committing");
    finished_ = true;
    if (auto removed = remove_all_but(dir_, generation_); !removed)
      log::warn("[search] could not remove superseded generations: {}", removed.error().message());
    return count;
  }

  size_t part_count() const { return parts_.size(); }
  // The parts are written in path order: documents of lower paths go to lower parts first.
  void mark_in_order() { in_order_ = true; }
  // The writer of part `i` (of the only one when patching).
  PartWriter& part(size_t i = 0) { return *parts_.at(i); }

  // Commits the generation (compacting a freshly written one), stores `manifest` with it when
  // given, makes it durable and switches the commit record to it. Returns its document count.
  // A `base` database, when given, is joined in first (an unfinished generation extended).
  Result<size_t> finish(std::optional<std::string> manifest = std::nullopt,
                        const std::optional<fs::path>& base = std::nullopt) {
    size_t count = 0;
    for (auto& part : parts_) count += VL_TRY_CTX(part->finish(patching_), "committing");
    std::vector<std::string> written;
    if (base) {
      written.push_back(base->string());
      auto db = VL_TRY_CTX(engine_->open_reader(base->string()), "committing");
      count += db->document_count();
    }
    for (size_t i = 0; i < parts_.size(); ++i) written.push_back(part_dir(i).string());
    parts_.clear();
    if (!patching_)
      VL_TRY_CTX(engine_->compact(written, generation_dir().string(), bounds_settings()),
                 "committing");
    std::error_code ec;
    fs::remove_all(staging_dir(), ec);
    if (manifest) {
      VL_TRY_CTX(atomic_write(generation_dir() / kManifestName, *manifest, nullptr), "committing");
    }
    if (!patching_ && !base && in_order_)
      VL_TRY_CTX(atomic_write(generation_dir() / kInOrderName, "", nullptr), "committing");
    VL_TRY_CTX(sync_tree(generation_dir()), "committing");
    std::string record = fmt::format("{}\n{}\n", kCommitHeader, generation_);
    VL_TRY_CTX(atomic_write(dir_ / kCommitRecordName, record, nullptr), "committing");
    finished_ = true;
    // The generation before this one has no use any more: no reader opens it after the switch.
    // Failing to list the folder costs only disk space until the next rebuild.
    if (auto removed = remove_all_but(dir_, generation_); !removed)
      log::warn("[search] could not remove superseded generations: {}", removed.error().message());
    return count;
  }

 private:
  GenerationBuilder(fs::path dir, uint64_t generation)
      : dir_(std::move(dir)), generation_(generation) {}

  fs::path generation_dir() const { return dir_ / generation_name(generation_); }
  fs::path staging_dir() const {
    return dir_ / (generation_name(generation_) + std::string(kStagingSuffix));
  }
  fs::path part_dir(size_t i) const {
    return patching_ ? generation_dir() : staging_dir() / fmt::format("part-{}", i);
  }

  fs::path dir_;
  uint64_t generation_;
  fulltext::Engine* engine_ = nullptr;
  std::vector<std::unique_ptr<PartWriter>> parts_;
  bool finished_ = false;
  bool patching_ = false;  // a copy of the live generation, changed in place
  bool in_order_ = false;  // mark_in_order
};

}  // namespace

struct SearchIndex::Impl {
  fs::path dir;
  std::mutex mutex;
  std::optional<uint64_t> generation;    // guarded by mutex; nothing while no index is committed
  std::unique_ptr<fulltext::Reader> db;  // guarded by mutex; empty while nothing is open
  fs::path vault;         // guarded by mutex; where the open generation's documents were read
  bool in_order = false;  // guarded by mutex; the open generation is numbered in order

  // Opens the generation the commit record names, when it is not the one open already.
  // REQUIRES: mutex held.
  Status reload() {
    for (int attempt = 0;; ++attempt) {
      std::optional<uint64_t> live = VL_TRY(read_commit_record(dir));
      if (live == generation) return {};
      if (!live) {  // the record vanished: the folder was emptied under us
        generation.reset();
        db.reset();
        return {};
      }
      fulltext::Engine* engine = VL_TRY(fulltext::engine());
      auto opened = engine->open_reader((dir / generation_name(*live)).string());
      if (opened) {
        db = std::move(*opened);
        generation = live;
        vault = db->metadata(std::string(kVaultKey));
        std::error_code ec;
        // A data folder moved to another place keeps its index, whose documents name the old
        // place; until the next rebuild reads them anew, their text is read in the vault that
        // stands beside the cache ("<scope>/cache/fts.idx" beside "<scope>/vault").
        if (!vault.empty() && !fs::is_directory(vault, ec)) {
          const fs::path beside = dir.parent_path().parent_path() / "vault";
          if (fs::is_directory(beside, ec)) vault = beside;
        }
        in_order = fs::exists(dir / generation_name(*live) / kInOrderName, ec);
        return {};
      }
      // A rebuild may have switched generations and removed this one in between.
      if (attempt < 2 && read_commit_record(dir).value_or(live) != live) continue;
      return fail(std::move(opened.error()));
    }
  }
};

SearchIndex::SearchIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SearchIndex::SearchIndex(SearchIndex&&) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&&) noexcept = default;
SearchIndex::~SearchIndex() = default;

const fs::path& SearchIndex::directory() const { return impl_->dir; }

size_t SearchIndex::document_count() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->reload()) return 0;
  return impl_->generation && impl_->db ? impl_->db->document_count() : 0;
}

bool SearchIndex::unfinished() const {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->reload() || !impl_->generation) return false;
  std::error_code ec;
  return fs::exists(impl_->dir / generation_name(*impl_->generation) / kStubName, ec);
}

Result<SearchIndex> open_index_reader(const fs::path& dir) {
  auto impl = std::make_unique<SearchIndex::Impl>();
  impl->dir = dir;
  std::optional<uint64_t> live =
      VL_TRY_CTX(read_commit_record(dir), "opening mmap dir {}", dir.string());
  if (!live) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename().string();
      if (!is_own_entry(name))
        return fail("opening mmap dir {}: no commit record, and {} is not part of an index",
                    dir.string(), name);
    }
    if (ec) return fail(os_error(ec).context("opening mmap dir {}", dir.string()));
    // A new, empty index. While a rebuild holds the lock, or start-up is about to take it for
    // its rebuild, there is nothing to create: that rebuild's commit will be the first, and
    // until then the index reads as empty. (Taking the lock then would make start-up's rebuild
    // fail on it.)
    if (cache::index_held_elsewhere(dir.parent_path(), dir.filename().string())) {
      std::lock_guard lock(impl->mutex);
      VL_TRY_CTX(impl->reload(), "building index reader");
      return SearchIndex(std::move(impl));
    }
    auto lock = WriterLock::try_acquire(dir);
    if (lock && !read_commit_record(dir).value_or(std::nullopt)) {
      auto builder =
          VL_TRY_CTX(GenerationBuilder::begin(dir), "creating index in {}", dir.string());
      VL_TRY_CTX(builder->finish(), "creating index in {}", dir.string());
    }
  }
  std::lock_guard lock(impl->mutex);
  VL_TRY_CTX(impl->reload(), "building index reader");
  return SearchIndex(std::move(impl));
}

namespace {

// Moves an unusable "fts.idx" aside as "fts.idx.unusable-<time>", holding the lock so that no
// rebuild is writing. Nothing in it is deleted: the folder may hold files the index did not
// write (a cache root pointed at the wrong folder), and those stay the user's.
Status set_aside_index_dir(const fs::path& dir) {
  auto lock = VL_TRY(WriterLock::try_acquire(dir));
  std::string stamp = time::format_rfc3339_utc(std::chrono::system_clock::now());
  std::erase(stamp, ':');  // a name every file system takes
  fs::path aside = dir;
  aside += ".unusable-" + stamp;
  std::error_code ec;
  for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n) {
    aside = dir;
    aside += fmt::format(".unusable-{}-{}", stamp, n);
  }
  fs::rename(dir, aside, ec);
  if (ec) return fail(os_error(ec).context("moving {} aside", dir.string()));
  log::warn("[search] moved the unusable index aside to {}", aside.string());
  return {};
}

// The index folder itself must not be a link: a rebuild would write behind it, and setting an
// unusable index aside must never reach what it points at.
Status refuse_link(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(dir, ec)))
    return fail("the full-text index folder {} is a link; remove it or point the cache elsewhere",
                dir.string());
  return {};
}

// The index folder and those above it made private. A console program shows this message
// alone, so the system's reason stands in it.
Status index_dir_made(const fs::path& dir, std::string_view doing) {
  auto made = create_private_directories(dir);
  if (made) return {};
  Error cause = made.error().code() ? os_error(made.error().code()) : std::move(made.error());
  return fail(std::move(cause).prefixed("{} {}", doing, dir.string()));
}

}  // namespace

Result<SearchIndex> open_or_create(const fs::path& cache_root) {
  fs::path dir = cache_root / kSearchIndexDirName;
  VL_TRY(refuse_link(dir));
  // Without the engine no index can be read: that says nothing of the index, which must not be
  // set aside for it.
  VL_TRY(fulltext::engine());
  // The console programs may be the first to make the cache, and so the user's data folder
  // above it: closed to others, as the desktop program makes it (it keeps a folder that exists).
  VL_TRY(index_dir_made(dir, "creating fts index dir"));

  Result<SearchIndex> opened = open_index_reader(dir);
  if (opened) return opened;
  log::warn("[search] index at {} is unusable ({}); discarding and recreating", dir.string(),
            opened.error().full_message());
  VL_TRY_CTX(set_aside_index_dir(dir), "clearing corrupt index {}", dir.string());
  VL_TRY(index_dir_made(dir, "recreating index dir"));
  return with_context(open_index_reader(dir), "recreating the full-text index");
}

Result<std::shared_ptr<SearchIndex>> shared_index(const fs::path& cache_root) {
  struct Kept {
    std::shared_ptr<SearchIndex> index;
    dev_t device = 0;
    ino_t inode = 0;  // of the index folder when it was opened
  };
  static std::mutex mutex;
  // Never destroyed: the handles live as long as the process, and closing them while the
  // process exits would run the engine's code after its own statics are gone.
  static auto& kept = *new std::map<fs::path, Kept>;  // guarded by mutex
  const fs::path dir = cache_root / kSearchIndexDirName;
  auto folder_id = [&](dev_t& device, ino_t& inode) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    device = st.st_dev;
    inode = st.st_ino;
    return true;
  };
  std::lock_guard lock(mutex);
  dev_t device = 0;
  ino_t inode = 0;
  if (auto it = kept.find(cache_root); it != kept.end()) {
    if (folder_id(device, inode) && device == it->second.device && inode == it->second.inode)
      return it->second.index;
    kept.erase(it);
  }
  auto index = std::make_shared<SearchIndex>(VL_TRY(open_or_create(cache_root)));
  if (folder_id(device, inode)) kept[cache_root] = Kept{index, device, inode};
  return index;
}

namespace {

// `path` relative to `root` when it lies below it (compared component by component), else
// whole; as UTF-8 text with ill-formed bytes replaced.
std::string vault_relative(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return text::repair_utf8(path.string());
  }
  fs::path rel;
  for (; p != path.end(); ++p) rel /= *p;
  return text::repair_utf8(rel.string());
}

// Reads the vault's source files beneath the top-level folder each lies in ("folders",
// "notes", "people"), so that a link leading out of the vault, or a file swapped for one while
// the rebuild runs, is never read into the index. A top-level folder that is itself a link is
// followed: what lies behind it is then the containment root.
class SourceReader {
 public:
  explicit SourceReader(fs::path vault_root) : vault_root_(std::move(vault_root)) {}

  // The file's text, refused when it is not UTF-8 or does not lie beneath its top folder.
  Result<std::string> read(const fs::path& file) {
    fs::path rel = file.lexically_relative(vault_root_);
    if (rel.empty() || rel.begin() == rel.end() || *rel.begin() == ".." || *rel.begin() == "." ||
        std::next(rel.begin()) == rel.end())
      return fail("{} lies outside {}", file.string(), vault_root_.string());
    const std::string top = rel.begin()->string();
    auto it = roots_.find(top);
    if (it == roots_.end()) it = roots_.emplace(top, Containment::open(vault_root_ / top)).first;
    if (!it->second) return fail(Error(it->second.error()));
    return it->second->read_utf8(file);
  }

 private:
  fs::path vault_root_;
  std::map<std::string, Result<Containment>> roots_;
};

// Calls `visit` for every entry below `dir`, depth first, without following links; entries
// that cannot be read are skipped. Ends early, before the next entry, once `stop` answers true.
template <class Visit>
void walk_tree(const fs::path& dir, const Visit& visit, const StopRequested& stop) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (stop && stop()) return;
    visit(*it);
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() == fs::file_type::directory)
      walk_tree(it->path(), visit, stop);
  }
}

// Calls `visit(text, seq)` for each document of one transcript or screen-context file's text,
// in order; returns how many there are. The index is written and its hits are shown through
// this one reading, so a hit's text is the text its document was made of.
template <class Visit>
Result<uint32_t> for_each_segment(std::string_view content, bool transcript, const Visit& visit) {
  std::string_view rest = content;
  std::string joined;
  uint32_t seq = 0;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    line = text::trim(line);
    if (line.empty()) continue;
    Result<json::Json> value = json::parse(line);
    if (!value || !value->is_object()) continue;
    if (transcript) {
      auto t = value->find("text");
      if (t == value->end() || !t->is_string()) continue;
      const auto& segment = t->get_ref<const std::string&>();
      if (segment.empty()) continue;
      VL_TRY(visit(std::string_view(segment), seq++));
    } else {
      auto lines = value->find("lines");
      if (lines == value->end() || !lines->is_array()) continue;
      joined.clear();
      bool first = true;
      for (const auto& element : *lines) {
        if (!element.is_object()) continue;
        auto t = element.find("text");
        if (t == element.end() || !t->is_string()) continue;
        if (!first) joined += '\n';
        joined += t->get_ref<const std::string&>();
        first = false;
      }
      if (joined.empty()) continue;
      VL_TRY(visit(std::string_view(joined), seq++));
    }
  }
  return seq;
}

// A file of many segments takes a while to index: a stop asked meanwhile (`stop`) ends it in
// the middle, and its part is then abandoned (it drops what it holds pending, this file's first
// documents among them).
Result<uint32_t> index_segment_text(PartWriter& builder, std::string_view content, bool transcript,
                                    const std::string& path, uint64_t rank,
                                    const StopRequested& stop) {
  return for_each_segment(content, transcript, [&](std::string_view text, uint32_t seq) -> Status {
    (void)seq;  // the documents' order is their place
    if (stop && stop()) {
      builder.abandon();
      return fail("stopped");
    }
    return builder.add(transcript ? "transcript" : "screen", path, text, rank);
  });
}

std::optional<std::string_view> indexed_kind(DocKind kind) {
  switch (kind) {
    case DocKind::Page:
      return "note";
    case DocKind::Capture:
      return "capture";
    case DocKind::Recording:
      return "recording";
    case DocKind::Meeting:
    case DocKind::Person:
      return std::nullopt;
  }
  return std::nullopt;
}

// What tells that a file is unchanged without reading it.
struct Fingerprint {
  uint64_t size = 0, inode = 0;
  int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const Fingerprint&) const = default;
};

std::optional<Fingerprint> fingerprint_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  Fingerprint f;
  f.size = uint64_t(st.st_size);
  f.inode = uint64_t(st.st_ino);
  f.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  f.ctime_ns = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return f;
}

// One source file of the index, in the order a full rebuild reads them.
struct SourceFile {
  // The file, as its path's text: a path object also holds each component apart, and a large
  // vault lists tens of thousands of sources at every start.
  std::string file;
  std::string path;                  // the documents' `path`
  std::string kind;                  // "transcript", "screen", "note", "capture" or "recording"
  std::optional<Fingerprint> print;  // nothing: cannot be examined, always read again
  std::string hash;                  // content hash, kept for racy entries only
  uint32_t docs = 0;
  uint64_t rank = 0;  // orders its documents' equal scores (see the order key)
};

// Every source file, examined but not read: the segment files below "folders" (first pass),
// then the pages, captures and recording notes of the walk (second pass). Cut short (and then
// of no use) when `stop` answers true.
std::vector<SourceFile> list_sources(const fs::path& vault_root, const DocumentWalk& walk,
                                     const StopRequested& stop) {
  std::vector<SourceFile> out;
  fs::path folders = vault_root / "folders";
  std::error_code ec;
  if (fs::is_directory(folders, ec)) {
    walk_tree(
        folders,
        [&](const fs::directory_entry& entry) {
          std::string name = entry.path().filename().string();
          bool transcript = name == kTranscriptFileName;
          if (!transcript && name != kScreenFileName) return;
          out.push_back({entry.path(), vault_relative(entry.path(), vault_root),
                         transcript ? "transcript" : "screen", fingerprint_of(entry.path()), "", 0,
                         0});
        },
        stop);
  }
  if (stop && stop()) return out;
  for (const VaultDocument& doc : walk(vault_root)) {
    std::optional<std::string_view> kind = indexed_kind(doc.kind);
    if (!kind) continue;
    out.push_back({doc.path, vault_relative(doc.path, vault_root), std::string(*kind),
                   fingerprint_of(doc.path), "", 0, 0});
  }
  return out;
}

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads `source` and adds its documents; an unreadable file is skipped with a warning. Keeps
// a content hash when the file was modified within the racy window of `read_at_ns`.
Status index_source(PartWriter& builder, SourceReader& reader, SourceFile& source,
                    int64_t read_at_ns, const StopRequested& stop = {}) {
  source.docs = 0;
  source.hash.clear();
  Result<std::string> content = reader.read(source.file);
  if (!content) {
    log::warn("[search] skipping {}: {}", source.file, content.error().message());
    return {};
  }
  if (source.print && source.print->mtime_ns >= read_at_ns - kRacyWindowNs)
    source.hash = crypto::sha256_hex(*content);
  if (source.kind == "transcript" || source.kind == "screen") {
    Result<uint32_t> docs = index_segment_text(builder, *content, source.kind == "transcript",
                                               source.path, source.rank, stop);
    if (builder.abandoned()) return {};
    source.docs = VL_TRY(std::move(docs));
    return {};
  }
  if (text::trim(*content).empty()) return {};
  VL_TRY(builder.add(source.kind, source.path, *content, source.rank));
  source.docs = 1;
  return {};
}

// `keep` (when given) says which sources the generation holds; the others are left out, and the
// manifest marks the generation partial: a rebuild stopped before its end.
std::string manifest_text(const fs::path& vault_root, const std::vector<SourceFile>& sources,
                          const std::vector<bool>* keep = nullptr) {
  json::Json files = json::Json::array();
  for (size_t i = 0; i < sources.size(); ++i) {
    if (keep && !(*keep)[i]) continue;
    const SourceFile& s = sources[i];
    json::Json f = {{"path", s.path}, {"kind", s.kind}, {"docs", s.docs}, {"rank", s.rank}};
    if (s.print) {
      f["size"] = s.print->size;
      f["inode"] = s.print->inode;
      f["mtime_ns"] = s.print->mtime_ns;
      f["ctime_ns"] = s.print->ctime_ns;
    }
    if (!s.hash.empty()) f["hash"] = s.hash;
    files.push_back(std::move(f));
  }
  json::Json m = {{"version", kManifestVersion},
                  {"vault", text::repair_utf8(vault_root.string())},
                  {"files", std::move(files)}};
  if (keep) m["partial"] = true;
  return m.dump();
}

// The manifest of generation `live`, keyed by kind and path; nothing when it is missing,
// damaged, of another version or of another vault (a full rebuild follows).
using ManifestMap = std::map<std::pair<std::string, std::string>, SourceFile>;

std::optional<ManifestMap> read_manifest(const fs::path& dir, uint64_t live,
                                         const fs::path& vault_root, bool* partial = nullptr) {
  fs::path file = dir / generation_name(live) / kManifestName;
  auto content = read_whole_file(file);
  if (!content) return std::nullopt;
  auto parsed = json::parse(*content);
  // The text of a large vault's manifest is megabytes: gone before the map is made from it.
  std::string().swap(*content);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  try {
    const json::Json& m = *parsed;
    if (m.at("version").get<int>() != kManifestVersion ||
        m.at("vault").get<std::string>() != text::repair_utf8(vault_root.string()))
      return std::nullopt;
    if (partial) *partial = m.value("partial", false);
    ManifestMap out;
    for (const json::Json& f : m.at("files")) {
      SourceFile s;
      s.path = f.at("path").get<std::string>();
      s.kind = f.at("kind").get<std::string>();
      s.docs = f.at("docs").get<uint32_t>();
      s.rank = f.at("rank").get<uint64_t>();
      if (f.contains("size")) {
        s.print = Fingerprint{f.at("size").get<uint64_t>(), f.at("inode").get<uint64_t>(),
                              f.at("mtime_ns").get<int64_t>(), f.at("ctime_ns").get<int64_t>()};
      }
      if (f.contains("hash")) s.hash = f.at("hash").get<std::string>();
      if (!out.emplace(std::pair(s.kind, s.path), std::move(s)).second) return std::nullopt;
    }
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether `source` still holds what `known` recorded. A racy entry is confirmed by reading the
// file and comparing hashes.
bool unchanged(SourceReader& reader, SourceFile& source, const SourceFile& known) {
  if (!source.print || !known.print || *source.print != *known.print) return false;
  if (known.hash.empty()) return true;
  auto content = reader.read(source.file);
  return content && crypto::sha256_hex(*content) == known.hash;
}

// Ranks every source afresh: in the byte order of their paths, spread evenly below kRankSpan so
// that files added later find room between and after them. The step is a power of two, so that
// the ranks end in zero bytes, which the order key leaves out.
void assign_even_ranks(std::vector<SourceFile>& sources) {
  std::vector<size_t> order(sources.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return sources[a].path < sources[b].path; });
  uint64_t step = kRankSpan;
  while (step > 1 && step > kRankSpan / (sources.size() + 1)) step >>= 1;
  for (size_t k = 0; k < order.size(); ++k) sources[order[k]].rank = (k + 1) * step;
}

// Ranks the sources `fresh` names between the ranked ones, by path: the new files that fall
// between the same two ranked ones are spread evenly between them (many of them, the files an
// unfinished rebuild on several parts did not read, lie in one such gap: halving the gap for
// each in turn would run out of room after a few dozen), and those after the last ranked one
// follow it kAppendStep apart. False when a gap leaves no room for its new files: only a full
// rebuild can then rank them all.
bool rank_new_sources(std::vector<SourceFile>& sources, const std::vector<size_t>& fresh) {
  std::map<std::string_view, uint64_t> ranked;
  std::set<size_t> unranked(fresh.begin(), fresh.end());
  for (size_t i = 0; i < sources.size(); ++i)
    if (!unranked.contains(i)) ranked.emplace(sources[i].path, sources[i].rank);
  std::vector<size_t> in_order(fresh.begin(), fresh.end());
  std::sort(in_order.begin(), in_order.end(),
            [&](size_t a, size_t b) { return sources[a].path < sources[b].path; });
  for (size_t from = 0; from < in_order.size();) {
    // The new files up to the next ranked one.
    const auto next = ranked.lower_bound(sources[in_order[from]].path);
    size_t to = from + 1;
    while (to < in_order.size() &&
           (next == ranked.end() || sources[in_order[to]].path < next->first))
      ++to;
    const uint64_t low = next == ranked.begin() ? 0 : std::prev(next)->second;
    const uint64_t count = to - from;
    const unsigned __int128 high = next == ranked.end()
                                       ? (unsigned __int128)(std::numeric_limits<uint64_t>::max())
                                       : (unsigned __int128)(next->second);
    if (high <= low || high - low <= count) return false;
    const unsigned __int128 room = high - low;
    for (uint64_t k = 0; k < count; ++k) {
      unsigned __int128 rank = next == ranked.end() && room / (count + 1) >= kAppendStep
                                   ? low + (unsigned __int128)(kAppendStep) * (k + 1)
                                   : low + room * (k + 1) / (count + 1);
      sources[in_order[from + k]].rank = uint64_t(rank);
    }
    from = to;
  }
  return true;
}

// Threads a full rebuild may use: the processors this process may run on, at most
// kMaxRebuildParts; it writes up to two parts per thread (each takes an equal share of the
// writer memory budget), and one per kMinPartBytes of source files so that a small vault does
// not pay for threads and a merge.
constexpr size_t kMaxRebuildParts = 8;
constexpr uint64_t kMinPartBytes = 4u << 20;
std::atomic<size_t> fixed_parts{0};  // set_rebuild_parts

// Splits the sources `todo` names (in order) into `parts` runs of consecutive ones of about
// equal size, none empty; returns where each run starts in `todo`, followed by todo.size().
// REQUIRES: 1 <= parts <= todo.size(), or parts == 1.
std::vector<size_t> split_sources(const std::vector<SourceFile>& sources,
                                  const std::vector<size_t>& todo, size_t parts) {
  const size_t n = todo.size();
  std::vector<uint64_t> prefix(n + 1, 0);  // bytes of the files before each
  for (size_t i = 0; i < n; ++i) {
    const SourceFile& source = sources[todo[i]];
    prefix[i + 1] = prefix[i] + (source.print ? source.print->size : 0);
  }
  std::vector<size_t> starts = {0};
  size_t i = 0;
  for (size_t k = 1; k < parts; ++k) {
    const uint64_t goal = prefix[n] / parts * k;
    i = std::max(i, starts.back() + 1);
    while (i < n && prefix[i] < goal) ++i;
    starts.push_back(std::min(i, n - (parts - k)));
  }
  starts.push_back(n);
  return starts;
}

// Writes a generation holding every source: the ones `todo` names are read now, the others are
// those of generation `base` (an unfinished one, extended here: its documents come first). On a
// stop request the reading ends between two files (`stop`) or inside one (`stop_in_file`);
// without a base, what was read is then committed as a partial generation that the next rebuild
// extends.
Result<size_t> full_rebuild(const fs::path& dir, const fs::path& vault_root,
                            std::vector<SourceFile>& sources, std::vector<size_t> todo,
                            int64_t read_at_ns, const StopRequested& stop,
                            const StopRequested& stop_in_file,
                            std::optional<uint64_t> base = std::nullopt) {
  // Read in path order, so that the documents are numbered in the order of their keys.
  if (!base)
    std::stable_sort(todo.begin(), todo.end(),
                     [&](size_t a, size_t b) { return sources[a].path < sources[b].path; });
  uint64_t total = 0;
  for (size_t i : todo) total += sources[i].print ? sources[i].print->size : 0;
  // Twice as many parts as threads, each thread taking the next part not yet taken: a thread
  // slowed down (by a busy machine, or by parts of more words) leaves the others less to wait
  // for before the compaction, which needs them all.
  size_t wanted = fixed_parts, threads = fixed_parts;
  if (wanted == 0) {
    threads = std::min<size_t>({kMaxRebuildParts, processors::usable()});
    wanted = std::min<size_t>({kMaxRebuildParts, 2 * threads, total / kMinPartBytes});
  }
  const std::vector<size_t> starts =
      split_sources(sources, todo, std::clamp<size_t>(wanted, 1, std::max<size_t>(todo.size(), 1)));
  const size_t parts = starts.size() - 1;
  threads = std::clamp<size_t>(threads, 1, parts);
  if (!base) assign_even_ranks(sources);
  auto builder =
      VL_TRY_CTX(GenerationBuilder::begin(dir, parts, vault_root), "creating index writer");
  if (!base) builder->mark_in_order();

  std::atomic<bool> failed{false}, stopped{false};
  std::vector<size_t> done(starts.begin(), starts.end() - 1);  // each part's next source
  auto index_part = [&](size_t part) -> Status {
    SourceReader reader(vault_root);
    for (size_t i = starts[part]; i < starts[part + 1]; ++i) {
      if (failed) return {};  // another part failed: its error ends the rebuild
      if (stop && stop()) {
        stopped = true;
        return {};
      }
      Status added =
          index_source(builder->part(part), reader, sources[todo[i]], read_at_ns, stop_in_file);
      if (added && builder->part(part).abandoned()) {
        stopped = true;
        return {};
      }
      if (added) added = builder->part(part).file_done();
      if (!added) {
        failed = true;
        return added;
      }
      done[part] = i + 1;
    }
    // Each part writes out what it still holds on its own thread: committed one after another
    // by the joining thread, the last flushes of all parts would run on one core.
    Result<size_t> finished = builder->part(part).finish();
    if (finished) return {};
    failed = true;
    return fail(std::move(finished.error()));
  };
  if (parts == 1) {
    VL_TRY(index_part(0));
  } else {
    std::vector<Status> results(parts);
    std::atomic<size_t> next{0};
    auto take_parts = [&] {
      for (size_t part = next++; part < parts; part = next++) results[part] = index_part(part);
    };
    std::vector<std::future<void>> running;
    for (size_t t = 1; t < threads; ++t)
      running.push_back(std::async(std::launch::async, take_parts));
    take_parts();
    for (auto& r : running) r.get();
    for (Status& r : results) VL_TRY(std::move(r));  // the first part's error first
  }
  if (!stopped) {
    std::optional<fs::path> base_dir;
    if (base) base_dir = dir / generation_name(*base);
    const size_t count = VL_TRY(builder->finish(manifest_text(vault_root, sources), base_dir));
    log::info("[search] read {} of {} files ({} from an unfinished rebuild before): {} documents",
              todo.size(), sources.size(), sources.size() - todo.size(), count);
    return count;
  }
  log::debug("[search] stop requested: committing {} parts as they are", parts);
  // Each part keeps what it committed, and what it holds pending only when that is little: the
  // stop waits for no long commit.
  VL_TRY(builder->stop_parts());
  // Kept: what the base holds (every source but those to read) and the files whose documents
  // were committed.
  std::vector<bool> keep(sources.size(), bool(base));
  for (size_t i : todo) keep[i] = false;
  size_t read = 0, dropped = 0;
  for (size_t part = 0; part < parts; ++part) {
    const size_t committed = starts[part] + builder->part(part).committed_files();
    for (size_t i = starts[part]; i < committed; ++i, ++read) keep[todo[i]] = true;
    dropped += done[part] - committed;
  }
  if (dropped > 0)
    log::debug("[search] {} files read since their part's last commit are left to read again",
               dropped);
  std::optional<fs::path> base_dir;
  if (base) base_dir = dir / generation_name(*base);
  const size_t count =
      VL_TRY(builder->finish_partial(manifest_text(vault_root, sources, &keep), base_dir));
  log::info("[search] stopped after {} of {} files: {} documents kept for the next rebuild", read,
            todo.size(), count);
  return count;
}

}  // namespace

void set_rebuild_parts(size_t parts) { fixed_parts = parts; }

void set_writer_memory_budget(size_t bytes) {
  memory_budget = bytes > 0 ? bytes : kWriterMemoryBudget;
}

void set_search_split(size_t documents) { split_from = documents > 0 ? documents : kSplitFrom; }

void set_search_first_runs(size_t runs) { first_runs = runs; }

void set_posting_bounds(size_t from_postings, size_t block) {
  bounds_from = from_postings > 0 ? from_postings : kBoundsFrom;
  bounds_block = block > 0 ? block : kBoundsBlock;
}

Result<size_t> reindex_vault(SearchIndex& index, const fs::path& vault_root,
                             const DocumentWalk& walk, ReindexMode mode, const StopRequested& stop,
                             const StopRequested& stop_listing, const StopRequested& stop_in_file) {
  const fs::path& dir = index.directory();
  auto lock = VL_TRY_CTX(WriterLock::try_acquire(dir), "creating index writer");
  const int64_t read_at_ns = now_ns();
  std::vector<SourceFile> sources = list_sources(vault_root, walk, stop_listing);
  // Stopped before the reading began: nothing is written, the index stays as it was.
  if (stop_listing && stop_listing()) return index.document_count();

  std::optional<uint64_t> live = read_commit_record(dir).value_or(std::nullopt);
  std::optional<ManifestMap> known;
  bool partial = false;
  if (mode == ReindexMode::incremental && live)
    known = read_manifest(dir, *live, vault_root, &partial);
  // Documents are found by their path text; two files whose names differ only in bytes that
  // are not UTF-8 share one, and only a full rebuild keeps both.
  std::set<std::pair<std::string, std::string>> keys;
  std::set<std::string> paths;
  for (const SourceFile& s : sources) {
    keys.emplace(s.kind, s.path);
    paths.insert(s.path);
  }
  std::vector<size_t> all(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) all[i] = i;
  if (!known || keys.size() != sources.size() || paths.size() != sources.size())
    return full_rebuild(dir, vault_root, sources, all, read_at_ns, stop, stop_in_file);

  SourceReader reader(vault_root);
  // What changed: sources whose file differs from the manifest, and manifest entries whose file
  // is gone (or changed kind).
  std::vector<size_t> changed, fresh;
  size_t total = 0;
  for (size_t i = 0; i < sources.size(); ++i) {
    auto it = known->find({sources[i].kind, sources[i].path});
    if (it == known->end()) {
      fresh.push_back(i);
    } else {
      sources[i].rank = it->second.rank;  // a file read again keeps its rank
    }
    if (it != known->end() && unchanged(reader, sources[i], it->second)) {
      sources[i].docs = it->second.docs;
      // Once out of the racy window the times alone can be trusted.
      if (sources[i].print->mtime_ns >= read_at_ns - kRacyWindowNs)
        sources[i].hash = it->second.hash;
      total += sources[i].docs;
      known->erase(it);
    } else {
      changed.push_back(i);
    }
  }
  if (changed.empty() && known->empty()) return total;  // the live generation is current
  if (!rank_new_sources(sources, fresh))
    return full_rebuild(dir, vault_root, sources, all, read_at_ns, stop, stop_in_file);
  if (partial) {
    // An unfinished rebuild: extended by the files it had not read when nothing it holds has
    // changed since, else done again from the start.
    bool only_new = known->empty();
    for (size_t i : changed)
      only_new = only_new && !known->contains({sources[i].kind, sources[i].path});
    if (!only_new)
      return full_rebuild(dir, vault_root, sources, all, read_at_ns, stop, stop_in_file);
    return full_rebuild(dir, vault_root, sources, changed, read_at_ns, stop, stop_in_file, live);
  }

  auto builder =
      VL_TRY_CTX(GenerationBuilder::begin_from(dir, *live, vault_root), "creating index writer");
  PartWriter& writer = builder->part();
  for (const auto& [key, gone] : *known) VL_TRY(writer.remove(gone.path));
  for (size_t i : changed) {
    VL_TRY(writer.remove(sources[i].path));
    VL_TRY(index_source(writer, reader, sources[i], read_at_ns));
    VL_TRY(writer.file_done());
  }
  return builder->finish(manifest_text(vault_root, sources));
}

namespace {

// A hit whose text is read from its file: its place among the documents of its file, and how
// many documents the file made.
struct SnippetWanted {
  size_t hit;
  uint32_t place;
  uint32_t file_documents;
};

// Fills in the snippets of `hits` from their source files below `vault_root`, each file read
// once, through the rebuild's own reading. A file that cannot be read any more leaves its hits
// without a snippet.
void load_snippets(const fs::path& vault_root, std::vector<SearchHit>& hits,
                   const std::vector<SnippetWanted>& wanted) {
  if (wanted.empty() || vault_root.empty()) return;
  std::map<std::string, std::vector<SnippetWanted>> by_path;
  for (const SnippetWanted& w : wanted) by_path[hits[w.hit].path].push_back(w);
  SourceReader reader(vault_root);
  std::vector<std::string_view> lines;
  for (const auto& [path, places] : by_path) {
    Result<std::string> content = reader.read(vault_root / path);
    if (!content) continue;
    const std::string& kind = hits[places.front().hit].kind;
    if (kind != "transcript" && kind != "screen") {
      const std::string snippet(text::truncate_chars(*content, kSnippetChars));
      for (const SnippetWanted& w : places) hits[w.hit].snippet = snippet;
      continue;
    }
    const bool transcript = kind == "transcript";
    // Each document comes from a line of its own that is not blank. When the file has as many
    // such lines as documents, every one made a document, and a document's line is found
    // without reading the lines before it.
    lines.clear();
    for (std::string_view rest = *content; !rest.empty();) {
      const size_t end = rest.find('\n');
      std::string_view line = text::trim(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      if (!line.empty()) lines.push_back(line);
    }
    if (lines.size() == places.front().file_documents) {
      for (const SnippetWanted& w : places) {
        if (w.place >= lines.size()) continue;
        (void)for_each_segment(
            lines[w.place], transcript, [&](std::string_view text, uint32_t) -> Status {
              hits[w.hit].snippet = std::string(text::truncate_chars(text, kSnippetChars));
              return {};
            });
      }
      continue;
    }
    std::map<uint32_t, std::vector<size_t>> at;
    for (const SnippetWanted& w : places) at[w.place].push_back(w.hit);
    const uint32_t last = at.rbegin()->first;
    (void)for_each_segment(
        *content, transcript, [&](std::string_view text, uint32_t seq) -> Status {
          if (seq > last) return fail("past the last hit");  // stops the read
          auto it = at.find(seq);
          if (it != at.end())
            for (size_t i : it->second)
              hits[i].snippet = std::string(text::truncate_chars(text, kSnippetChars));
          return {};
        });
  }
}

}  // namespace

Result<std::vector<SearchHit>> search_index_query(SearchIndex& index, std::string_view query,
                                                  size_t limit, const SearchScope& scope) {
  // A rebuild at start brings the index up to the vault first.
  if (scope.wait == RebuildWait::wait)
    cache::wait_for_index(index.directory().parent_path(), kSearchIndexDirName);
  SearchIndex::Impl& impl = index.impl();
  std::lock_guard lock(impl.mutex);
  VL_TRY(impl.reload());
  std::vector<SearchHit> hits;
  if (limit == 0 || !impl.generation) return hits;
  std::optional<fulltext::Query> parsed = parse_search_query(query);
  if (!parsed) return hits;
  if (!scope.kinds.empty()) {
    fulltext::Query kinds{fulltext::Query::Op::or_, {}, {}};
    for (const std::string& kind : scope.kinds)
      kinds.subqueries.push_back({fulltext::Query::Op::term, raw_term(kKindPrefix, kind), {}});
    if (kinds.subqueries.size() == 1) kinds = std::move(kinds.subqueries.front());
    parsed =
        fulltext::Query{fulltext::Query::Op::filter, {}, {std::move(*parsed), std::move(kinds)}};
  }

  fulltext::Reader::Outcome found =
      impl.db->search(*parsed, limit, kKindPrefix, kPathPrefix, impl.in_order,
                      std::min<size_t>(kSearchThreads, processors::usable()), split_from.load(),
                      first_runs > 0 ? first_runs.load() : kFirstRuns + kFirstRunsPerHit * limit);
  if (found.error) {
    Error error(std::move(*found.error));
    if (found.executing) return fail(std::move(error).context("executing search"));
    return fail(std::move(error));
  }
  hits.reserve(found.hits.size());
  std::vector<SnippetWanted> to_read;  // hits whose text is in their file
  for (const fulltext::StoredHit& stored : found.hits) {
    SearchHit hit = read_hit(stored);
    hit.score = static_cast<float>(stored.weight);
    if (current_layout(stored))
      to_read.push_back({hits.size(), stored.place, stored.path_documents});
    hits.push_back(std::move(hit));
  }
  load_snippets(impl.vault, hits, to_read);
  return hits;
}

namespace {

// The text words a query tree asks for: every term but raw field terms and what an and_not
// excludes.
void collect_words(const fulltext::Query& q, std::set<std::string, std::less<>>& out) {
  using Op = fulltext::Query::Op;
  if (q.op == Op::term) {
    if (!q.term.starts_with(kKindPrefix) && !q.term.starts_with(kPathPrefix)) out.insert(q.term);
    return;
  }
  const size_t count =
      q.op == Op::and_not ? std::min<size_t>(q.subqueries.size(), 1) : q.subqueries.size();
  for (size_t i = 0; i < count; ++i) collect_words(q.subqueries[i], out);
}

}  // namespace

std::string match_excerpt(std::string_view text, std::string_view query, size_t max_chars) {
  std::set<std::string, std::less<>> words;
  if (std::optional<fulltext::Query> parsed = parse_search_query(query))
    collect_words(*parsed, words);
  std::optional<size_t> at;
  if (!words.empty())
    at = find_first_word(text, [&](std::string_view term) { return words.contains(term); });
  if (!at || text::char_count(text.substr(0, *at)) <= kExcerptLeadChars)
    return std::string(text::truncate_chars(text, max_chars));
  // Back to a word start about kExcerptLeadChars characters before the match.
  std::string_view before = text.substr(0, *at);
  size_t start = *at;
  for (size_t chars = 0; start > 0 && chars < kExcerptLeadChars; ++chars) {
    do --start;
    while (start > 0 && (static_cast<unsigned char>(before[start]) & 0xC0) == 0x80);
  }
  // Not in the middle of a word: on at the first one after white space.
  constexpr std::string_view kSpace = " \t\r\n";
  if (start > 0 && kSpace.find(before[start - 1]) == std::string_view::npos) {
    const size_t space = before.find_first_of(kSpace, start);
    start = space == std::string_view::npos ? *at : text.find_first_not_of(kSpace, space);
  }
  std::string out = "\u2026";
  out += text::truncate_chars(text.substr(start), max_chars);
  return out;
}

}  // namespace vellumio::vault
