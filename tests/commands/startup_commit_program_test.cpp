// The vault's first commit through the real program's headless shell: an exit while start-up is
// committing a large new vault stops that commit between two files, leaves a sound repository
// (no lock file, nothing half-written) and no process behind, and the next start commits every
// file. Shown by what the repository holds after each run, not by timing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/vault_program_fixture.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "vault_git/git_fixture.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::answered;
using vellumio::testing::git;
using vellumio::testing::HeadlessRun;
using vellumio::testing::lines_of;
using vellumio::testing::request;
using vellumio::testing::write_file;

class StartupCommitProgram : public testing::VaultProgramTest {
 protected:
  fs::path vault() const { return scope_ / "vault"; }
  std::string log_text() const {
    const fs::path file = program_.home() / "state/com.vellumio.desktop/logs/vellumio.log";
    return fs::exists(file) ? vellumio::testing::read_file(file) : "";
  }
  // git over the vault, with no configuration of this machine's user or system.
  std::string vault_git(std::vector<std::string> args) const {
    return git(vault(), std::move(args),
               {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", program_.home().string()}});
  }
};

// Whether libgit2 has begun writing the contents of the vault's files.
bool objects_written(const fs::path& git_dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(git_dir / "objects", ec))
    if (e.path().filename().string().size() == 2 && !fs::is_empty(e.path(), ec)) return true;
  return false;
}

TEST_F(StartupCommitProgram, AnExitDuringTheFirstCommitLeavesItWholeToTheNextStart) {
  // Enough text that hashing and compressing it outlasts the first answer on any machine.
  const int notes = 1200;
  std::vector<std::string> names;
  std::string body;
  for (int i = 0; i < 600; ++i) body += "line " + std::to_string(i * 7919 % 10007) + " of a note\n";
  for (int n = 0; n < notes; ++n) {
    names.push_back("notes/n" + std::to_string(n) + ".md");
    write_file(vault() / names.back(), "# Note " + std::to_string(n) + "\n" + body);
  }

  // First start: once the first commit has begun writing, the end of input asks for the exit.
  auto committing = [&](const HeadlessRun& r) {
    return !r.answer(1).is_null() && objects_written(vault() / ".git");
  };
  HeadlessRun first = program_.converse({{request(1, "list_recent_notes"), committing}});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string first_log = log_text();
  if (first_log.find("[git] stopped at exit before the first commit") == std::string::npos) {
    // This machine committed the whole vault before the exit came: nothing to go on from.
    EXPECT_EQ(vault_git({"rev-list", "--count", "HEAD"}), "1\n") << first_log;
    GTEST_SKIP() << "start-up's first commit finished before the exit";
  }
  EXPECT_NE(first_log.find("[git] no commit at exit: the one stopped earlier is made at the "
                           "next start"),
            std::string::npos)
      << first_log;
  // The program's exit was the end of its work on the repository: nothing locked, nothing
  // half-written, no commit and no index (the next commit is a root commit of its own).
  EXPECT_FALSE(fs::exists(vault() / ".git/index.lock"));
  EXPECT_FALSE(fs::exists(vault() / ".git/index"));
  EXPECT_EQ(vault_git({"rev-list", "--all", "--count"}), "0\n");
  vault_git({"fsck", "--no-dangling"});

  // Second start: its commit is awaited (the input ends only once it is logged, so this exit
  // does not stop it) and holds every file.
  const size_t first_end = first_log.size();
  auto committed = [&](const HeadlessRun& r) {
    return !r.answer(2).is_null() &&
           log_text().find("[git] auto-committed ", first_end) != std::string::npos;
  };
  HeadlessRun second = program_.converse({{request(2, "list_recent_notes"), committed}});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string second_log = log_text().substr(first_end);
  EXPECT_NE(second_log.find("[git] auto-committed "), std::string::npos) << second_log;
  EXPECT_EQ(second_log.find("[git] stopped"), std::string::npos) << second_log;
  EXPECT_FALSE(fs::exists(vault() / ".git/index.lock"));
  EXPECT_EQ(vault_git({"rev-list", "--count", "HEAD"}), "1\n");
  const std::vector<std::string> tracked = lines_of(vault_git({"ls-files", "notes"}));
  EXPECT_EQ(tracked.size(), size_t(notes));
  EXPECT_EQ(vault_git({"status", "--porcelain", "notes"}), "");
  vault_git({"fsck", "--strict", "--no-dangling"});
}

}  // namespace
}  // namespace vellumio::commands
