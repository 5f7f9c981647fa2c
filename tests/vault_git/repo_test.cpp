#include "vault/git/repo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "util/crypto.h"
#include "util/log.h"
#include "vault_git/git_fixture.h"

namespace vellumio::vault::git {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vellumio::testing::git;
using vellumio::testing::lines_of;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

const auto* const kGitEnv = ::testing::AddGlobalTestEnvironment(new testing::GitEnvironment);

const std::string kIdentity = "Vellumio|noreply@vellumio.invalid|";

std::string log_lines(const fs::path& vault) {
  return git(vault, {"log", "--format=%an|%ae|%cn|%ce|%s"});
}

TEST(VaultRepo, FreshVaultGetsBranchIgnoreFileAndRootCommit) {
  TempDir dir;
  fs::path vault = dir / "vault";
  write_file(vault / "notes/a.md", "# A\n");
  write_file(vault / "folders/m/index.md", "---\nkind: meeting\n---\n");
  write_file(vault / "folders/m/audio.wav", "RIFF");
  write_file(vault / "folders/m/sessions.db", "x");
  write_file(vault / "cache/meetings-index.json", "{}");
  write_file(vault / ".vellumio/version", "5");

  auto repo = ensure_repo(vault);
  ASSERT_TRUE(repo.has_value()) << repo.error().message();
  EXPECT_EQ(fs::canonical(repo->workdir()), fs::canonical(vault));

  std::string ignore = read_file(vault / ".gitignore");
  EXPECT_EQ(ignore.size(), 819u);
  EXPECT_EQ(lines_of(ignore).size(), 27u);
  EXPECT_EQ(crypto::sha256_hex(ignore),
            "3a606ef0bcd0697c90e25d5be963e93e76f42c6737394d9f7108f184cf6cc40d");

  EXPECT_EQ(git(vault, {"symbolic-ref", "HEAD"}), "refs/heads/main\n");
  EXPECT_EQ(log_lines(vault),
            "Vellumio|noreply@vellumio.invalid|Vellumio|noreply@vellumio.invalid|"
            "Initial vault\n");
  EXPECT_THAT(lines_of(git(vault, {"ls-files"})),
              ElementsAre(".gitignore", "folders/m/index.md", "notes/a.md"));
  git(vault, {"fsck", "--strict"});

  // A second call only opens: no new commit, the ignore file untouched.
  write_file(vault / ".gitignore", "custom\n");
  ASSERT_TRUE(ensure_repo(vault).has_value());
  EXPECT_EQ(git(vault, {"rev-list", "--count", "HEAD"}), "1\n");
  EXPECT_EQ(read_file(vault / ".gitignore"), "custom\n");
}

TEST(VaultRepo, ExistingIgnoreFileIsKeptAndMissingVaultFolderCreated) {
  TempDir dir;
  write_file(dir / "v1/.gitignore", "*.md\n");
  write_file(dir / "v1/keep.txt", "k");
  write_file(dir / "v1/drop.md", "d");
  ASSERT_TRUE(ensure_repo(dir / "v1").has_value());
  EXPECT_EQ(read_file(dir / "v1/.gitignore"), "*.md\n");
  EXPECT_THAT(lines_of(git(dir / "v1", {"ls-files"})), ElementsAre(".gitignore", "keep.txt"));

  // An empty vault that does not exist yet: created, root commit with only the ignore file.
  ASSERT_TRUE(ensure_repo(dir / "deep/v2").has_value());
  EXPECT_THAT(lines_of(git(dir / "deep/v2", {"ls-files"})), ElementsAre(".gitignore"));
}

TEST(VaultRepo, InitFailureIsReportedWithContextAndStartupGoesOn) {
  TempDir dir;
  write_file(dir / "file", "not a folder");
  auto repo = ensure_repo(dir / "file");
  ASSERT_FALSE(repo.has_value());

  log::CaptureSink sink;
  ensure_vault_history(dir / "file/vault");
  EXPECT_TRUE(sink.contains(log::Level::warn, "[git] ensure_repo failed: "));
  EXPECT_TRUE(sink.contains(log::Level::warn, "[git] ensure_gitignore_rules failed: "));

  ensure_vault_history(dir / "ok");
  EXPECT_EQ(git(dir / "ok", {"log", "--format=%s"}), "Initial vault\n");
}

TEST(IgnoreRules, MissingRulesAreInsertedBeforeTheFirstNegation) {
  const std::string c(kAddedRulesComment);
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> out;  // nothing: complete, file not written
  };
  const Case cases[] = {
      {"lacks .trash before negation", ".obsidian/\n*.wav\n!*/index.md\nlast\n",
       ".obsidian/\n*.wav\n" + c + "\n.trash/\n!*/index.md\nlast\n"},
      {"negation with leading spaces", "a\n   !*/x\n",
       "a\n" + c + "\n.obsidian/\n.trash/\n   !*/x\n"},
      {"no negation: appended", "a\nb", "a\nb\n" + c + "\n.obsidian/\n.trash/\n"},
      {"trimmed presence counts", "  .obsidian/  \n\t.trash/\n", std::nullopt},
      {"CRLF rewritten with LF", "x\r\n.trash/\r\n", "x\n.trash/\n" + c + "\n.obsidian/\n"},
      {"comment repeated when rules added again", c + "\n.obsidian/\n",
       c + "\n.obsidian/\n" + c + "\n.trash/\n"},
      {"empty text: three lines", "", c + "\n.obsidian/\n.trash/\n"},
      {"a rule only as part of a line is missing", "foo .trash/\n.obsidian/\n",
       "foo .trash/\n.obsidian/\n" + c + "\n.trash/\n"},
  };
  for (const Case& k : cases) EXPECT_EQ(add_missing_ignore_rules(k.in), k.out) << k.name;
}

TEST(IgnoreRules, FileCasesOnDisk) {
  TempDir dir;
  // An existing repository without ".gitignore" gets the three-line form.
  fs::path vault = dir / "v";
  ASSERT_TRUE(ensure_repo(vault).has_value());
  fs::remove(vault / ".gitignore");
  ASSERT_TRUE(ensure_gitignore_rules(vault).has_value());
  EXPECT_EQ(read_file(vault / ".gitignore"),
            std::string(kAddedRulesComment) + "\n.obsidian/\n.trash/\n");

  // Complete: not written (a write would change the file's inode).
  write_file(vault / ".gitignore", ".obsidian/\n.trash/\r\n");
  auto ino = [&] {
    struct stat st {};
    ::stat((vault / ".gitignore").c_str(), &st);
    return st.st_ino;
  };
  auto inode = ino();
  ASSERT_TRUE(ensure_gitignore_rules(vault).has_value());
  EXPECT_EQ(ino(), inode);
  EXPECT_EQ(read_file(vault / ".gitignore"), ".obsidian/\n.trash/\r\n");

  // Not UTF-8: left byte for byte, and the call fails with the path named.
  const std::string bad = "*.wav\n\xff\xfe\n";
  write_file(vault / ".gitignore", bad);
  auto r = ensure_gitignore_rules(vault);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "reading .gitignore at " + (vault / ".gitignore").string() + ": not valid UTF-8");
  EXPECT_EQ(read_file(vault / ".gitignore"), bad);

  // No repository: the file is still brought up to date.
  write_file(dir / "plain/.gitignore", "x\n");
  ASSERT_TRUE(ensure_gitignore_rules(dir / "plain").has_value());
  EXPECT_THAT(read_file(dir / "plain/.gitignore"), HasSubstr(".trash/\n"));
  EXPECT_FALSE(fs::exists(dir / "plain/.git"));
}

TEST(IgnoreRules, TrackedEditorFilesLeaveTheIndexAndTheNextCommitRecordsIt) {
  TempDir dir;
  fs::path vault = dir / "v";
  write_file(vault / ".gitignore", "*.wav\n!*/index.md\n");
  write_file(vault / ".obsidian/workspace.json", "{}");
  write_file(vault / ".trash/old.md", "old");
  write_file(vault / ".obsidianx/keep.md", "not the editor folder");
  write_file(vault / "notes/a.md", "a");
  ASSERT_TRUE(ensure_repo(vault).has_value());
  ASSERT_THAT(git(vault, {"ls-files"}), HasSubstr(".obsidian/workspace.json"));

  log::CaptureSink sink;
  ASSERT_TRUE(ensure_gitignore_rules(vault).has_value());
  EXPECT_TRUE(sink.contains(
      log::Level::info, "[vault::git] untracked 2 editor-state path(s) now covered by .gitignore"));
  EXPECT_THAT(lines_of(git(vault, {"ls-files"})),
              ElementsAre(".gitignore", ".obsidianx/keep.md", "notes/a.md"));
  EXPECT_TRUE(fs::exists(vault / ".obsidian/workspace.json"));
  EXPECT_TRUE(fs::exists(vault / ".trash/old.md"));

  // Nothing left to untrack: no second info line.
  ASSERT_TRUE(ensure_gitignore_rules(vault).has_value());
  EXPECT_EQ(sink.count("editor-state path(s)"), 1u);

  auto dirty = dirty_paths(vault);
  ASSERT_TRUE(dirty.has_value());
  EXPECT_THAT(*dirty, ElementsAre(".gitignore", ".obsidian/workspace.json", ".trash/old.md"));
  auto id = auto_commit(vault, *dirty);
  ASSERT_TRUE(id.has_value() && id->has_value());
  std::string stat = git(vault, {"show", "--stat", "--format=%s", "HEAD"});
  EXPECT_THAT(stat,
              HasSubstr("Edited 3 files: .gitignore, .obsidian/workspace.json, .trash/old.md"));
  EXPECT_THAT(stat, HasSubstr(".obsidian/workspace.json | 1 -"));
  EXPECT_THAT(stat, HasSubstr(".trash/old.md            | 1 -"));
}

TEST(DirtyPaths, MatchesGitStatusForEachKindOfChange) {
  TempDir dir;
  fs::path vault = dir / "v";
  EXPECT_THAT(dirty_paths(vault).value(), ElementsAre());  // no repository yet

  write_file(vault / "a.md", "a");
  write_file(vault / "b.md", "b");
  write_file(vault / "c/keep.md", "c");
  ASSERT_TRUE(ensure_repo(vault).has_value());
  EXPECT_THAT(dirty_paths(vault).value(), ElementsAre());

  write_file(vault / "a.md", "a2");           // modified
  fs::remove(vault / "b.md");                 // deleted
  write_file(vault / "d/e/new.md", "n");      // new, in a new folder
  write_file(vault / "d/e/rec.wav", "RIFF");  // ignored
  write_file(vault / "cache/x.json", "{}");   // ignored folder
  auto dirty = dirty_paths(vault);
  ASSERT_TRUE(dirty.has_value());
  EXPECT_THAT(*dirty, ElementsAre("a.md", "b.md", "d/e/new.md"));

  std::vector<std::string> porcelain;
  for (const std::string& line : lines_of(git(vault, {"status", "--porcelain", "-uall"})))
    porcelain.push_back(line.substr(3));
  EXPECT_EQ(*dirty, porcelain);
}

TEST(CommitMessage, NamesAtMostThreePaths) {
  const std::vector<std::string> all = {"a.md", "b.md", "c.md", "d.md", "e.md"};
  auto first = [&](size_t n) { return std::vector<std::string>(all.begin(), all.begin() + n); };
  EXPECT_EQ(commit_message(first(1)), "Edited 1 file: a.md");
  EXPECT_EQ(commit_message(first(3)), "Edited 3 files: a.md, b.md, c.md");
  EXPECT_EQ(commit_message(first(4)), "Edited 4 files: a.md, b.md, c.md, (+1 more)");
  EXPECT_EQ(commit_message(first(5)), "Edited 5 files: a.md, b.md, c.md, (+2 more)");
}

TEST(AutoCommit, CommitsChangesAndNothingWhenTheTreeIsUnchanged) {
  TempDir dir;
  fs::path vault = dir / "v";
  write_file(vault / "notes/a.md", "a");
  ASSERT_TRUE(ensure_repo(vault).has_value());

  auto none = auto_commit(vault, {"notes/a.md"});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(git(vault, {"rev-list", "--count", "HEAD"}), "1\n");

  write_file(vault / "notes/a.md", "a2");
  write_file(vault / "notes/b.md", "b");
  auto dirty = dirty_paths(vault).value();
  auto id = auto_commit(vault, dirty);
  ASSERT_TRUE(id.has_value() && id->has_value()) << (id ? "" : id.error().message());
  EXPECT_EQ(**id + "\n", git(vault, {"rev-parse", "HEAD"}));
  EXPECT_EQ(log_lines(vault), kIdentity +
                                  "Vellumio|noreply@vellumio.invalid|Edited 2 files: "
                                  "notes/a.md, notes/b.md\n" +
                                  kIdentity + "Vellumio|noreply@vellumio.invalid|Initial vault\n");
  EXPECT_THAT(dirty_paths(vault).value(), ElementsAre());
  git(vault, {"fsck", "--strict"});
}

TEST(AutoCommit, UnbornHeadGetsARootCommit) {
  TempDir dir;
  fs::path vault = dir / "v";
  fs::create_directories(vault);
  git(vault, {"init", "-q", "-b", "main"});
  write_file(vault / "n.md", "n");
  auto dirty = dirty_paths(vault).value();
  EXPECT_THAT(dirty, ElementsAre("n.md"));
  auto id = auto_commit(vault, dirty);
  ASSERT_TRUE(id.has_value() && id->has_value()) << (id ? "" : id.error().message());
  EXPECT_EQ(git(vault, {"log", "--format=%an|%ae|%s|%P"}),
            "Vellumio|noreply@vellumio.invalid|Edited 1 file: n.md|\n");
}

// A stop asked while the work tree is staged leaves the repository as it was before the call
// (no index written, no lock file, no commit), and the next commit without a stop holds every
// file. Stopped at the first file, then after some: the root commit of a new repository, and a
// later commit on an existing one.
TEST(AutoCommit, AStopWhileStagingLeavesTheRepositoryAsItWasForTheNextCommit) {
  for (int files_before_stop : {0, 3}) {
    SCOPED_TRACE(files_before_stop);
    TempDir dir;
    fs::path vault = dir / "v";
    for (int i = 0; i < 8; ++i) write_file(vault / ("notes/n" + std::to_string(i) + ".md"), "n");
    int asked = 0;
    const StopRequested stop = [&] { return asked++ >= files_before_stop; };

    auto root = ensure_repo(vault, stop);
    ASSERT_FALSE(root.has_value());
    EXPECT_TRUE(is_stopped(root.error())) << root.error().message();
    EXPECT_FALSE(fs::exists(vault / ".git/index"));
    EXPECT_FALSE(fs::exists(vault / ".git/index.lock"));
    EXPECT_EQ(git(vault, {"rev-list", "--all", "--count"}), "0\n");
    // The next start: the repository opens, and the first commit (a root) takes everything.
    ASSERT_TRUE(ensure_repo(vault).has_value());
    auto dirty = dirty_paths(vault).value();
    EXPECT_EQ(dirty.size(), 9u);  // the notes and ".gitignore"
    auto first = auto_commit(vault, dirty);
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(lines_of(git(vault, {"ls-files"})).size(), 9u);
    git(vault, {"fsck", "--strict"});

    // A later commit stopped: HEAD and the index stay; the next one holds the changes.
    for (int i = 0; i < 8; ++i) write_file(vault / ("notes/n" + std::to_string(i) + ".md"), "m");
    const std::string head = git(vault, {"rev-parse", "HEAD"});
    const std::string index = read_file(vault / ".git/index");
    asked = 0;
    auto later = auto_commit(vault, dirty_paths(vault).value(), stop);
    ASSERT_FALSE(later.has_value());
    EXPECT_TRUE(is_stopped(later.error()));
    EXPECT_EQ(git(vault, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(read_file(vault / ".git/index"), index);
    EXPECT_FALSE(fs::exists(vault / ".git/index.lock"));
    auto next = auto_commit(vault, dirty_paths(vault).value());
    ASSERT_TRUE(next.has_value() && next->has_value());
    EXPECT_THAT(dirty_paths(vault).value(), ElementsAre());
    EXPECT_EQ(git(vault, {"show", "HEAD:notes/n7.md"}), "m");
    git(vault, {"fsck", "--strict"});
  }
}

// A step killed midway leaves a temporary sibling in a meeting folder: the history never takes
// one, whether the vault's own ".gitignore" covers it (an old or user-edited file) or not, and
// one committed by an earlier version leaves the index at the next start.
TEST(AutoCommit, TheProgramsTemporaryFilesNeverEnterTheHistory) {
  TempDir dir;
  fs::path vault = dir / "v";
  write_file(vault / ".gitignore", "*.wav\n");
  write_file(vault / "folders/m/index.md", "m");
  const char* temporaries[] = {
      "folders/m/.meeting-1-mic-clean.wav.tmp",
      "folders/m/index.md.tmp.0b7c3d9e-2f4a-4c1b-9d8e-7a6b5c4d3e2f",
      "folders/m/.index.md.0b7c3d9e-2f4a-4c1b-9d8e-7a6b5c4d3e2f.tmp",
      "folders/m/.meeting-1.wav.mixing",
  };
  // Names like these that are no temporary of the program stay content.
  const char* kept[] = {"folders/m/notes.tmp", "folders/m/index.md.tmp.old"};
  for (const char* t : temporaries) write_file(vault / t, "half a file");
  for (const char* k : kept) write_file(vault / k, "mine");
  ASSERT_TRUE(ensure_repo(vault).has_value());
  EXPECT_THAT(lines_of(git(vault, {"ls-files"})),
              ElementsAre(".gitignore", "folders/m/index.md", "folders/m/index.md.tmp.old",
                          "folders/m/notes.tmp"));
  EXPECT_EQ(read_file(vault / ".gitignore"), "*.wav\n");
  EXPECT_THAT(dirty_paths(vault).value(), ElementsAre());

  // Tracked by an earlier version: out of the index at the next start, and the commit after it
  // records the removal.
  git(vault, {"add", "-f", temporaries[0]});
  git(vault, {"-c", "user.name=t", "-c", "user.email=t@t.invalid", "commit", "-q", "-m", "old"});
  ASSERT_TRUE(ensure_gitignore_rules(vault).has_value());
  EXPECT_EQ(git(vault, {"ls-files", temporaries[0]}), "");
  EXPECT_TRUE(fs::exists(vault / temporaries[0]));
  write_file(vault / "folders/m/index.md", "m2");
  auto id = auto_commit(vault, dirty_paths(vault).value());
  ASSERT_TRUE(id.has_value() && id->has_value());
  EXPECT_EQ(git(vault, {"ls-tree", "-r", "--name-only", "HEAD", "folders/m"}),
            "folders/m/index.md\nfolders/m/index.md.tmp.old\nfolders/m/notes.tmp\n");
  // The repository's own exclude file carries the rules once, however often it is brought up
  // to date; the command-line git ignores them too.
  ASSERT_TRUE(ensure_gitignore_rules(vault).has_value());
  const std::string exclude = read_file(vault / ".git/info/exclude");
  EXPECT_EQ(exclude.find(kTemporaryRulesComment), exclude.rfind(kTemporaryRulesComment));
  EXPECT_EQ(git(vault, {"status", "--porcelain", "-uall"}), "");
}

// An imported recording in a format the default ".gitignore" does not name (Ogg): media like the
// ones it names, never history, also when an earlier version committed one.
TEST(AutoCommit, ImportedOggRecordingsNeverEnterTheHistory) {
  TempDir dir;
  fs::path vault = dir / "v";
  write_file(vault / "folders/m/index.md", "m");
  write_file(vault / "folders/m/session-1.ogg", "OggS a recording");
  write_file(vault / "folders/m/cover.png", "png");
  ASSERT_TRUE(ensure_repo(vault).has_value());
  EXPECT_THAT(lines_of(git(vault, {"ls-files"})),
              ElementsAre(".gitignore", "folders/m/cover.png", "folders/m/index.md"));
  EXPECT_EQ(read_file(vault / ".gitignore"), kDefaultGitignore);
  EXPECT_THAT(dirty_paths(vault).value(), ElementsAre());

  git(vault, {"add", "-f", "folders/m/session-1.ogg"});
  git(vault, {"-c", "user.name=t", "-c", "user.email=t@t.invalid", "commit", "-q", "-m", "old"});
  ASSERT_TRUE(ensure_gitignore_rules(vault).has_value());
  EXPECT_EQ(git(vault, {"ls-files", "folders/m/session-1.ogg"}), "");
  EXPECT_TRUE(fs::exists(vault / "folders/m/session-1.ogg"));
  auto id = auto_commit(vault, dirty_paths(vault).value());
  ASSERT_TRUE(id.has_value() && id->has_value());
  EXPECT_EQ(git(vault, {"ls-tree", "-r", "--name-only", "HEAD", "folders/m"}),
            "folders/m/cover.png\nfolders/m/index.md\n");
  write_file(vault / "folders/m/session-2.ogg", "OggS another");
  EXPECT_THAT(dirty_paths(vault).value(), ElementsAre());
  EXPECT_EQ(git(vault, {"status", "--porcelain", "-uall"}), "");
}

// A folder of the vault that is a git repository of its own (a project cloned into it): passed
// over by the root commit and every later one, which go on committing the rest of the vault.
TEST(AutoCommit, AFolderThatIsARepositoryOfItsOwnIsPassedOver) {
  TempDir dir;
  fs::path vault = dir / "v";
  write_file(vault / "folders/m/index.md", "m");
  write_file(vault / "folders/project/readme.md", "r");
  git(vault / "folders/project", {"init", "-q"});
  git(vault / "folders/project", {"add", "readme.md"});
  git(vault / "folders/project",
      {"-c", "user.name=t", "-c", "user.email=t@t.invalid", "commit", "-q", "-m", "theirs"});
  auto repo = ensure_repo(vault);
  ASSERT_TRUE(repo.has_value()) << repo.error().message();
  EXPECT_EQ(log_lines(vault), kIdentity + kIdentity + "Initial vault\n");
  EXPECT_THAT(lines_of(git(vault, {"ls-files"})), ElementsAre(".gitignore", "folders/m/index.md"));

  write_file(vault / "folders/m/index.md", "m2");
  write_file(vault / "folders/project/readme.md", "r2");
  const auto dirty = dirty_paths(vault).value();
  EXPECT_THAT(dirty, ElementsAre("folders/m/index.md"));
  auto id = auto_commit(vault, dirty);
  ASSERT_TRUE(id.has_value()) << id.error().message();
  ASSERT_TRUE(id->has_value());
  EXPECT_EQ(git(vault, {"show", "HEAD:folders/m/index.md"}), "m2");
  EXPECT_EQ(git(vault, {"ls-tree", "-r", "--name-only", "HEAD"}),
            ".gitignore\nfolders/m/index.md\n");
}

// The vault's "folders" kept on another disk and linked into the vault: the history holds the
// files behind the link under "folders/", as if the folder were in place, and each later edit,
// new file and removal there becomes a commit; recordings behind it stay out as anywhere else.
TEST(AutoCommit, AFolderLinkedFromOutsideTheVaultIsCommittedAsItsFiles) {
  TempDir dir;
  fs::path vault = dir / "v";
  fs::path elsewhere = dir / "disk" / "folders";
  write_file(elsewhere / "Work/m/index.md", "m");
  write_file(elsewhere / "Work/m/audio.wav", "RIFF");
  write_file(vault / "notes/a.md", "a");
  fs::create_directory_symlink(elsewhere, vault / "folders");
  auto repo = ensure_repo(vault);
  ASSERT_TRUE(repo.has_value()) << repo.error().message();
  EXPECT_EQ(git(vault, {"ls-tree", "-r", "--name-only", "HEAD"}),
            ".gitignore\nfolders/Work/m/index.md\nnotes/a.md\n");
  EXPECT_THAT(dirty_paths(vault).value(), ElementsAre());

  write_file(elsewhere / "Work/m/index.md", "m2");
  write_file(elsewhere / "Work/n/index.md", "n");
  auto dirty = dirty_paths(vault).value();
  EXPECT_THAT(dirty, ElementsAre("folders/Work/m/index.md", "folders/Work/n/index.md"));
  auto id = auto_commit(vault, dirty);
  ASSERT_TRUE(id.has_value()) << id.error().message();
  ASSERT_TRUE(id->has_value());
  EXPECT_EQ(git(vault, {"show", "HEAD:folders/Work/m/index.md"}), "m2");
  EXPECT_THAT(dirty_paths(vault).value(), ElementsAre());

  fs::remove_all(elsewhere / "Work/n");
  dirty = dirty_paths(vault).value();
  EXPECT_THAT(dirty, ElementsAre("folders/Work/n/index.md"));
  ASSERT_TRUE(auto_commit(vault, dirty).has_value());
  EXPECT_EQ(git(vault, {"ls-tree", "-r", "--name-only", "HEAD"}),
            ".gitignore\nfolders/Work/m/index.md\nnotes/a.md\n");
  EXPECT_THAT(dirty_paths(vault).value(), ElementsAre());
}

// A vault whose history an earlier version made with the link recorded as a link: the next
// commit puts the files behind it in its place.
TEST(AutoCommit, AFolderLinkAnEarlierVersionCommittedAsALinkGetsItsFiles) {
  TempDir dir;
  fs::path vault = dir / "v";
  fs::path elsewhere = dir / "disk" / "folders";
  write_file(elsewhere / "m/index.md", "m");
  write_file(vault / "notes/a.md", "a");
  fs::create_directory_symlink(elsewhere, vault / "folders");
  git(vault, {"init", "-q", "-b", "main"});
  git(vault, {"add", "-A"});
  git(vault, {"-c", "user.name=Vellumio", "-c", "user.email=noreply@vellumio.invalid", "commit",
              "-q", "-m", "Initial vault"});
  EXPECT_EQ(git(vault, {"ls-tree", "-r", "--name-only", "HEAD"}), "folders\nnotes/a.md\n");

  const auto dirty = dirty_paths(vault).value();
  EXPECT_THAT(dirty, ElementsAre("folders", "folders/m/index.md"));
  ASSERT_TRUE(auto_commit(vault, dirty).has_value());
  EXPECT_EQ(git(vault, {"ls-tree", "-r", "--name-only", "HEAD"}),
            "folders/m/index.md\nnotes/a.md\n");
  EXPECT_THAT(dirty_paths(vault).value(), ElementsAre());
}

// A lock on the index left by a run that ended while writing it: once it has not changed for a
// good while nobody holds it, and the next commit removes it and commits; a fresh one (a git
// program at work in the vault) is left alone and the commit fails with libgit2's word.
TEST(AutoCommit, ALockLeftByACrashIsRemovedAndAFreshOneRespected) {
  TempDir dir;
  fs::path vault = dir / "v";
  write_file(vault / "notes/a.md", "a");
  ASSERT_TRUE(ensure_repo(vault).has_value());
  const fs::path lock = vault / ".git" / "index.lock";

  write_file(lock, "");
  write_file(vault / "notes/a.md", "a2");
  auto refused = auto_commit(vault, {"notes/a.md"});
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().message(), HasSubstr("locked"));
  EXPECT_TRUE(fs::exists(lock));

  fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::hours(1));
  log::CaptureSink logs;
  auto id = auto_commit(vault, {"notes/a.md"});
  ASSERT_TRUE(id.has_value()) << id.error().message();
  ASSERT_TRUE(id->has_value());
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(logs.contains(log::Level::warn, "[vault::git] removed "));
  EXPECT_EQ(git(vault, {"show", "HEAD:notes/a.md"}), "a2");

  // The same for the branch's lock, left by a run that ended while moving it to a new commit.
  const fs::path branch_lock = vault / ".git" / "refs" / "heads" / "main.lock";
  write_file(branch_lock, "");
  fs::last_write_time(branch_lock, fs::file_time_type::clock::now() - std::chrono::hours(1));
  write_file(vault / "notes/a.md", "a3");
  id = auto_commit(vault, {"notes/a.md"});
  ASSERT_TRUE(id.has_value()) << id.error().message();
  EXPECT_FALSE(fs::exists(branch_lock));
  EXPECT_EQ(git(vault, {"show", "HEAD:notes/a.md"}), "a3");
}

}  // namespace
}  // namespace vellumio::vault::git
