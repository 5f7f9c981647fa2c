#include "vault/atomic.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/watcher.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

std::vector<fs::path> tmp_siblings(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) out.push_back(e.path());
  return out;
}

TEST(AtomicWrite, CreatesMissingFoldersAndReplacesWhole) {
  TempDir tmp;
  fs::path target = tmp / "a" / "b" / "meetings-index.json";
  ASSERT_TRUE(atomic_write(target, "first version, longer", nullptr));
  ASSERT_TRUE(atomic_write(target, "second", nullptr));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_TRUE(tmp_siblings(target.parent_path()).empty());
}

// Temporaries a killed writer left behind are cleared by the next write of the same target;
// a fresh one (a writer at work), another target's and look-alike names stay.
TEST(AtomicWrite, NextWriteRemovesStaleTemporariesOfItsTarget) {
  TempDir tmp;
  const fs::path target = tmp / "settings.json";
  const std::string uuid = "0a1b2c3d-0000-4000-8000-00000000000";
  auto make = [&](const std::string& name, bool stale) {
    fs::path p = tmp / name;
    testing::write_file(p, "partial copy");
    if (stale) fs::last_write_time(p, fs::file_time_type::clock::now() - 2min);
    return p;
  };
  fs::path stale1 = make("settings.json.tmp." + uuid + "1", true);
  fs::path stale2 = make("settings.json.tmp." + uuid + "2", true);
  fs::path fresh = make("settings.json.tmp." + uuid + "3", false);
  fs::path other = make("other.json.tmp." + uuid + "4", true);
  fs::path lookalike = make("settings.json.tmp.notes", true);
  ASSERT_TRUE(atomic_write(target, "whole", nullptr));
  EXPECT_FALSE(fs::exists(stale1));
  EXPECT_FALSE(fs::exists(stale2));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(lookalike));
  EXPECT_EQ(read_file(target), "whole");
}

TEST(AtomicWrite, NoFileNameFailsAfterTheFoldersAreMade) {
  TempDir tmp;
  fs::path target = tmp / "x" / "y" / "..";
  auto r = atomic_write(target, "data", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "path has no file name: " + target.string());
  EXPECT_TRUE(fs::is_directory(tmp / "x" / "y"));
  EXPECT_TRUE(fs::is_empty(tmp / "x" / "y"));
}

TEST(AtomicWrite, FailedRenameKeepsTargetAndLeavesSibling) {
  TempDir tmp;
  // A non-empty folder at the target path cannot be replaced by a file.
  fs::path target = tmp / "target.md";
  fs::create_directories(target / "inside");
  SelfWriteRegistry registry;
  auto r = atomic_write(target, "new", &registry);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().full_message().starts_with("renaming " + (tmp / "target.md.tmp.").string()))
      << r.error().full_message();
  EXPECT_NE(r.error().full_message().find(" to " + target.string() + ": "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  auto siblings = tmp_siblings(tmp.path());
  ASSERT_EQ(siblings.size(), 1u);
  EXPECT_EQ(siblings[0].filename().string().size(), std::string("target.md.tmp.").size() + 36);
  EXPECT_EQ(read_file(siblings[0]), "new");
}

TEST(AtomicWrite, TemporaryNameCannotBeCreated) {
  TempDir tmp;
  testing::write_file(tmp / "file", "x");
  auto r = atomic_write(tmp / "file" / "child.md", "data", nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().full_message().starts_with("ensuring parent dir " + (tmp / "file").string()))
      << r.error().full_message();
}

TEST(SelfWriteRegistry, ComparesPathsBySeparatorsButNotCase) {
  FakeClock clock;
  SelfWriteRegistry reg(clock);
  reg.record("/v/a//b\\c.md");
  EXPECT_TRUE(reg.check_and_expire("/v/a/b/c.md"));
  EXPECT_FALSE(reg.check_and_expire("/v/A/b/c.md"));
  clock.advance(1s);
  reg.record("/v/a/b/c.md");
  EXPECT_EQ(reg.size(), 1u);
  clock.advance(1500ms);  // 2.5 s after the first write, 1.5 s after the second
  EXPECT_TRUE(reg.check_and_expire("/v/a/b/c.md"));
}

struct FilterFixture : ::testing::Test {
  TempDir vault;
  FakeClock clock;
  SelfWriteRegistry registry{clock};
  std::pair<Sender<VaultEvent>, Receiver<VaultEvent>> ch = unbounded_channel<VaultEvent>();

  std::vector<VaultEvent> run(std::vector<fs::path> paths) {
    std::vector<DebouncedEvent> batch;
    for (auto& p : paths) batch.push_back({p, DebouncedEventKind::any});
    filter_vault_events(DebounceResult(batch), ".vellumio", &registry, ch.first);
    std::vector<VaultEvent> out;
    while (auto e = ch.second.try_recv()) out.push_back(*e);
    return out;
  }
};

TEST_F(FilterFixture, OwnWritesAreDroppedForTwoSeconds) {
  fs::path file = vault / "folders" / "a.md";
  ASSERT_TRUE(atomic_write(file, "x", &registry));
  clock.advance(1500ms);
  EXPECT_TRUE(run({file}).empty());
  EXPECT_EQ(registry.size(), 2u);  // the target and its temporary sibling
  clock.advance(1s);
  auto out = run({file});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].removed);
  EXPECT_EQ(registry.size(), 1u);  // the sibling's entry goes with the next recorded write
}

TEST_F(FilterFixture, NeverIndexedNamesAreExactAndCaseSensitive) {
  auto out = run({vault / ".git" / "HEAD", vault / ".vellumio" / "rename-txn" / "m.json",
                  vault / "a" / "node_modules" / "x.md", vault / "b" / ".obsidian" / "y.md",
                  vault / ".trash" / "z.md", vault / ".GIT" / "kept.md",
                  vault / "node_modules2" / "kept.md"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].path, vault / ".GIT" / "kept.md");
  EXPECT_EQ(out[1].path, vault / "node_modules2" / "kept.md");
}

TEST_F(FilterFixture, DeletedFileIsForwardedAsRemoved) {
  auto out = run({vault / "gone.md"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].removed);
}

TEST_F(FilterFixture, WatcherErrorLogsOneWarning) {
  log::CaptureSink logs;
  filter_vault_events(DebounceResult(WatcherError{"inotify limit"}), ".vellumio", &registry,
                      ch.first);
  EXPECT_FALSE(ch.second.try_recv());
  EXPECT_EQ(logs.count("[vault::watcher] notify error: inotify limit"), 1u);
}

TEST_F(FilterFixture, ClosedRefresherDropsSilently) {
  
  auto [tx, rx] = unbounded_channel<VaultEvent>();
  { auto drop = std::move(rx); }
  filter_vault_events(DebounceResult(std::vector<DebouncedEvent>{{vault / "a.md"}}), ".vellumio",
                      &registry, tx);
  SUCCEED();
}

}  // namespace
}  // namespace vellumio::vault
