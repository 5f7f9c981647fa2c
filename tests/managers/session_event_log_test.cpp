/*
 * Checks the session event log by appending to events.jsonl in a temporary folder and reading the
 * file back as exact text. Each entry is one JSON object per line, stamped from the fake clock.
 * Growth past the size limit and write failures show up only in the captured log, since the append
 * reports nothing to its caller.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "managers/meeting_session/session_manager.h"
#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::managers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;

TEST(SessionEventLog, FirstWriteCreatesAndDataKeysWin) {
  TempDir tmp;
  FakeClock clock;
  // An object's keys are merged over the standard ones, so this timestamp replaces the clock's.
  // The array below has no keys to merge and leaves no trace in its line.
  json data = {{"timestamp", "mine"}, {"a", 1}};
  append_session_event_log("RecordingStarted", "s1", &data, tmp.path(), clock);
  json arr = json::array({1, 2});
  append_session_event_log("RecordingStopped", "s1", &arr, tmp.path(), clock);
  EXPECT_EQ(
      read_file(tmp / "events.jsonl"),
      R"({"a":1,"event":"RecordingStarted","session_id":"s1","timestamp":"mine"})"
      "\n"
      R"({"event":"RecordingStopped","session_id":"s1","timestamp":"2023-11-14T22:13:20.000Z"})"
      "\n");
}

TEST(SessionEventLog, EmptiedOnlyPastTheLimit) {
  TempDir tmp;
  FakeClock clock;
  const auto path = tmp / "events.jsonl";
  // The temporary stream only creates the file, which is then stretched to exactly the limit. The
  // first append finds it not yet over and adds its line; the second finds it larger and empties
  // it, so only "E2" remains.
  fs::resize_file((std::ofstream(path), path), kEventLogMaxBytes);
  log::CaptureSink capture;
  append_session_event_log("E", "s", nullptr, tmp.path(), clock);
  EXPECT_GT(fs::file_size(path), kEventLogMaxBytes);  // exactly at the limit: kept
  EXPECT_FALSE(capture.contains("Rotated events.jsonl"));
  append_session_event_log("E2", "s", nullptr, tmp.path(), clock);
  EXPECT_EQ(read_file(path),
            R"({"event":"E2","session_id":"s","timestamp":"2023-11-14T22:13:20.000Z"})"
            "\n");
  EXPECT_TRUE(capture.contains(log::Level::info, "Rotated events.jsonl (exceeded 10485760 bytes)"));
}

TEST(SessionEventLog, UnwritableFolderIsSwallowed) {
  TempDir tmp;
  fs::create_directories(tmp / "events.jsonl");  // a folder where the file should be
  log::CaptureSink capture;
  append_session_event_log("E", "s", nullptr, tmp.path());
  EXPECT_TRUE(capture.contains("Event log write failed: "));
}

}  // namespace
}  // namespace vellumio::managers
