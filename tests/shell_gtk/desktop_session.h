// A desktop for the windowed shell's tests: each test runs itself again inside a private
// session bus (dbus-run-session) and X server (xvfb-run, one 1920 × 1080 screen), and passes
// when that run passes. Without Xvfb the test fails: a display is what it is about.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::testing {

inline constexpr const char* kDesktopSessionVar = "VELLUMIO_TEST_DESKTOP_SESSION";

inline bool in_desktop_session() {
  const char* v = std::getenv(kDesktopSessionVar);
  return v != nullptr && std::string(v) == "1";
}

// Runs the current test again inside the session; its output is shown when it fails.
inline void rerun_in_desktop_session() {
  for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xvfb-run", "/usr/bin/dbus-run-session"}) {
    if (!std::filesystem::exists(tool)) {
      ADD_FAILURE() << tool << " not found: install xvfb and dbus (scripts/packages.txt)";
      return;
    }
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  // The run's output goes to a file, not to a pipe: a service the session bus started for it
  // (the accessibility registry, say) may outlive the session with the output inherited, and
  // a pipe held open that way would keep this wait going to its ceiling.
  TempDir dir;
  const std::filesystem::path output = dir / "output";
  process::RunOptions o;
  o.argv = {"/bin/sh",
            "-c",
            "exec \"$@\" >\"$0\" 2>&1",
            output.string(),
            "/usr/bin/dbus-run-session",
            "--",
            "/usr/bin/xvfb-run",
            "-a",
            "-s",
            "-screen 0 1920x1080x24 -nolisten tcp",
            std::filesystem::read_symlink("/proc/self/exe").string(),
            "--gtest_filter=" + filter};
  // No accessibility bridge: nothing here reads the accessibility tree, and its bus would
  // only leave services running after the session.
  o.env = {{kDesktopSessionVar, "1"}, {"NO_AT_BRIDGE", "1"}};
  o.stdin_null = true;
  o.timeout = std::chrono::seconds(240);
  auto r = process::run(o);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->exit_code.value_or(-1), 0) << read_file(output) << "\n" << r->stderr_bytes;
}

}  // namespace vellumio::testing

// The first line of a test that needs the desktop.
#define VELLUMIO_DESKTOP_TEST()                      \
  if (!::vellumio::testing::in_desktop_session()) {  \
    ::vellumio::testing::rerun_in_desktop_session(); \
    return;                                          \
  }
