#include "startup/temp_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Only the program's own names, older than the start and open nowhere, are removed.
TEST(TempSweep, RemovesOnlyStaleUnheldFilesOfOurOwnNames) {
  TempDir dir;
  const auto started = fs::file_time_type::clock::now();
  const auto before = started - std::chrono::hours(1);
  const auto after = started + std::chrono::hours(1);
  struct Case {
    const char* name;
    fs::file_time_type changed;
    bool held;
    bool removed;
  };
  const Case cases[] = {
      {"vellumio-upload-meeting-mic-4242.wav", before, false, true},
      {"vellumio-vad-chunk-1766040000000000000.wav", before, false, true},
      {"vellumio-upload-meeting-mic-4243.wav", after, false, false},        // this run's own
      {"vellumio-vad-chunk-1766040000000000001.wav", before, true, false},  // being uploaded
      {"other-program.wav", before, false, false},
      {"vellumio-upload", before, false, false},  // no more than the prefix's stem
  };
  std::vector<int> open_fds;
  for (const Case& c : cases) {
    write_file(dir / c.name, "RIFF");
    fs::last_write_time(dir / c.name, c.changed);
    if (c.held) open_fds.push_back(::open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC));
  }
  fs::create_directories(dir / "vellumio-upload-folder");
  fs::last_write_time(dir / "vellumio-upload-folder", before);

  EXPECT_EQ(sweep_stale_temp_files(dir.path(), started), 2u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / "vellumio-upload-folder"));
  for (int fd : open_fds) ::close(fd);
}

}  // namespace
}  // namespace vellumio::startup
