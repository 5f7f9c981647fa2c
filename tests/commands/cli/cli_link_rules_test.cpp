// Where the command-line tool's "vellumio" link may stand and how its state reads back, over
// temporary candidate folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/cli/cli_link.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

TEST(CliLinkRules, CandidatesBelowHomeThenUsrLocalBin) {
  EXPECT_EQ(cli_install_dirs("/home/ann"),
            (std::vector<fs::path>{"/home/ann/.local/bin", "/usr/local/bin"}));
}

TEST(CliLinkRules, TargetsCompareAsWrittenComponentByComponent) {
  const fs::path tool = "/opt/vellumio/vellumio-cli";
  struct Case {
    const char* target;
    bool same;
  };
  const Case cases[] = {
      {"/opt/vellumio/vellumio-cli", true},
      {"//opt///vellumio/./vellumio-cli", true},
      {"/opt/vellumio/../vellumio/vellumio-cli", false},
      {"/opt/Vellumio/vellumio-cli", false},
      {"opt/vellumio/vellumio-cli", false},
      {"/opt/vellumio/vellumio-mcp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(link_target_is(c.target, tool), c.same) << c.target;
}

class CliLinkState : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(first());
    fs::create_directories(second());
    write_file(tool(), "#!/bin/sh\n");
    write_file(dir_ / "other" / "vellumio-cli", "#!/bin/sh\n");
  }
  fs::path first() const { return dir_ / "home" / ".local" / "bin"; }
  fs::path second() const { return dir_ / "usr-local-bin"; }
  fs::path tool() const { return dir_ / "app" / "vellumio-cli"; }
  std::vector<fs::path> candidates() const { return {first(), second()}; }
  CliState state(const fs::path& install_dir) const {
    return cli_link_path(tool(), candidates(), install_dir);
  }
  static CliState expect(bool installed, const fs::path& dir, bool stale) {
    return CliState{installed, (dir / "vellumio").string(), dir.string(), stale};
  }

  testing::TempDir dir_;
};

TEST_F(CliLinkState, NoLinkReadsFromTheInstallFolder) {
  EXPECT_EQ(state(second()), expect(false, second(), false));
  EXPECT_EQ(state(first()), expect(false, first(), false));
  // A folder named "vellumio" is no link either.
  fs::create_directories(first() / "vellumio");
  EXPECT_EQ(state(second()), expect(false, second(), false));
}

TEST_F(CliLinkState, FirstReadableLinkDecides) {
  fs::create_symlink(tool(), second() / "vellumio");
  EXPECT_EQ(state(first()), expect(true, second(), false));

  // A link below home to another program comes first and is stale.
  fs::create_symlink(dir_ / "other" / "vellumio-cli", first() / "vellumio");
  EXPECT_EQ(state(first()), expect(false, first(), true));

  // A regular file there is passed over.
  fs::remove(first() / "vellumio");
  write_file(first() / "vellumio", "#!/bin/sh\n");
  EXPECT_EQ(state(first()), expect(true, second(), false));
}

TEST_F(CliLinkState, TargetsThatReachTheToolOtherwiseAreStale) {
  // Relative, though it leads to the tool from the link's folder.
  fs::create_symlink(fs::relative(tool(), first()), first() / "vellumio");
  ASSERT_TRUE(fs::equivalent(first() / "vellumio", tool()));
  EXPECT_EQ(state(second()), expect(false, first(), true));

  // Through another link.
  fs::remove(first() / "vellumio");
  fs::create_symlink(tool(), dir_ / "hop");
  fs::create_symlink(dir_ / "hop", first() / "vellumio");
  EXPECT_EQ(state(second()), expect(false, first(), true));

  // Written with repeated separators and "." components: the same path.
  fs::remove(first() / "vellumio");
  fs::create_symlink(dir_.path().string() + "//app/./vellumio-cli", first() / "vellumio");
  EXPECT_EQ(state(second()), expect(true, first(), false));

  // Once removed, the state is back at the install folder.
  fs::remove(first() / "vellumio");
  EXPECT_EQ(state(first()), expect(false, first(), false));
}

}  // namespace
}  // namespace vellumio::commands
