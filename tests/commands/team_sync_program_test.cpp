// Shared team folders and the sync settings page through the real program: a signed-in account
// whose cloud (the loopback stand-in) lists the team's folders and hands out storage credentials
// for s3rver (checked with awscli), or for the stand-in itself playing a store whose listing
// comes in pages; a real vault and meetings folder in the program's temporary data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/s3rver.h"
#include "support/temp_dir.h"
#include "sync/team_realm/state.h"
#include "util/crypto.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
namespace tr = vellumio::sync::team_realm;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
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

// sign_in writes this id into the session file and scope() hashes it into the folder name, so both
// must use the one value.
constexpr const char* kUser = "user-1";

// The prefix is passed on exactly as given, which lets a test hand out "team/f2" without a closing
// slash. The permissions used here are "none", "viewer" and "editor".
json folder(std::string id, std::string path, std::string prefix, std::string permission) {
  return {{"id", id}, {"folder_path", path}, {"s3_prefix", prefix}, {"permission", permission}};
}

// The team-sync events of a run in the order written: "<kind> <key>" ("conflict" events with
// their copy's path after the key).
std::vector<std::string> team_events(const HeadlessRun& run) {
  std::vector<std::string> out;
  for (const auto& line : run.lines) {
    // Answers to requests share the output with events but carry no "event" member, so they are
    // passed over.
    if (!line.contains("event")) continue;
    const std::string name = line["event"];
    // rfind with position 0 can match at the very start alone, which makes this a starts-with
    // test; "sync-status-changed" is dropped here.
    if (name.rfind("team-sync-", 0) != 0) continue;
    // The 10 is the length of "team-sync-": "team-sync-upload-completed" with key "team/f1/a.md"
    // becomes "upload-completed team/f1/a.md".
    std::string text = name.substr(10) + " " + line["payload"]["key"].get<std::string>();
    if (line["payload"].contains("conflict_file"))
      text += " " + line["payload"]["conflict_file"].get<std::string>();
    out.push_back(text);
  }
  return out;
}

// The cloud: the folder list, storage credentials naming `store`; every request recorded.
class Cloud {
 public:
  // The handler keeps `this`. The mutex member makes the class neither copyable nor movable, so
  // the pointer cannot go stale through a move.
  Cloud() {
    stand_in.set_handler([this](const RecordedRequest& r) { return handle(r); });
  }
  // Replaces the whole list under the lock that handle takes, so a request sees either the old
  // list or the new one. A test may call it between two runs to change what the second one is
  // told.
  void folders(json list) {
    std::lock_guard l(m_);
    folders_ = std::move(list);
  }
  // Builds the complete answer to a credentials request, so call it before the run that needs
  // storage; until then that answer is an empty object.
  void store(std::string endpoint, std::string bucket, std::string key, std::string secret) {
    std::lock_guard l(m_);
    store_ = {{"endpoint", endpoint},
              {"bucket", bucket},
              {"region", "us-east-1"},
              {"access_key_id", key},
              {"secret_access_key", secret},
              {"session_token", nullptr},
              {"expires_at", 0}};
  }
  // Requests other than the cloud's own go here (the stand-in as the store).
  void objects(std::function<ScriptedResponse(const RecordedRequest&)> handler) {
    std::lock_guard l(m_);
    objects_ = std::move(handler);
  }
  // The target includes the query string, unlike RecordedRequest::path(), so a listing reads "GET
  // /b?..." here. The list covers all runs of a test so far; to judge a later run, compare with a
  // count taken before it.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : stand_in.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  HttpStandIn stand_in;

 private:
  ScriptedResponse handle(const RecordedRequest& r) {
    std::lock_guard l(m_);
    // Credentials are handed out whatever the method or headers; a test that cares about the
    // method looks for "POST /api/storage-credentials" in paths().
    if (r.path() == "/api/storage-credentials") return ScriptedResponse::json(200, store_.dump());
    if (r.path() == "/api/team/shared-folders") {
      // The token has to match the access_token that sign_in writes, otherwise the program gets a
      // 401 in place of the folder list.
      if (r.header("authorization") != "Bearer tok-1") return ScriptedResponse::text(401, "no");
      return ScriptedResponse::json(200, json{{"folders", folders_}}.dump());
    }
    // The handler runs while m_ is held, and std::mutex is not recursive, so it must not call
    // folders, store or objects on this Cloud. Whatever it captures by reference has to outlive
    // the runs that use it.
    if (objects_) return objects_(r);
    return ScriptedResponse::text(404, "unknown");
  }
  mutable std::mutex m_;
  json folders_ = json::array();
  json store_ = json::object();
  std::function<ScriptedResponse(const RecordedRequest&)> objects_;
};

class TeamSyncProgram : public ::testing::Test {
 protected:
  TeamSyncProgram() {
    program.set_env("VELLUMIO_API_URL", cloud.stand_in.url());
    // This address names no usable session bus, which keeps the run away from the desktop's own.
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // Tests search the log for lines such as "Sync conflict resolved" and "analytics event
    // sync_settings_changed offered", so the filter has to let those through.
    program.set_env("VELLUMIO_LOG", "info,vellumio_app_lib::telemetry=debug");
    program.set_env("VELLUMIO_TEST", "1");
  }
  // Puts a finished session on disk in place of a login, so it must come before converse. The user
  // id decides which folder scope() names, and the token is the one Cloud checks.
  void sign_in() {
    write_file(app_dir() / "supabase-auth.json",
               json{{"vellumio_session",
                     {{"user_id", kUser}, {"access_token", "tok-1"}, {"refresh_token", "r"}}}}
                   .dump());
  }
  // Returns false with skip_reason filled when something s3rver needs is missing. On true, s3 is
  // set and the cloud hands out its credentials, which aws, put, get, keys and head all depend on.
  bool use_s3rver() {
    if (auto missing = S3rver::missing()) {
      skip_reason = *missing;
      return false;
    }
    std::string error;
    s3 = std::make_unique<S3rver>(s3_dir.path(), error);
    // A server that is present but fails to start is a failure, not a reason to skip: this EXPECT
    // marks the test failed, and the caller's GTEST_SKIP does not take that back.
    EXPECT_TRUE(error.empty()) << error;
    if (!error.empty()) return false;
    cloud.store(s3->endpoint(), S3rver::kBucket, S3rver::kAccessKey, S3rver::kSecretKey);
    return true;
  }
  // Dereferences s3, so it may be called only after use_s3rver has returned true.
  std::string aws(std::vector<std::string> args) {
    return vellumio::testing::aws_s3api(s3->endpoint(), s3_dir.path(), args);
  }
  // put-object takes its body from a file, so the text goes through a scratch file that the next
  // call overwrites.
  void put(const std::string& key, const std::string& body) {
    const fs::path file = s3_dir / "put.body";
    write_file(file, body);
    aws({"put-object", "--bucket", S3rver::kBucket, "--key", key, "--body", file.string()});
  }
  // get-object writes the contents to the named file and prints only metadata, so the bytes are
  // read back from there.
  std::string get(const std::string& key) {
    const fs::path file = s3_dir / "get.body";
    aws({"get-object", "--bucket", S3rver::kBucket, "--key", key, file.string()});
    return read_file(file);
  }
  std::set<std::string> keys() {
    json listed = json::parse(aws({"list-objects-v2", "--bucket", S3rver::kBucket}));
    std::set<std::string> out;
    // The Contents member is left out when nothing is listed; the default array then gives an
    // empty set.
    for (const auto& o : listed.value("Contents", json::array())) out.insert(o["Key"]);
    return out;
  }
  // Metadata without the body. The ETag comes wrapped in double quotes, which callers cut off
  // before comparing it with a record.
  json head(const std::string& key) {
    return json::parse(aws({"head-object", "--bucket", S3rver::kBucket, "--key", key}));
  }
  HeadlessRun converse(std::vector<HeadlessProgram::Step> steps) {
    std::error_code ec;
    // The log of an earlier run is removed first, so the text read into `log` below comes from
    // this run alone and a "not in the log" check means what it says.
    fs::remove(log_file(), ec);
    HeadlessRun run = program.converse(steps);
    if (fs::exists(log_file())) log = read_file(log_file());
    return run;
  }
  fs::path log_file() const {
    return program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log";
  }
  fs::path app_dir() const { return program.data_home() / "com.vellumio.desktop"; }
  // The user's folder is named by the first 16 hex digits of the SHA-256 of the user id. Tests
  // place files here before the program has run, so this must agree with the name the program
  // works out itself.
  fs::path scope() const { return app_dir() / "users" / crypto::sha256_hex(kUser).substr(0, 16); }
  fs::path folders() const { return scope() / "vault" / "folders"; }
  // Reads the state through the product's own loader. A load that yields nothing fails the test
  // but still returns an empty map, so the remaining checks can report as well.
  std::map<std::string, tr::TeamFileState, std::less<>> records() {
    auto state = tr::load_team_sync_state(scope() / "cache");
    EXPECT_TRUE(state);
    return state ? state->files : decltype(state->files){};
  }

  // Members are destroyed in reverse order: the program goes first, then s3rver, then the
  // directory s3rver works in, and the cloud last. Keep that order so that no server disappears
  // before the program that talks to it.
  Cloud cloud;
  vellumio::testing::TempDir s3_dir;
  std::unique_ptr<S3rver> s3;
  std::string skip_reason;
  std::string log;
  HeadlessProgram program{VELLUMIO_BIN};
};

// One run has to ignore a closed folder, send a local file up and bring a remote one down; a
// second run on the same data then has to do nothing.
TEST_F(TeamSyncProgram, AnEditorFolderSyncsBothWaysAndThenRests) {
  if (!use_s3rver()) GTEST_SKIP() << skip_reason;
  sign_in();
  cloud.folders(json::array(
      {folder("f0", "Closed", "team/f0/", "none"), folder("f1", "Team", "team/f1/", "editor")}));
  // The permission of this folder is "none", so the file is bait: it must show up neither among
  // the bucket's keys nor in the log.
  write_file(folders() / "Closed" / "secret.md", "S\n");
  write_file(folders() / "Team" / "a.md", "A\n");
  put("team/f1/b.md", "B\n");

  auto run = converse({{request(1, "sync_shared_folders_now"), answered(1)}});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1);
  EXPECT_EQ(run.answer(1)["ok"], nullptr);

  EXPECT_EQ(get("team/f1/a.md"), "A\n");
  EXPECT_EQ(head("team/f1/a.md")["ContentType"], "text/markdown");
  EXPECT_EQ(read_file(folders() / "Team" / "b.md"), "B\n");
  // Comparing the whole key set, not just looking for the two names, also proves that secret.md
  // was not uploaded.
  EXPECT_EQ(keys(), (std::set<std::string>{"team/f1/a.md", "team/f1/b.md"}));
  // The vectors are compared in order, so the upload of a.md has to be announced before the
  // download of b.md.
  EXPECT_EQ(team_events(run), (std::vector<std::string>{"upload-completed team/f1/a.md",
                                                        "download-completed team/f1/b.md"}));
  auto first = records();
  ASSERT_EQ(first.size(), 2u);
  // Strips the quotes around an ETag: "abc" with its quotes is 5 characters long, and substr(1, 3)
  // leaves abc.
  auto tag = [&](const std::string& key) {
    std::string etag = head(key)["ETag"];
    return etag.substr(1, etag.size() - 2);
  };
  EXPECT_EQ(first["team/f1/a.md"].folder_id, "f1");
  // The two tags of a record are of different kinds: the local one is the SHA-256 of the file's
  // contents, the remote one is the store's ETag. They are not to be compared with each other.
  EXPECT_EQ(first["team/f1/a.md"].local_etag, tr::content_sha256("A\n"));
  EXPECT_EQ(first["team/f1/a.md"].remote_etag, tag("team/f1/a.md"));
  EXPECT_EQ(first["team/f1/b.md"].local_etag, tr::content_sha256("B\n"));
  EXPECT_EQ(first["team/f1/b.md"].remote_etag, tag("team/f1/b.md"));
  // Personal sync is off: the run took a client of its own from the credentials endpoint.
  const auto paths = cloud.paths();
  // One request for the whole run; a client built per folder or per file would raise this count.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "POST /api/storage-credentials"), 1);
  // The closed folder was not even mentioned.
  EXPECT_THAT(log, Not(HasSubstr("Closed")));

  // In step: the second run changes nothing and records nothing anew.
  auto again = converse({{request(1, "sync_shared_folders_now"), answered(1)}});
  EXPECT_EQ(again.answer(1)["ok"], nullptr);
  EXPECT_TRUE(team_events(again).empty());
  EXPECT_EQ(records(), first);
}

// The team sync state lost (the cache cleared, or a file that no longer reads): every file is
// on both sides without a record. Those the store holds alike are taken as in step and recorded;
// only the one whose contents differ gets a conflict copy, and the next run rests.
TEST_F(TeamSyncProgram, AfterALostStateOnlyFilesThatDifferGetConflictCopies) {
  if (!use_s3rver()) GTEST_SKIP() << skip_reason;
  sign_in();
  cloud.folders(json::array({folder("f1", "Team", "team/f1/", "editor")}));
  // The first run uploads both files, which gives each a stored object and a record to lose.
  write_file(folders() / "Team" / "a.md", "A\n");
  write_file(folders() / "Team" / "sub" / "b.md", "B\n");
  auto first = converse({{request(1, "sync_shared_folders_now"), answered(1)}});
  ASSERT_EQ(first.answer(1)["ok"], nullptr) << first.answer(1);
  ASSERT_EQ(records().size(), 2u);

  // Only the record file goes; the vault and the bucket stay as they were, so the next run meets
  // both files on both sides.
  fs::remove(scope() / "cache" / tr::kTeamSyncStateFile);
  // This changes the stored b.md while a.md stays alike on both sides, giving one file of each
  // kind.
  put("team/f1/sub/b.md", "B from a teammate\n");

  auto run = converse({{request(1, "sync_shared_folders_now"), answered(1)}});
  ASSERT_EQ(run.answer(1)["ok"], nullptr) << run.answer(1);
  // The copy is named after the first 8 hex digits of the SHA-256 of the stored contents, not the
  // local ones, so the test can work out the name in advance.
  const std::string b_copy =
      "b.md.conflict-" + tr::content_sha256("B from a teammate\n").substr(0, 8);
  EXPECT_EQ(team_events(run),
            (std::vector<std::string>{"conflict-detected team/f1/sub/b.md " +
                                      (folders() / "Team" / "sub" / b_copy).string()}));
  EXPECT_FALSE(
      fs::exists(folders() / "Team" / ("a.md.conflict-" + tr::content_sha256("A\n").substr(0, 8))));
  EXPECT_EQ(read_file(folders() / "Team" / "a.md"), "A\n");
  EXPECT_EQ(read_file(folders() / "Team" / "sub" / "b.md"), "B\n");
  auto state = records();
  // b.md gets no record, because its two sides are not in step; a.md alone is recorded.
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state["team/f1/a.md"].local_etag, tr::content_sha256("A\n"));

  // The copy of b.md is the editor's own new file from then on and goes up; a.md rests.
  auto again = converse({{request(1, "sync_shared_folders_now"), answered(1)}});
  EXPECT_EQ(again.answer(1)["ok"], nullptr);
  const auto events = team_events(again);
  // Counting one event, not comparing the whole list, leaves room for b.md itself to be announced
  // again, since it still differs and has no record.
  EXPECT_EQ(std::count(events.begin(), events.end(), "upload-completed team/f1/sub/" + b_copy), 1);
  for (const auto& e : events) EXPECT_THAT(e, Not(HasSubstr("team/f1/a.md"))) << e;
}

// A local file whose name holds a byte that is not part of UTF-8 (a Linux file name may): it is
// uploaded, and its event names it with U+FFFD in the byte's place; the run goes on and
// answers.
TEST_F(TeamSyncProgram, AFileNameThatIsNotUtf8IsAnnounced) {
  if (!use_s3rver()) GTEST_SKIP() << skip_reason;
  sign_in();
  cloud.folders(json::array({folder("f1", "Team", "team/f1/", "editor")}));
  // The byte 0xE9 opens a three-byte sequence in UTF-8, but a full stop follows where a
  // continuation byte is needed, so the name is not valid UTF-8. The full stop also ends the hex
  // escape in the literal.
  write_file(folders() / "Team" / "caf\xe9.md", "C\n");
  // The expected events put this name after the broken one, so its upload shows that the run got
  // past it.
  write_file(folders() / "Team" / "z.md", "Z\n");

  auto run = converse({{request(1, "sync_shared_folders_now"), answered(1)}});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1);
  EXPECT_EQ(team_events(run), (std::vector<std::string>{"upload-completed team/f1/caf\uFFFD.md",
                                                        "upload-completed team/f1/z.md"}));
  EXPECT_EQ(get("team/f1/z.md"), "Z\n");
  // Looks at the line as written, not as parsed: the payload of an upload event has to hold the
  // key and nothing else.
  const auto raw = std::count_if(run.raw_lines.begin(), run.raw_lines.end(), [](const auto& l) {
    return l.find(R"("payload":{"key":"team/f1/z.md"})") != std::string::npos;
  });
  EXPECT_EQ(raw, 1);
}

TEST_F(TeamSyncProgram, ContentTypesFollowTheFileNameEnd) {
  if (!use_s3rver()) GTEST_SKIP() << skip_reason;
  sign_in();
  // The path "/" stands for the vault's folders directory itself, so the files below are written
  // straight into it and not into a sub-folder.
  cloud.folders(json::array({folder("f1", "/", "team/all/", "editor")}));
  // The match is on the exact ending and its case: "n.md" is markdown while "n.MD" falls back to
  // application/octet-stream, as does an ending without an entry such as "n.txt".
  const std::map<std::string, std::string> table = {{"n.md", "text/markdown"},
                                                    {"n.wav", "audio/wav"},
                                                    {"n.json", "application/json"},
                                                    {"n.jsonl", "application/json"},
                                                    {"n.MD", "application/octet-stream"},
                                                    {"n.txt", "application/octet-stream"}};
  // Each file contains its own name, so the contents check below would also notice two uploads
  // that had been swapped.
  for (const auto& [name, type] : table) write_file(folders() / name, name);
  auto run = converse({{request(1, "sync_shared_folders_now"), answered(1)}});
  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  for (const auto& [name, type] : table) {
    EXPECT_EQ(head("team/all/" + name)["ContentType"], type) << name;
    EXPECT_EQ(get("team/all/" + name), name);
  }
}

// No record, or both sides changed since the record: a conflict copy of the stored bytes beside
// the untouched local file, unless both hold the same bytes (then they are recorded as in step
// and no copy is made). A viewer's edit never goes up. A prefix without its trailing "/"
// still finds its objects. Invalid folder paths fail only their folder.
TEST_F(TeamSyncProgram, ConflictsViewersAndInvalidFolders) {
  if (!use_s3rver()) GTEST_SKIP() << skip_reason;
  sign_in();
  // "a..b" is a single path component that merely contains two dots, "a/../b" has a real step to
  // the parent; both have to be refused. They come first in the list, so the two folders after
  // them show that a refusal does not end the run.
  cloud.folders(json::array(
      {folder("fx", "a..b", "team/x/", "editor"), folder("fy", "a/../b", "team/y/", "editor"),
       folder("f2", "Both", "team/f2", "editor"), folder("f3", "View", "team/f3/", "viewer")}));
  write_file(folders() / "Both" / "c.md", "local c\n");
  write_file(folders() / "Both" / "same.md", "same\n");
  put("team/f2/c.md", "remote c\n");
  put("team/f2/same.md", "same\n");
  put("team/f2/d.md", "D\n");
  // mine.md exists only locally, so a viewer's run has nothing to do for it: no upload, no event,
  // no record. v.md also exists in the store with other contents and therefore gets a conflict
  // copy.
  write_file(folders() / "View" / "mine.md", "viewer's own\n");
  write_file(folders() / "View" / "v.md", "viewer edit\n");
  put("team/f3/v.md", "v1\n");

  auto run = converse({{request(1, "sync_shared_folders_now"), answered(1)}});
  ASSERT_EQ(run.status, 0) << run.err;
  // The two refused folders are said; the other two were synced all the same.
  EXPECT_EQ(run.answer(1).value("err", ""),
            "Failed to sync 2 shared folders (the others are in step; Sync now tries again): "
            "a..b: invalid folder_path: a..b; a/../b: invalid folder_path: a/../b");

  const std::string c_copy = "c.md.conflict-" + tr::content_sha256("remote c\n").substr(0, 8);
  const std::string v_copy = "v.md.conflict-" + tr::content_sha256("v1\n").substr(0, 8);
  EXPECT_EQ(read_file(folders() / "Both" / c_copy), "remote c\n");
  EXPECT_EQ(read_file(folders() / "Both" / "c.md"), "local c\n");
  EXPECT_FALSE(fs::exists(folders() / "Both" /
                          ("same.md.conflict-" + tr::content_sha256("same\n").substr(0, 8))));
  EXPECT_EQ(read_file(folders() / "Both" / "d.md"), "D\n");
  EXPECT_EQ(read_file(folders() / "View" / v_copy), "v1\n");
  EXPECT_EQ(read_file(folders() / "View" / "v.md"), "viewer edit\n");
  // same.md and mine.md are missing here on purpose: taking a file as in step is silent, and so is
  // leaving a viewer's file alone.
  EXPECT_EQ(team_events(run),
            (std::vector<std::string>{
                "conflict-detected team/f2/c.md " + (folders() / "Both" / c_copy).string(),
                "download-completed team/f2/d.md",
                "conflict-detected team/f3/v.md " + (folders() / "View" / v_copy).string()}));
  // Only the downloaded file and the one both sides hold alike have a record; the viewer's files
  // stayed local.
  auto state = records();
  EXPECT_EQ(state.size(), 2u);
  EXPECT_TRUE(state.contains("team/f2/d.md"));
  // Checked with ASSERT before indexing, because operator[] on a map would insert an empty record
  // for a missing key and hide the real cause.
  ASSERT_TRUE(state.contains("team/f2/same.md"));
  EXPECT_EQ(state["team/f2/same.md"].local_etag, tr::content_sha256("same\n"));
  std::string same_tag = head("team/f2/same.md")["ETag"];
  EXPECT_EQ(state["team/f2/same.md"].remote_etag, same_tag.substr(1, same_tag.size() - 2));
  // Neither mine.md nor any of the conflict copies made in this run has reached the bucket.
  EXPECT_EQ(keys(), (std::set<std::string>{"team/f2/c.md", "team/f2/d.md", "team/f2/same.md",
                                           "team/f3/v.md"}));
  EXPECT_THAT(log, HasSubstr("team-realm: folder a..b failed: invalid folder_path: a..b"));
  EXPECT_THAT(log, HasSubstr("team-realm: folder a/../b failed: invalid folder_path: a/../b"));
}

// The stand-in as the store: a listing in two pages is seen whole, suspicious keys and a linked
// sub-folder pointing out of the vault receive nothing, a listed object whose local path is a
// folder fails its folder; once in step, a run makes only the listing requests.
TEST_F(TeamSyncProgram, PagedListingsSuspiciousKeysAndLinkedFolders) {
  sign_in();
  cloud.store(cloud.stand_in.url(), "b", "AK", "SK");
  cloud.folders(json::array(
      {folder("fd", "Dirs", "team/d/", "editor"), folder("fp", "Paged", "team/p/", "editor")}));
  // The ETag is written in quotes, as S3 does; the records are expected to hold it without them.
  // Keys go in unescaped, so they must not contain characters that are special in XML.
  auto contents = [](std::vector<std::pair<std::string, std::string>> objects) {
    std::string xml;
    for (const auto& [key, etag] : objects)
      xml += "<Contents><Key>" + key + "</Key><ETag>\"" + etag + "\"</ETag></Contents>";
    return xml;
  };
  // Keyed by request path. link/evil.md has a body too, so a program that did follow the link
  // would have something to write and the check for an empty outside folder would catch it.
  const std::map<std::string, std::string> bodies = {{"/b/team/p/one.md", "one\n"},
                                                     {"/b/team/p/two.md", "two\n"},
                                                     {"/b/team/p/link/evil.md", "evil\n"},
                                                     {"/b/team/d/here.md", "here\n"},
                                                     {"/b/team/d/sub", "sub\n"}};
  // Captures bodies and contents by reference; both live until the test ends and so cover both
  // runs.
  cloud.objects([&](const RecordedRequest& r) {
    auto xml = [](std::string body) {
      return ScriptedResponse::text(200, "<ListBucketResult>" + body + "</ListBucketResult>",
                                    "application/xml");
    };
    if (r.method == "GET" && r.path() == "/b") {
      // The prefix arrives percent-encoded, "team/d/" as "team%2Fd%2F". This folder's listing fits
      // in one page.
      if (r.query().find("prefix=team%2Fd%2F") != std::string::npos)
        return xml("<IsTruncated>false</IsTruncated>" +
                   contents({{"team/d/here.md", "h"}, {"team/d/sub", "s"}}));
      // A request without the token gets the first page, marked as truncated and naming page-2 as
      // the token to send next. The entry "team/p/" equals the prefix, so nothing is left of it as
      // a relative path and no fetch is expected.
      if (r.query().find("continuation-token=page-2") == std::string::npos)
        return xml(
            "<IsTruncated>true</IsTruncated><NextContinuationToken>page-2"
            "</NextContinuationToken>" +
            contents({{"team/p/", "p"}, {"team/p/one.md", "e1"}}));
      // With the prefix "team/p/" cut off, these leave an absolute path, a step to the parent, the
      // same with backslashes, a name with a colon, and a path through the symbolic link. The
      // plain two.md stands last, so it arrives only if the others are skipped without ending the
      // folder.
      return xml("<IsTruncated>false</IsTruncated>" + contents({{"team/p//lead.md", "x"},
                                                                {"team/p/../up.md", "x"},
                                                                {"team/p/x\\..\\y.md", "x"},
                                                                {"team/p/c:d.md", "x"},
                                                                {"team/p/link/evil.md", "x"},
                                                                {"team/p/two.md", "e2"}}));
    }
    if (r.method == "GET" && bodies.contains(r.path()))
      return ScriptedResponse::text(200, bodies.at(r.path()));
    return ScriptedResponse::text(404, "unknown");
  });
  vellumio::testing::TempDir outside;
  fs::create_directories(folders() / "Paged");
  // The link leads from the synced folder to a directory outside the vault, so writing
  // link/evil.md would create a file there.
  fs::create_symlink(outside.path(), folders() / "Paged" / "link");
  // The store lists an object "team/d/sub", but a directory already occupies that local path, so
  // the download cannot be put in place.
  fs::create_directories(folders() / "Dirs" / "sub");

  auto run = converse({{request(1, "sync_shared_folders_now"), answered(1)}});
  ASSERT_EQ(run.status, 0) << run.err;
  // Only the start of the message is fixed; the reason after "Dirs: " is left open.
  EXPECT_THAT(run.answer(1).value("err", ""),
              ::testing::StartsWith("Failed to sync 1 shared folder (the others are in step; Sync "
                                    "now tries again): Dirs: "));
  EXPECT_EQ(read_file(folders() / "Paged" / "one.md"), "one\n");
  EXPECT_EQ(read_file(folders() / "Paged" / "two.md"), "two\n");
  EXPECT_EQ(read_file(folders() / "Dirs" / "here.md"), "here\n");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // Joined to the Paged folder, "../up.md" would have ended up here.
  EXPECT_FALSE(fs::exists(folders() / "up.md"));
  for (const char* path : {"/lead.md", "../up.md", "x\\..\\y.md", "c:d.md", "link/evil.md"})
    EXPECT_THAT(log,
                HasSubstr(std::string("team-realm: skipping suspicious relative path ") + path));
  EXPECT_THAT(log, HasSubstr("team-realm: folder Dirs failed: "));
  // here.md was fetched before its folder failed on sub, and it keeps its event in spite of that
  // failure.
  EXPECT_EQ(team_events(run), (std::vector<std::string>{"download-completed team/d/here.md",
                                                        "download-completed team/p/one.md",
                                                        "download-completed team/p/two.md"}));
  auto state = records();
  // two.md is on the second page, so its tag in the record shows that the page was read and the
  // quotes were removed.
  EXPECT_EQ(state["team/p/two.md"].remote_etag, "e2");
  // Object traffic only: "GET /b/" with the slash leaves out the listings, which start with "GET
  // /b?". Uploads are included, so an unwanted PUT shows up as well.
  const auto gets = [&] {
    std::vector<std::string> out;
    for (const auto& p : cloud.paths())
      if (p.rfind("GET /b/", 0) == 0 || p.rfind("PUT ", 0) == 0) out.push_back(p);
    return out;
  };
  const auto lists = [&] {
    size_t n = 0;
    // The comparison is evaluated before the addition, so each matching path adds 1 and each other
    // path adds 0.
    for (const auto& p : cloud.paths()) n += p.rfind("GET /b?", 0) == 0;
    return n;
  };
  // One page for team/d/ and two for team/p/ make 3.
  EXPECT_EQ(lists(), 3u);  // none for the folder without a right
  // sub was requested although it could not be stored; the skipped keys were not even asked for.
  EXPECT_EQ(gets(), (std::vector<std::string>{"GET /b/team/d/here.md", "GET /b/team/d/sub",
                                              "GET /b/team/p/one.md", "GET /b/team/p/two.md"}));

  // Dirs would fail again because its directory is still in the way, so it is taken off the list
  // to let the second run answer without an error.
  cloud.folders(json::array({folder("fp", "Paged", "team/p/", "editor")}));
  // Once in step, the store sees only the two listing pages of the folder.
  const size_t lists_before = lists();
  const size_t before = gets().size();
  auto again = converse({{request(1, "sync_shared_folders_now"), answered(1)}});
  EXPECT_EQ(again.answer(1)["ok"], nullptr);
  EXPECT_EQ(gets().size(), before);
  EXPECT_EQ(lists() - lists_before, 2u);
  EXPECT_TRUE(team_events(again).empty());
}

// The personal sync's pull pass runs the team pass last, with its own storage client.
TEST_F(TeamSyncProgram, ThePersonalPullPassRunsTheTeamPass) {
  if (!use_s3rver()) GTEST_SKIP() << skip_reason;
  sign_in();
  // This run is needed to leave a settings_store.json behind, which the next lines read and edit;
  // without the file there would be nothing to parse.
  ASSERT_EQ(program.run("").status, 0);
  const fs::path store = app_dir() / "settings_store.json";
  json stored = json::parse(read_file(store));
  // Only this one setting is switched; the rest is written back as the program stored it.
  stored["settings"]["sync_enabled"] = true;
  write_file(store, stored.dump());
  cloud.folders(json::array({folder("f1", "Team", "team/f1/", "viewer")}));
  put("team/f1/b.md", "B\n");

  // The command is the personal one, so the team file and its event below can come only from the
  // team pass that it triggers.
  auto run = converse({{request(1, "force_sync"), answered(1)}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], nullptr) << run.answer(1);
  EXPECT_EQ(read_file(folders() / "Team" / "b.md"), "B\n");
  EXPECT_EQ(team_events(run), (std::vector<std::string>{"download-completed team/f1/b.md"}));
}

TEST_F(TeamSyncProgram, SignedOutNothingIsRequested) {
  auto run = converse({{request(1, "sync_shared_folders_now"), answered(1)}});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1);
  EXPECT_EQ(run.answer(1)["ok"], nullptr);
  EXPECT_TRUE(cloud.paths().empty());
}

// Builds a meeting note with front matter. The title is repeated in session_id, so "a-remote"
// gives "s-a-remote" and tells which file a value was read from. Without a sync_id the line is
// left out entirely, not written empty.
std::string meeting(std::string_view title, std::optional<std::string_view> sync_id) {
  std::string text = "---\ntitle: " + std::string(title) +
                     "\ntype: meeting\ndate: '2025-03-14'\nduration: 30m\nmodified_at: "
                     "'2025-03-14T10:00:00+00:00'\nsession_id: s-" +
                     std::string(title) + "\n";
  if (sync_id) text += "sync_id: " + std::string(*sync_id) + "\n";
  return text + "---\n\n## Notes\n\n" + std::string(title) + "\n";
}

// Works on local files alone with no sign-in, hence the program's own scope() and not the
// fixture's, which belongs to the signed-in user.
TEST_F(TeamSyncProgram, ConflictsAreListedAndResolved) {
  const fs::path m = program.scope() / "meetings";
  // s1 and s3 have a local file and a conflict file, s2 has only the conflict file, "n" has no
  // sync_id, and the last name merely contains ".conflict.md" without ending in it.
  const std::map<std::string, std::string> files = {
      {"a.md", meeting("a-local", "s1")},           {"a.conflict.md", meeting("a-remote", "s1")},
      {"b.conflict.md", meeting("b-remote", "s2")}, {"c.md", meeting("c-local", "s3")},
      {"c.conflict.md", meeting("c-remote", "s3")}, {"n.conflict.md", meeting("n", std::nullopt)},
      {"x.conflict.md.bak", meeting("x", "s9")}};
  auto step = [](int id, std::string cmd, json args = json::object()) {
    return HeadlessProgram::Step{request(id, cmd, args), answered(id)};
  };
  std::vector<HeadlessProgram::Step> steps = {step(1, "get_sync_conflicts")};
  // The files are written once the first answer is in, while the program is running: request 1 has
  // to see no conflicts and request 2 all of them.
  steps.push_back({"", answered(2), [&](const HeadlessRun&) {
                     for (const auto& [name, text] : files) write_file(m / name, text);
                     return request(2, "get_sync_conflicts");
                   }});
  // Requests 3 to 5 have to be refused without touching a file. Request 5 names s1 with "Local",
  // wrong only in its case, and request 7 can resolve s1 afterwards only if it was left intact.
  steps.push_back(step(3, "resolve_conflict", {{"syncId", ""}, {"keep", "local"}}));
  steps.push_back(step(4, "resolve_conflict", {{"syncId", "nope"}, {"keep", "both"}}));
  steps.push_back(step(5, "resolve_conflict", {{"syncId", "s1"}, {"keep", "Local"}}));
  steps.push_back(step(6, "resolve_conflict", {{"syncId", "s3"}, {"keep", "local"}}));
  steps.push_back(step(7, "resolve_conflict", {{"syncId", "s1"}, {"keep", "remote"}}));
  steps.push_back(step(8, "resolve_conflict", {{"syncId", "s2"}, {"keep", "remote"}}));
  steps.push_back(step(9, "resolve_conflict", {{"syncId", "s2"}}));
  auto run = converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(run.answer(1)["ok"], json::array());
  std::map<std::string, json> listed;
  // Kept in a variable so that the loop runs over a living object; before C++23 a temporary inside
  // the range expression is destroyed before the first pass.
  const json second = run.answer(2);
  // Filed under the file name, so the checks do not depend on the order in which conflicts are
  // listed.
  for (const auto& c : second["ok"])
    listed[fs::path(c["conflict_file_path"].get<std::string>()).filename()] = c;
  // The conflict files of a, b, c and n make 4; the one ending in .bak does not count.
  ASSERT_EQ(listed.size(), 4u) << run.answer(2) << log;
  EXPECT_EQ(listed["n.conflict.md"]["sync_id"], "");
  // Comparing the dumps pins the exact set of members. The session id has to come from the
  // conflict file: a.md would have given "s-a-local".
  EXPECT_EQ(listed["a.conflict.md"].dump(),
            json({{"sync_id", "s1"},
                  {"session_id", "s-a-remote"},
                  {"local_modified_at", "2025-03-14T10:00:00+00:00"},
                  {"remote_modified_at", "2025-03-14T10:00:00+00:00"},
                  {"conflict_file_path", (m / "a.conflict.md").string()}})
                .dump());
  EXPECT_EQ(run.answer(3)["err"], "No conflict found for sync_id ''");
  EXPECT_EQ(run.answer(4)["err"], "No conflict found for sync_id 'nope'");
  EXPECT_EQ(run.answer(5)["err"], "Invalid resolution: use 'local' or 'remote'");
  for (int id : {6, 7, 8}) EXPECT_EQ(run.answer(id)["ok"], nullptr) << id << run.answer(id);
  EXPECT_THAT(run.answer(9)["err"].get<std::string>(), HasSubstr("missing required key keep"));

  EXPECT_EQ(read_file(m / "a.md"), files.at("a.conflict.md"));
  // There was no b.md before; keeping the remote side creates it from the conflict file.
  EXPECT_EQ(read_file(m / "b.md"), files.at("b.conflict.md"));
  EXPECT_EQ(read_file(m / "c.md"), files.at("c.md"));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(m)) left.insert(e.path().filename());
  // The conflict files of s1, s2 and s3 are gone whichever side was kept, while the two files that
  // no request resolved are still there.
  EXPECT_EQ(left,
            (std::set<std::string>{"a.md", "b.md", "c.md", "n.conflict.md", "x.conflict.md.bak"}));
  EXPECT_THAT(log, HasSubstr("Sync conflict resolved: kept local for s3"));
  EXPECT_THAT(log, HasSubstr("Sync conflict resolved: kept remote for s2"));
}

TEST_F(TeamSyncProgram, SyncSettingsAreStoredAndSyncStartsOnThePool) {
  if (!use_s3rver()) GTEST_SKIP() << skip_reason;
  sign_in();
  // Makes a condition that holds once request 2 is answered, more than `count` status events have
  // come, and the latest of them says idle. With 0, at least one event is needed.
  auto idle_after = [](size_t count) {
    return [count](const HeadlessRun& r) {
      auto events = r.events("sync-status-changed");
      return !r.answer(2).is_null() && events.size() > count &&
             events.back()["payload"]["state"] == "idle";
    };
  };
  // Request 2 waits for idle and not just for its answer, because sync starts after the answer.
  // Request 4 repeats the same values, and request 6 passes a string where a boolean is needed.
  auto run = converse({
      {request(1, "get_sync_settings"), answered(1)},
      {request(2, "set_sync_settings", {{"enabled", true}, {"syncAudio", true}}), idle_after(0)},
      {request(3, "get_sync_settings"), answered(3)},
      {request(4, "set_sync_settings", {{"enabled", true}, {"syncAudio", true}}), answered(4)},
      {request(5, "get_sync_status"), answered(5)},
      {request(6, "set_sync_settings", {{"enabled", "yes"}, {"syncAudio", true}}), answered(6)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.raw_lines.empty(), false);
  EXPECT_EQ(run.answer(1)["ok"].dump(), R"({"enabled":false,"sync_audio":false})");
  EXPECT_EQ(run.answer(2)["ok"], nullptr);
  EXPECT_EQ(run.answer(3)["ok"].dump(), R"({"enabled":true,"sync_audio":true})");
  EXPECT_EQ(run.answer(4)["ok"], nullptr);
  EXPECT_EQ(run.answer(5)["ok"]["state"], "idle");
  EXPECT_THAT(run.answer(6)["err"].get<std::string>(), HasSubstr("invalid args `enabled`"));

  // The answer came before the start's status change.
  size_t answer_at = 0, idle_at = 0;
  // Positions are stored as i + 1, so 0 can mean "not found yet" and the first line still counts.
  // An event has no id and compares as null, which is never equal to 2.
  for (size_t i = 0; i < run.lines.size(); ++i) {
    const auto& line = run.lines[i];
    if (line.value("id", json()) == 2 && !answer_at) answer_at = i + 1;
    if (line.value("event", "") == "sync-status-changed" && line["payload"]["state"] == "idle" &&
        !idle_at)
      idle_at = i + 1;
  }
  EXPECT_GT(answer_at, 0u);
  EXPECT_GT(idle_at, answer_at);

  json stored = json::parse(read_file(app_dir() / "settings_store.json"));
  // Both values are still those of the accepted requests, so the refused request 6 changed nothing
  // on disk.
  EXPECT_EQ(stored["settings"]["sync_enabled"], true);
  EXPECT_EQ(stored["settings"]["sync_audio"], true);
  std::regex offered(R"(analytics event sync_settings_changed offered)");
  const auto count =
      std::distance(std::sregex_iterator(log.begin(), log.end(), offered), std::sregex_iterator());
  // Requests 2 and 4 each offer the event, the second even though its values were already stored;
  // the refused request 6 offers none.
  EXPECT_EQ(count, 2) << log;
}

}  // namespace
}  // namespace vellumio::commands
