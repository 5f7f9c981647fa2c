// Reads beneath a containment root: links that stay inside work, every way out is refused,
// special files are refused without waiting, and a file swapped for an outside link while it
// is read never yields an outside byte. Each case runs with the kernel's resolver and with the
// component walk that serves kernels without it.
#include "util/contained.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace vellumio {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// GoogleTest builds a fresh fixture for each test and each resolver, so links and pipes made by
// one case never reach another. Root and outside folder sit under the same temporary directory,
// which lets relative links climb from one to the other.
class ContainmentTest : public ::testing::TestWithParam<Containment::Resolver> {
 protected:
  // The outside file really exists, so a refused read of it can't be mistaken for a missing file.
  ContainmentTest() {
    write_file(root() / "a/page.md", "inside page\n");
    write_file(root() / "b/other.md", "other inside\n");
    write_file(outside() / "secret.md", "OUTSIDE SECRET\n");
  }
  fs::path root() const { return tmp_.path() / "vault/people"; }
  fs::path outside() const { return tmp_.path() / "outside"; }
  // Opens the root with the resolver under test, so cases go through here rather than naming a
  // resolver themselves. The check is an EXPECT because ASSERT macros return void and can't be
  // used in a function that returns a value.
  Containment open() const {
    auto c = Containment::open(root(), GetParam());
    EXPECT_TRUE(c) << (c ? "" : c.error().message());
    return std::move(*c);
  }

  // Members are initialised before the constructor body runs, so root() and outside() already work
  // when the constructor writes its files.
  TempDir tmp_;
};

// Relative link targets count from the folder holding the link. From vault/people/a,
// "../../../outside/secret.md" climbs to people, vault and the temporary directory, then enters
// outside; "../b/other.md" climbs only to people and so stays inside.
TEST_P(ContainmentTest, LinksThatStayInsideWorkAndEveryWayOutIsRefused) {
  fs::create_symlink("../b/other.md", root() / "a/relative.md");
  fs::create_symlink(root() / "b/other.md", root() / "a/absolute.md");
  fs::create_symlink("../b", root() / "a/folder-link");
  fs::create_symlink(outside() / "secret.md", root() / "a/out-absolute.md");
  fs::create_symlink("../../../outside/secret.md", root() / "a/out-relative.md");
  fs::create_symlink(outside(), root() / "a/out-folder");
  fs::create_symlink("loop", root() / "a/loop");
  fs::create_symlink("missing.md", root() / "a/dangling.md");
  Containment within = open();

  struct Case {
    fs::path path;
    std::string text;  // empty: refused as outside
  };
  // The list mixes absolute paths, paths with ".." and relative ones. A bare "a/page.md" is taken
  // from the root, not from the working directory. A ".." is fine while the result stays beneath
  // the root, as in a/../b, and refused once it climbs above.
  const Case cases[] = {
      {root() / "a/page.md", "inside page\n"},
      {root() / "a/relative.md", "other inside\n"},
      {root() / "a/absolute.md", "other inside\n"},
      {root() / "a/folder-link/other.md", "other inside\n"},
      {root() / "a/../b/other.md", "other inside\n"},
      {fs::path("a/page.md"), "inside page\n"},
      {root() / "a/out-absolute.md", ""},
      {root() / "a/out-relative.md", ""},
      {root() / "a/out-folder/secret.md", ""},
      {root() / "../../outside/secret.md", ""},
      {outside() / "secret.md", ""},
      {fs::path("/etc/passwd"), ""},
  };
  for (const Case& c : cases) {
    auto text = within.read_utf8(c.path);
    if (c.text.empty()) {
      // ASSERT leaves the test on failure, so error() below is reached only when there is an error
      // to look at.
      ASSERT_FALSE(text) << c.path;
      EXPECT_EQ(text.error().code(), std::errc::cross_device_link) << c.path;
      EXPECT_NE(text.error().message().find("lies outside"), std::string::npos)
          << text.error().message();
      EXPECT_FALSE(within.holds(c.path)) << c.path;
    } else {
      ASSERT_TRUE(text) << c.path << ": " << text.error().message();
      EXPECT_EQ(*text, c.text) << c.path;
      EXPECT_TRUE(within.holds(c.path)) << c.path;
    }
  }
  // Failures that never leave the root keep their own codes: a link naming itself reports too many
  // levels, and a link to an absent inside name reports a missing file, not an escape.
  EXPECT_EQ(within.read_utf8(root() / "a/loop").error().code(),
            std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(within.read_utf8(root() / "a/dangling.md").error().code(),
            std::errc::no_such_file_or_directory);
  // holds() answers for folders too, and judges a link by where it leads, not by where the link
  // lies.
  EXPECT_TRUE(within.holds(root() / "a/folder-link"));
  EXPECT_FALSE(within.holds(root() / "a/out-folder"));
}

TEST_P(ContainmentTest, ARootThatIsALinkIsFollowedAndWhatLiesBehindItIsTheRoot) {
  fs::path disk = tmp_.path() / "other-disk/people";
  write_file(disk / "p.md", "on the other disk\n");
  write_file(disk.parent_path() / "beside.md", "beside the people folder\n");
  // From other-disk/people, "../beside.md" names a file that exists just above the resolved root.
  // The refusal therefore shows that the boundary is the folder behind the link.
  fs::create_symlink("../beside.md", disk / "up.md");
  fs::path linked = tmp_.path() / "vault/linked-people";
  fs::create_symlink(disk, linked);
  auto within = Containment::open(linked, GetParam());
  ASSERT_TRUE(within);
  EXPECT_EQ(within->read_utf8(linked / "p.md").value(), "on the other disk\n");
  // The same file named by the resolved path, as an index written elsewhere would name it.
  EXPECT_EQ(within->read_utf8(disk / "p.md").value(), "on the other disk\n");
  EXPECT_EQ(within->read_utf8(linked / "up.md").error().code(), std::errc::cross_device_link);
}

// A plain blocking open of a pipe for reading waits until a writer appears. No writer ever comes
// here, so a resolver that waited would hang the test instead of failing a check.
TEST_P(ContainmentTest, SpecialFilesAreRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((root() / "a/pipe.md").c_str(), 0644), 0);
  Containment within = open();
  auto pipe = within.read_utf8(root() / "a/pipe.md");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().message(), "not a regular file");
  EXPECT_EQ(within.read_utf8(root() / "a").error().code(), std::errc::is_a_directory);
  auto opened = within.open_file(root() / "a/page.md");
  ASSERT_TRUE(opened);
  // "inside page\n" is 12 bytes, newline included. The descriptor belongs to the caller, hence the
  // close that follows.
  EXPECT_EQ(opened->size, 12u);
  ::close(opened->fd);
}

// Races a reader against a thread that keeps changing what the target name means. Each read may
// succeed with inside text or fail, but must never return text from the outside file.
TEST_P(ContainmentTest, AFileSwappedForAnOutsideLinkNeverLeaksOutsideBytes) {
  const fs::path target = root() / "a/swapped.md";
  const fs::path link = root() / "a/swapped.link";
  const fs::path real = root() / "a/swapped.real";
  write_file(real, "inside words\n");
  fs::create_symlink(outside() / "secret.md", link);
  fs::copy_file(real, target);
  Containment within = open();

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    // rename() swaps atomically: the name is the inside file or the outside link, never absent.
    const fs::path spare_real = root() / "a/spare.real";
    // Both spares lie in the same folder as the target, so each rename stays on one filesystem.
    const fs::path spare_link = root() / "a/spare.link";
    fs::copy_file(real, spare_real);
    fs::create_symlink(outside() / "secret.md", spare_link);
    bool linked = false;
    while (!stop.load()) {
      // The error_code overloads keep a filesystem failure from throwing, since an exception
      // escaping the thread function would end the whole process.
      std::error_code ec;
      // The first round moves the link over the target, the second the regular file, and so on. A
      // rename uses up its spare, so the same kind is made again right after, ready for its next
      // turn two rounds later.
      fs::rename(linked ? spare_real : spare_link, target, ec);
      if (linked) {
        fs::copy_file(real, spare_real, ec);
      } else {
        fs::create_symlink(outside() / "secret.md", spare_link, ec);
      }
      linked = !linked;
    }
  });
  int inside = 0, refused = 0;
  // At least 2,000 reads, and on until both outcomes were seen (bounded).
  for (int i = 0; i < 200000 && (i < 2000 || inside == 0 || refused == 0); ++i) {
    auto text = within.read_utf8(target);
    if (text) {
      ASSERT_EQ(text->find("OUTSIDE"), std::string::npos) << "outside bytes on read " << i;
      ++inside;
    } else {
      // Any error counts as a refusal here; the exact code is checked on the unchanging link after
      // the race.
      ++refused;
    }
  }
  // The swapper loops until it sees this flag, so it must be set before the join.
  stop = true;
  swapper.join();
  // Both outcomes must have occurred, otherwise the reads never met both states of the name and
  // the race proved nothing.
  EXPECT_GT(inside, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(within.read_utf8(link).error().code(), std::errc::cross_device_link);
}

INSTANTIATE_TEST_SUITE_P(Resolvers, ContainmentTest,
                         ::testing::Values(Containment::Resolver::kAuto,
                                           Containment::Resolver::kWalk),
                         [](const auto& info) {
                           // The returned text ends the test's name, as in
                           // Resolvers/ContainmentTest.SpecialFilesAreRefusedWithoutWaiting/Walk.
                           // GoogleTest needs these suffixes to be unique.
                           return info.param == Containment::Resolver::kAuto ? "Kernel" : "Walk";
                         });

}  // namespace
}  // namespace vellumio
