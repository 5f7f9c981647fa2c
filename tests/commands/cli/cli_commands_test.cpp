// The command-line tool link commands (status, removal, the hand-made line) over a temporary
// home, a program folder of the test's own and a writable folder standing in for
// /usr/local/bin.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "commands/cli/cli_link.h"
#include "support/ordinary_account.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

class CliCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(second());
    write_file(tool(), "#!/bin/sh\n");
  }
  fs::path home() const { return dir_ / "home"; }
  fs::path local_bin() const { return home() / ".local" / "bin"; }
  fs::path second() const { return dir_ / "usr-local-bin"; }
  fs::path exe_dir() const { return dir_ / "app"; }
  fs::path tool() const { return exe_dir() / "vellumio-cli"; }
  std::vector<fs::path> candidates() const { return {local_bin(), second()}; }
  static CliState state(bool installed, const fs::path& dir, bool stale) {
    return CliState{installed, (dir / "vellumio").string(), dir.string(), stale};
  }
  Result<CliState> status() const { return cli_status(home(), exe_dir(), candidates()); }

  testing::TempDir dir_;
};

TEST_F(CliCommandsTest, InstallFolderIsTheFirstUsableCandidate) {
  // Missing below home: still the install folder, and nothing is created.
  EXPECT_EQ(status().value(), state(false, local_bin(), false));
  EXPECT_FALSE(fs::exists(local_bin()));

  // A regular file where the folder would be: the next candidate.
  fs::create_directories(local_bin().parent_path());
  write_file(local_bin(), "not a folder");
  EXPECT_EQ(status().value(), state(false, second(), false));

  // Only the folder below home may be missing.
  fs::remove_all(second());
  auto none = status();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no writable PATH dir found (~/.local/bin or /usr/local/bin)");
}

TEST_F(CliCommandsTest, StaleLinksStayAndLinksToThisToolGo) {
  fs::create_directories(local_bin());
  fs::create_symlink(dir_ / "old" / "vellumio-cli", local_bin() / "vellumio");
  EXPECT_EQ(status().value(), state(false, local_bin(), true));
  EXPECT_EQ(uninstall_cli(home(), exe_dir(), candidates()).value(),
            state(false, local_bin(), true));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(local_bin() / "vellumio")));

  // Links to this tool in both candidates: both removed, the stale one's place is free.
  fs::remove(local_bin() / "vellumio");
  fs::create_symlink(tool(), local_bin() / "vellumio");
  fs::create_symlink(tool(), second() / "vellumio");
  write_file(second() / "unrelated", "x");
  EXPECT_EQ(status().value(), state(true, local_bin(), false));
  EXPECT_EQ(uninstall_cli(home(), exe_dir(), candidates()).value(),
            state(false, local_bin(), false));
  EXPECT_FALSE(fs::exists(fs::symlink_status(local_bin() / "vellumio")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(second() / "vellumio")));
  EXPECT_TRUE(fs::exists(second() / "unrelated"));
}

TEST_F(CliCommandsTest, AMissingToolIsNotInstalledButCannotBeLinked) {
  fs::create_directories(local_bin());
  fs::create_symlink(dir_ / "old" / "vellumio-cli", local_bin() / "vellumio");
  fs::remove(tool());
  // The status reads from the install folder without looking at links.
  EXPECT_EQ(status().value(), state(false, local_bin(), false));
  const std::string missing = "vellumio-cli binary not found at " + tool().string() +
                              " \xE2\x80\x94 install appears incomplete";
  auto snippet = cli_path_snippet(exe_dir());
  ASSERT_FALSE(snippet);
  EXPECT_EQ(snippet.error().message(), missing);
  auto removed = uninstall_cli(home(), exe_dir(), candidates());
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), missing);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(local_bin() / "vellumio")));
}

TEST_F(CliCommandsTest, SnippetQuotesTheToolPath) {
  EXPECT_EQ(cli_path_snippet(exe_dir()).value(),
            "ln -s \"" + tool().string() +
                "\" ~/.local/bin/vellumio   # then ensure ~/.local/bin is on $PATH");
}

// The line is pasted into a shell: a program folder whose name holds characters that a shell
// reads inside double quotes links that folder's tool and runs nothing.
TEST_F(CliCommandsTest, SnippetRunInAShellLinksTheToolWhateverItsFolderIsCalled) {
  const fs::path app = dir_ / "Vell$(touch ran)`touch ran2`\"x\\$HOME";
  write_file(app / "vellumio-cli", "#!/bin/sh\n");
  fs::create_directories(local_bin());
  auto snippet = cli_path_snippet(app);
  ASSERT_TRUE(snippet) << snippet.error().message();
  const fs::path script = dir_ / "paste.sh";
  write_file(script, "cd \"$1\" && HOME=\"$2\" && " + *snippet + "\n");
  const std::string run =
      "/bin/sh '" + script.string() + "' '" + dir_.path().string() + "' '" + home().string() + "'";
  ASSERT_EQ(std::system(run.c_str()), 0);
  EXPECT_EQ(fs::read_symlink(local_bin() / "vellumio"), app / "vellumio-cli");
  EXPECT_FALSE(fs::exists(dir_ / "ran"));
  EXPECT_FALSE(fs::exists(dir_ / "ran2"));
}

// A link in a folder this user may not change (made with an administrator's rights): Remove
// names the link, the system's reason and what to do, and the link stays.
TEST_F(CliCommandsTest, ALinkThatCannotBeRemovedSaysWhichAndWhatToDo) {
  fs::create_symlink(tool(), second() / "vellumio");
  for (fs::path p = second(); p != dir_.path().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
  fs::permissions(exe_dir(), fs::perms::others_exec | fs::perms::others_read,
                  fs::perm_options::add);
  fs::permissions(second(), fs::perms::owner_write, fs::perm_options::remove);
  const std::string got = vellumio::testing::as_ordinary_account([&] {
    auto st = uninstall_cli(home(), exe_dir(), candidates());
    return st ? std::string("removed") : st.error().message();
  });
  fs::permissions(second(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(got, "could not remove " + (second() / "vellumio").string() +
                     ": Permission denied \u2014 remove that link yourself; its folder may need "
                     "an administrator's rights");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(second() / "vellumio")));
}

}  // namespace
}  // namespace vellumio::commands
