// The windowed shell's page source and page addresses: what needs no display.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell_gtk/gtk_shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vellumio::shell_gtk::folder_page_source;
using vellumio::shell_gtk::is_app_address;
using vellumio::shell_gtk::mime_type_for;
using vellumio::shell_gtk::page_address;

TEST(PageFolder, ServesRegularFilesBelowItsRootOnly) {
  vellumio::testing::TempDir dir;
  vellumio::testing::write_file(dir / "pages" / "index.html", "<p>main</p>");
  vellumio::testing::write_file(dir / "pages" / "src" / "mini-bar" / "index.html", "<p>bar</p>");
  vellumio::testing::write_file(dir / "pages" / "assets" / "app.js", "run()");
  vellumio::testing::write_file(dir / "secret.txt", "outside");
  fs::create_directory_symlink(dir.path(), dir / "pages" / "up");
  fs::create_symlink(dir / "secret.txt", dir / "pages" / "leak.txt");
  fs::create_symlink(dir / "pages" / "assets" / "app.js", dir / "pages" / "alias.js");
  auto source = folder_page_source(dir / "pages");
  struct Case {
    const char* path;
    const char* bytes;  // nullptr: not found
    const char* mime;
  };
  const Case cases[] = {
      {"index.html", "<p>main</p>", "text/html"},
      {"src/mini-bar/index.html", "<p>bar</p>", "text/html"},
      {"assets/app.js", "run()", "application/javascript"},
      {"alias.js", "run()", "application/javascript"},  // a link that stays inside
      {"../secret.txt", nullptr, nullptr},
      {"assets/../../secret.txt", nullptr, nullptr},
      {"up/secret.txt", nullptr, nullptr},  // a folder link leading out
      {"leak.txt", nullptr, nullptr},       // a file link leading out
      {"/etc/passwd", nullptr, nullptr},
      {"assets", nullptr, nullptr},  // a folder
      {"missing.html", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto page = source(c.path);
    if (c.bytes == nullptr) {
      EXPECT_FALSE(page.has_value());
      continue;
    }
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->bytes, c.bytes);
    EXPECT_EQ(page->mime_type, c.mime);
  }
}

TEST(PageFolder, MediaTypesFollowTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.HTML", "text/html"},
      {"a.css", "text/css"},
      {"a.mjs", "application/javascript"},
      {"a.svg", "image/svg+xml"},
      {"a.woff2", "font/woff2"},
      {"a.json", "application/json"},
      {"a.wasm", "application/wasm"},
      {"README", "application/octet-stream"},
      {"a.exe", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_type_for(name), type) << name;
}

TEST(PageAddress, WindowUrlsMapToTheProgramsScheme) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "vellumio-app://localhost/index.html"},
      {"", "vellumio-app://localhost/index.html"},
      {"src/mini-bar/index.html", "vellumio-app://localhost/src/mini-bar/index.html"},
      {"/src/overlay/index.html", "vellumio-app://localhost/src/overlay/index.html"},
      {"https://docs.example.test/guide", "https://docs.example.test/guide"},
      {"about:blank", "about:blank"},
  };
  for (const auto& [url, address] : cases) EXPECT_EQ(page_address(url), address) << url;

  const std::pair<const char*, bool> addresses[] = {
      {"vellumio-app://localhost/index.html", true},
      {"vellumio-app://localhost", true},
      {"vellumio-app://localhost.evil.test/index.html", false},
      {"vellumio-app://other/index.html", false},
      {"https://localhost/index.html", false},
      {"about:blank", false},
  };
  for (const auto& [address, ours] : addresses) EXPECT_EQ(is_app_address(address), ours) << address;
}

}  // namespace
