#include "db/session_updates.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "db/session_folders.h"
#include "db_fixture.h"
#include "util/events.h"

namespace vellumio::db {
namespace {

using nlohmann::json;

class SessionUpdatesTest : public testing::DbTest {
 protected:
  void SetUp() override {
    db_.emplace(init_db());
    MeetingSession s;
    s.id = "s1";
    s.started_at = "2026-01-01T10:00:00Z";
    s.stt_provider = "local";
    s.metadata = R"({"keep":1})";
    s.folder_id = "Meetings/m1";
    ASSERT_TRUE(db_->insert_session(s));
  }
  MeetingSession row() { return **db_->get_session("s1"); }

  std::optional<MeetingDatabase> db_;
};

TEST(MergeMetadata, Table) {
  struct Case {
    std::optional<std::string> stored;
    json patch;
    std::string want;
  } cases[] = {
      {R"([1,2])", json{{"a", 1}}, R"({"a":1,"value":[1,2]})"},
      {"not json", json{{"b", true}}, R"({"b":true})"},
      {R"({"a":{"x":1},"z":0})", json{{"a", {{"y", 2}}}}, R"({"a":{"y":2},"z":0})"},
      {R"({"a":1})", json("string patch"), R"({"a":1})"},
      {std::nullopt, json::object(), "{}"},
      {R"({"a":1})", json{{"a", nullptr}}, R"({"a":null})"},
      {R"("text")", json{{"k", 1}}, R"({"k":1,"value":"text"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<none>"));
    EXPECT_EQ(merge_metadata_json(c.stored, c.patch), c.want);
  }
}

TEST_F(SessionUpdatesTest, StatusLeavesProviderAndMetadataWhenNotGiven) {
  ASSERT_TRUE(update_session_status(*db_, "s1", "processing", std::nullopt, std::nullopt));
  auto r = row();
  EXPECT_EQ(r.status, "processing");
  EXPECT_EQ(r.stt_provider, "local");
  EXPECT_EQ(r.metadata, R"({"keep":1})");
  ASSERT_TRUE(update_session_status(*db_, "s1", "completed", "deepgram", R"({"n":2})"));
  r = row();
  EXPECT_EQ(r.stt_provider, "deepgram");
  EXPECT_EQ(r.metadata, R"({"n":2})");
  // Unknown ids change nothing and are no error.
  EXPECT_TRUE(update_session_status(*db_, "nope", "failed", std::nullopt, std::nullopt));
  EXPECT_TRUE(update_session_metadata(*db_, "nope", "{}"));
}

TEST_F(SessionUpdatesTest, FinishWritesNullMetadataAndFixedAudioShape) {
  SessionFinish f{.ended_at = "2026-01-01T11:00:00Z",
                  .duration_seconds = 3600.5,
                  .status = "finalizing",
                  .video_width = 1920};
  ASSERT_TRUE(finish_session_row(*db_, "s1", f));
  auto r = row();
  EXPECT_FALSE(r.metadata);
  EXPECT_EQ(r.sample_rate, 48000);
  EXPECT_EQ(r.channels, 1);
  EXPECT_EQ(r.ended_at, "2026-01-01T11:00:00Z");
  EXPECT_EQ(r.duration_seconds, 3600.5);
  EXPECT_EQ(r.video_width, 1920);
  EXPECT_EQ(r.status, "finalizing");
}

TEST_F(SessionUpdatesTest, SetKeyStartsFromObjectAndRefusesMissingSession) {
  ASSERT_TRUE(update_session_metadata(*db_, "s1", R"("just text")"));
  ASSERT_TRUE(set_session_metadata_key(*db_, "s1", "k", json{{"v", 1}}));
  EXPECT_EQ(row().metadata, R"({"k":{"v":1}})");
  auto missing = set_session_metadata_key(*db_, "zz", "k", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "session not found");
}

TEST_F(SessionUpdatesTest, ConcurrentKeyWritersLoseNothing) {
  auto writer = [&](std::string prefix) {
    for (int i = 0; i < 200; ++i) {
      auto s = set_session_metadata_key(*db_, "s1", prefix + std::to_string(i), i);
      ASSERT_TRUE(s) << s.error().message();
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  auto obj = json::parse(*row().metadata);
  EXPECT_EQ(obj.size(), 401u);  // "keep" and 2 x 200
}

TEST(SessionLifecycle, PayloadKeepsEveryKey) {
  RecordingEventSink sink;
  SessionLifecyclePayload p{.session_id = "s1",
                            .kind = SessionKind::kRecording,
                            .capture_mode = CaptureMode::kDual,
                            .runtime_state = SessionRuntimeState::kScreenCaptureLost,
                            .status = "recording",
                            .started_at = "t0"};
  ASSERT_TRUE(emit_session_lifecycle(sink, p));
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].name, "session-lifecycle");
  EXPECT_EQ(sink.events()[0].payload,
            R"({"session_id":"s1","kind":"recording","capture_mode":"dual",)"
            R"("runtime_state":"screen_capture_lost","status":"recording","started_at":"t0",)"
            R"("ended_at":null,"error":null})");
}

TEST_F(SessionUpdatesTest, StoredPathTable) {
  const auto folder = root() / "vault/folders/Meetings/m1";
  struct Case {
    std::string stored;
    std::string want;  // "" = error
  } cases[] = {
      {"s1-mic.wav", (folder / "s1-mic.wav").string()},
      {"vault/folders/Meetings/m1/x.wav", (root() / "vault/folders/Meetings/m1/x.wav").string()},
      {"vault\\folders\\x.wav", (root() / "vault/folders/x.wav").string()},
      {"/abs/path.wav", "/abs/path.wav"},
      {"vault/../../outside.wav", ""},
      {"..", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto p = session_meeting_dir(*db_, "s1", c.stored);
    if (c.want.empty()) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().message(), "stored path leaves the data folder: " + c.stored);
      EXPECT_FALSE(stored_path_exists(*db_, "s1", c.stored));
    } else {
      ASSERT_TRUE(p) << p.error().message();
      EXPECT_EQ(p->string(), c.want);
    }
  }
  // A session without a folder fails even for a path with separators.
  MeetingSession s2;
  s2.id = "s2";
  s2.started_at = "t";
  ASSERT_TRUE(db_->insert_session(s2));
  EXPECT_FALSE(session_meeting_dir(*db_, "s2", "a/b.wav"));
  std::filesystem::create_directories(folder);
  { std::ofstream(folder / "s1-mic.wav") << "x"; }
  EXPECT_TRUE(stored_path_exists(*db_, "s1", "s1-mic.wav"));
  EXPECT_FALSE(stored_path_exists(*db_, "s1", "other.wav"));
}

}  // namespace
}  // namespace vellumio::db
