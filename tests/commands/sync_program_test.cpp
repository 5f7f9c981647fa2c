// The personal sync commands through the real program: a signed-in account whose storage
// credentials (from the loopback cloud) lead to s3rver holding objects the test put with
// awscli, or to the loopback stand-in playing a store whose listing comes in two pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/s3rver.h"
#include "support/temp_dir.h"
#include "sync/service.h"
#include "util/crypto.h"
#include "vault/sync_state.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::RecordedRequest;
using vellumio::testing::request;
using vellumio::testing::S3rver;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

// Goes into the session file and into the hash behind scope(). Both must use the same id, or the
// tests would look in another account's folder.
constexpr const char* kUser = "user-1";

// Builds a meeting file of front matter and a short body. The date is quoted and goes in
// unchecked, so a test can pass "../../../x". modified_at is fixed, and the pull test expects that
// same time in the sync state. An empty session_id leaves its line out altogether.
std::string meeting_text(std::string_view title, std::string_view date,
                         std::string_view session_id = "") {
  std::string text = "---\ntitle: " + std::string(title) + "\ntype: meeting\ndate: '" +
                     std::string(date) +
                     "'\nduration: 30m\nmodified_at: '2025-03-14T10:00:00+00:00'\n";
  if (!session_id.empty()) text += "session_id: " + std::string(session_id) + "\n";
  return text + "---\n\n## Notes\n\nWritten on another machine.\n";
}

// The states of every "sync-status-changed" of a run, in order.
std::vector<std::string> states(const HeadlessRun& run) {
  // Holds the states of the program's start as well as those of the requested passes, so tests
  // compare only the tail of the list.
  std::vector<std::string> out;
  for (const auto& e : run.events("sync-status-changed")) out.push_back(e["payload"]["state"]);
  return out;
}

// The cloud: storage credentials naming `store` (403 "nope" while refusing), nothing else.
class Cloud {
 public:
  Cloud() {
    stand_in.set_handler([this](const RecordedRequest& r) {
      std::lock_guard l(m_);
      if (r.path() != "/api/storage-credentials") return ScriptedResponse::text(404, "unknown");
      // Counts down per request: after refuse(1) the first request gets the 403 and brings
      // refusals_ to 0, and the second gets credentials.
      if (refusals_ > 0) {
        --refusals_;
        return ScriptedResponse::text(403, "nope");
      }
      // Hands out the key pair that S3rver itself declares, so what the program signs with them
      // matches the server.
      json body = {{"endpoint", store_},
                   {"bucket", bucket_},
                   {"region", "us-east-1"},
                   {"access_key_id", S3rver::kAccessKey},
                   {"secret_access_key", S3rver::kSecretKey},
                   {"session_token", nullptr},
                   {"expires_at", 0}};
      return ScriptedResponse::json(200, body.dump());
    });
  }
  // Endpoint and bucket change under one lock, so no reply can mix an old endpoint with a new
  // bucket.
  void store(std::string endpoint, std::string bucket) {
    std::lock_guard l(m_);
    store_ = std::move(endpoint);
    bucket_ = std::move(bucket);
  }
  void refuse(int times) {
    std::lock_guard l(m_);
    refusals_ = times;
  }
  HttpStandIn stand_in;

 private:
  std::mutex m_;
  std::string store_;
  std::string bucket_;
  int refusals_ = 0;
};

// Prepares everything on disk before the program under test starts. The usual order is
// use_s3rver(), then enable_sync(), then any database rows, files or stored objects, and last a
// converse() whose results are read back once the program has ended.
class SyncProgram : public ::testing::Test {
 protected:
  SyncProgram() {
    program.set_env("VELLUMIO_API_URL", cloud.stand_in.url());
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // Writes the session straight into the program's data folder, which signs the account in
    // without a login exchange.
    write_file(app_dir() / "supabase-auth.json",
               json{{"vellumio_session",
                     {{"user_id", kUser}, {"access_token", "tok-1"}, {"refresh_token", "r"}}}}
                   .dump());
  }
  // Starts s3rver as the account's store (false, with the test skipped, when it cannot run).
  bool use_s3rver() {
    // False has two causes. When s3rver cannot run here, skip_reason says why; when it fails to
    // start, EXPECT_TRUE has already recorded a failure, which the caller's GTEST_SKIP does not
    // undo.
    if (auto missing = S3rver::missing()) {
      skip_reason = *missing;
      return false;
    }
    std::string error;
    s3 = std::make_unique<S3rver>(s3_dir.path(), error);
    EXPECT_TRUE(error.empty()) << error;
    if (!error.empty()) return false;
    cloud.store(s3->endpoint(), S3rver::kBucket);
    return true;
  }
  // Stores `body` under `key` through awscli.
  void put(const std::string& key, const std::string& body) {
    // One scratch file serves every put, so calls must follow one another. Needs a successful
    // use_s3rver() first, as s3 is null until then.
    const fs::path file = s3_dir / "put.body";
    write_file(file, body);
    vellumio::testing::aws_s3api(
        s3->endpoint(), s3_dir.path(),
        {"put-object", "--bucket", S3rver::kBucket, "--key", key, "--body", file.string()});
  }
  // Switches sync on in the settings the program wrote on a first run.
  void enable_sync() {
    // The empty first run makes the program write its settings file; the edit comes after it has
    // exited, so a later start reads it. ASSERT needs a void function and leaves only this helper,
    // not the calling test.
    ASSERT_EQ(program.run("").status, 0);
    const fs::path store = app_dir() / "settings_store.json";
    json stored = json::parse(read_file(store));
    stored["settings"]["sync_enabled"] = true;
    write_file(store, stored.dump());
  }
  // Opens the same database folder the program uses, creating it first. The lambda holds its own
  // copy of the path. On failure it records the error and returns null, which callers check before
  // inserting rows.
  std::shared_ptr<db::MeetingDatabase> database() {
    fs::create_directories(scope());
    auto db = db::MeetingDatabase::init([s = scope()]() -> Result<fs::path> { return s; });
    EXPECT_TRUE(db);
    return db ? std::make_shared<db::MeetingDatabase>(std::move(*db)) : nullptr;
  }
  // An absent entry and a failed read both come back as nullopt, but only the failed read also
  // records a test failure.
  std::optional<vault::FileState> entry(const std::string& id) {
    auto got = vault::sync_state::get(scope() / "cache", id);
    EXPECT_TRUE(got);
    return got ? *got : std::nullopt;
  }
  // With the error_code overload a missing folder gives an end iterator, so "no meetings yet" is
  // an empty list and not an exception. Directory order is unspecified, hence the sort.
  std::vector<std::string> meeting_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(scope() / "meetings", ec))
      out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path app_dir() const { return program.data_home() / "com.vellumio.desktop"; }
  // The account's folder is named by the first 16 of the 64 hex digits of the user id's SHA-256.
  // It has to match the program's own naming, since the tests both plant files here and read
  // results from here.
  fs::path scope() const { return app_dir() / "users" / crypto::sha256_hex(kUser).substr(0, 16); }

  // Members are destroyed in reverse order: the program first, then s3rver, then its folder and
  // the cloud. Keep the program last, so what it talks to outlives it.
  Cloud cloud;
  vellumio::testing::TempDir s3_dir;
  std::unique_ptr<S3rver> s3;
  std::string skip_reason;
  HeadlessProgram program{VELLUMIO_BIN};
};

// enable_sync() is left out on purpose. The single refusal is still there for request 2, which
// shows that the rejected force_sync never asked for credentials; request 3 then gets them and
// reaches the store.
TEST_F(SyncProgram, WhileSyncIsOffTheConnectionCanStillBeTested) {
  if (!use_s3rver()) GTEST_SKIP() << skip_reason;
  cloud.refuse(1);
  auto run = program.converse({
      {request(1, "force_sync"), answered(1)},
      {request(2, "test_sync_connection"), answered(2)},
      {request(3, "test_sync_connection"), answered(3)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["err"], "Sync is not enabled");
  EXPECT_EQ(run.answer(2)["err"], "Storage credentials request failed (403 Forbidden): nope");
  // A missing "ok" can read as null too, so its presence is checked before its value.
  EXPECT_TRUE(run.answer(3).contains("ok"));
  EXPECT_EQ(run.answer(3)["ok"], nullptr);
  EXPECT_TRUE(states(run).empty());
}

// The first pass meets an empty store, the second finds "aaaa", the third "bbbb" and "cccc".
// Adding "bbbb" only after "aaaa" was pulled settles which of the two equally named meetings gets
// the plain file name.
TEST_F(SyncProgram, PullsNewMeetingsIntoTheMeetingsFolder) {
  if (!use_s3rver()) GTEST_SKIP() << skip_reason;
  enable_sync();
  const std::string first = meeting_text("Weekly Sync", "2025-03-14T09:00:00Z", "s-remote");
  const std::string second = meeting_text("Weekly Sync", "2025-03-14T09:00:00Z");
  const std::string escape = meeting_text("Escape", "../../../x");
  // Steps with an empty text build their request in a function, which runs when the step's turn
  // comes. The puts therefore happen after the previous pass was answered, not before the program
  // starts.
  auto run = program.converse({
      {request(1, "force_sync"), answered(1)},
      {"", answered(2),
       [&](const HeadlessRun&) {
         put("meetings/aaaa/meeting.md", first);
         return request(2, "force_sync");
       }},
      {"", answered(3),
       [&](const HeadlessRun&) {
         put("meetings/bbbb/meeting.md", second);
         put("meetings/cccc/meeting.md", escape);
         return request(3, "force_sync");
       }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id : {1, 2, 3}) {
    ASSERT_TRUE(run.answer(id).contains("ok")) << run.answer(id);
    EXPECT_EQ(run.answer(id)["ok"], nullptr);
  }

  // Each pass: syncing, then idle with the time of its end (after the start's own idle).
  std::vector<std::string> seen = states(run);
  // Three passes of two states make six; whatever the start reported comes before them and is cut
  // off. The size check keeps end() - 6 inside the vector.
  ASSERT_GE(seen.size(), 6u);
  seen.erase(seen.begin(), seen.end() - 6);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"syncing", "idle", "syncing", "idle", "syncing", "idle"}));
  auto last = run.events("sync-status-changed").back()["payload"];
  EXPECT_TRUE(last["last_sync_at"].is_string()) << last;
  EXPECT_EQ(last["error"], nullptr);

  // Byte for byte under the dated name, the second under "-2", the escaping date inside.
  EXPECT_EQ(read_file(scope() / "meetings" / "2025-03-14-weekly-sync.md"), first);
  // Same title and date as the first, hence the same base name. The newcomer takes "-2" and the
  // existing file stays untouched.
  EXPECT_EQ(read_file(scope() / "meetings" / "2025-03-14-weekly-sync-2.md"), second);
  EXPECT_EQ(read_file(scope() / "meetings" / "undated-escape.md"), escape);
  // The "-2" name sorts first because '-' comes before '.' in ASCII.
  EXPECT_EQ(meeting_files(),
            (std::vector<std::string>{"2025-03-14-weekly-sync-2.md", "2025-03-14-weekly-sync.md",
                                      "undated-escape.md"}));
  // From the meetings folder "../../../x" climbs over the account folder and "users" to app_dir()
  // / "x". The next line looks one level lower, in "users".
  EXPECT_FALSE(fs::exists(app_dir() / "x"));
  EXPECT_FALSE(fs::exists(scope().parent_path() / "x"));

  // The entry's key is the part of the object key between "meetings/" and "/meeting.md".
  auto a = entry("aaaa");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->session_id, "s-remote");
  EXPECT_EQ(a->local_modified_at, "2025-03-14T10:00:00+00:00");
  EXPECT_EQ(a->remote_modified_at, "2025-03-14T10:00:00+00:00");
  // A pull leaves both etags unset, whereas the upload test below finds a remote_etag in its
  // entry.
  EXPECT_EQ(a->local_etag, std::nullopt);
  EXPECT_EQ(a->remote_etag, std::nullopt);
  // Each id shows up once although "aaaa" was still in the store during the third pass: a meeting
  // already pulled is not fetched again.
  std::vector<std::string> downloaded;
  for (const auto& e : run.events("sync-download-completed"))
    downloaded.push_back(e["payload"]["sync_id"]);
  EXPECT_EQ(downloaded, (std::vector<std::string>{"aaaa", "bbbb", "cccc"}));
}

// Two passes asked for at once run one after the other; a known meeting whose file path names
// a folder keeps its entry; a state file that cannot be read ends the pass in the error status.
TEST_F(SyncProgram, PassesTakeTurnsAndFailuresShowInTheStatus) {
  if (!use_s3rver()) GTEST_SKIP() << skip_reason;
  enable_sync();
  auto db = database();
  ASSERT_TRUE(db);
  db::MeetingSession folder;
  folder.id = "s-folder";
  folder.started_at = "2025-03-14T09:00:00Z";
  folder.status = "completed";
  folder.file_path = "local/folder.md";
  ASSERT_TRUE(db->insert_session(folder));
  // Puts a non-empty directory where the session's file should be, so a pulled meeting cannot be
  // written to that path.
  fs::create_directories(scope() / "local" / "folder.md" / "inside");
  // Ties "fold" to the session above with a time of 2025-01-01, older than the 2025-03-14 in the
  // stored object, so the remote copy is the newer one.
  const vault::FileState known{
      "s-folder", "2025-01-01T00:00:00+00:00", std::nullopt, std::nullopt, std::nullopt, "old"};
  ASSERT_TRUE(vault::save_sync_state(scope() / "cache", "fold", known));
  put("meetings/fold/meeting.md", meeting_text("Folder", "2025-03-14"));
  put("meetings/newer/meeting.md", meeting_text("Newer", "2025-03-14"));

  // The first step's condition is true at once, so request 2 goes out without waiting for the
  // answer to request 1; the second step then waits for both answers.
  auto run = program.converse({
      {request(1, "force_sync"), [](const HeadlessRun&) { return true; }},
      {request(2, "force_sync"),
       [](const HeadlessRun& r) { return !r.answer(1).is_null() && !r.answer(2).is_null(); }},
      {"", answered(3),
       [&](const HeadlessRun&) {
         // The byte 0xFF cannot occur in UTF-8, so the state file no longer parses. It is written
         // only after both passes have answered, which leaves them unaffected.
         write_file(scope() / "cache" / "sync-state.json", "{\"files\":\"\xFF\"}");
         return request(3, "force_sync");
       }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  // The meeting that could not be written does not fail its pass: both requests still answer ok.
  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  EXPECT_EQ(run.answer(2)["ok"], nullptr);
  EXPECT_EQ(run.answer(3)["err"], "sync_state::get: read sync-state.json");

  std::vector<std::string> seen = states(run);
  ASSERT_GE(seen.size(), 6u);
  seen.erase(seen.begin(), seen.end() - 6);
  // Overlapping passes would show two "syncing" in a row. The strict alternation proves the turns,
  // and only the third pass ends in "error".
  EXPECT_EQ(seen,
            (std::vector<std::string>{"syncing", "idle", "syncing", "idle", "syncing", "error"}));
  auto last = run.events("sync-status-changed").back()["payload"];
  EXPECT_EQ(last["error"], "sync_state::get: read sync-state.json");
  EXPECT_TRUE(fs::is_directory(scope() / "local" / "folder.md" / "inside"));
  // One completion over all passes: "newer" is pulled once and not again by the second pass, and
  // "fold" reports none.
  EXPECT_EQ(run.events("sync-download-completed").size(), 1u);
  EXPECT_THAT(
      read_file(program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log"),
      ::testing::HasSubstr("Sync: force_sync failed: sync_state::get: read "
                           "sync-state.json"));
}

// Plants a finished meeting with its file, lets the program upload it, then forces a pass that
// finds the program's own object in the store. Without the sync state left by the upload, the
// meeting could come back as a second file.
TEST_F(SyncProgram, WhatThisMachineUploadedIsNotPulledBack) {
  if (!use_s3rver()) GTEST_SKIP() << skip_reason;
  enable_sync();
  auto db = database();
  ASSERT_TRUE(db);
  db::MeetingSession own;
  own.id = "m1";
  own.started_at = "2025-03-14T09:00:00Z";
  own.status = "completed";
  own.folder_id = "Meetings/m1";
  own.file_path = "vault/folders/Meetings/m1/index.md";
  ASSERT_TRUE(db->insert_session(own));
  write_file(scope() / "vault" / "folders" / "Meetings" / "m1" / "index.md",
             meeting_text("Own", "2025-03-14", "m1"));

  // Waits for the upload event as well as the answer, since the connection test's reply says
  // nothing about the upload. Sending force_sync sooner could find the store still empty and prove
  // nothing.
  auto run = program.converse({
      {request(1, "test_sync_connection"),
       [](const HeadlessRun& r) {
         return !r.answer(1).is_null() && !r.events("sync-upload-completed").empty();
       }},
      {request(2, "force_sync"), answered(2)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(2)["ok"], nullptr);
  EXPECT_TRUE(run.events("sync-download-completed").empty());
  EXPECT_TRUE(meeting_files().empty());
  // The outer check covers a failed query, the inner one a missing row. The path must still be the
  // vault file, not one under the meetings folder.
  auto row = db->get_session("m1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->file_path, "vault/folders/Meetings/m1/index.md");
  // The state is keyed by the id derived from the session id, not by "m1" itself.
  auto uploaded = entry(sync::sync_id("m1"));
  ASSERT_TRUE(uploaded);
  EXPECT_TRUE(uploaded->remote_etag.has_value());
}

// The loopback stand-in as the store: a listing in two pages is pulled whole.
TEST_F(SyncProgram, ATwoPageListingPullsBothPages) {
  // Needs no s3rver and so is not skipped where that is missing. The new handler stands in for the
  // one set by Cloud, so store() and refuse() have no part in this test.
  std::atomic<int> lists{0};
  cloud.stand_in.set_handler([&](const RecordedRequest& r) {
    if (r.path() == "/api/storage-credentials") {
      json body = {{"endpoint", cloud.stand_in.url()},
                   {"bucket", "b"},
                   {"region", "auto"},
                   {"access_key_id", "AK"},
                   {"secret_access_key", "SK"},
                   {"expires_at", 0}};
      return ScriptedResponse::json(200, body.dump());
    }
    auto xml = [](std::string body) {
      return ScriptedResponse::text(200, "<ListBucketResult>" + body + "</ListBucketResult>",
                                    "application/xml");
    };
    if (r.method == "GET" && r.path() == "/b") {
      ++lists;
      // The first request has no token and gets "meetings/one/" with the token "page-2"; the
      // request that sends this token back gets "meetings/two/" and the end mark. A client that
      // stopped at page one would miss the second meeting.
      if (r.query().find("continuation-token=page-2") == std::string::npos)
        return xml(
            "<IsTruncated>true</IsTruncated><NextContinuationToken>page-2"
            "</NextContinuationToken><CommonPrefixes><Prefix>meetings/one/</Prefix>"
            "</CommonPrefixes>");
      return xml(
          "<IsTruncated>false</IsTruncated><CommonPrefixes><Prefix>meetings/two/</Prefix>"
          "</CommonPrefixes>");
    }
    if (r.path() == "/b/meetings/one/meeting.md")
      return ScriptedResponse::text(200, meeting_text("First Page", "2025-03-14"));
    if (r.path() == "/b/meetings/two/meeting.md")
      return ScriptedResponse::text(200, meeting_text("Second Page", "2025-03-15"));
    return ScriptedResponse::text(404, "unknown");
  });
  enable_sync();
  auto run = program.converse({{request(1, "force_sync"), answered(1)}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  // One request per page: the client follows the token once and stops when IsTruncated is false.
  EXPECT_EQ(lists.load(), 2);
  EXPECT_EQ(meeting_files(),
            (std::vector<std::string>{"2025-03-14-first-page.md", "2025-03-15-second-page.md"}));
}

}  // namespace
}  // namespace vellumio::commands
