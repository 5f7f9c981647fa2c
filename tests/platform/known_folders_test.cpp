// The user's documents folder as the desktop names it: the user-dirs.dirs line, the file in
// the configuration folder, and the fall-backs to ~/Documents and the home.
#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "support/temp_dir.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;

TEST(DocumentsFolder, TheLineOfTheUserDirsFile) {
  const fs::path home = "/home/ann";
  struct Case {
    const char* line;
    std::optional<fs::path> want;
  } cases[] = {
      {R"(XDG_DOCUMENTS_DIR="$HOME/Dokumente")", fs::path("/home/ann/Dokumente")},
      {R"(  XDG_DOCUMENTS_DIR="$HOME/My Files/Docs"  )", fs::path("/home/ann/My Files/Docs")},
      {R"(XDG_DOCUMENTS_DIR="/srv/docs")", fs::path("/srv/docs")},
      {R"(XDG_DOCUMENTS_DIR="$HOME")", home},
      {R"(XDG_DOCUMENTS_DIR="Documents")", std::nullopt},  // relative: not allowed
      {R"(XDG_DOCUMENTS_DIR=$HOME/Documents)", std::nullopt},
      {R"(XDG_DOWNLOAD_DIR="$HOME/Downloads")", std::nullopt},
      {R"(# XDG_DOCUMENTS_DIR="$HOME/Old")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_documents_line(c.line, home), c.want) << c.line;
}

TEST(DocumentsFolder, NamedByTheDesktopElseDocumentsElseTheHome) {
  testing::TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path config = tmp / "config";
  fs::create_directories(home);
  fs::create_directories(config);
  const char* before = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = before ? before : "";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  EXPECT_EQ(documents_dir(home), home);  // nothing named, no ~/Documents
  fs::create_directories(home / "Documents");
  EXPECT_EQ(documents_dir(home), home / "Documents");
  std::ofstream(config / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n";
  EXPECT_EQ(documents_dir(home), home);  // named but missing: the home, not a made-up folder
  fs::create_directories(home / "Papiere");
  EXPECT_EQ(documents_dir(home), home / "Papiere");
  std::ofstream(config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/\"\n";
  EXPECT_EQ(documents_dir(home), home);  // the desktop's way of saying "none"

  if (before)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace vellumio::platform
