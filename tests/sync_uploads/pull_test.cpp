// The pull pass against s3rver holding objects the test put, with a real meetings database and
// data folder; the folder prefixes and a cut listing against the loopback stand-in, whose
// answers can say what no store would.
#include "sync/uploads/pull.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "support/http_stand_in.h"
#include "support/s3rver.h"
#include "support/temp_dir.h"
#include "sync/s3_client/s3_client.h"
#include "sync/service.h"
#include "util/clock.h"
#include "util/events.h"
#include "util/log.h"
#include "vault/sync_state.h"

namespace vellumio::sync {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpStandIn;
using testing::read_file;
using testing::S3rver;
using testing::ScriptedResponse;
using testing::TempDir;
using testing::write_file;

std::string meeting_text(std::string_view title, std::string_view date, std::string_view session_id,
                         std::string_view modified) {
  std::string text = "---\ntitle: " + std::string(title) + "\ntype: meeting\ndate: '" +
                     std::string(date) + "'\nduration: 30m\nmodified_at: " + std::string(modified) +
                     "\n";
  if (!session_id.empty()) text += "session_id: " + std::string(session_id) + "\n";
  return text + "---\n\n## Notes\n\nFrom the store.\n";
}

db::MeetingSession session_row(std::string id, std::optional<std::string> file_path) {
  db::MeetingSession s;
  s.id = std::move(id);
  s.started_at = "2025-03-14T09:00:00Z";
  s.status = "completed";
  s.file_path = std::move(file_path);
  return s;
}

// A data folder with its meetings database, and a sync service whose pull runs the pass.
class PullFixture : public ::testing::Test {
 protected:
  PullFixture() {
    fs::create_directories(scope_);
    auto db = db::MeetingDatabase::init([s = scope_]() -> Result<fs::path> { return s; });
    EXPECT_TRUE(db);
    if (db) db_ = std::make_shared<db::MeetingDatabase>(std::move(*db));
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600)));
    deps_.user_scope_dir = [s = scope_]() -> Result<fs::path> { return s; };
    deps_.clock = &clock_;
    service_ = std::make_unique<SyncService>(
        events_, db_, SyncService::Starter{},
        [this](SyncService& service) { return pull_pass(service, deps_); });
  }
  void use_store(const std::string& endpoint, const std::string& bucket) {
    service_->set_storage_client(std::make_shared<S3Client>(
        endpoint, bucket, "us-east-1", S3rver::kAccessKey, S3rver::kSecretKey));
  }
  std::shared_ptr<S3Client> client() const { return service_->storage_client(); }
  void entry(const std::string& id, vault::FileState state) {
    ASSERT_TRUE(vault::save_sync_state(cache(), id, state));
  }
  std::optional<vault::FileState> entry_of(const std::string& id) const {
    auto got = vault::sync_state::get(cache(), id);
    EXPECT_TRUE(got);
    return got ? *got : std::nullopt;
  }
  std::vector<RecordingEventSink::Event> events_named(std::string_view name) const {
    std::vector<RecordingEventSink::Event> out;
    for (auto& e : events_->events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::vector<std::string> status_states() const {
    std::vector<std::string> out;
    for (auto& e : events_named(kSyncStatusEvent)) out.push_back(json::parse(e.payload)["state"]);
    return out;
  }
  std::optional<std::string> file_path_of(const std::string& id) const {
    auto conn = db_->get_connection();
    auto st = conn->prepare("SELECT file_path FROM sessions WHERE id = ?1");
    EXPECT_TRUE(st->bind(1, id));
    auto row = st->step();
    if (!row || !*row || st->is_null(0)) return std::nullopt;
    return st->column_text(0);
  }
  fs::path cache() const { return scope_ / "cache"; }
  fs::path meetings() const { return scope_ / "meetings"; }

  TempDir tmp_;
  fs::path scope_ = tmp_ / "users" / "u1";
  std::shared_ptr<db::MeetingDatabase> db_;
  std::shared_ptr<RecordingEventSink> events_ = std::make_shared<RecordingEventSink>();
  FakeClock clock_;
  PullDeps deps_;
  std::unique_ptr<SyncService> service_;
};

class PullAgainstS3rver : public PullFixture {
 protected:
  void SetUp() override {
    if (auto missing = S3rver::missing()) GTEST_SKIP() << *missing;
    std::string error;
    server_ = std::make_unique<S3rver>(tmp_ / "s3", error);
    ASSERT_TRUE(error.empty()) << error;
    use_store(server_->endpoint(), S3rver::kBucket);
  }
  // Stores `body` under `key` and answers the object's ETag.
  std::string put(const std::string& key, const std::string& body) {
    auto etag = client()->put_object(key, body, "text/markdown");
    EXPECT_TRUE(etag) << etag.error().full_message();
    return etag ? *etag : std::string();
  }
  std::unique_ptr<S3rver> server_;
};

TEST(SyncConflictForm, KeysInOrderAndACopyOrNull) {
  EXPECT_EQ(sync_conflict_json({"a1", "s1", "2025-03-14T09:05:02Z", "", std::nullopt}),
            R"({"sync_id":"a1","session_id":"s1","local_modified_at":"2025-03-14T09:05:02Z",)"
            R"("remote_modified_at":"","conflict_file_path":null})");
  EXPECT_EQ(sync_conflict_json({"a1", "s1", "l", "r", "/m/x.conflict.md"}),
            R"({"sync_id":"a1","session_id":"s1","local_modified_at":"l",)"
            R"("remote_modified_at":"r","conflict_file_path":"/m/x.conflict.md"})");
}

TEST(PullNames, FolderPrefixesAndFileNameDates) {
  const std::pair<const char*, const char*> prefixes[] = {
      {"meetings/", ""},       {"meetings//", ""},       {"meetings/meetings/abc/", "abc"},
      {"meetings/abc", "abc"}, {"meetings/a/b/", "a/b"}, {"other/abc/", "other/abc"},
  };
  for (auto [prefix, id] : prefixes) EXPECT_EQ(sync_id_of_prefix(prefix), id) << prefix;

  const std::pair<const char*, const char*> dates[] = {
      {"2025-03-14", "2025-03-14"},
      {"2025-03-14T09:05:02Z", "2025-03-14T09:05:02Z"},
      {"../../../x", "undated"},
      {"2025-03-1", "undated"},
      {"2025/03/14", "undated"},
      {"2025-03-1x/../..", "undated"},
      {"", "undated"},
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x95-03-14", "undated"},  // full-width digits
  };
  for (auto [date, used] : dates) EXPECT_EQ(file_name_date(date), used) << date;
}

// Every row of the decision table of one meeting folder, in one pass.
TEST_F(PullAgainstS3rver, DecisionTable) {
  const std::string remote_body = meeting_text("Remote", "2025-03-14T09:00:00Z", "s-x", "M2");
  fs::create_directories(scope_ / "local");
  auto local_file = [&](const std::string& name) {
    write_file(scope_ / "local" / name, "local copy of " + name);
    return "local/" + name;
  };

  // No entry: downloaded as new.
  const std::string fresh =
      meeting_text("Weekly Sync", "2025-03-14T09:00:00Z", "s-new", "2025-03-14T10:00:00+00:00");
  put("meetings/new1/meeting.md", fresh);
  // An entry, but the folder holds no meeting file: HEAD answers 404.
  put("meetings/gone/mixed.wav", "audio");
  const vault::FileState gone{
      "s-gone", "2025-01-01T00:00:00+00:00", std::nullopt, std::nullopt, std::nullopt, "old"};
  entry("gone", gone);
  // The stored ETag is the store's: no remote change.
  const std::string same_etag = put("meetings/same/meeting.md", remote_body);
  const vault::FileState same{
      "s-same", "2025-01-01T00:00:00+00:00", std::nullopt, std::nullopt, std::nullopt, same_etag};
  entry("same", same);
  // Remote change only: the local file is overwritten and the entry updated.
  const std::string remote_etag = put("meetings/remote/meeting.md", remote_body);
  ASSERT_TRUE(db_->insert_session(session_row("s-remote", local_file("remote.md"))));
  entry("remote", {"s-remote", "2025-03-14T09:05:02.500+00:00", "2025-03-14T09:05:02+00:00",
                   std::nullopt, "le", "old"});
  // Both changed ("Z" sorts after "." at the twentieth character): a conflict, nothing written.
  put("meetings/both/meeting.md", remote_body);
  ASSERT_TRUE(db_->insert_session(session_row("s-both", local_file("both.md"))));
  const vault::FileState both{
      "s-both", "2025-03-14T09:05:02.500+00:00", "2025-03-14T09:05:02Z", std::nullopt, std::nullopt,
      "old"};
  entry("both", both);
  // An entry without a remote ETag never shows a remote change.
  put("meetings/noetag/meeting.md", remote_body);
  ASSERT_TRUE(db_->insert_session(session_row("s-noetag", local_file("noetag.md"))));
  const vault::FileState noetag{"s-noetag", "2025-01-01T00:00:00+00:00"};
  entry("noetag", noetag);
  // The session was deleted: nothing is written and the entry stays.
  put("meetings/deleted/meeting.md", remote_body);
  auto deleted_row = session_row("s-deleted", local_file("deleted.md"));
  deleted_row.deleted_at = "2025-03-01T00:00:00Z";
  ASSERT_TRUE(db_->insert_session(deleted_row));
  const vault::FileState deleted{
      "s-deleted", "2025-01-01T00:00:00+00:00", std::nullopt, std::nullopt, std::nullopt, "old"};
  entry("deleted", deleted);
  // The session's file path names a folder: the write fails, the entry stays for next time.
  put("meetings/folder/meeting.md", remote_body);
  fs::create_directories(scope_ / "local" / "folder.md" / "inside");
  ASSERT_TRUE(db_->insert_session(session_row("s-folder", "local/folder.md")));
  const vault::FileState folder{
      "s-folder", "2025-01-01T00:00:00+00:00", std::nullopt, std::nullopt, std::nullopt, "old"};
  entry("folder", folder);

  log::CaptureSink logs;
  Status done = service_->sync_now();
  ASSERT_TRUE(done) << done.error().full_message();

  // New: byte for byte under its dated name, the entry without ETags, announced.
  const fs::path downloaded = meetings() / "2025-03-14-weekly-sync.md";
  EXPECT_EQ(read_file(downloaded), fresh);
  const std::string now = "2026-01-01T00:00:00+00:00";
  EXPECT_EQ(entry_of("new1"),
            (vault::FileState{"s-new", now, "2025-03-14T10:00:00+00:00",
                              "2025-03-14T10:00:00+00:00", std::nullopt, std::nullopt}));
  ASSERT_EQ(events_named(kDownloadCompletedEvent).size(), 1u);
  EXPECT_EQ(events_named(kDownloadCompletedEvent)[0].payload, R"({"sync_id":"new1"})");
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Sync: downloaded new meeting new1 -> " + downloaded.string()));

  EXPECT_EQ(entry_of("gone"), gone);
  EXPECT_EQ(entry_of("same"), same);
  EXPECT_EQ(entry_of("noetag"), noetag);
  EXPECT_EQ(read_file(scope_ / "local" / "noetag.md"), "local copy of noetag.md");

  // Overwritten, with the store's ETag and Last-Modified in the entry.
  EXPECT_EQ(read_file(scope_ / "local" / "remote.md"), remote_body);
  auto head = client()->head_object("meetings/remote/meeting.md");
  ASSERT_TRUE(head && *head);
  EXPECT_EQ(entry_of("remote"), (vault::FileState{"s-remote", now, "2025-03-14T09:05:02+00:00",
                                                  (*head)->last_modified, "le", remote_etag}));

  // The conflict: reported with the store's time, nothing written, the entry as it was.
  auto conflicts = events_named(kConflictDetectedEvent);
  ASSERT_EQ(conflicts.size(), 1u);
  auto both_head = client()->head_object("meetings/both/meeting.md");
  ASSERT_TRUE(both_head && *both_head);
  EXPECT_EQ(conflicts[0].payload,
            sync_conflict_json({"both", "s-both", "2025-03-14T09:05:02Z",
                                (*both_head)->last_modified.value_or(""), std::nullopt}));
  EXPECT_EQ(json::parse(conflicts[0].payload)["conflict_file_path"], nullptr);
  EXPECT_TRUE(logs.contains(log::Level::warn, "Sync: conflict detected for both"));
  EXPECT_EQ(read_file(scope_ / "local" / "both.md"), "local copy of both.md");
  EXPECT_EQ(entry_of("both"), both);

  EXPECT_EQ(read_file(scope_ / "local" / "deleted.md"), "local copy of deleted.md");
  EXPECT_EQ(entry_of("deleted"), deleted);
  EXPECT_TRUE(fs::is_directory(scope_ / "local" / "folder.md" / "inside"));
  EXPECT_EQ(entry_of("folder"), folder);

  // Only the new meeting came into the meetings folder.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(meetings())) names.push_back(e.path().filename());
  EXPECT_EQ(names, (std::vector<std::string>{"2025-03-14-weekly-sync.md"}));

  EXPECT_EQ(status_states(), (std::vector<std::string>{"syncing", "idle"}));
  EXPECT_EQ(service_->status().last_sync_at, now);
}

TEST_F(PullAgainstS3rver, RemoteFileNamesStayInTheMeetingsFolder) {
  put("meetings/esc/meeting.md", meeting_text("x", "../../../x", "", "M"));
  put("meetings/taken/meeting.md", meeting_text("Taken", "2025-03-14", "", "M"));
  write_file(meetings() / "2025-03-14-taken.md", "already here");
  ASSERT_TRUE(service_->sync_now());
  EXPECT_TRUE(fs::exists(meetings() / "undated-x.md"));
  EXPECT_TRUE(fs::exists(meetings() / "2025-03-14-taken-2.md"));
  EXPECT_EQ(read_file(meetings() / "2025-03-14-taken.md"), "already here");
  EXPECT_FALSE(fs::exists(tmp_ / "x"));
  EXPECT_FALSE(fs::exists(scope_.parent_path() / "x"));
}

// A downloaded file may name any session: one whose own meeting file exists outside the
// meetings folder keeps its path; the others are pointed at the file that names them.
TEST_F(PullAgainstS3rver, PathRefreshLeavesLocalMeetingsWhereTheyAre) {
  write_file(scope_ / "vault" / "own.md", "mine");
  ASSERT_TRUE(db_->insert_session(session_row("s-local", "vault/own.md")));
  ASSERT_TRUE(db_->insert_session(session_row("s-moved", "vault/gone.md")));
  ASSERT_TRUE(db_->insert_session(session_row("s-unfiled", std::nullopt)));
  put("meetings/a/meeting.md", meeting_text("A", "2025-03-14", "s-local", "M"));
  put("meetings/b/meeting.md", meeting_text("B", "2025-03-14", "s-moved", "M"));
  put("meetings/c/meeting.md", meeting_text("C", "2025-03-14", "s-unfiled", "M"));
  write_file(meetings() / "broken.md", "no frontmatter");

  log::CaptureSink logs;
  ASSERT_TRUE(service_->sync_now());
  EXPECT_EQ(file_path_of("s-local"), "vault/own.md");
  EXPECT_EQ(read_file(scope_ / "vault" / "own.md"), "mine");
  EXPECT_TRUE(logs.contains(log::Level::warn, "Kept the file path of session 's-local'"));
  EXPECT_EQ(file_path_of("s-moved"), "meetings/2025-03-14-b.md");
  EXPECT_EQ(file_path_of("s-unfiled"), "meetings/2025-03-14-c.md");
  EXPECT_TRUE(logs.contains(log::Level::warn, "Failed to parse meeting file '" +
                                                  (meetings() / "broken.md").string() + "': "));
}

TEST_F(PullAgainstS3rver, AStateFileThatCannotBeReadEndsThePassInError) {
  put("meetings/a/meeting.md", meeting_text("A", "2025-03-14", "", "M"));
  write_file(cache() / "sync-state.json", "{\"files\":\"\xFF\xFE\"}");
  Status done = service_->sync_now();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "sync_state::get: read sync-state.json");
  EXPECT_EQ(status_states(), (std::vector<std::string>{"syncing", "error"}));
  EXPECT_EQ(service_->status().error, "sync_state::get: read sync-state.json");
  EXPECT_FALSE(fs::exists(meetings()));
}

TEST_F(PullFixture, WithoutAClientNothingChanges) {
  Status done = service_->sync_now();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "S3 client not initialized");
  EXPECT_TRUE(events_->events().empty());
}

// The stand-in as the store: the prefixes that name no meeting, and a listing cut in two.
TEST_F(PullFixture, PrefixesAndPagesAgainstTheStandIn) {
  HttpStandIn store;
  store.set_handler([](const testing::RecordedRequest& r) {
    auto xml = [](std::string body) {
      return ScriptedResponse::text(200, "<ListBucketResult>" + body + "</ListBucketResult>",
                                    "application/xml");
    };
    if (r.method == "GET" && r.path() == "/b") {
      if (r.query().find("continuation-token=next") == std::string::npos)
        return xml(
            "<IsTruncated>true</IsTruncated><NextContinuationToken>next</NextContinuationToken>"
            "<CommonPrefixes><Prefix>meetings/</Prefix></CommonPrefixes>"
            "<CommonPrefixes><Prefix>meetings//</Prefix></CommonPrefixes>"
            "<CommonPrefixes><Prefix>meetings/meetings/abc/</Prefix></CommonPrefixes>");
      return xml(
          "<IsTruncated>false</IsTruncated>"
          "<CommonPrefixes><Prefix>meetings/p2/</Prefix></CommonPrefixes>");
    }
    if (r.path() == "/b/meetings/p2/meeting.md")
      return ScriptedResponse::text(200, meeting_text("Page Two", "2025-03-15", "", "M"));
    return ScriptedResponse::text(404, "<Error><Code>NoSuchKey</Code></Error>");
  });
  use_store(store.url(), "b");
  log::CaptureSink logs;
  ASSERT_TRUE(service_->sync_now());
  std::vector<std::string> lines;
  for (auto& r : store.requests()) lines.push_back(r.method + " " + r.path());
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /b", "GET /b", "GET /b/meetings/abc/meeting.md",
                                             "GET /b/meetings/p2/meeting.md"}));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "Sync: failed to download abc: S3 GET failed (404 Not Found): "));
  EXPECT_TRUE(fs::exists(meetings() / "2025-03-15-page-two.md"));
  EXPECT_EQ(entry_of("abc"), std::nullopt);
}

}  // namespace
}  // namespace vellumio::sync
