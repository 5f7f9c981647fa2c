// The whole refresher on a real temporary vault with inotify: outside edits reach the right
// index files and the git history. Waits have generous deadlines; nothing here is timed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/atomic.h"
#include "util/process.h"
#include "vault/cache/refresher/refresher.h"
#include "vault/git/repo.h"

namespace vellumio::vault::cache {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;
using namespace std::chrono_literals;

using testing::eventually;

std::string git_log(const fs::path& repo) {
  process::RunOptions o;
  o.argv = {"git", "-C", repo.string(), "log", "--format=%an|%s"};
  o.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", repo.string()}};
  auto r = process::run(o);
  return r ? r->stdout_bytes : "";
}

std::string person(std::string_view name) {
  return "---\nslug: ada\nschema_version: 1\nname: " + std::string(name) +
         "\nemails: []\ncreated_at: 2026-01-01T00:00:00+00:00\n"
         "updated_at: 2026-01-02T00:00:00+00:00\n---\n";
}

TEST(InotifyRefresher, OutsideEditsReachTheirIndexAndTheHistory) {
  testing::TempDir tmp;
  const fs::path vault = tmp / "vault", cache = tmp / "cache";
  write_file(vault / "people/ada.md", person("Ada"));
  write_file(vault / "folders/Work/keep.md", "a page\n");
  fs::create_directories(cache);
  ASSERT_TRUE(git::ensure_repo(vault).has_value());

  auto registry = std::make_shared<SelfWriteRegistry>();
  auto refresher = start_vault_refresher(vault, cache, registry);
  ASSERT_TRUE(refresher.has_value()) << refresher.error().message();

  // A person page edited from outside: the people index and nothing else.
  write_file(vault / "people/ada.md", person("Ada Lovelace"));
  ASSERT_TRUE(eventually([&] {
    return fs::exists(cache / "people-index.json") &&
           read_file(cache / "people-index.json").find("Ada Lovelace") != std::string::npos;
  }));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(fs::exists(cache / "meetings-index.json"));
  EXPECT_FALSE(fs::exists(cache / "notes-index.json"));
  EXPECT_FALSE(fs::exists(cache / "fts.idx"));

  // A file written into a folder made a moment before, before any watch could be on it.
  fs::create_directories(vault / "folders/New/Deeper");
  write_file(vault / "folders/New/Deeper/fresh.md", "freshly made page\n");
  ASSERT_TRUE(eventually([&] {
    return fs::exists(cache / "notes-index.json") &&
           read_file(cache / "notes-index.json").find("fresh") != std::string::npos;
  }));

  // Five quiet seconds later the changes are committed.
  ASSERT_TRUE(eventually([&] {
    return git_log(vault).find("folders/New/Deeper/fresh.md") != std::string::npos;
  })) << git_log(vault);
  EXPECT_NE(git_log(vault).find("Vellumio|Edited "), std::string::npos);
}

// A folder whose name is not UTF-8 (unpacked from an old archive, copied from another system):
// the indexes cannot name it, and leave it out; every other change still reaches them.
TEST(InotifyRefresher, AFolderNameThatIsNotUtf8LeavesTheRestIndexed) {
  testing::TempDir tmp;
  const fs::path vault = tmp / "vault", cache = tmp / "cache";
  const fs::path odd = vault / "folders" / "Caf\xe9 notes";
  write_file(odd / "menu.md", "# Menu\n");
  auto meeting = [](std::string_view title, std::string_view id) {
    return fmt::format(
        "---\ntitle: {}\ntype: meeting\ndate: 2026-02-01T10:00:00Z\nduration: 00:30:00\n"
        "status: completed\nmodified_at: 2026-02-01T10:00:00Z\nsession_id: {}\n---\n",
        title, id);
  };
  write_file(odd / "2026-01-01 Tasting/index.md", meeting("Tasting", "t-1"));
  write_file(vault / "folders/Work/2026-02-01 Review/index.md", meeting("Review", "r-1"));
  fs::create_directories(cache);

  auto registry = std::make_shared<SelfWriteRegistry>();
  auto refresher = start_vault_refresher(vault, cache, registry);
  ASSERT_TRUE(refresher.has_value()) << refresher.error().message();

  write_file(vault / "folders/Work/plan.md", "# Harbour plan\n");
  ASSERT_TRUE(eventually([&] {
    return fs::exists(cache / "notes-index.json") &&
           read_file(cache / "notes-index.json").find("Harbour plan") != std::string::npos;
  }));
  ASSERT_TRUE(eventually([&] {
    return fs::exists(cache / "meetings-index.json") &&
           read_file(cache / "meetings-index.json").find("\"r-1\"") != std::string::npos;
  }));
  EXPECT_EQ(read_file(cache / "meetings-index.json").find("\"t-1\""), std::string::npos);
}

}  // namespace
}  // namespace vellumio::vault::cache
