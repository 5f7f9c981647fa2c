/*
 * Runs the package download script as a child process and checks what it leaves in its cache, how
 * often it calls npm and what it prints on failure. The fixture packs a small tarball, writes a
 * substitute npm and a package list that carries the tarball's checksum, and fetch points the
 * script at them through environment variables. Tests call fetch repeatedly on the same
 * directories, because most of the rules concern what a later run reuses.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "util/crypto.h"
#include "util/process.h"

namespace vellumio {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs scripts/npm_fetch.sh against a stand-in `npm` that hands out a prepared tarball and
// counts its calls, so no test touches the registry.
class NpmFetch : public ::testing::Test {
 protected:
  // The steps build on each other: the files must exist before tar packs them, the tarball before
  // it is hashed, and the hash before the list is written.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "src/package/lib");
    write_file(dir_ / "src/package/lib/wanted.txt", "wanted");
    write_file(dir_ / "src/package/unwanted.txt", "unwanted");
    run_ok({"tar", "-czf", (dir_ / "demo-1.0.0.tgz").string(), "-C", (dir_ / "src").string(),
            "package"});
    sum_ = crypto::sha256_hex(read_file(dir_ / "demo-1.0.0.tgz"));
    // `npm ci` (a lock-file install) leaves a marker naming the lock it installed from.
    write_file(dir_ / "bin/npm",
               "#!/bin/sh\n"
               "echo \"$@\" >> '" +
                   (dir_ / "npm-calls").string() +
                   "'\n"
                   "if [ \"$1\" = ci ]; then mkdir -p node_modules && cp package-lock.json "
                   "node_modules/installed-from; exit 0; fi\n"
                   "cp '" +
                   (dir_ / "demo-1.0.0.tgz").string() + "' ./demo-1.0.0.tgz\n");
    std::filesystem::permissions(dir_ / "bin/npm", std::filesystem::perms::owner_all);
    // A list line holds name, version, SHA-256 of the tarball and the path to extract.
    write_file(dir_ / "list.txt", "# test list\ndemo 1.0.0 " + sum_ + " package/lib/wanted.txt\n");
  }

  void run_ok(std::vector<std::string> argv) {
    process::RunOptions o;
    o.argv = std::move(argv);
    o.timeout = std::chrono::seconds(60);
    auto r = process::run(o);
    ASSERT_TRUE(r && r->success());
  }

  // The substitute npm comes first on PATH, with the system directories behind it for the script's
  // other tools. A script that exits with an error still gives a result, so callers must check
  // success() themselves.
  process::RunResult fetch() {
    process::RunOptions o;
    o.argv = {std::string(VELLUMIO_SOURCE_DIR) + "/scripts/npm_fetch.sh"};
    o.env = {{"VELLUMIO_NPM_CACHE", (dir_ / "cache").string()},
             {"VELLUMIO_NPM_LIST", (dir_ / "list.txt").string()},
             {"VELLUMIO_NPM_LOCKED", (dir_ / "locked").string()},
             {"PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"}};
    o.timeout = std::chrono::seconds(60);
    auto r = process::run(o);
    EXPECT_TRUE(r) << r.error().message();
    return *r;
  }

  size_t npm_calls() {
    if (!std::filesystem::exists(dir_ / "npm-calls")) return 0;
    const std::string calls = read_file(dir_ / "npm-calls");
    return size_t(std::count(calls.begin(), calls.end(), '\n'));
  }

  TempDir dir_;
  std::string sum_;
};

TEST_F(NpmFetch, SecondRunFetchesNothingAndOnlyListedPathsAreExtracted) {
  auto first = fetch();
  ASSERT_TRUE(first.success()) << first.stderr_bytes;
  EXPECT_EQ(npm_calls(), 1u);
  const auto pkg = dir_ / "cache/demo-1.0.0/package";
  EXPECT_EQ(read_file(pkg / "lib/wanted.txt"), "wanted");
  EXPECT_FALSE(std::filesystem::exists(pkg / "unwanted.txt"));

  auto second = fetch();
  ASSERT_TRUE(second.success()) << second.stderr_bytes;
  EXPECT_EQ(npm_calls(), 1u);
}

TEST_F(NpmFetch, ADamagedCachedTarballIsCaught) {
  ASSERT_TRUE(fetch().success());
  {
    std::ofstream out(dir_ / "cache/demo-1.0.0.tgz", std::ios::app | std::ios::binary);
    out << "x";
  }
  // Must be computed before the next fetch, which removes the damaged file.
  const std::string damaged = crypto::sha256_hex(read_file(dir_ / "cache/demo-1.0.0.tgz"));
  auto r = fetch();
  EXPECT_FALSE(r.success());
  EXPECT_NE(r.stderr_bytes.find("demo@1.0.0"), std::string::npos) << r.stderr_bytes;
  EXPECT_NE(r.stderr_bytes.find(sum_), std::string::npos) << r.stderr_bytes;
  EXPECT_NE(r.stderr_bytes.find(damaged), std::string::npos) << r.stderr_bytes;
  // The damaged file is gone, so the next run fetches it afresh and succeeds.
  auto again = fetch();
  EXPECT_TRUE(again.success()) << again.stderr_bytes;
  // One call for the first download and one for the replacement; the run that found the damage
  // adds none.
  EXPECT_EQ(npm_calls(), 2u);
}

TEST_F(NpmFetch, LockedProgramsInstallOnceAndAgainWhenTheLockChanges) {
  const auto project = dir_ / "locked/tool-2.0.0";
  std::filesystem::create_directories(project);
  write_file(project / "package.json", "{\"dependencies\":{\"tool\":\"2.0.0\"}}");
  write_file(project / "package-lock.json", "lock 1");
  auto first = fetch();
  ASSERT_TRUE(first.success()) << first.stderr_bytes;
  const auto installed = dir_ / "cache/tool-2.0.0";
  EXPECT_EQ(read_file(installed / "node_modules/installed-from"), "lock 1");
  EXPECT_EQ(npm_calls(), 2u);  // the tarball of the list, then the install
  EXPECT_NE(read_file(dir_ / "npm-calls").find("ci --ignore-scripts"), std::string::npos);

  ASSERT_TRUE(fetch().success());
  EXPECT_EQ(npm_calls(), 2u);

  // Name, version and package.json stay as they were, so the lock's content alone must trigger the
  // new install.
  write_file(project / "package-lock.json", "lock 2");
  auto changed = fetch();
  ASSERT_TRUE(changed.success()) << changed.stderr_bytes;
  EXPECT_EQ(npm_calls(), 3u);
  EXPECT_EQ(read_file(installed / "node_modules/installed-from"), "lock 2");
  // The temporary install folders are gone.
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "cache"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".install")) << e.path();
}

}  // namespace
}  // namespace vellumio
