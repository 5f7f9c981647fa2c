// The built desktop program copied beside a "portable" marker, so that all its data lives in
// the "Data" folder next to the copy; run headless over a temporary home.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "util/process.h"

namespace vellumio::startup {

// A copy of the program with the "portable" marker beside it, so that its data lives in
// "Data" next to it.
class PortableProgram {
 public:
  PortableProgram() {
    std::filesystem::copy_file(VELLUMIO_BIN, dir_ / "vellumio");
    std::filesystem::permissions(dir_ / "vellumio", std::filesystem::perms::owner_all);
    // The program's resources (its tray artwork) beside the copy.
    std::filesystem::create_directory_symlink(
        std::filesystem::path(VELLUMIO_BIN).parent_path() / "resources", dir_ / "resources");
    vellumio::testing::write_file(dir_ / "portable", "");
  }
  std::filesystem::path data() const { return dir_ / "Data"; }
  std::string log() const { return vellumio::testing::read_file(data() / "logs" / "vellumio.log"); }

  // Runs the headless program until its (empty) input ends.
  void run() const {
    process::RunOptions o;
    o.argv = {(dir_ / "vellumio").string()};
    o.env = {{"VELLUMIO_SHELL", "headless"},
             {"HOME", (dir_ / "home").string()},
             {"XDG_DATA_HOME", (dir_ / "home" / "data").string()},
             {"XDG_STATE_HOME", (dir_ / "home" / "state").string()}};
    o.timeout = std::chrono::seconds(60);
    auto r = process::run(o);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code.value_or(-1), 0) << r->stderr_bytes;
  }

 private:
  vellumio::testing::TempDir dir_;
};

}  // namespace vellumio::startup
