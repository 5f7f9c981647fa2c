#include "vault/git/history.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "vault/git/repo.h"
#include "vault_git/git_fixture.h"

namespace vellumio::vault::git {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vellumio::testing::git;
using vellumio::testing::lines_of;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// notes/a.md: added in the root commit, edited twice; notes/b.md added in between (a commit
// that does not touch a.md). The later commits are made by git with times a minute apart.
class History : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(vault_ / "notes/a.md", "one\ntwo\n");
    ASSERT_TRUE(ensure_repo(vault_).has_value());
    commit_all();  // nothing changed: no commit
    write_file(vault_ / "notes/a.md", "one\ntwo\nthree\n");
    commit_all();
    write_file(vault_ / "notes/b.md", "b\n");
    commit_all();
    write_file(vault_ / "notes/a.md", "one\nTWO\nthree\n");
    commit_all();
    shas_ = lines_of(git(vault_, {"log", "--format=%H"}));  // newest first
    ASSERT_EQ(shas_.size(), 4u);
  }

  void commit_all() {
    auto dirty = dirty_paths(vault_);
    ASSERT_TRUE(dirty.has_value());
    if (dirty->empty()) return;
    std::string when = "@" + std::to_string(::time(nullptr) + 60 * ++commits_) + " +0000";
    git(vault_, {"add", "-A"});
    git(vault_,
        {"-c", "user.name=Vellumio", "-c", "user.email=noreply@vellumio.invalid", "commit", "-q",
         "-m", commit_message(*dirty)},
        {{"GIT_AUTHOR_DATE", when}, {"GIT_COMMITTER_DATE", when}});
  }

  TempDir dir_;
  fs::path vault_ = dir_ / "vault";
  std::vector<std::string> shas_;
  int commits_ = 0;
};

TEST_F(History, LogListsTheCommitsThatChangedTheFileNewestFirst) {
  auto log = git_log_commits(vault_, "notes/a.md", 100);
  ASSERT_TRUE(log.has_value()) << log.error().message();
  ASSERT_EQ(log->size(), 3u);
  EXPECT_EQ((*log)[0].sha, shas_[0]);
  EXPECT_EQ((*log)[1].sha, shas_[2]);
  EXPECT_EQ((*log)[2].sha, shas_[3]);
  EXPECT_EQ((*log)[0].summary, "Edited 1 file: notes/a.md");
  EXPECT_EQ((*log)[2].summary, "Initial vault");
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)");
  for (const CommitEntry& e : *log) {
    EXPECT_EQ(e.short_sha, e.sha.substr(0, 7));
    EXPECT_EQ(e.author, "Vellumio");
    EXPECT_TRUE(std::regex_match(e.timestamp, stamp)) << e.timestamp;
  }
  // The same commits as git's own per-file log.
  std::vector<std::string> cli = lines_of(git(vault_, {"log", "--format=%H", "--", "notes/a.md"}));
  std::vector<std::string> ours;
  for (const CommitEntry& e : *log) ours.push_back(e.sha);
  EXPECT_EQ(ours, cli);

  EXPECT_THAT(git_log_commits(vault_, "notes/a.md", 0).value(), ElementsAre());
  auto one = git_log_commits(vault_, "notes\\a.md", 1);  // "\" accepted
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].sha, shas_[0]);

  EXPECT_THAT(git_log_commits(vault_, "never/was.md", 10).value(), ElementsAre());
  EXPECT_EQ(commit_entries_json({(*log)[2]}),
            R"([{"sha":")" + shas_[3] + R"(","short_sha":")" + shas_[3].substr(0, 7) +
                R"(","summary":"Initial vault","author":"Vellumio","timestamp":")" +
                (*log)[2].timestamp + R"("}])");
}

TEST_F(History, DiffPrintsThePatchOfOneCommit) {
  auto root = git_diff_file(vault_, "notes/a.md", shas_[3]);
  ASSERT_TRUE(root.has_value()) << root.error().message();
  std::vector<std::string> lines = lines_of(*root);
  auto hunk = std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.starts_with("@@"); });
  ASSERT_NE(hunk, lines.end());
  EXPECT_EQ(*hunk, "@@ -0,0 +1,2 @@");
  EXPECT_EQ(std::vector<std::string>(hunk + 1, lines.end()),
            (std::vector<std::string>{"+one", "+two"}));
  EXPECT_THAT(*root, HasSubstr("--- /dev/null\n+++ b/notes/a.md\n"));

  auto edit = git_diff_file(vault_, "notes/a.md", shas_[0]);
  ASSERT_TRUE(edit.has_value());
  EXPECT_THAT(*edit, HasSubstr("@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n"));
  // The folder selects the files below it; a commit that did not touch the path is empty.
  EXPECT_THAT(git_diff_file(vault_, "notes", shas_[1]).value(), HasSubstr("+++ b/notes/b.md"));
  EXPECT_EQ(git_diff_file(vault_, "notes/a.md", shas_[1]).value(), "");
  EXPECT_EQ(git_diff_file(vault_, "never/was.md", shas_[0]).value(), "");
}

// A meeting folder's name is a person's text: one with the characters of a file pattern in it
// is still that path alone, not a pattern matching others (or none).
TEST_F(History, APathWithPatternCharactersIsDiffedAsWritten) {
  for (const char* name : {"notes/Plan [draft]/a.md", "notes/Q*/a.md", "notes/Why?/a.md"}) {
    SCOPED_TRACE(name);
    write_file(vault_ / name, "first\n");
    write_file(vault_ / "notes/Plan d/a.md", "other\n");  // what "[draft]" matches as a pattern
    commit_all();
    const std::string sha = lines_of(git(vault_, {"rev-parse", "HEAD"}))[0];
    auto diff = git_diff_file(vault_, name, sha);
    ASSERT_TRUE(diff.has_value()) << diff.error().message();
    EXPECT_THAT(*diff, HasSubstr(std::string("+++ b/") + name + "\n"));
    EXPECT_THAT(*diff, HasSubstr("+first\n"));
    EXPECT_THAT(*diff, ::testing::Not(HasSubstr("other")));
  }
}

TEST_F(History, DeletedFileIsListedAndRestoredFromTheCommitBefore) {
  const std::string before = read_file(vault_ / "notes/a.md");
  fs::remove(vault_ / "notes/a.md");
  commit_all();
  std::string deleting = lines_of(git(vault_, {"rev-parse", "HEAD"}))[0];

  auto log = git_log_commits(vault_, "notes/a.md", 10);
  ASSERT_TRUE(log.has_value());
  ASSERT_EQ(log->size(), 4u);
  EXPECT_EQ((*log)[0].sha, deleting);

  auto at_delete = git_restore_file(vault_, "notes/a.md", deleting);
  ASSERT_FALSE(at_delete.has_value());
  EXPECT_THAT(at_delete.error().message(),
              StartsWith("path notes/a.md not in commit " + deleting + ": "));
  EXPECT_FALSE(fs::exists(vault_ / "notes/a.md"));

  ASSERT_TRUE(git_restore_file(vault_, "notes/a.md", shas_[0]).has_value());
  EXPECT_EQ(read_file(vault_ / "notes/a.md"), before);
  // Restoring into a folder that no longer exists creates it.
  fs::remove_all(vault_ / "notes");
  ASSERT_TRUE(git_restore_file(vault_, "notes/b.md", shas_[1]).has_value());
  EXPECT_EQ(read_file(vault_ / "notes/b.md"), "b\n");
}

TEST_F(History, BadIdsPathsAndFoldersFailWithTheirTexts) {
  const std::string prefix = shas_[0].substr(0, 7);
  struct Case {
    const char* name;
    std::string path, sha;
    std::string message_start;  // empty: any libgit2 failure other than the named ones
  };
  const Case cases[] = {
      // The outermost message: libgit2's reason is its cause.
      {"non-hex id", "notes/a.md", "zz12", "parse sha zz12"},
      {"empty id", "notes/a.md", "", "parse sha "},
      {"7-digit prefix parses and fails at lookup", "notes/a.md", prefix, ""},
      {"folder path", "notes", shas_[0], "entry at notes is not a blob"},
      {"never existed", "never/was.md", shas_[0], "path never/was.md not in commit "},
      {"NUL in path", std::string("notes/a.md\0x", 12), shas_[0], "path contains a NUL character"},
  };
  for (const Case& k : cases) {
    auto r = git_restore_file(vault_, k.path, k.sha);
    ASSERT_FALSE(r.has_value()) << k.name;
    if (k.message_start.empty()) {
      EXPECT_THAT(r.error().message(), ::testing::Not(StartsWith("parse sha"))) << k.name;
    } else {
      EXPECT_THAT(r.error().message(), StartsWith(k.message_start)) << k.name;
    }
    auto d = git_diff_file(vault_, k.path, k.sha);
    if (std::string_view(k.name).starts_with("non-hex") || k.message_start.starts_with("path c")) {
      EXPECT_FALSE(d.has_value()) << k.name;
    }
  }
  auto nul_log = git_log_commits(vault_, std::string("a\0b", 3), 5);
  ASSERT_FALSE(nul_log.has_value());
  EXPECT_EQ(nul_log.error().message(), "path contains a NUL character");
}

TEST_F(History, RestoreRefusesAFolderLinkLeadingOutOfTheVault) {
  write_file(vault_ / "linked/page.md", "inside\n");
  commit_all();
  std::string sha = lines_of(git(vault_, {"rev-parse", "HEAD"}))[0];

  fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  fs::remove_all(vault_ / "linked");
  fs::create_directory_symlink(outside, vault_ / "linked");

  auto r = git_restore_file(vault_, "linked/page.md", sha);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "path linked/page.md is outside the vault");
  EXPECT_TRUE(fs::is_empty(outside));

  // A link that stays inside the vault is followed as before.
  fs::remove(vault_ / "linked");
  fs::create_directories(vault_ / "real");
  fs::create_directory_symlink(vault_ / "real", vault_ / "linked");
  ASSERT_TRUE(git_restore_file(vault_, "linked/page.md", sha).has_value());
  EXPECT_EQ(read_file(vault_ / "real/page.md"), "inside\n");
}

// A folder kept outside the vault and linked into it: its pages have a history, their patches,
// and a restore writes the version back behind the link, where the page lives.
TEST(HistoryThroughALink, APageBehindAFolderLinkIsListedDiffedAndRestored) {
  TempDir dir;
  const fs::path vault = dir / "v";
  const fs::path elsewhere = dir / "disk" / "folders";
  write_file(elsewhere / "m/index.md", "one\n");
  fs::create_directories(vault);
  fs::create_directory_symlink(elsewhere, vault / "folders");
  ASSERT_TRUE(ensure_repo(vault).has_value());
  write_file(elsewhere / "m/index.md", "one\ntwo\n");
  auto id = auto_commit(vault, dirty_paths(vault).value());
  ASSERT_TRUE(id.has_value() && id->has_value());

  auto log = git_log_commits(vault, "folders/m/index.md", 10);
  ASSERT_TRUE(log.has_value()) << log.error().message();
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[1].summary, "Initial vault");
  auto diff = git_diff_file(vault, "folders/m/index.md", (*log)[0].sha);
  ASSERT_TRUE(diff.has_value());
  EXPECT_THAT(*diff, HasSubstr("\n+two\n"));

  auto restored = git_restore_file(vault, "folders/m/index.md", (*log)[1].sha);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(read_file(elsewhere / "m/index.md"), "one\n");
  EXPECT_TRUE(fs::is_symlink(vault / "folders"));
}

// The refresher commits whenever the vault has been quiet for a moment, so one file's commits
// often share a second: they still list newest first.
TEST(HistoryOrder, CommitsOfOneSecondListNewestFirst) {
  TempDir dir;
  const fs::path vault = dir / "v";
  for (const char* text : {"1\n", "2\n", "3\n", "4\n"}) {
    write_file(vault / "a.md", text);
    ASSERT_TRUE(auto_commit(vault, {"a.md"}).has_value());
  }
  auto log = git_log_commits(vault, "a.md", 10);
  ASSERT_TRUE(log.has_value()) << log.error().message();
  std::vector<std::string> ours;
  for (const CommitEntry& e : *log) ours.push_back(e.sha);
  EXPECT_EQ(ours, lines_of(git(vault, {"log", "--format=%H", "--", "a.md"})));
  ASSERT_EQ(ours.size(), 4u);
  EXPECT_EQ((*log)[3].summary, "Initial vault");
}

TEST(HistoryWithoutCommits, UnbornHeadFailsTheLogAndAMissingRepoIsCreated) {
  TempDir dir;
  fs::create_directories(dir / "v");
  git(dir / "v", {"init", "-q", "-b", "main"});
  auto log = git_log_commits(dir / "v", "a.md", 5);
  EXPECT_FALSE(log.has_value());

  write_file(dir / "fresh/a.md", "a\n");
  auto created = git_log_commits(dir / "fresh", "a.md", 5);
  ASSERT_TRUE(created.has_value()) << created.error().message();
  ASSERT_EQ(created->size(), 1u);
  EXPECT_EQ((*created)[0].summary, "Initial vault");
}

}  // namespace
}  // namespace vellumio::vault::git
