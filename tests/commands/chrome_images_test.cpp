// The icon and cover image store in process: extension rules, cover stems, and cover uploads
// for one page from two threads at once.
#include "commands/page_assets/chrome_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "db/meeting_database.h"
#include "support/temp_dir.h"

namespace vellumio::commands::page_assets {
namespace {

namespace fs = std::filesystem;

// Holds the image store's name rules against tables of inputs, then its work on disk against two
// writers at once. The first two tests need no files. The last opens a database over a temporary
// folder, makes the page's folder itself and stores covers for that page from two threads. The
// folder is read after both have been joined, so the uploads may end in either order as long as
// one complete cover is left.
TEST(ChromeImages, ExtensionsAreNormalisedOrRefusedAsGiven) {
  struct Case {
    std::string given;
    std::string normal;  // empty: refused
  };
  const std::vector<Case> cases = {
      {".PNG", "png"},  {" jpeg ", "jpeg"}, {"JPG", "jpg"}, {"..gif", "gif"},
      {"WebP", "webp"}, {"svg", "svg"},     {"bmp", ""},    {"", ""},
      {" . ", ""},      {"png.exe", ""},    {"p ng", ""},
  };
  for (const auto& c : cases) {
    auto r = normalize_image_ext(c.given);
    if (c.normal.empty()) {
      // Stops here on an unexpected success, because the next line reads an error that exists only
      // after a refusal.
      ASSERT_FALSE(r) << c.given;
      EXPECT_EQ(r.error().message(), "unsupported image extension: " + c.given);
    } else {
      ASSERT_TRUE(r) << c.given;
      EXPECT_EQ(*r, c.normal);
    }
  }
}

TEST(ChromeImages, CoverStemsFollowTheLastDot) {
  struct Case {
    std::string name, stem;
    bool has_extension;
  };
  // A leading dot starts no extension, so ".cover" is all stem, while "a." counts as having one
  // although nothing follows the dot.
  const std::vector<Case> cases = {
      {".cover.png", ".cover", true},
      {".cover", ".cover", false},
      {".cover-Plan.png", ".cover-Plan", true},
      {".cover.jpg.tmp", ".cover.jpg", true},
      {"Plan", "Plan", false},
      {"a.", "a", true},
  };
  for (const auto& c : cases) {
    NameParts parts = cover_name_parts(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.has_extension, c.has_extension) << c.name;
  }
}

TEST(ChromeImages, ConcurrentCoverUploadsForOnePageLeaveOneWholeCover) {
  vellumio::testing::TempDir tmp;
  const fs::path scope = tmp.path();
  auto db = db::MeetingDatabase::init([scope]() -> Result<fs::path> { return scope; });
  ASSERT_TRUE(db);
  const fs::path dir = scope / "vault/folders/P";
  fs::create_directories(dir);
  const vault::PageRef page{vault::PageRef::Kind::Folder, "P"};
  // Large enough that a torn write would show, and different per thread and extension.
  const std::string a(256 * 1024, 'a');
  const std::string b(192 * 1024, 'b');
  constexpr int kRounds = 60;
  auto upload = [&](const std::string& bytes, int offset) {
    for (int i = 0; i < kRounds; ++i) {
      // The threads begin on opposite extensions: round 0 gives jpg for offset 0 and png for
      // offset 1. Both threads use both names, so the surviving name does not tell whose bytes it
      // holds.
      const char* ext = (i + offset) % 2 ? "png" : "jpg";
      auto stored = store_cover_image(*db, page, bytes, ext);
      EXPECT_TRUE(stored) << stored.error().message();
    }
  };
  std::thread one(upload, std::cref(a), 0);
  std::thread two(upload, std::cref(b), 1);
  one.join();
  two.join();

  std::vector<fs::path> entries;
  for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path());
  // Hidden files are listed too, so a leftover temporary file or a second cover would raise the
  // count.
  ASSERT_EQ(entries.size(), 1u);
  const std::string name = entries[0].filename();
  EXPECT_TRUE(name == ".cover.png" || name == ".cover.jpg") << name;
  const std::string content = vellumio::testing::read_file(entries[0]);
  EXPECT_TRUE(content == a || content == b) << content.size();
}

}  // namespace
}  // namespace vellumio::commands::page_assets
