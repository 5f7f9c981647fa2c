// Sessions left unfinished by an earlier run: which are reset, in what order, what is logged,
// and the WAV headers repaired where the stored paths really point.
#include "startup/session_reconcile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "db/db_fixture.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;

// A 16-bit mono WAV whose writer died: both size fields still 0, 2000 bytes of samples behind.
void write_unfinished_wav(const fs::path& path) {
  fs::create_directories(path.parent_path());
  auto u32 = [](uint32_t v) {
    std::string b(4, '\0');
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  auto u16 = [](uint16_t v) {
    std::string b(2, '\0');
    std::memcpy(b.data(), &v, 2);
    return b;
  };
  std::string h = "RIFF" + u32(0) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(16000) +
                  u32(32000) + u16(2) + u16(16) + "data" + u32(0);
  std::ofstream(path, std::ios::binary) << h << std::string(2000, '\x01');
}

uint32_t u32_at(const fs::path& path, size_t offset) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  uint32_t v = 0;
  in.read(reinterpret_cast<char*>(&v), 4);
  return v;
}

class ReconcileTest : public db::testing::DbTest {
 protected:
  void SetUp() override { db_.emplace(init_db()); }

  db::MeetingSession& add(std::string id, std::string status, std::string started,
                          std::optional<std::string> deleted = std::nullopt) {
    db::MeetingSession& s = sessions_.emplace_back();
    s.id = std::move(id);
    s.status = std::move(status);
    s.started_at = std::move(started);
    s.created_at = s.updated_at = "2026-01-01T00:00:00Z";
    s.stt_provider = "groq";
    s.metadata = R"({"keep":true})";
    s.deleted_at = std::move(deleted);
    return s;
  }
  void insert_all() {
    for (const auto& s : sessions_) ASSERT_TRUE(db_->insert_session(s)) << s.id;
  }
  std::string column(const std::string& id, const std::string& col) {
    auto conn = connect();
    return db::testing::query_text(conn,
                                   "SELECT " + col + " FROM sessions WHERE id = '" + id + "'");
  }

  std::optional<db::MeetingDatabase> db_;
  std::vector<db::MeetingSession> sessions_;
};

TEST_F(ReconcileTest, ResetsUnfinishedNewestFirstAndLeavesTheRestAlone) {
  add("rec", "recording", "2026-01-01T10:00:00Z");
  add("fin", "finalizing", "2026-01-03T10:00:00Z");
  add("tra", "transcribing", "2026-01-02T10:00:00Z");
  add("deleted", "recording", "2026-01-04T10:00:00Z", "2026-01-05T00:00:00Z");
  add("done", "completed", "2026-01-04T10:00:00Z");
  add("failed", "failed", "2026-01-04T10:00:00Z");
  insert_all();

  log::CaptureSink logs;
  auto n = reconcile_orphaned_sessions(*db_);
  ASSERT_TRUE(n) << n.error().full_message();
  EXPECT_EQ(*n, 3u);

  std::vector<std::string> lines;
  for (const auto& l : logs.lines()) lines.push_back(l.text);
  const std::string tail =
      "' by a previous run \u2014 the app most likely crashed or was force-quit mid-recording. "
      "Marking it failed so it can be reprocessed.";
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Session 'fin' was left at status 'finalizing" + tail);
  EXPECT_EQ(lines[1], "Session 'tra' was left at status 'transcribing" + tail);
  EXPECT_EQ(lines[2], "Session 'rec' was left at status 'recording" + tail);
  EXPECT_EQ(lines[3], "Startup reconciliation reset 3 orphaned session(s) to 'failed'");
  EXPECT_EQ(logs.lines()[0].level, log::Level::warn);
  EXPECT_EQ(logs.lines()[3].level, log::Level::info);

  for (const char* id : {"rec", "fin", "tra"}) {
    EXPECT_EQ(column(id, "status"), "failed") << id;
    EXPECT_EQ(column(id, "stt_provider"), "groq") << id;
    EXPECT_EQ(column(id, "metadata"), R"({"keep":true})") << id;
    EXPECT_NE(column(id, "updated_at"), "2026-01-01T00:00:00Z") << id;
  }
  EXPECT_EQ(column("deleted", "status"), "recording");
  EXPECT_EQ(column("done", "status"), "completed");
  EXPECT_EQ(column("failed", "updated_at"), "2026-01-01T00:00:00Z");
}

TEST_F(ReconcileTest, NothingUnfinishedLogsNothing) {
  add("done", "completed", "2026-01-04T10:00:00Z");
  insert_all();
  log::CaptureSink logs;
  auto n = reconcile_orphaned_sessions(*db_);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(logs.lines().empty());
}

// Stored paths are relative to the user data root; the repair must find them there whatever
// the working folder, and a missing stem must not keep the session from being reset.
TEST_F(ReconcileTest, RepairsRelativeStemsAndToleratesMissingOnes) {
  auto& s = add("rec", "recording", "2026-01-01T10:00:00Z");
  s.mic_audio_path = "recordings/rec/mic.wav";
  s.system_audio_path = "recordings/rec/missing.wav";
  add("bare", "processing", "2026-01-02T10:00:00Z");  // no audio at all
  insert_all();
  const fs::path mic = root() / "recordings/rec/mic.wav";
  write_unfinished_wav(mic);

  auto n = reconcile_orphaned_sessions(*db_);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(u32_at(mic, 4), 2036u);   // RIFF size: the file less 8
  EXPECT_EQ(u32_at(mic, 40), 2000u);  // data size
  EXPECT_EQ(column("rec", "status"), "failed");
  EXPECT_EQ(column("bare", "status"), "failed");
}

// The repair rewrites a file: a stored path that leads out of the user's data folder (an
// absolute one, or one through a link) is left alone with a warning; "enhancing" (the batch
// pass of a meeting with a live transcript) is reset like the other unfinished statuses.
TEST_F(ReconcileTest, LeavesAudioOutsideTheDataFolderAloneAndResetsEnhancing) {
  vellumio::testing::TempDir outside;
  const fs::path foreign = outside / "foreign.wav";
  write_unfinished_wav(foreign);
  const std::string before = vellumio::testing::read_file(foreign);
  fs::create_directories(root() / "recordings");
  fs::create_directory_symlink(outside.path(), root() / "recordings" / "out");
  auto& s = add("enh", "enhancing", "2026-01-01T10:00:00Z");
  s.mic_audio_path = foreign.string();
  s.system_audio_path = "recordings/out/foreign.wav";
  insert_all();

  log::CaptureSink logs;
  auto n = reconcile_orphaned_sessions(*db_);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(column("enh", "status"), "failed");
  EXPECT_EQ(vellumio::testing::read_file(foreign), before);
  EXPECT_EQ(logs.count("of session 'enh' left alone: "), 2u);
}

TEST_F(ReconcileTest, UnreadableRowsFailWithTheListingText) {
  auto conn = connect();
  db::testing::exec(conn, "DROP TABLE sessions");
  auto n = reconcile_orphaned_sessions(*db_);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message(), "Failed to list sessions for startup reconciliation");
}

}  // namespace
}  // namespace vellumio::startup
