// The windowed shell as a module: a run that opens no window never loads GTK, WebKit or
// Ayatana, and a module that is missing or does not load is named with the reason.
#include "startup/windowed_shell_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;

TEST(WindowedShellModule, AMissingOrBrokenModuleIsNamedWithTheReason) {
  testing::TempDir dir;
  testing::write_file(dir / "not-a-library.so", "no code here");
  struct Case {
    std::vector<fs::path> paths;
    std::vector<std::string> in_message;
  };
  const Case cases[] = {
      {{}, {"the windowed shell libvellumio-shell-gtk.so was not found (looked at nowhere)"}},
      {{dir / "a" / "libvellumio-shell-gtk.so", dir / "b" / "libvellumio-shell-gtk.so"},
       {"the windowed shell libvellumio-shell-gtk.so was not found (looked at " +
        (dir / "a" / "libvellumio-shell-gtk.so").string() + ", " +
        (dir / "b" / "libvellumio-shell-gtk.so").string() + ")"}},
      // The first file that exists is the one loaded: its failure is not skipped over.
      {{dir / "a" / "libvellumio-shell-gtk.so", dir / "not-a-library.so",
        dir / "b" / "libvellumio-shell-gtk.so"},
       {"the windowed shell " + (dir / "not-a-library.so").string() + " could not be loaded: ",
        "not-a-library.so: "}},
  };
  for (const Case& c : cases) {
    auto loaded = load_windowed_shell_module(c.paths);
    ASSERT_FALSE(loaded.has_value());
    for (const std::string& part : c.in_message)
      EXPECT_NE(loaded.error().message().find(part), std::string::npos) << loaded.error().message();
  }
}

TEST(WindowedShellModule, LookedForBesideTheProgramThenInTheBuildTree) {
  const auto paths = windowed_shell_module_paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(),
            fs::read_symlink("/proc/self/exe").parent_path() / "libvellumio-shell-gtk.so");
  // The build put it beside its programs, where the desktop program finds it.
  EXPECT_TRUE(fs::exists(fs::path(VELLUMIO_BIN).parent_path() / "libvellumio-shell-gtk.so"));
}

TEST(WindowedShellModule, AHeadlessRunLoadsNoWindowingLibrary) {
  testing::TempDir home;
  process::RunOptions o;
  o.argv = {VELLUMIO_BIN};
  // The dynamic loader names every library it loads, at start and later.
  o.env = {{"VELLUMIO_SHELL", "headless"},
           {"LD_DEBUG", "files"},
           {"HOME", home.path().string()},
           {"XDG_DATA_HOME", (home / "data").string()},
           {"XDG_STATE_HOME", (home / "state").string()}};
  o.timeout = std::chrono::seconds(60);
  auto r = process::run(o);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code.value_or(-1), 0) << r->stderr_bytes;
  const std::string& loaded = r->stderr_bytes;
  ASSERT_NE(loaded.find("file=libc.so.6"), std::string::npos) << "no loader report";
  for (const char* library : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                              "libayatana", "libvellumio-shell-gtk"})
    EXPECT_EQ(loaded.find(library), std::string::npos) << library;
}

}  // namespace
}  // namespace vellumio::startup
