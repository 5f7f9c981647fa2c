// The history panel's commands and vault_status through the real program's headless shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "commands/vault/vault_commands.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "vault/git/repo.h"
#include "vault_git/git_fixture.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pages::acceptable_vault_path;
using pages::read_vault_status;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;
using vellumio::testing::request;
using vellumio::testing::request_line;
using vellumio::testing::write_file;

// Two runs of the program share one vault on disk. The first yields the commit ids, and the second
// needs the oldest of them for its diff and restore requests, so they cannot be one batch.
TEST(VaultHistoryCommandsProgram, LogDiffAndRestoreOfOneFile) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("DISPLAY", "");
  program.mark_data_migrations_done();
  const fs::path vault = program.scope() / "vault";
  const std::string rel = "notes/plan.md";
  // Three versions, each committed the way the refresher commits them.
  const std::string versions[] = {"# Plan\n\nfirst line\nsecond line\n", "# Plan\n\nchanged\n",
                                  "# Plan\n\nthird\n"};
  for (const std::string& text : versions) {
    write_file(vault / rel, text);
    // Each pass overwrites the same file and commits just that path, giving one commit per
    // version. Stopping here on failure matters because the later checks index three log entries.
    ASSERT_TRUE(vault::git::auto_commit(vault, {rel}));
  }

  // Builds the request as text, so several can be joined with + and fed to a single run.
  auto log = [&](int id, uint32_t limit) {
    return request_line(id, "vault_git_log", {{"vaultPath", rel}, {"limit", limit}});
  };
  // The three limits cover the edges: 0 gives an empty list rather than an error or the whole
  // history, 1 gives the newest entry alone, and 10, more than exist, gives all three.
  HeadlessRun first = program.run(log(1, 0) + log(2, 1) + log(3, 10));
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.answer(1), json({{"id", 1}, {"ok", json::array()}}));
  const json newest = first.answer(2)["ok"];
  const json all = first.answer(3)["ok"];
  ASSERT_EQ(newest.size(), 1u) << first.answer(2);
  ASSERT_EQ(all.size(), 3u) << first.answer(3);
  EXPECT_EQ(all[0], newest[0]);
  const std::regex sha40("[0-9a-f]{40}");
  // Fields in their declared order, as written.
  const std::regex entry_form(
      R"(.*\{"sha":"[0-9a-f]{40}","short_sha":"[0-9a-f]{7}","summary":"[^"]*","author":"[^"]*",)"
      R"("timestamp":"[^"]*"\}.*)");
  // Checked on the raw output line because nlohmann::json sorts object keys when it parses, so the
  // parsed answer can no longer show the order in which the fields were written.
  for (const std::string& line : first.raw_lines)
    if (line.starts_with("{\"id\":2,")) EXPECT_TRUE(std::regex_match(line, entry_form)) << line;
  for (const json& e : all) {
    const std::string sha = e["sha"];
    EXPECT_TRUE(std::regex_match(sha, sha40)) << e;
    EXPECT_EQ(e["short_sha"], sha.substr(0, 7));
    EXPECT_EQ(e["author"], vault::git::kCommitName);
    // The time is UTC written as a numeric offset; a trailing Z would fail here.
    EXPECT_TRUE(e["timestamp"].get<std::string>().ends_with("+00:00")) << e;
  }
  // Newest first, as git itself lists them.
  const std::string git_log = vellumio::testing::git(vault, {"log", "--format=%H", "--", rel});
  // With this format git prints one full id per line, each ended by a newline, so comparing the
  // whole text checks the order and also that there is no fourth commit.
  EXPECT_EQ(git_log, all[0]["sha"].get<std::string>() + "\n" + all[1]["sha"].get<std::string>() +
                         "\n" + all[2]["sha"].get<std::string>() + "\n");

  // The list runs from newest to oldest, so the last entry is the commit that holds versions[0].
  const std::string root = all[2]["sha"];
  const auto sha_args = [&](const std::string& path, const std::string& sha) {
    return json{{"vaultPath", path}, {"sha", sha}};
  };
  // Requests 1 and 2 are good. The others each carry one fault: an id that does not parse (3, 4),
  // a refused path (5 to 7), a well-formed path the commit does not hold (8), and no limit
  // argument (9). Exit status 0 below shows that failed requests do not end the program or make it
  // exit with an error.
  HeadlessRun second =
      program.run(request_line(1, "vault_git_diff_file", sha_args(rel, root)) +
                  request_line(2, "vault_git_restore_file", sha_args(rel, root)) +
                  request_line(3, "vault_git_diff_file", sha_args(rel, "not-a-commit")) +
                  request_line(4, "vault_git_restore_file", sha_args(rel, "zz")) +
                  request_line(5, "vault_git_log", {{"vaultPath", "a..b/x.md"}, {"limit", 5}}) +
                  request_line(6, "vault_git_restore_file", sha_args("/abs.md", root)) +
                  request_line(7, "vault_git_diff_file", sha_args("../outside.md", root)) +
                  request_line(8, "vault_git_restore_file", sha_args("notes/missing.md", root)) +
                  request_line(9, "vault_git_log", {{"vaultPath", rel}}));
  ASSERT_EQ(second.status, 0) << second.err;

  // The root commit adds the file: every line of its hunk is an addition.
  const std::string patch = second.answer(1)["ok"];
  ASSERT_NE(patch.find("@@"), std::string::npos) << patch;
  // Skips to the end of the line holding the first @@, here "@@ -0,0 +1,4 @@", and keeps what
  // follows. As that remainder must equal the four added lines exactly, a second hunk or any
  // trailing text would fail.
  const std::string hunk = patch.substr(patch.find('\n', patch.find("@@")) + 1);
  EXPECT_EQ(hunk, "+# Plan\n+\n+first line\n+second line\n") << patch;

  // A restore has no value to return, so success is an ok that is null, not a missing key.
  EXPECT_EQ(second.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(read_file(vault / rel), versions[0]);
  // Compares the restored file with the blob git itself stores in that commit, so a changed line
  // ending or a lost final newline would show.
  EXPECT_EQ(vellumio::testing::git(vault, {"show", root + ":" + rel}), read_file(vault / rel));

  // The error names the operation and repeats the id as it was given, which tells a failed diff
  // from a failed restore.
  EXPECT_EQ(second.answer(3)["err"], "git diff: parse sha not-a-commit");
  EXPECT_EQ(second.answer(4)["err"], "git restore: parse sha zz");
  EXPECT_EQ(second.answer(5)["err"], "invalid vault path: a..b/x.md");
  EXPECT_EQ(second.answer(6)["err"], "invalid vault path: /abs.md");
  EXPECT_EQ(second.answer(7)["err"], "invalid vault path: ../outside.md");
  EXPECT_TRUE(second.answer(8)["err"].get<std::string>().starts_with(
      "git restore: path notes/missing.md not in commit " + root))
      << second.answer(8);
  // Matched loosely: the message has to name the missing argument, and its wording is left free.
  EXPECT_TRUE(second.answer(9)["err"].get<std::string>().find("limit") != std::string::npos)
      << second.answer(9);
  // A refused restore must not leave a new file behind in the vault, not even an empty one.
  EXPECT_FALSE(fs::exists(vault / "notes" / "missing.md"));
}

// A restore replaces the file whole: what was typed into it since the last automatic commit
// stays in the history, so that the restore can be taken back.
TEST(VaultHistoryCommandsProgram, RestoreKeepsTheUncommittedTextInTheHistory) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("DISPLAY", "");
  program.mark_data_migrations_done();
  const fs::path vault = program.scope() / "vault";
  const std::string rel = "notes/plan.md";
  const std::string first = "# Plan\n\nfirst\n";
  const std::string typed = "# Plan\n\nfirst\ntyped a moment ago\n";
  write_file(vault / rel, first);
  ASSERT_TRUE(vault::git::auto_commit(vault, {rel}));
  write_file(vault / rel, "# Plan\n\nsecond\n");
  ASSERT_TRUE(vault::git::auto_commit(vault, {rel}));
  // rev-list prints the id of the commit without parents, followed by a newline: 41 characters.
  // The request below cuts off the last one to pass the bare 40.
  const std::string root = vellumio::testing::git(vault, {"rev-list", "--max-parents=0", "HEAD"});

  // The first step's answer shows that the program is up before the second step changes the file.
  // The second step builds its request in the callback, so the write comes before the restore is
  // asked for.
  HeadlessRun run = program.converse({
      {request(1, "vault_git_log", {{"vaultPath", rel}, {"limit", 10}}), answered(1)},
      // Typed after the program's start, within the quiet period before its next commit.
      {"", answered(2),
       [&](const HeadlessRun&) {
         write_file(vault / rel, typed);
         return request(2, "vault_git_restore_file",
                        {{"vaultPath", rel}, {"sha", root.substr(0, root.size() - 1)}});
       }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.answer(2), json({{"id", 2}, {"ok", nullptr}})) << run.answer(2);
  EXPECT_EQ(read_file(vault / rel), first);
  const std::string shas = vellumio::testing::git(vault, {"log", "--format=%H", "--", rel});
  bool kept = false;
  // Each id takes 41 characters with its newline, so four commits give 164 and the starts are 0,
  // 41, 82 and 123; at 164 no full id is left and the loop ends. Every listed commit is a
  // candidate because the test does not fix which one holds the typed text. Once it is found, ||
  // skips the remaining git calls.
  for (size_t at = 0; at + 40 <= shas.size(); at += 41)
    kept =
        kept || vellumio::testing::git(vault, {"show", shas.substr(at, 40) + ":" + rel}) == typed;
  EXPECT_TRUE(kept) << shas;
}

// When what was typed cannot be kept in the history first (here its index is locked, as by a
// git program the person runs in the vault), the restore is refused with the reason: it would
// otherwise replace the only copy of that text.
TEST(VaultHistoryCommandsProgram, RestoreIsRefusedWhenTheUncommittedTextCannotBeKept) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("DISPLAY", "");
  program.mark_data_migrations_done();
  const fs::path vault = program.scope() / "vault";
  const std::string rel = "notes/plan.md";
  const std::string typed = "# Plan\n\nfirst\ntyped a moment ago\n";
  write_file(vault / rel, "# Plan\n\nfirst\n");
  ASSERT_TRUE(vault::git::auto_commit(vault, {rel}));
  const std::string root = vellumio::testing::git(vault, {"rev-list", "--max-parents=0", "HEAD"});

  HeadlessRun run = program.converse({
      {request(1, "vault_git_log", {{"vaultPath", rel}, {"limit", 10}}), answered(1)},
      {"", answered(2),
       [&](const HeadlessRun&) {
         write_file(vault / rel, typed);
         // Git takes the index by creating this file and gives up if it already exists, so an
         // empty one is enough. It is placed after the typed text and before the request, and the
         // program has already answered once by then.
         write_file(vault / ".git" / "index.lock", "");
         return request(2, "vault_git_restore_file",
                        {{"vaultPath", rel}, {"sha", root.substr(0, root.size() - 1)}});
       }},
  });
  // Removed after converse has returned, so the lock stands for the whole of request 2.
  fs::remove(vault / ".git" / "index.lock");
  ASSERT_EQ(run.status, 0) << run.err;
  // An answer with ok and no err gives an empty string here, so a restore that was wrongly
  // accepted fails the prefix check instead of throwing.
  const std::string error = run.answer(2).value("err", "");
  EXPECT_TRUE(
      error.starts_with("git restore: the current text of notes/plan.md is not in the "
                        "history yet and could not be saved there ("))
      << run.answer(2);
  EXPECT_NE(error.find("locked"), std::string::npos) << error;
  // The refusal has to come before any write to the file: the typed text is still there unchanged.
  EXPECT_EQ(read_file(vault / rel), typed);
}

// The path test is a plain text test, and rooted paths are refused in either separator.
TEST(VaultHistoryCommands, VaultPathCheck) {
  // Two dots in a row are refused wherever they stand, even inside a name such as x..md that does
  // not climb out of the vault, while single dots, as in a.b/c.md, pass.
  struct Case {
    const char* path;
    bool accepted;
  } cases[] = {
      {"notes/plan.md", true}, {"a.b/c.md", true}, {"a..b/x.md", false}, {"..", false},
      {"notes/..", false},     {"/abs.md", false}, {"\\abs.md", false},  {"x..md", false},
  };
  for (const Case& c : cases) EXPECT_EQ(acceptable_vault_path(c.path), c.accepted) << c.path;
}

// Calls the reader directly, without the program, so no start-up work creates the files first.
// Neither directory is made before the first read, which must still succeed.
TEST(VaultStatus, MissingFilesAreAbsentAndBadOnesFail) {
  testing::TempDir scope;
  const fs::path vault = scope.path() / "vault";
  const fs::path cache = scope.path() / "cache";
  auto fresh = read_vault_status(vault, cache);
  ASSERT_TRUE(fresh) << fresh.error().full_message();
  EXPECT_EQ(fresh->vault_root, vault.string());
  EXPECT_EQ(fresh->cache_root, cache.string());
  EXPECT_FALSE(fresh->schema_version_on_disk);
  // The expected version is known without any file, so it is filled in even when nothing is on
  // disk.
  EXPECT_EQ(fresh->schema_version_expected, 5u);
  EXPECT_FALSE(fresh->meetings_index_present);
  EXPECT_FALSE(fresh->people_index_present);
  EXPECT_FALSE(fresh->folders_index_present);
  EXPECT_FALSE(fresh->meetings_index_rebuilt_at);

  // The steps run in order: the version file's fault hides a bad index after it.
  write_file(cache / "folders-index.json", "{}");
  write_file(vault / ".vellumio" / "schema-version", "five");
  auto bad_version = read_vault_status(vault, cache);
  ASSERT_FALSE(bad_version);
  // Both files are bad at this point. The missing-field text belongs to the folders index, so its
  // absence shows that the version file was the one reported.
  EXPECT_EQ(bad_version.error().message().find("missing field"), std::string::npos);
  // A plus sign and a Windows line ending still read as 5. With the version accepted, the folders
  // index fault comes to the surface.
  write_file(vault / ".vellumio" / "schema-version", "+5\r\n");
  auto bad_folders = read_vault_status(vault, cache);
  ASSERT_FALSE(bad_folders);
  // The object is complete but empty, so the position given is that of its closing brace, the
  // second character.
  EXPECT_EQ(bad_folders.error().message(), "missing field `schema_version` at line 1 column 2");
}

// GoogleTest makes a new fixture object for each test, so each gets its own program and its own
// directories.
class VaultStatusProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.set_env("DISPLAY", "");
    program_.mark_data_migrations_done();
  }
  fs::path cache() const { return program_.scope() / "cache"; }
  fs::path vault() const { return program_.scope() / "vault"; }
  // A step that changes files first, then asks for the status as request `id`.
  HeadlessProgram::Step after(int id, std::function<void()> change) {
    // Both values are captured by copy: the callback runs after this function has returned, when
    // references to its parameters would dangle.
    return {"", vellumio::testing::answered(id), [id, change](const HeadlessRun&) {
              change();
              return request(id, "vault_status");
            }};
  }

  HeadlessProgram program_{VELLUMIO_BIN};
};

TEST_F(VaultStatusProgram, RootsVersionsAndIndexes) {
  const std::string node_without_chrome =
      R"({"schema_version": 9, "rebuilt_at": "r", "tree": [{"name": "A", "path": "a",)"
      R"( "meeting_count": 1, "children": [], "colour": "red"}]})";
  // One process answers all six requests, and file changes carry over from step to step, so the
  // order matters. The empty folders index of step 3 would make the later answers errors if step 4
  // did not replace it. Answers that differ within one run also show that the files are read again
  // for each request.
  HeadlessRun run = program_.converse({
      {request(1, "vault_status"), vellumio::testing::answered(1)},
      after(2, [&] { write_file(vault() / ".vellumio" / "schema-version", " 5\n"); }),
      after(3, [&] { write_file(cache() / "folders-index.json", "{}"); }),
      after(4, [&] { write_file(cache() / "folders-index.json", node_without_chrome); }),
      after(
          5,
          [&] {
            fs::remove(vault() / ".vellumio" / "schema-version");
            for (const char* f : {"meetings-index.json", "people-index.json", "folders-index.json"})
              fs::remove(cache() / f);
          }),
      after(6, [&] { write_file(cache() / "people-index.json", "[1,"); }),
  });
  ASSERT_EQ(run.status, 0) << run.err;

  // Start-up has rebuilt every index before the first answer.
  const json started = run.answer(1)["ok"];
  const std::vector<std::string> keys = {"vault_root",
                                         "cache_root",
                                         "schema_version_on_disk",
                                         "schema_version_expected",
                                         "meetings_index_present",
                                         "people_index_present",
                                         "folders_index_present",
                                         "meetings_index_rebuilt_at"};
  // Takes the unparsed line for the key order check. If no line matches, the result is empty and
  // the first key lookup below fails.
  const std::string raw = [&] {
    for (const std::string& line : run.raw_lines)
      if (line.starts_with("{\"id\":1,")) return line;
    return std::string();
  }();
  size_t at = 0;
  for (const std::string& key : keys) {
    // Each search starts where the previous key was found, so a key written too early is missed.
    // The quotes and the colon keep a value that contains the same word from matching.
    size_t found = raw.find("\"" + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in order in " << raw;
    at = found;
  }
  EXPECT_EQ(started["vault_root"], vault().string());
  EXPECT_EQ(started["cache_root"], cache().string());
  EXPECT_EQ(started["schema_version_on_disk"], 5);
  EXPECT_EQ(started["schema_version_expected"], 5);
  EXPECT_EQ(started["meetings_index_present"], true);
  EXPECT_EQ(started["people_index_present"], true);
  EXPECT_EQ(started["folders_index_present"], true);
  EXPECT_TRUE(std::regex_match(started["meetings_index_rebuilt_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT[0-9:.]+\+00:00)")))
      << started;

  // A leading space and a trailing newline around the number are ignored.
  EXPECT_EQ(run.answer(2)["ok"]["schema_version_on_disk"], 5) << run.answer(2);
  EXPECT_EQ(run.answer(3)["err"], "missing field `schema_version` at line 1 column 2");
  // Being present depends on the file reading correctly, not on its version: schema_version 9 and
  // the extra colour key are both accepted.
  EXPECT_EQ(run.answer(4)["ok"]["folders_index_present"], true) << run.answer(4);

  const json absent = run.answer(5)["ok"];
  // Missing files are a normal answer: the version and the rebuild time become null, while the
  // three index flags become false.
  EXPECT_EQ(absent["schema_version_on_disk"], nullptr) << absent;
  EXPECT_EQ(absent["meetings_index_present"], false);
  EXPECT_EQ(absent["people_index_present"], false);
  EXPECT_EQ(absent["folders_index_present"], false);
  EXPECT_EQ(absent["meetings_index_rebuilt_at"], nullptr);

  // A file that is there but does not read is an error, never false.
  EXPECT_TRUE(run.answer(6).contains("err")) << run.answer(6);
}

}  // namespace
}  // namespace vellumio::commands
