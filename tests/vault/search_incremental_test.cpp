// The incremental rebuild: after each kind of vault change it must give exactly the index a
// full rebuild gives (hits, their order and scores), write nothing when nothing changed, fall
// back to a full rebuild on a damaged manifest, and leave the old index when it dies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xapian.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/search/search.h"
#include "vault/walk.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string transcript(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) out += std::string("{\"text\":\"") + line + "\"}\n";
  return out;
}

class IncrementalSearch : public ::testing::Test {
 protected:
  IncrementalSearch() {
    put("folders/Team/m1/index.md", "---\nkind: meeting\n---\n# budget meeting\n");
    put("folders/Team/m1/transcript.jsonl",
        transcript({"the budget is due", "budget review tomorrow", "plan the plan"}));
    put("folders/Team/m1/screen-context.jsonl",
        "{\"lines\":[{\"text\":\"slide budget\"},{\"text\":\"totals\"}]}\n");
    put("folders/Team/m2/index.md", "---\nkind: meeting\n---\n");
    put("folders/Team/m2/transcript.jsonl", transcript({"review the budget", "same words"}));
    put("folders/Web/page.md", "---\nkind: capture\n---\nbudget article text\n");
    put("folders/Team/notes-page.md", "a page about the plan\n");
    put("notes/a.md", "note about budget and plan\n");
    put("notes/b.md", "same words\n");
    put("notes/c.md", "same words\n");
    put("people/ada.md", "---\nkind: person\n---\nbudget person never indexed\n");
  }

  void put(const std::string& rel, std::string_view content) { write_file(vault() / rel, content); }
  fs::path vault() const { return tmp_ / "vault"; }

  size_t reindex(const fs::path& cache, ReindexMode mode) {
    auto index = open_or_create(cache);
    EXPECT_TRUE(index) << index.error().message();
    auto count = reindex_vault(*index, vault(), walk_vault_documents, mode);
    EXPECT_TRUE(count) << count.error().message();
    return count.value_or(0);
  }

  std::vector<SearchHit> query(const fs::path& cache, std::string_view q) {
    auto index = open_or_create(cache);
    EXPECT_TRUE(index);
    auto hits = search_index_query(*index, q, 100);
    EXPECT_TRUE(hits);
    return hits.value_or(std::vector<SearchHit>{});
  }

  // The incrementally kept index against a full rebuild of the vault as it is now.
  void expect_same_as_full(const std::string& step) {
    size_t incremental = reindex(inc_, ReindexMode::incremental);
    fs::remove_all(full_);
    size_t full = reindex(full_, ReindexMode::full);
    EXPECT_EQ(incremental, full) << step;
    for (const char* q : {"budget", "plan", "same words", "\"budget review\"", "kind:note",
                          "kind:capture", "kind:transcript OR kind:screen", "+budget -review",
                          "review", "totals", "new", "moved", "path:notes/a.md"}) {
      EXPECT_EQ(query(inc_, q), query(full_, q)) << step << ", query " << q;
    }
  }

  std::string live_record() { return read_file(inc_ / "fts.idx/CURRENT"); }

  TempDir tmp_;
  fs::path inc_ = tmp_ / "cache-inc", full_ = tmp_ / "cache-full";
};

// A rebuild told to stop keeps what it read: searches see it, and the next rebuild reads only
// the files it had not read, giving the index a whole rebuild gives. Stopped at every place
// between files, on one part and on three.
TEST_F(IncrementalSearch, AStoppedRebuildKeepsItsWorkAndTheNextGoesOnFromIt) {
  fs::remove_all(full_);
  const size_t all = reindex(full_, ReindexMode::full);
  const size_t files = 8;  // 3 segment files, 5 pages and captures (meetings and people are none)
  for (size_t parts : {1u, 3u}) {
    set_rebuild_parts(parts);
    for (size_t after = 0; after <= files; ++after) {
      const std::string step =
          std::to_string(parts) + " part(s), stopped after " + std::to_string(after) + " checks";
      fs::remove_all(inc_);
      std::atomic<size_t> checks{0};
      auto index = open_or_create(inc_);
      ASSERT_TRUE(index);
      log::CaptureSink logs;
      auto kept = reindex_vault(*index, vault(), walk_vault_documents, ReindexMode::full,
                                [&] { return checks++ >= after; });
      ASSERT_TRUE(kept) << step << ": " << kept.error().message();
      EXPECT_LE(*kept, all) << step;
      EXPECT_EQ(index->document_count(), *kept) << step;
      EXPECT_EQ(index->unfinished(), after < files) << step;
      // A rebuild that goes on from it and is stopped too keeps both parts of the work.
      size_t read_so_far = after;
      if (after > 0 && after + 2 < files) {
        std::atomic<size_t> more{0};
        auto again = reindex_vault(*index, vault(), walk_vault_documents, ReindexMode::incremental,
                                   [&] { return more++ >= 2; });
        ASSERT_TRUE(again) << step << ": " << again.error().message();
        EXPECT_GT(*again, *kept) << step;
        EXPECT_TRUE(index->unfinished()) << step;
        read_so_far += 2;
      }
      // The next rebuild reads only what the stopped ones had not.
      log::CaptureSink next_logs;
      auto next = reindex_vault(*index, vault(), walk_vault_documents);
      ASSERT_TRUE(next) << step << ": " << next.error().message();
      EXPECT_EQ(*next, all) << step;
      EXPECT_FALSE(index->unfinished()) << step;
      // Every check that let the rebuild go on read one file; the next rebuild reads the rest.
      if (read_so_far < files) {
        EXPECT_TRUE(next_logs.contains(log::Level::info, fmt::format("[search] read {} of {} files",
                                                                     files - read_so_far, files)))
            << step;
      }
      for (const char* q : {"budget", "plan", "same words", "\"budget review\"", "kind:note",
                            "totals", "+budget -review"})
        EXPECT_EQ(query(inc_, q), query(full_, q)) << step << ", query " << q;
      // Nothing is read a third time.
      EXPECT_EQ(reindex(inc_, ReindexMode::incremental), all) << step;
    }
  }
  set_rebuild_parts(0);
}

// A stop does not wait for a long commit: what a part read since its last commit is dropped
// when it is much, and its files are read again by the next rebuild, which ends with the index a
// whole rebuild gives. With a budget smaller than a few files, on one part and on three, stopped
// at every place between files and between the documents of a file; some stop drops files.
TEST_F(IncrementalSearch, AStoppedRebuildDropsMuchPendingAndTheNextReadsItsFilesAgain) {
  fs::remove_all(full_);
  const size_t all = reindex(full_, ReindexMode::full);
  const size_t files = 8;
  set_writer_memory_budget(1000);  // about two files' text, counted as the engine holds it
  for (size_t parts : {1u, 3u}) {
    set_rebuild_parts(parts);
    // How often a rebuild that is not stopped asks, between files and inside them.
    size_t asked = 0;
    {
      auto index = open_or_create(tmp_ / "cache-count");
      ASSERT_TRUE(index);
      auto count_asks = [&] { return ++asked == 0; };
      ASSERT_TRUE(reindex_vault(*index, vault(), walk_vault_documents, ReindexMode::full,
                                count_asks, {}, count_asks));
    }
    ASSERT_GT(asked, files);
    bool dropped = false;
    for (size_t after = 0; after < asked; ++after) {
      const std::string step =
          std::to_string(parts) + " part(s), stopped after " + std::to_string(after) + " checks";
      fs::remove_all(inc_);
      std::atomic<size_t> checks{0};
      auto index = open_or_create(inc_);
      ASSERT_TRUE(index);
      log::CaptureSink logs;
      auto stop = [&] { return checks++ >= after; };
      auto kept =
          reindex_vault(*index, vault(), walk_vault_documents, ReindexMode::full, stop, {}, stop);
      ASSERT_TRUE(kept) << step << ": " << kept.error().message();
      EXPECT_EQ(index->document_count(), *kept) << step;
      EXPECT_TRUE(index->unfinished()) << step;
      // How many files the stopped rebuild kept, as it says.
      std::optional<size_t> kept_files;
      for (size_t n = 0; n <= files; ++n)
        if (logs.contains(log::Level::info,
                          fmt::format("[search] stopped after {} of {} files", n, files)))
          kept_files = n;
      ASSERT_TRUE(kept_files) << step;
      dropped = dropped || logs.contains(log::Level::debug, "left to read again");
      log::CaptureSink next_logs;
      auto next = reindex_vault(*index, vault(), walk_vault_documents);
      ASSERT_TRUE(next) << step << ": " << next.error().message();
      EXPECT_EQ(*next, all) << step;
      EXPECT_FALSE(index->unfinished()) << step;
      EXPECT_TRUE(next_logs.contains(log::Level::info, fmt::format("[search] read {} of {} files",
                                                                   files - *kept_files, files)))
          << step;
      for (const char* q : {"budget", "plan", "same words", "\"budget review\"", "kind:note",
                            "totals", "+budget -review"})
        EXPECT_EQ(query(inc_, q), query(full_, q)) << step << ", query " << q;
      EXPECT_EQ(reindex(inc_, ReindexMode::incremental), all) << step;
    }
    EXPECT_TRUE(dropped) << parts << " part(s)";
  }
  set_rebuild_parts(0);
  set_writer_memory_budget(0);
}

// A rebuild on several parts that is stopped keeps the first files of each part: the files it
// left lie in long runs between kept ones. The next rebuild ranks all of them there (ties are
// ranked by path) and reads only those, giving the index a whole rebuild gives.
TEST_F(IncrementalSearch, ARebuildStoppedOnSeveralPartsGoesOnAcrossLongRunsOfFilesItLeft) {
  for (int i = 0; i < 300; ++i)
    put(fmt::format("notes/run/n{:03}.md", i), "same words and the plan\n");
  fs::remove_all(full_);
  const size_t all = reindex(full_, ReindexMode::full);
  const size_t files = 8 + 300;
  set_rebuild_parts(3);
  auto index = open_or_create(inc_);
  ASSERT_TRUE(index);
  std::atomic<size_t> checks{0};
  log::CaptureSink logs;
  ASSERT_TRUE(reindex_vault(*index, vault(), walk_vault_documents, ReindexMode::full,
                            [&] { return checks++ >= 12; }));
  set_rebuild_parts(0);
  ASSERT_TRUE(index->unfinished());
  size_t kept = 0;
  for (size_t n = 1; n < files; ++n)
    if (logs.contains(log::Level::info,
                      fmt::format("[search] stopped after {} of {} files", n, files)))
      kept = n;
  ASSERT_GT(kept, 0u);
  log::CaptureSink next_logs;
  auto next = reindex_vault(*index, vault(), walk_vault_documents);
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(*next, all);
  EXPECT_TRUE(next_logs.contains(
      log::Level::info, fmt::format("[search] read {} of {} files ({} from an unfinished rebuild",
                                    files - kept, files, kept)));
  for (const char* q : {"same words", "plan", "budget", "kind:note"})
    EXPECT_EQ(query(inc_, q), query(full_, q)) << q;
}

// A stop while the vault's files are listed (an exit early in start-up) writes nothing: no new
// generation, the live one as it was, and the next rebuild reads every changed file. Stopped
// at the first entry and a few entries in, on a fresh index and on a current one.
TEST_F(IncrementalSearch, AStopWhileListingWritesNothing) {
  for (size_t entries : {0u, 3u}) {
    SCOPED_TRACE(entries);
    fs::remove_all(inc_);
    auto index = open_or_create(inc_);
    ASSERT_TRUE(index);
    std::atomic<size_t> asked{0};
    auto listing_stop = [&] { return asked++ >= entries; };
    const std::string empty = live_record();
    auto none = reindex_vault(*index, vault(), walk_vault_documents, ReindexMode::incremental, {},
                              listing_stop);
    ASSERT_TRUE(none) << none.error().message();
    EXPECT_EQ(*none, 0u);
    EXPECT_EQ(live_record(), empty);
    const size_t all = reindex(inc_, ReindexMode::incremental);
    EXPECT_GT(all, 0u);

    put("notes/a.md", "note about budget and plan " + std::to_string(entries) + "\n");
    const std::string live = live_record();
    asked = 0;
    auto kept = reindex_vault(*index, vault(), walk_vault_documents, ReindexMode::incremental, {},
                              listing_stop);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, all);
    EXPECT_EQ(live_record(), live);
    expect_same_as_full("after a stop while listing");
    EXPECT_NE(live_record(), live);
  }
}

TEST_F(IncrementalSearch, EveryKindOfChangeGivesTheFullRebuildsIndex) {
  expect_same_as_full("first build");

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"transcript edited",
       [&] {
         put("folders/Team/m1/transcript.jsonl", transcript({"the budget moved", "new"}));
       }},
      {"meeting added",
       [&] {
         put("folders/Team/m3/transcript.jsonl", transcript({"new budget", "same words"}));
       }},
      {"note deleted", [&] { fs::remove(vault() / "notes/b.md"); }},
      {"folder renamed", [&] { fs::rename(vault() / "folders/Team", vault() / "folders/Group"); }},
      {"page becomes a capture",
       [&] { put("notes/a.md", "---\nkind: capture\n---\nnote about budget and plan\n"); }},
      {"a transcript beside a page makes it a meeting's",
       [&] { put("folders/Group/transcript.jsonl", transcript({"moved words"})); }},
      {"note emptied to white space", [&] { put("notes/c.md", " \n\t\n"); }},
      {"screen file removed",
       [&] { fs::remove(vault() / "folders/Group/m1/screen-context.jsonl"); }},
      {"everything gone", [&] { fs::remove_all(vault() / "folders"); }},
  };
  for (const Step& step : steps) {
    step.change();
    expect_same_as_full(step.name);
  }
}

// The stored order keys of a generation, by document number.
std::vector<std::string> order_keys(const fs::path& cache) {
  std::string record = read_file(cache / "fts.idx/CURRENT");
  std::string gen = record.substr(record.find('\n') + 1);
  gen.pop_back();
  Xapian::Database db((cache / "fts.idx" / ("gen-" + gen)).string());
  std::vector<std::string> keys(db.get_lastdocid() + 1);
  for (auto it = db.postlist_begin(""); it != db.postlist_end(""); ++it)
    keys[*it] = db.get_document(*it).get_value(0);
  return keys;
}

// A rebuild written in parts by several threads must give the index one thread writes: the
// same documents under the same numbers, hits, order and scores, nothing left of the parts, and
// a generation the incremental rebuild patches like any other.
TEST_F(IncrementalSearch, ARebuildWrittenInPartsIsTheOneThreadIndex) {
  put("folders/Team/m3/transcript.jsonl", transcript({"third meeting budget", "plan"}));
  put("folders/Team/m4/screen-context.jsonl", "{\"lines\":[{\"text\":\"plan slide\"}]}\n");
  set_rebuild_parts(1);
  const size_t count = reindex(full_, ReindexMode::full);
  const std::vector<std::string> keys = order_keys(full_);
  for (size_t parts : {2u, 3u, 7u, 50u}) {  // 50: more parts than source files
    const std::string step = "parts " + std::to_string(parts);
    fs::remove_all(inc_);
    set_rebuild_parts(parts);
    EXPECT_EQ(reindex(inc_, ReindexMode::full), count) << step;
    EXPECT_EQ(order_keys(inc_), keys) << step;
    std::set<std::string> entries;
    for (const auto& e : fs::directory_iterator(inc_ / "fts.idx"))
      entries.insert(e.path().filename().string());
    // gen-1, the empty index the opening created, is gone after the switch.
    EXPECT_EQ(entries, (std::set<std::string>{"CURRENT", "gen-2", "writer.lock"})) << step;
    for (const char* q : {"budget", "plan", "same words", "\"budget review\"", "kind:screen",
                          "+budget -review", "path:notes/a.md"})
      EXPECT_EQ(query(inc_, q), query(full_, q)) << step << ", query " << q;
  }
  set_rebuild_parts(1);
  put("folders/Team/m1/transcript.jsonl", transcript({"the budget moved", "new"}));
  expect_same_as_full("incremental after a rebuild in parts");
  set_rebuild_parts(0);
}

TEST_F(IncrementalSearch, AnUnchangedVaultWritesNothing) {
  size_t count = reindex(inc_, ReindexMode::incremental);
  std::string record = live_record();
  EXPECT_EQ(reindex(inc_, ReindexMode::incremental), count);
  EXPECT_EQ(reindex(inc_, ReindexMode::incremental), count);
  EXPECT_EQ(live_record(), record);

  // A file rewritten with the same bytes is read again and keeps its documents.
  put("notes/a.md", "note about budget and plan\n");
  expect_same_as_full("rewritten unchanged");
}

TEST_F(IncrementalSearch, ADamagedOrForeignManifestMeansAFullRebuild) {
  reindex(inc_, ReindexMode::incremental);
  auto manifest_path = [&] {
    std::string record = live_record();
    std::string gen = record.substr(record.find('\n') + 1);
    gen.pop_back();
    return inc_ / "fts.idx" / ("gen-" + gen) / "vellumio-manifest.json";
  };
  const std::string good = read_file(manifest_path());
  for (const std::string& bad :
       {std::string("{\"version\":1,\"vault\":"), std::string("[]"),
        std::string(good).replace(good.find("\"version\":2"), 11, "\"version\":9"),
        std::string(good).replace(good.find("\"kind\""), 6, "\"kin\"")}) {
    write_file(manifest_path(), bad);
    std::string before = live_record();
    put("notes/a.md", "changed note about plan\n");
    EXPECT_EQ(reindex(inc_, ReindexMode::incremental), reindex(full_, ReindexMode::full));
    EXPECT_NE(live_record(), before);
    EXPECT_NE(read_file(manifest_path()), bad);
    EXPECT_EQ(query(inc_, "changed").size(), 1u);
  }
  // A manifest of another vault: full rebuild too, and the result is this vault's.
  fs::path other = tmp_ / "other";
  fs::copy(vault(), other, fs::copy_options::recursive);
  write_file(other / "notes/only-here.md", "elsewhere\n");
  auto index = open_or_create(inc_);
  ASSERT_TRUE(index);
  ASSERT_TRUE(reindex_vault(*index, other, walk_vault_documents).has_value());
  EXPECT_EQ(query(inc_, "elsewhere").size(), 1u);
  EXPECT_EQ(reindex(inc_, ReindexMode::incremental), reindex(full_, ReindexMode::full));
  EXPECT_TRUE(query(inc_, "elsewhere").empty());
}

TEST_F(IncrementalSearch, AKilledIncrementalRebuildLeavesTheOldIndexSearchable) {
  reindex(inc_, ReindexMode::incremental);
  const std::string record = live_record();
  put("notes/a.md", "replacement words\n");
  // A transcript that is a FIFO is skipped with a warning; the child logs it to a log file that
  // is a named pipe already full, which holds it inside the patched copy.
  fs::create_directories(vault() / "folders/Team/m9");
  ASSERT_EQ(::mkfifo((vault() / "folders/Team/m9/transcript.jsonl").c_str(), 0600), 0);
  const fs::path log_dir = vault().parent_path() / "log";
  fs::create_directories(log_dir);
  ASSERT_EQ(::mkfifo((log_dir / log::kLogFileName).c_str(), 0600), 0);
  int full[2];
  full[0] = ::open((log_dir / log::kLogFileName).c_str(), O_RDONLY | O_NONBLOCK);
  full[1] = ::open((log_dir / log::kLogFileName).c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(full[0], 0);
  ASSERT_GE(full[1], 0);
  char filler[4096] = {};
  while (::write(full[1], filler, sizeof filler) > 0) {
  }

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    log::Config config;
    config.file_dir = log_dir;
    log::configure(config);
    auto index = open_or_create(inc_);
    if (!index) _exit(2);
    (void)reindex_vault(*index, vault(), walk_vault_documents);
    _exit(3);
  }
  // Wait until the child is writing its new generation, then kill it there.
  std::string gen = record.substr(record.find('\n') + 1);
  gen.pop_back();
  fs::path next = inc_ / "fts.idx" / ("gen-" + std::to_string(std::stoull(gen) + 1));
  for (int i = 0; i < 3000 && !fs::exists(next); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(next));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ::close(full[0]);
  ::close(full[1]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);

  EXPECT_EQ(live_record(), record);
  EXPECT_EQ(query(inc_, "\"note about budget\"").size(), 1u);
  EXPECT_TRUE(query(inc_, "replacement").empty());
  fs::remove(vault() / "folders/Team/m9/transcript.jsonl");
  expect_same_as_full("after the killed rebuild");
  EXPECT_EQ(query(inc_, "replacement").size(), 1u);
}

// Hits of equal score come in the order of their paths, then of their places in the file, in a
// fresh index, in one patched with files that sort between, before and after the others, and
// in one rebuilt after that; whatever order the files were listed or written in.
TEST_F(IncrementalSearch, EqualScoresComeInPathAndPlaceOrderInEveryGeneration) {
  fs::remove_all(vault());
  // One word naming the file, so that every segment has the same length and score.
  auto tag = [](const std::string& path) {
    std::string t = path.substr(8, path.size() - 8 - 17);
    std::erase(t, '/');
    return t;
  };
  auto segments = [](const std::string& tag) {
    std::string out;
    for (int i = 0; i < 3; ++i) out += "{\"text\":\"tie " + tag + std::to_string(i) + "\"}\n";
    return out;
  };
  // Each step adds files; the expected order is every file's segments by path.
  const std::vector<std::vector<std::string>> steps = {
      {"folders/m/b/transcript.jsonl", "folders/m/a/transcript.jsonl",
       "folders/z/transcript.jsonl"},
      {"folders/m/ab/transcript.jsonl", "folders/a/transcript.jsonl", "folders/zz/transcript.jsonl",
       "folders/m/a0/transcript.jsonl"},
      {"folders/m/aa/transcript.jsonl", "folders/m/a00/transcript.jsonl"},
  };
  std::vector<std::string> paths;
  for (const auto& step : steps) {
    for (const std::string& path : step) {
      put(path, segments(tag(path)));
      paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> want;
    for (const std::string& path : paths)
      for (int i = 0; i < 3; ++i) want.push_back(path + " tie " + tag(path) + std::to_string(i));
    for (const fs::path* cache : {&inc_, &full_}) {
      if (cache == &full_) fs::remove_all(full_);
      reindex(*cache, cache == &inc_ ? ReindexMode::incremental : ReindexMode::full);
      std::vector<std::string> got;
      for (const SearchHit& hit : query(*cache, "tie")) got.push_back(hit.path + " " + hit.snippet);
      EXPECT_EQ(got, want) << (cache == &inc_ ? "patched" : "full") << " after " << paths.size();
    }
  }
}

}  // namespace
}  // namespace vellumio::vault
