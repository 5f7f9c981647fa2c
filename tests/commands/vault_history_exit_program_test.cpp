// The vault's first commit and the program's exit, through the real program's headless shell:
// an exit while start-up commits a large vault does not wait for that commit, leaves nothing in
// the repository that blocks the next one, and the next start makes it. Shown by what the log
// and the repository hold, never by a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "vault_git/git_fixture.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::request;
using vellumio::testing::write_file;

std::string program_log(const HeadlessProgram& program) {
  const fs::path file = program.home() / "state/com.vellumio.desktop/logs/vellumio.log";
  return fs::exists(file) ? vellumio::testing::read_file(file) : "";
}

size_t count_lines(const std::string& text) {
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

TEST(VaultHistoryExitProgram, AnExitDuringTheFirstCommitLeavesItToTheNextStart) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("DISPLAY", "");
  program.mark_data_migrations_done();
  const fs::path vault = program.scope() / "vault";
  // Enough notes that committing them all takes a while on any machine.
  const size_t notes = 3000;
  std::string body;
  for (int i = 0; i < 60; ++i) body += "a line of the quarterly planning notes, number ";
  for (size_t n = 0; n < notes; ++n)
    write_file(vault / "notes" / ("note-" + std::to_string(n) + ".md"),
               "# Note " + std::to_string(n) + "\n\n" + body + std::to_string(n) + "\n");

  // First start: the exit is asked for once the repository is being made (or, on a machine
  // fast enough, once it is made).
  const fs::path pending = vault / ".git" / "vellumio-first-commit-pending";
  const fs::path branch = vault / ".git" / "refs" / "heads" / "main";
  auto committing = [&](const HeadlessRun& r) {
    return !r.answer(1).is_null() && (fs::exists(pending) || fs::exists(branch));
  };
  HeadlessRun first = program.converse({{request(1, "list_recent_notes"), committing}});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string first_log = program_log(program);
  if (first_log.find("[git] first commit stopped at exit") == std::string::npos) {
    ASSERT_TRUE(fs::exists(branch)) << first_log;
    GTEST_SKIP() << "the first commit finished before the exit";
  }
  // The exit did not wait out the start-up tasks, and the repository holds no lock file.
  EXPECT_EQ(first_log.find("start-up task(s) unfinished"), std::string::npos) << first_log;
  EXPECT_EQ(first_log.find("commit at exit did not finish"), std::string::npos) << first_log;
  EXPECT_FALSE(fs::exists(branch));
  for (const auto& e : fs::recursive_directory_iterator(vault / ".git"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".lock")) << e.path();

  // Second start: the history command waits for start-up's commit, which is the whole vault.
  HeadlessRun second = program.converse(
      {{request(2, "vault_git_log", {{"vaultPath", "notes/note-0.md"}, {"limit", 5}}),
        vellumio::testing::answered(2)}});
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_TRUE(second.answer(2).contains("ok")) << second.answer(2);
  ASSERT_EQ(second.answer(2)["ok"].size(), 1u) << second.answer(2);
  EXPECT_EQ(second.answer(2)["ok"][0]["summary"], "Initial vault");
  EXPECT_FALSE(fs::exists(pending));
  EXPECT_EQ(vellumio::testing::git(vault, {"log", "--format=%s"}), "Initial vault\n");
  const std::string files = vellumio::testing::git(vault, {"ls-files", "notes"});
  EXPECT_EQ(count_lines(files), notes);
}

}  // namespace
}  // namespace vellumio::commands
