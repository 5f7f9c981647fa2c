// The inotify watcher over a real temporary folder: folders the caller skips get no watch,
// neither at start nor when they appear later, and everything else is still reported. Waits
// have generous deadlines; nothing here is timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/file_watcher/file_watcher.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::write_file;

struct Seen {
  std::mutex m;
  std::set<fs::path> paths;
  void add(const WatchReport& r) {
    std::lock_guard l(m);
    paths.insert(r.paths.begin(), r.paths.end());
  }
  bool has(const fs::path& p) {
    std::lock_guard l(m);
    return paths.contains(p);
  }
  bool any_below(const fs::path& dir) {
    std::lock_guard l(m);
    return std::any_of(paths.begin(), paths.end(), [&](const fs::path& p) {
      auto rel = p.lexically_relative(dir);
      return !rel.empty() && *rel.begin() != "..";
    });
  }
};

TEST(InotifyWatcher, SkippedFoldersAreNeitherWatchedNorEntered) {
  testing::TempDir tmp;
  const fs::path root = tmp / "root";
  write_file(root / ".git" / "objects" / "aa" / "old", "x");
  write_file(root / "folders" / "a" / "old.md", "x");
  Seen seen;
  auto watcher = create_inotify_watcher(
      root, [&](WatchReport r) { seen.add(r); },
      [](const fs::path& folder) { return folder.filename() == ".git"; });
  ASSERT_TRUE(watcher.has_value()) << watcher.error().message();

  // Skipped at start: a write deep inside gives nothing.
  write_file(root / ".git" / "objects" / "aa" / "new", "x");
  // Skipped when made later: neither the folder's contents nor later writes in it.
  fs::create_directories(root / "folders" / "b" / ".git");
  write_file(root / "folders" / "b" / ".git" / "inside", "x");
  // Everything else is reported, a folder made later included.
  write_file(root / "folders" / "a" / "new.md", "x");
  write_file(root / "folders" / "b" / "page.md", "x");
  ASSERT_TRUE(eventually([&] {
    return seen.has(root / "folders" / "a" / "new.md") &&
           seen.has(root / "folders" / "b" / "page.md");
  }));
  write_file(root / "folders" / "b" / ".git" / "later", "x");
  write_file(root / "folders" / "a" / "last.md", "x");
  ASSERT_TRUE(eventually([&] { return seen.has(root / "folders" / "a" / "last.md"); }));
  EXPECT_FALSE(seen.any_below(root / ".git"));
  EXPECT_FALSE(seen.any_below(root / "folders" / "b" / ".git"));
}

// The vault's top-level folders may be links to another disk: a change behind such a link is
// reported under the link, a link further down is not entered.
TEST(InotifyWatcher, TopLevelFoldersThatAreLinksAreWatchedThroughTheLink) {
  testing::TempDir tmp;
  const fs::path root = tmp / "root";
  const fs::path elsewhere = tmp / "elsewhere";
  write_file(elsewhere / "people" / "ada.md", "x");
  write_file(elsewhere / "people" / "photos" / "ada.png", "x");
  write_file(elsewhere / "deep" / "page.md", "x");
  fs::create_directories(root / "folders");
  fs::create_symlink(elsewhere / "people", root / "people");
  fs::create_symlink(elsewhere / "deep", root / "folders" / "linked");
  Seen seen;
  auto watcher = create_inotify_watcher(root, [&](WatchReport r) { seen.add(r); });
  ASSERT_TRUE(watcher.has_value()) << watcher.error().message();

  write_file(elsewhere / "people" / "ada.md", "edited");
  write_file(elsewhere / "people" / "photos" / "bob.png", "x");
  write_file(elsewhere / "deep" / "page.md", "edited");
  write_file(root / "folders" / "last.md", "x");
  ASSERT_TRUE(eventually([&] {
    return seen.has(root / "people" / "ada.md") &&
           seen.has(root / "people" / "photos" / "bob.png") &&
           seen.has(root / "folders" / "last.md");
  }));
  EXPECT_FALSE(seen.any_below(root / "folders" / "linked"));
  EXPECT_FALSE(seen.any_below(elsewhere));
}

// The root itself a link (a vault kept on another disk): it is watched through the link, and
// changes in it are reported under the link's path.
TEST(InotifyWatcher, ARootThatIsALinkIsWatchedThroughTheLink) {
  testing::TempDir tmp;
  const fs::path elsewhere = tmp / "elsewhere";
  const fs::path root = tmp / "root";
  write_file(elsewhere / "folders" / "a" / "index.md", "x");
  fs::create_directory_symlink(elsewhere, root);
  Seen seen;
  auto watcher = create_inotify_watcher(root, [&](WatchReport r) { seen.add(r); });
  ASSERT_TRUE(watcher.has_value()) << watcher.error().message();

  write_file(elsewhere / "folders" / "a" / "index.md", "edited");
  write_file(root / "notes" / "n.md", "x");
  ASSERT_TRUE(eventually([&] {
    return seen.has(root / "folders" / "a" / "index.md") && seen.has(root / "notes" / "n.md");
  }));
}

}  // namespace
}  // namespace vellumio::platform
