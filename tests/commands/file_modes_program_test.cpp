// File modes of the real program's own data under umask 000: the application-data folders are
// private and the settings file readable by its owner only, whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/headless_program.h"

namespace vellumio {
namespace {

namespace fs = std::filesystem;

TEST(FileModesProgram, AppDataFoldersAndTheSettingsFileAreOwnerOnlyUnderUmaskZero) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  const mode_t before = ::umask(0);
  auto run = program.run("");
  ::umask(before);
  EXPECT_EQ(run.status, 0) << run.err;
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  const fs::path app = program.data_home() / "com.vellumio.desktop";
  for (const fs::path& dir : {app, app / "users", program.scope()})
    EXPECT_EQ(mode(dir), fs::perms::owner_all) << dir;
  ASSERT_TRUE(fs::exists(app / "settings_store.json"));
  EXPECT_EQ(mode(app / "settings_store.json"), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace vellumio
