// The XDG URL handler: the desktop entry and the edit of mimeapps.list.
#include "platform/deep_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

TEST(DeepLinkEntryTest, EntryOpensTheProgramWithTheUrl) {
  std::string entry = url_handler_entry("/opt/vellumio/vellumio", "vellumio");
  // The launcher replaces %u with the link, so the program receives it as its one argument.
  EXPECT_NE(entry.find("Exec=/opt/vellumio/vellumio %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/vellumio;\n"), std::string::npos);
  // The name comes from the scheme alone, without the program path, so a program registered from
  // another folder takes over the same file.
  EXPECT_EQ(url_handler_file_name("vellumio"), "vellumio-url-handler.desktop");
  // A path with a space is quoted, so %u stays a separate argument.
  EXPECT_NE(url_handler_entry("/opt/my apps/vellumio", "vellumio")
                .find("Exec=\"/opt/my apps/vellumio\" %u\n"),
            std::string::npos);
}

// The program may live in any folder: the entry passes desktop-file-validate, and GLib's
// launcher (what `gio open` and the desktops use) starts the program with the link, for folder
// names holding the characters the desktop-entry rules treat specially.
TEST(DeepLinkEntryTest, EveryFolderNameValidatesAndLaunches) {
  // Percent signs, backslashes, quotes, dollars, backticks and blanks each have a meaning of their
  // own in an Exec line; the last name mixes them. A wrong escape shows either as a refusal by the
  // validator or as a program that is not started.
  const std::vector<std::string> folders = {
      "plain",     "my apps",  "100%",        "50% off", "back\\slash",
      "tab\there", "quote\"d", "dollar$HOME", "tick`x`", "all %u \\ \t\"$`"};
  for (const auto& name : folders) {
    SCOPED_TRACE(name);
    // A new folder for each name, so that a launched.txt from the previous round cannot satisfy
    // the wait below.
    TempDir tmp;
    const fs::path program = tmp.path() / "bin" / name / "vellumio";
    const fs::path out = tmp.path() / "launched.txt";
    write_file(program, "#!/bin/sh\nprintf '%s' \"$1\" > '" + out.string() + "'\n");
    // Sets the execute bit, without which the launcher could not start the script.
    fs::permissions(program, fs::perms::owner_all);
    const fs::path apps = tmp.path() / "data" / "applications";
    write_file(apps / "vtest-url-handler.desktop", url_handler_entry(program, "vtest"));
    write_file(tmp.path() / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/vtest=vtest-url-handler.desktop\n");

    auto valid = process::run(
        {.argv = {"desktop-file-validate", (apps / "vtest-url-handler.desktop").string()}});
    // A validator that could not be run is an error of the Result; one that ran and refused the
    // entry shows in success(), and its output is then printed.
    ASSERT_TRUE(valid) << valid.error().message();
    EXPECT_TRUE(valid->success()) << valid->stdout_bytes << valid->stderr_bytes;

    // The data and config variables, home and system-wide, point into the temporary folder, so the
    // lookup finds this entry and not a handler installed on the machine.
    auto opened = process::run({.argv = {"gio", "open", "vtest://open?x=1"},
                                .env = {{"XDG_DATA_HOME", (tmp.path() / "data").string()},
                                        {"XDG_DATA_DIRS", (tmp.path() / "data").string()},
                                        {"XDG_CONFIG_HOME", (tmp.path() / "config").string()},
                                        {"XDG_CONFIG_DIRS", (tmp.path() / "config").string()}},
                                .stdin_null = true,
                                .timeout = std::chrono::seconds(20)});
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(opened->success()) << opened->stderr_bytes;
    // gio may return before the program has run, so the file is waited for.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(out); }))
        << read_file(apps / "vtest-url-handler.desktop");
    // The shell creates the file before printf fills it, so its existence does not yet mean the
    // link is there.
    EXPECT_TRUE(testing::eventually([&] { return read_file(out) == "vtest://open?x=1"; }));
  }
}

TEST(DeepLinkEntryTest, MimeappsEditKeepsEveryOtherLine) {
  const std::string kLine = "x-scheme-handler/vellumio=vellumio-url-handler.desktop";
  struct Case {
    std::string before, after;
  };
  // In order: an empty file, a missing section added at the end after a blank line, a key added
  // behind the section's last entry and before its blank line, an old handler replaced in place,
  // and the key in a foreign section left alone.
  const std::vector<Case> cases = {
      {"", "[Default Applications]\n" + kLine + "\n"},
      {"[Added Associations]\ntext/plain=gedit.desktop;\n",
       "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n" + kLine +
           "\n"},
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
  // Both variables stay set until register_scheme has returned, so the paths lead to the temporary
  // folder whether the registrar reads them when made or when used. They belong to the whole
  // process and are unset before the files are checked.
  setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  write_file(tmp / "config" / "mimeapps.list", "[Default Applications]\ntext/html=f.desktop\n");
  auto registrar = make_xdg_scheme_registrar("/opt/vellumio/vellumio");
  ASSERT_TRUE(registrar->register_scheme("vellumio"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(read_file(tmp / "data" / "applications" / "vellumio-url-handler.desktop"),
            url_handler_entry("/opt/vellumio/vellumio", "vellumio"));
  // The existing text/html choice must survive, with the new key added below it in the same
  // section.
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
  // Equal content would not tell a kept file from a new one moved over it, but the inode number
  // does.
  EXPECT_EQ(same.st_ino, before.st_ino);
  // Same scheme and so the same file name, but another program path, which makes the content
  // differ.
  ASSERT_TRUE(make_xdg_scheme_registrar("/opt/b/vellumio")->register_scheme("vellumio"));
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(read_file(entry), url_handler_entry("/opt/b/vellumio", "vellumio"));
}

TEST(DeepLinkEntryTest, UnwritableEntryIsAnError) {
  TempDir tmp;
  setenv("XDG_DATA_HOME", (tmp / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
  // A plain file in place of the folder makes the write fail even for root, whom missing
  // permissions would not stop.
  write_file(tmp / "data" / "applications", "a file where the folder should be");
  auto r = make_xdg_scheme_registrar("/p")->register_scheme("vellumio");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace vellumio::platform
