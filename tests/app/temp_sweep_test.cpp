#include "startup/temp_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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
  // An id above any process id the kernel hands out, and this process's own.
  const std::string gone = "4294967295", running = std::to_string(::getpid());
  const std::string upload_gone = "vellumio-upload-meeting-mic-" + gone + ".wav";
  const std::string upload_running = "vellumio-upload-meeting-1766040000000-" + running + ".wav";
  const std::string taken_running = "vellumio-upload-meeting-mic-" + running + "-1.wav";
  const std::string chunk_running = "vellumio-upload-meeting-mic-" + running + "_chunk_0002.wav";
  const std::string chunk_gone = "vellumio-upload-meeting-mic-" + gone + "_chunk_0002.wav";
  const std::string vad_running = "vellumio-vad-chunk-1766040000000000002-" + running + ".wav";
  const std::string vad_gone = "vellumio-vad-chunk-1766040000000000003-" + gone + ".wav";
  const Case cases[] = {
      {upload_gone.c_str(), before, false, true},
      {chunk_gone.c_str(), before, false, true},
      // another instance's copies between their conversion and their upload
      {upload_running.c_str(), before, false, false},
      {taken_running.c_str(), before, false, false},
      {chunk_running.c_str(), before, false, false},
      {vad_running.c_str(), before, false, false},  // another instance's, before its upload
      {vad_gone.c_str(), before, false, true},
      {"vellumio-vad-chunk-1766040000000000000.wav", before, false, true},  // an older version's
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

  EXPECT_EQ(sweep_stale_temp_files(dir.path(), started), 4u);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(dir / "vellumio-upload-folder"));
  for (int fd : open_fds) ::close(fd);
}

}  // namespace
}  // namespace vellumio::startup
