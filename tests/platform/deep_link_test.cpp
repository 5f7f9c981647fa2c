// The XDG URL handler: the desktop entry and the edit of mimeapps.list.
#include "platform/deep_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

TEST(DeepLinkEntryTest, EntryOpensTheProgramWithTheUrl) {
  std::string entry = url_handler_entry("/opt/vellumio/vellumio", "vellumio");
  EXPECT_NE(entry.find("Exec=/opt/vellumio/vellumio %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/vellumio;\n"), std::string::npos);
  EXPECT_EQ(url_handler_file_name("vellumio"), "vellumio-url-handler.desktop");
  // A path with a space is quoted, so %u stays a separate argument.
  EXPECT_NE(url_handler_entry("/opt/my apps/vellumio", "vellumio").find(
                "Exec=\"/opt/my apps/vellumio\" %u\n"),
            std::string::npos);
}

TEST(DeepLinkEntryTest, MimeappsEditKeepsEveryOtherLine) {
  const std::string kLine = "x-scheme-handler/vellumio=vellumio-url-handler.desktop";
  struct Case {
    std::string before, after;
  };
  const std::vector<Case> cases = {
      {"", "[Default Applications]\n" + kLine + "\n"},
      {"[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + kLine + "\n"},
      {"# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nx=y\n",
       "# mine\n[Default Applications]\ntext/html=firefox.desktop\n" + kLine +
           "\n\n[Added Associations]\nx=y\n"},
      {"[Default Applications]\nx-scheme-handler/vellumio=old.desktop\ntext/html=f.desktop\n",
       "[Default Applications]\n" + kLine + "\ntext/html=f.desktop\n"},
      // The same key in another section is someone else's choice there.
      {"[Added Associations]\nx-scheme-handler/vellumio=old.desktop;\n",
       "[Added Associations]\nx-scheme-handler/vellumio=old.desktop;\n\n[Default Applications]\n" +
           kLine + "\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with_default_scheme_handler(c.before, "vellumio", "vellumio-url-handler.desktop"),
              c.after)
        << c.before;
    // Applying it again changes nothing.
    EXPECT_EQ(with_default_scheme_handler(c.after, "vellumio", "vellumio-url-handler.desktop"),
              c.after);
  }
}

TEST(DeepLinkEntryTest, RegistrationWritesBothFiles) {
  TempDir tmp;
  setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  write_file(tmp / "config" / "mimeapps.list", "[Default Applications]\ntext/html=f.desktop\n");
  auto registrar = make_xdg_scheme_registrar("/opt/vellumio/vellumio");
  ASSERT_TRUE(registrar->register_scheme("vellumio"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(read_file(tmp / "data" / "applications" / "vellumio-url-handler.desktop"),
            url_handler_entry("/opt/vellumio/vellumio", "vellumio"));
  EXPECT_EQ(read_file(tmp / "config" / "mimeapps.list"),
            "[Default Applications]\ntext/html=f.desktop\n"
            "x-scheme-handler/vellumio=vellumio-url-handler.desktop\n");
}

// An entry already reading right is kept (same file, not replaced); one for another program
// path is rewritten.
TEST(DeepLinkEntryTest, EntryIsReplacedOnlyWhenItDiffers) {
  TempDir tmp;
  setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  const fs::path entry = tmp / "data" / "applications" / "vellumio-url-handler.desktop";
  ASSERT_TRUE(make_xdg_scheme_registrar("/opt/a/vellumio")->register_scheme("vellumio"));
  struct stat before {};
  ASSERT_EQ(::stat(entry.c_str(), &before), 0);
  ASSERT_TRUE(make_xdg_scheme_registrar("/opt/a/vellumio")->register_scheme("vellumio"));
  struct stat same {};
  ASSERT_EQ(::stat(entry.c_str(), &same), 0);
  EXPECT_EQ(same.st_ino, before.st_ino);
  ASSERT_TRUE(make_xdg_scheme_registrar("/opt/b/vellumio")->register_scheme("vellumio"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(read_file(entry), url_handler_entry("/opt/b/vellumio", "vellumio"));
}

TEST(DeepLinkEntryTest, UnwritableEntryIsAnError) {
  TempDir tmp;
  setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  write_file(tmp / "data" / "applications", "a file where the folder should be");
  auto r = make_xdg_scheme_registrar("/p")->register_scheme("vellumio");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace vellumio::platform
