// The refresher's git step and its log lines on a real repository.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/cache/refresher/refresher.h"
#include "vault/git/repo.h"

namespace vellumio::vault::cache {
namespace {
namespace fs = std::filesystem;
using testing::write_file;

TEST(GitStep, CommitsWhatChangedAndLogsOnlyACommit) {
  testing::TempDir tmp;
  const fs::path vault = tmp / "vault";
  write_file(vault / "notes/a.md", "a\n");
  log::CaptureSink sink;
  run_git_step(vault);  // no repository: nothing happens, nothing is logged
  EXPECT_FALSE(fs::exists(vault / ".git"));
  EXPECT_TRUE(sink.lines().empty());

  ASSERT_TRUE(git::ensure_repo(vault).has_value());
  run_git_step(vault);  // nothing changed since the root commit
  EXPECT_TRUE(sink.lines().empty());

  for (const char* name : {"notes/b.md", "notes/c.md", "notes/d.md", "notes/e.md"})
    write_file(vault / name, "x\n");
  run_git_step(vault);
  auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::info);
  EXPECT_TRUE(lines[0].text.starts_with(
      "[git] auto-committed 4 file(s): Edited 4 files: notes/b.md, notes/c.md, notes/d.md, "
      "(+1 more) ("))
      << lines[0].text;
  const std::string& t = lines[0].text;
  size_t open = t.rfind(" (");
  EXPECT_EQ(t.substr(open + 2).size(), 8u) << t;  // seven hex digits and ")"
}

// The commit on the way out: what changed is committed before the call returns; an unchanged
// vault gets no commit.
TEST(GitStep, CommitBeforeExit) {
  testing::TempDir tmp;
  const fs::path vault = tmp / "vault";
  ASSERT_TRUE(git::ensure_repo(vault).has_value());
  write_file(vault / "folders/sync/index.md", "---\ntitle: Sync\n---\n");
  log::CaptureSink sink;
  commit_before_exit(vault);
  EXPECT_TRUE(
      sink.contains("[git] auto-committed 1 file(s): Edited 1 file: folders/sync/index.md"));
  auto dirty = git::dirty_paths(vault);
  ASSERT_TRUE(dirty);
  EXPECT_TRUE(dirty->empty());
  log::CaptureSink again;
  commit_before_exit(vault);
  EXPECT_TRUE(again.lines().empty());
}

// A step stopped (the program exits during the start-up commit) writes no commit; the exit's
// own commit then does not begin it again, and the next step commits what was left.
TEST(GitStep, AStoppedStepIsLeftWholeToTheNextOne) {
  testing::TempDir tmp;
  const fs::path vault = tmp / "vault";
  ASSERT_TRUE(git::ensure_repo(vault).has_value());
  for (const char* name : {"notes/b.md", "notes/c.md"}) write_file(vault / name, "x\n");
  log::CaptureSink sink;
  EXPECT_FALSE(run_git_step(vault, [] { return true; }));
  int asked = 0;
  EXPECT_FALSE(run_git_step(vault, [&] { return asked++ > 0; }));  // stopped while staging
  EXPECT_TRUE(
      sink.contains("[git] stopped before committing 2 file(s); the next start commits them"));
  commit_before_exit(vault);
  EXPECT_TRUE(
      sink.contains("[git] no commit at exit: the one stopped earlier is made at the next start"));
  EXPECT_EQ(git::dirty_paths(vault)->size(), 2u);

  EXPECT_TRUE(run_git_step(vault));
  EXPECT_TRUE(
      sink.contains("[git] auto-committed 2 file(s): Edited 2 files: notes/b.md, "
                    "notes/c.md"));
  // Completed: the exit commits again what changes after.
  write_file(vault / "notes/d.md", "d\n");
  commit_before_exit(vault);
  EXPECT_TRUE(sink.contains("[git] auto-committed 1 file(s): Edited 1 file: notes/d.md"));
}

// Once the exit has begun, a background pass's history step commits nothing, so that it holds
// neither start-up's repository task nor the exit's commit behind it; the exit's own commit
// still commits what changed. In a child process: the stop lasts for the process.
TEST(GitStepDeathTest, AfterTheExitBeganAPassCommitsNothingAndTheExitsCommitDoes) {
  testing::TempDir tmp;
  const fs::path vault = tmp / "vault";
  ASSERT_TRUE(git::ensure_repo(vault).has_value());
  write_file(vault / "notes/late.md", "written just before the quit\n");
  EXPECT_EXIT(
      {
        stop_background_git_steps();
        default_refresher_steps().git(vault);
        const bool left = git::dirty_paths(vault).value_or(std::vector<std::string>{}).size() == 1;
        commit_before_exit(vault);
        const bool committed =
            git::dirty_paths(vault).value_or(std::vector<std::string>{1}).empty();
        std::fprintf(stderr, "left by the pass: %d, committed at exit: %d\n", left, committed);
        std::exit(left && committed ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "left by the pass: 1, committed at exit: 1");
}

}  // namespace
}  // namespace vellumio::vault::cache
