// The upload worker and the start of personal sync against a loopback stand-in of the object
// store, with a sleeper that only records the retry waits.
#include "sync/uploads/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "support/eventually.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "sync/s3_client/s3_client.h"
#include "sync/service.h"
#include "sync/uploads/start.h"
#include "util/events.h"
#include "util/log.h"
#include "vault/sync_state.h"

namespace vellumio::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpStandIn;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using testing::TempDir;
using testing::write_file;

ScriptedResponse stored(std::string etag) {
  ScriptedResponse r;
  r.status = 200;
  r.headers = {{"ETag", "\"" + etag + "\""}};
  return r;
}

class UploadWorkerTest : public ::testing::Test {
 protected:
  UploadWorker worker() {
    UploadWorker w;
    w.client = std::make_shared<S3Client>(store_.url(), "b", "auto", "AK", "SK");
    w.events = events_;
    w.cache_root = tmp_ / "cache";
    w.sleep = [this](std::chrono::seconds d) { waits_.push_back(d); };
    w.clock = &clock_;
    return w;
  }
  // Runs the worker over `jobs` to its end.
  void run(std::vector<SyncJob> jobs) {
    auto [tx, rx] = unbounded_channel<SyncJob>();
    for (auto& j : jobs) ASSERT_TRUE(tx.send(std::move(j)));
    { auto drop = std::move(tx); }
    std::thread t(run_sync_queue_thread, std::move(rx), worker());
    t.join();  // ends once the channel is closed and drained
  }
  std::vector<RecordingEventSink::Event> events() const { return events_->events(); }

  TempDir tmp_;
  HttpStandIn store_;
  FakeClock clock_;
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  std::vector<std::chrono::seconds> waits_;
};

TEST_F(UploadWorkerTest, MediaContentTypesFollowTheLastFourBytesOfTheName) {
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {{"mixed.wav", "audio/wav"},
                        {"screen.mp4", "video/mp4"},
                        {"SCREEN.MP4", "audio/wav"},
                        {".mp4", "video/mp4"},
                        {"mp4", "audio/wav"}};
  std::vector<SyncJob> jobs;
  for (const Case& c : cases) {
    write_file(tmp_ / c.name, "bytes");
    jobs.push_back(UploadMedia{"abc", tmp_ / c.name, c.name});
    store_.push(stored("e"));
  }
  log::CaptureSink logs;
  run(std::move(jobs));
  auto requests = store_.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(requests[i].method, "PUT");
    EXPECT_EQ(requests[i].header("Content-Type"), cases[i].type);
    EXPECT_EQ(requests[i].body, "bytes");
    EXPECT_TRUE(
        logs.contains(log::Level::info, std::string("Sync: uploaded abc/") + cases[i].name));
  }
  EXPECT_EQ(requests[0].path(), "/b/meetings/abc/mixed.wav");
  EXPECT_TRUE(events().empty());  // a stored media file is not announced
}

TEST_F(UploadWorkerTest, AMissingMeetingFileFailsAtOnce) {
  log::CaptureSink logs;
  run({UploadMeeting{"abc", tmp_ / "gone.md", "s1"}});
  auto got = events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (RecordingEventSink::Event{"sync-upload-started", R"({"sync_id":"abc"})"}));
  EXPECT_EQ(got[1].name, "sync-error");
  auto payload = nlohmann::json::parse(got[1].payload);
  EXPECT_EQ(payload["sync_id"], "abc");
  EXPECT_TRUE(payload["error"].get<std::string>().starts_with("Failed to read file " +
                                                              (tmp_ / "gone.md").string() + ": "))
      << payload;
  EXPECT_TRUE(store_.requests().empty());
  EXPECT_TRUE(waits_.empty());
  EXPECT_FALSE(logs.contains("upload attempt"));
}

TEST_F(UploadWorkerTest, TwoFailuresThenSuccessRecordTheUploadInTheSyncState) {
  write_file(tmp_ / "index.md",
             "---\ntitle: T\nmodified_at: 2025-03-14T09:05:02+00:00\n---\nbody\n");
  store_.push(ScriptedResponse::text(500, "one"));
  store_.push(ScriptedResponse::text(503, "two"));
  store_.push(stored("etag-3"));
  log::CaptureSink logs;
  run({UploadMeeting{"abc", tmp_ / "index.md", "session-1"}});
  EXPECT_EQ(waits_, (std::vector<std::chrono::seconds>{1s, 2s}));
  EXPECT_EQ(logs.count("Sync: upload attempt 1 failed for meetings/abc/meeting.md: "), 1u);
  EXPECT_EQ(logs.count("Sync: upload attempt 2 failed for meetings/abc/meeting.md: "), 1u);
  EXPECT_FALSE(logs.contains("upload attempt 3"));
  EXPECT_TRUE(logs.contains(log::Level::info, "Sync: uploaded abc/meeting.md"));
  EXPECT_EQ(events(), (std::vector<RecordingEventSink::Event>{
                          {"sync-upload-started", R"({"sync_id":"abc"})"},
                          {"sync-upload-completed", R"({"sync_id":"abc"})"}}));
  auto requests = store_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].header("Content-Type"), "text/markdown");
  auto entry = vault::sync_state::get(tmp_ / "cache", "abc");
  ASSERT_TRUE(entry && *entry);
  EXPECT_EQ((*entry)->session_id, "session-1");
  EXPECT_EQ((*entry)->remote_etag, "etag-3");
  EXPECT_EQ((*entry)->local_modified_at, "2025-03-14T09:05:02+00:00");
  EXPECT_EQ((*entry)->last_synced_at, "2023-11-14T22:13:20+00:00");  // the fake clock
  EXPECT_EQ((*entry)->local_etag, std::nullopt);
}

TEST_F(UploadWorkerTest, ThreeFailuresReportTheLastError) {
  write_file(tmp_ / "index.md", "no frontmatter");
  store_.push(ScriptedResponse::text(500, "one"));
  store_.push(ScriptedResponse::text(500, "two"));
  store_.push(ScriptedResponse::text(500, "three"));
  log::CaptureSink logs;
  run({UploadMeeting{"abc", tmp_ / "index.md", "s"}});
  EXPECT_EQ(waits_, (std::vector<std::chrono::seconds>{1s, 2s, 4s}));
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(logs.count(fmt::format("Sync: upload attempt {} failed for", n)), 1u);
  size_t errors = 0;
  for (const auto& line : logs.lines()) {
    if (line.level != log::Level::error) continue;
    ++errors;
    EXPECT_TRUE(line.text.starts_with("Sync: upload failed for abc: ")) << line.text;
    EXPECT_EQ(line.target, "vellumio_app_lib::sync::sync_queue");
  }
  EXPECT_EQ(errors, 1u);
  auto got = events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].name, "sync-error");
  EXPECT_NE(got[1].payload.find("three"), std::string::npos) << got[1].payload;
  EXPECT_EQ(vault::sync_state::get(tmp_ / "cache", "abc").value(), std::nullopt);
}

TEST_F(UploadWorkerTest, JobsSentBeforeTheSenderGoesAreAllHandledInOrder) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
    write_file(tmp_ / name, name);
    store_.push(stored(name));
  }
  run({UploadMedia{"x", tmp_ / "a.wav", "a.wav"}, UploadMedia{"x", tmp_ / "b.wav", "b.wav"},
       UploadMedia{"x", tmp_ / "c.wav", "c.wav"}});
  auto requests = store_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, "a.wav");
  EXPECT_EQ(requests[1].body, "b.wav");
  EXPECT_EQ(requests[2].body, "c.wav");
}

// ---- The start and its backfill ----------------------------------------------------------------

class SyncStartTest : public UploadWorkerTest {
 protected:
  void SetUp() override {
    auto opened = db::MeetingDatabase::init([this]() -> Result<fs::path> { return tmp_.path(); });
    ASSERT_TRUE(opened);
    db_ = std::make_shared<db::MeetingDatabase>(std::move(*opened));
  }
  // A meeting session started at `started`, with its meeting file written unless `file` is false.
  void add_meeting(const std::string& id, const std::string& started, bool file = true,
                   db::SessionKind kind = db::SessionKind::kMeeting) {
    db::MeetingSession s;
    s.id = id;
    s.title = id;
    s.status = "completed";
    s.kind = kind;
    s.started_at = s.created_at = s.updated_at = started;
    s.folder_id = id;
    s.mic_audio_path = "mic.wav";
    s.audio_path = (tmp_ / "elsewhere" / "mixed.wav").string();
    ASSERT_TRUE(db_->insert_session(s));
    if (!file) return;
    auto path = db::meeting_file_path(*db_, id);
    ASSERT_TRUE(path) << path.error().full_message();
    write_file(*path, "---\ntitle: " + id + "\n---\n");
    write_file(path->parent_path() / "mic.wav", "mic of " + id);
  }
  SyncStartDeps deps(bool audio) {
    SyncStartDeps d;
    d.fetch_client = [this]() -> Result<std::shared_ptr<S3Client>> {
      return std::make_shared<S3Client>(store_.url(), "b", "auto", "AK", "SK");
    };
    d.sync_audio = [audio] { return audio; };
    d.user_scope_dir = [this]() -> Result<fs::path> { return tmp_.path(); };
    d.sleep = [](std::chrono::seconds) {};
    return d;
  }

  std::shared_ptr<db::MeetingDatabase> db_;
};

TEST_F(SyncStartTest, BackfillQueuesMeetingsNewestFirstWithTheirAudio) {
  add_meeting("older", "2025-01-01T09:00:00+00:00");
  add_meeting("newer", "2025-02-01T09:00:00+00:00");
  add_meeting("no-file", "2025-03-01T09:00:00+00:00", false);
  add_meeting("dictation", "2025-04-01T09:00:00+00:00", true, db::SessionKind::kDictation);
  store_.set_handler([](const RecordedRequest&) { return stored("e"); });
  SyncService service(events_, db_, {});
  log::CaptureSink logs;
  start_sync_service(service, deps(true));
  EXPECT_TRUE(service.is_running());
  EXPECT_EQ(service.status().state, SyncState::idle);
  EXPECT_TRUE(logs.contains(log::Level::info, "Sync: backfill queued 2 meeting.md upload(s)"));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Sync: service started (upload-only; download poll disabled)"));
  service.set_enabled(false);  // the worker finishes what it was sent and ends
  ASSERT_TRUE(testing::eventually([&] { return store_.requests().size() >= 4; }));
  auto requests = store_.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string newer = sync_id("newer"), older = sync_id("older");
  EXPECT_EQ(requests[0].path(), "/b/meetings/" + newer + "/meeting.md");
  EXPECT_EQ(requests[1].path(), "/b/meetings/" + newer + "/mic.wav");  // mixed.wav is missing
  EXPECT_EQ(requests[1].body, "mic of newer");
  EXPECT_EQ(requests[2].path(), "/b/meetings/" + older + "/meeting.md");
  EXPECT_EQ(requests[3].path(), "/b/meetings/" + older + "/mic.wav");
  EXPECT_EQ(service.status().state, SyncState::disabled);
}

TEST_F(SyncStartTest, RefusedCredentialsLeaveTheServiceStopped) {
  SyncService service(events_, db_, {});
  SyncStartDeps d = deps(false);
  d.fetch_client = []() -> Result<std::shared_ptr<S3Client>> {
    return fail("Storage credentials request failed (403 Forbidden): ");
  };
  log::CaptureSink logs;
  start_sync_service(service, d);
  EXPECT_FALSE(service.is_running());
  EXPECT_FALSE(service.holds_upload_sender());
  EXPECT_EQ(service.status().state, SyncState::error);
  EXPECT_EQ(service.status().error, "Storage credentials request failed (403 Forbidden): ");
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "Sync: failed to build S3 client: Storage credentials request failed"));
  service.set_enabled(false);  // stopped already: the error stays
  EXPECT_EQ(service.status().state, SyncState::error);
}

TEST(SyncId, FirstSixteenHexCharactersOfTheSessionIdsDigest) {
  // sha256("abc") = ba7816bf8f01cfea414140de5dae2223...
  EXPECT_EQ(sync_id("abc"), "ba7816bf8f01cfea");
}

}  // namespace
}  // namespace vellumio::sync
