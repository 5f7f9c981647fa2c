// The share-link commands through the built program, driven by the headless shell: a signed-in
// account whose cloud is a loopback stand-in handing out credentials for s3rver (or for a
// stand-in store that fails on demand), the real meetings database and vault. What went into
// storage is read back with awscli.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>

#include "db/meeting_database.h"
#include "portable/portable.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/s3rver.h"
#include "support/storage_cloud.h"
#include "support/temp_dir.h"
#include "util/time.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::answered;
using ::testing::HasSubstr;
using testing::HeadlessProgram;
using testing::HttpStandIn;
using ::testing::Not;
using testing::RecordedRequest;
using testing::request;
using testing::request_line;
using testing::ScriptedResponse;
using testing::StorageCloud;
using testing::write_file;

TEST(ShareProgramTest, TheBaseOfPublicShareUrlsHasOneSlashBeforeShare) {
  testing::HeadlessProgram program(VELLUMIO_BIN);
  program.set_env("VELLUMIO_API_URL", "http://127.0.0.1:9/cloud/");
  auto run = program.run(request_line(1, "get_share_base_url") +
                         request_line(2, "get_share_base_url", {{"extra", 1}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", "http://127.0.0.1:9/cloud/share"}}));
  EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", "http://127.0.0.1:9/cloud/share"}}));
}

json options(bool speakers, bool audio, bool video, std::optional<int> days) {
  return {{"include_summary", true},   {"include_transcript", true},
          {"include_notes", true},     {"include_actions", true},
          {"include_decisions", true}, {"include_speakers", speakers},
          {"include_audio", audio},    {"include_video", video},
          {"include_chapters", false}, {"expires_in_days", days ? json(*days) : json(nullptr)}};
}

const std::string blank_meeting =
    "---\ntitle: '   '\ntype: meeting\ndate: x\nduration: x\nmodified_at: x\n---\n\nBody.\n";

std::string meeting_file(std::string_view title) {
  return "---\ntitle: " + std::string(title) +
         "\ntype: meeting\ndate: 2026-01-01T10:00:00Z\nduration: 00:10:00\n"
         "modified_at: 2026-01-01T10:10:00Z\nspeaker_map:\n- label: SPEAKER_1\n  name: Ann\n"
         "- label: SPEAKER_10\n  name: Ben\n---\n\n## Summary\n\nWe planned.\n\n"
         "## Transcript\n\nSPEAKER_1: hello\n\nSPEAKER_10: hi\n";
}

class ShareCommandsProgram : public ::testing::Test {
 protected:
  ShareCommandsProgram() {
    program.set_env("VELLUMIO_API_URL", cloud.url());
    program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    StorageCloud::sign_in(program.data_home());
    // The markers of the one-shot data migrations, written for the anonymous scope, moved
    // into the account's: the fixtures below are current data.
    program.mark_data_migrations_done();
    fs::create_directories(scope() / "vault");
    fs::rename(program.scope() / "vault" / ".vellumio", scope() / "vault" / ".vellumio");
    fs::remove_all(program.scope());
    seed();
  }

  fs::path scope() const {
    return program.data_home() / "com.vellumio.desktop" / "users" /
           portable::user_slug_for("user-1");
  }
  fs::path folder(std::string_view name) const {
    return scope() / "vault" / "folders" / "Meetings" / name;
  }
  void use_store(std::string endpoint) { cloud.use_store(std::move(endpoint)); }

  // s1: a meeting without media; s2: a meeting with its screen recording and audio beside its
  // file; s3: a voice memo without video whose audio lies under the data root; s4: a meeting
  // whose file is not written yet; d1: a dictation.
  void seed() {
    auto db = db::MeetingDatabase::init([s = scope()]() -> Result<fs::path> { return s; });
    ASSERT_TRUE(db);
    auto session = [&](std::string id, db::SessionKind kind, std::optional<std::string> audio,
                       std::optional<std::string> video) {
      db::MeetingSession s;
      s.id = id;
      s.kind = kind;
      s.started_at = "2026-01-01T10:00:00Z";
      s.status = "completed";
      s.folder_id = "Meetings/" + id;
      s.audio_path = std::move(audio);
      s.video_path = std::move(video);
      ASSERT_TRUE(db->insert_session(s));
      fs::create_directories(folder(id));
    };
    session("s1", db::SessionKind::kMeeting, std::nullopt, std::nullopt);
    session("s2", db::SessionKind::kMeeting, "audio.wav", "screen.mp4");
    session("s3", db::SessionKind::kVoiceMemo, "recordings/s3.wav", std::nullopt);
    session("s4", db::SessionKind::kMeeting, std::nullopt, std::nullopt);
    session("d1", db::SessionKind::kDictation, std::nullopt, std::nullopt);
    for (const char* id : {"s1", "s2", "s3", "d1"})
      write_file(folder(id) / "index.md", meeting_file(std::string("Meeting ") + id));
    write_file(folder("s2") / "audio.wav", "RIFF s2 audio");
    write_file(folder("s2") / "screen.mp4", "MP4 s2 video");
    write_file(scope() / "recordings" / "s3.wav", "RIFF s3 audio");
    const fs::path pages = scope() / "vault" / "folders" / "work";
    write_file(pages / "weekly.md", "---\nkind: page\ndisplay_name: Weekly sync\n---\n\nAgenda.\n");
    // A meeting folder read as a note, titled with blanks only.
    write_file(folder("blank") / "index.md", blank_meeting);
    write_file(pages / "colon.md", "---\nkind: page\ndisplay_name: 'a: b'\n---\n\nColon.\n");
  }

  json registry() const {
    return json::parse(testing::read_file(scope() / "cache" / "share-links.json"))["by_token"];
  }
  std::string log() const {
    return testing::read_file(program.home() / "state" / "com.vellumio.desktop" / "logs" /
                              "vellumio.log");
  }

  StorageCloud cloud;
  HeadlessProgram program{VELLUMIO_BIN};
};

TEST_F(ShareCommandsProgram, RefusalsReadAndUploadNothing) {
  json missing_audio = options(false, false, false, 7);
  missing_audio.erase("include_audio");
  // An expiry past the dates the clock can hold is refused before the store is even asked for.
  json far_future = options(false, true, false, 7);
  far_future["expires_in_days"] = 1'000'000'000'000'000;
  auto run = program.run(
      request_line(1, "create_share_link",
                   {{"sessionId", "d1"}, {"options", options(false, true, true, 7)}}) +
      request_line(2, "create_share_link",
                   {{"sessionId", "s9"}, {"options", options(false, false, false, 7)}}) +
      request_line(3, "create_share_link",
                   {{"sessionId", "s4"}, {"options", options(false, false, false, 7)}}) +
      request_line(4, "create_share_link", {{"sessionId", "s1"}, {"options", missing_audio}}) +
      request_line(5, "revoke_share_link", {{"slug", "0123456789ab"}}) +
      request_line(6, "revoke_note_share_link", {{"slug", "0123456789ab"}}) +
      request_line(7, "create_note_share_link", {{"noteId", "nope"}, {"options", json::object()}}) +
      request_line(8, "create_note_share_link",
                   {{"noteId", "weekly"}, {"options", json::array({1, 2})}}) +
      request_line(9, "create_share_link", {{"sessionId", "s1"}, {"options", far_future}}) +
      request_line(
          10, "create_note_share_link",
          {{"noteId", "weekly"}, {"options", {{"expires_in_days", 1'000'000'000'000'000}}}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["err"], "Share links are not available for dictation sessions");
  EXPECT_EQ(run.answer(2)["err"], "Session 's9' not found");
  EXPECT_EQ(run.answer(3)["err"],
            "Meeting has no document yet \u2014 recording may still be in progress");
  EXPECT_EQ(
      run.answer(4)["err"],
      "invalid args `options` for command `create_share_link`: missing field `include_audio`");
  EXPECT_EQ(run.answer(5)["err"], "Share link '0123456789ab' not found");
  EXPECT_EQ(run.answer(6)["err"], "Share link '0123456789ab' not found");
  EXPECT_EQ(run.answer(7)["err"], "Failed to read note: Note 'nope' not found");
  EXPECT_EQ(run.answer(8)["err"],
            "invalid args `options` for command `create_note_share_link`: invalid length 2, "
            "expected struct NoteShareOptions with 1 element");
  EXPECT_EQ(run.answer(9)["err"], "expires_in_days out of range: 1000000000000000");
  EXPECT_EQ(run.answer(10)["err"], "expires_in_days out of range: 1000000000000000");
  EXPECT_EQ(cloud.request_count(), 0u);  // no credentials asked for, so nothing stored
  EXPECT_FALSE(fs::exists(scope() / "cache" / "share-links.json"));
}

// The installed awscli against s3rver, through the shared runner.
class AwsCli {
 public:
  AwsCli(std::string endpoint, fs::path dir)
      : endpoint_(std::move(endpoint)), dir_(std::move(dir)) {}
  std::string run(std::vector<std::string> args) const {
    return testing::aws_s3api(endpoint_, dir_, args);
  }
  // Every key under "shared/", sorted.
  std::vector<std::string> keys() const {
    const std::string out =
        run({"list-objects-v2", "--bucket", testing::S3rver::kBucket, "--prefix", "shared/"});
    std::vector<std::string> keys;
    if (out.empty()) return keys;
    for (const auto& o : json::parse(out).value("Contents", json::array()))
      keys.push_back(o["Key"]);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  std::string body(const std::string& key) const {
    const fs::path out = dir_ / "aws-get.out";
    fs::remove(out);
    run({"get-object", "--bucket", testing::S3rver::kBucket, "--key", key, out.string()});
    return fs::exists(out) ? testing::read_file(out) : std::string();
  }
  // Empty for an object that is not there (the failed run is reported by the runner).
  std::string content_type(const std::string& key) const {
    const json head = json::parse(
        run({"head-object", "--bucket", testing::S3rver::kBucket, "--key", key}), nullptr, false);
    return head.is_object() ? head.value("ContentType", "") : std::string();
  }

 private:
  std::string endpoint_;
  fs::path dir_;
};

int64_t seconds_of(const std::string& text) {
  auto tp = time::parse_rfc3339(text);
  EXPECT_TRUE(tp) << text;
  return tp ? std::chrono::floor<std::chrono::seconds>(tp->time_since_epoch()).count() : 0;
}

TEST_F(ShareCommandsProgram, PublishListAndTakeDownThroughS3rver) {
  if (auto missing = testing::S3rver::missing()) GTEST_SKIP() << *missing;
  testing::TempDir tmp;
  std::string error;
  testing::S3rver s3(tmp.path() / "s3", error);
  ASSERT_TRUE(error.empty()) << error;
  use_store(s3.endpoint());
  const AwsCli aws(s3.endpoint(), tmp.path());

  auto created = program.run(
      request_line(1, "create_share_link",
                   {{"sessionId", "s1"}, {"options", options(false, false, false, 7)}}) +
      request_line(2, "create_share_link",
                   {{"sessionId", "s2"}, {"options", options(true, true, true, std::nullopt)}}) +
      request_line(3, "create_share_link",
                   {{"sessionId", "s3"}, {"options", options(true, true, true, std::nullopt)}}) +
      request_line(4, "create_note_share_link",
                   {{"noteId", "weekly"}, {"options", {{"expires_in_days", 7}}}}) +
      request_line(5, "create_note_share_link",
                   {{"noteId", "Meetings/blank"}, {"options", json::array({nullptr})}}) +
      request_line(6, "create_note_share_link",
                   {{"noteId", "colon"}, {"options", json::object()}}));
  ASSERT_EQ(created.status, 0) << created.err;
  std::map<std::string, std::string> slug;  // by target
  const char* targets[] = {"s1", "s2", "s3", "weekly", "blank", "colon"};
  for (int id = 1; id <= 6; ++id) {
    const json ok = created.answer(id)["ok"];
    ASSERT_TRUE(ok.is_object()) << created.answer(id).dump();
    slug[targets[id - 1]] = ok["slug"];
    EXPECT_EQ(ok["share_url"], cloud.url("/share/") + ok["slug"].get<std::string>());
  }
  // A published note's answer as the pages read it, byte for byte: the slug, the link, and when
  // it expires (null: never).
  auto raw = [&](int id) {
    const std::string head = "{\"id\":" + std::to_string(id) + ",";
    for (const auto& line : created.raw_lines)
      if (line.starts_with(head)) return line;
    return std::string("(no answer)");
  };
  auto note_answer = [&](int id, const std::string& expires) {
    const std::string s = slug[targets[id - 1]];
    return "{\"id\":" + std::to_string(id) + ",\"ok\":{\"slug\":\"" + s + "\",\"share_url\":\"" +
           cloud.url("/share/") + s + "\",\"expires_at\":" + expires + "}}";
  };
  EXPECT_EQ(raw(4), note_answer(4, created.answer(4)["ok"]["expires_at"].dump()));
  EXPECT_TRUE(created.answer(4)["ok"]["expires_at"].is_string());
  EXPECT_EQ(raw(6), note_answer(6, "null"));
  const json links = registry();

  // s1: the markdown alone, speakers numbered as participants; the link lasts seven days.
  const std::string s1 = slug["s1"];
  const json e1 = links[s1];
  EXPECT_EQ(e1["kind"], "session");
  EXPECT_EQ(e1["target_id"], "s1");
  EXPECT_EQ(e1["object_key"], "shared/" + s1 + ".md");
  EXPECT_TRUE(
      std::regex_match(e1["link_id"].get<std::string>(), std::regex("share-[0-9]+-[0-9]+")));
  EXPECT_EQ(created.answer(1)["ok"]["expires_at"], e1["expires_at"]);
  EXPECT_EQ(seconds_of(e1["expires_at"]) - seconds_of(e1["created_at"]), 7 * 86'400);
  EXPECT_EQ(e1["include_speakers"], false);
  EXPECT_EQ(e1["include_audio"], false);
  EXPECT_EQ(e1["include_video"], false);
  EXPECT_EQ(e1["include_chapters"], false);
  EXPECT_EQ(e1["include_summary"], true);
  const std::string md1 = aws.body("shared/" + s1 + ".md");
  EXPECT_THAT(md1, HasSubstr("Participant 2: hi"));
  EXPECT_THAT(md1, HasSubstr("Participant 1: hello"));
  EXPECT_THAT(md1, Not(HasSubstr("SPEAKER_1")));
  EXPECT_THAT(md1, Not(HasSubstr("Ben")));
  EXPECT_EQ(aws.content_type("shared/" + s1 + ".md"), "text/markdown");

  // s2: video and audio asked, video there but with no sound track of its own (these bytes
  // hold none): the audio goes up beside the MP4.
  const std::string s2 = slug["s2"];
  EXPECT_EQ(aws.body("shared/" + s2 + ".mp4"), "MP4 s2 video");
  EXPECT_EQ(aws.content_type("shared/" + s2 + ".mp4"), "video/mp4");
  EXPECT_EQ(aws.body("shared/" + s2 + ".wav"), "RIFF s2 audio");
  const std::string md2 = aws.body("shared/" + s2 + ".md");
  EXPECT_THAT(md2, HasSubstr("has_video: true"));
  EXPECT_THAT(md2, HasSubstr("has_audio: true"));
  EXPECT_THAT(md2, HasSubstr("SPEAKER_10: hi"));  // speakers published as they are
  EXPECT_EQ(links[s2]["include_audio"], true);
  EXPECT_EQ(links[s2]["include_video"], true);
  EXPECT_EQ(created.answer(2)["ok"]["expires_at"], nullptr);
  EXPECT_FALSE(links[s2].contains("expires_at"));

  // s3: no video_path: a warning, and the audio found under the data root instead.
  const std::string s3key = slug["s3"];
  EXPECT_EQ(aws.body("shared/" + s3key + ".wav"), "RIFF s3 audio");
  EXPECT_EQ(aws.content_type("shared/" + s3key + ".wav"), "audio/wav");
  EXPECT_THAT(aws.body("shared/" + s3key + ".md"), HasSubstr("has_audio: true"));
  EXPECT_EQ(links[s3key]["include_video"], false);
  EXPECT_THAT(log(), HasSubstr("[share] video requested for session 's3' but it has no "
                               "video_path; falling back to audio"));

  // Notes: a title frontmatter only when there is a title, quoted as YAML needs it.
  EXPECT_EQ(aws.body("shared/" + slug["weekly"] + ".md"),
            "---\ntitle: Weekly sync\n---\n\nAgenda.\n");
  EXPECT_EQ(aws.body("shared/" + slug["blank"] + ".md"), blank_meeting);
  EXPECT_EQ(aws.body("shared/" + slug["colon"] + ".md"), "---\ntitle: 'a: b'\n---\n\nColon.\n");
  EXPECT_EQ(links[slug["weekly"]]["kind"], "note");
  EXPECT_TRUE(std::regex_match(links[slug["weekly"]]["link_id"].get<std::string>(),
                               std::regex("nshare-[0-9]+-[0-9]+")));
  EXPECT_FALSE(links[slug["weekly"]].contains("include_summary"));
  EXPECT_EQ(seconds_of(created.answer(4)["ok"]["expires_at"]) -
                seconds_of(links[slug["weekly"]]["created_at"]),
            7 * 86'400);
  EXPECT_EQ(aws.keys().size(), 9u);  // s2's audio beside its silent video among them

  // Listing and taking down, in a later run of the program.
  auto later = program.converse({
      {request(1, "list_share_links", json::object()), answered(1)},
      {request(2, "list_share_links", {{"sessionId", "s2"}}), answered(2)},
      {request(3, "list_note_share_links", {{"noteId", nullptr}}), answered(3)},
      {request(4, "revoke_share_link", {{"slug", s2}}), answered(4)},
      {request(5, "list_share_links", {{"sessionId", "s2"}}), answered(5)},
      {request(6, "revoke_note_share_link", {{"slug", s3key}}), answered(6)},
      {request(7, "revoke_note_share_link", {{"slug", slug["blank"]}}), answered(7)},
      {request(8, "list_share_links", json::object()), answered(8)},
      {request(9, "list_note_share_links", json::object()), answered(9)},
  });
  ASSERT_EQ(later.status, 0) << later.err;
  auto slugs = [](const json& list) {
    std::vector<std::string> out;
    for (const auto& l : list) out.push_back(l["slug"]);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(slugs(later.answer(1)["ok"]), sorted({s1, s2, s3key}));
  ASSERT_EQ(later.answer(2)["ok"].size(), 1u);
  const json listed = later.answer(2)["ok"][0];
  EXPECT_EQ(listed["id"], links[s2]["link_id"]);
  EXPECT_EQ(listed["session_id"], "s2");
  EXPECT_EQ(listed["include_video"], true);
  EXPECT_EQ(slugs(later.answer(3)["ok"]), sorted({slug["weekly"], slug["blank"], slug["colon"]}));
  EXPECT_EQ(later.answer(3)["ok"][0].size(), 7u);  // note records carry no include flags
  EXPECT_EQ(later.answer(4)["ok"], nullptr);
  EXPECT_EQ(later.answer(5)["ok"], json::array());
  EXPECT_EQ(later.answer(6)["ok"], nullptr);
  EXPECT_EQ(later.answer(7)["ok"], nullptr);
  EXPECT_EQ(slugs(later.answer(8)["ok"]), std::vector<std::string>{s1});
  EXPECT_EQ(slugs(later.answer(9)["ok"]), sorted({slug["weekly"], slug["colon"]}));

  // Revoking took the markdown and the media down, whichever command was used.
  EXPECT_EQ(aws.keys(), sorted({"shared/" + s1 + ".md", "shared/" + slug["weekly"] + ".md",
                                "shared/" + slug["colon"] + ".md"}));
  const json after = registry();
  for (const std::string& s : {s2, s3key, slug["blank"]})
    EXPECT_TRUE(after[s].contains("revoked_at")) << s;
  EXPECT_FALSE(after[s1].contains("revoked_at"));
}

// A stand-in store that keeps objects in memory and answers the markdown PUT with 500; while
// deletions are cut off it hangs up on every DELETE without a byte of an answer, as a store
// that went out of reach does.
class FailingStore {
 public:
  FailingStore() {
    server.set_handler([this](const RecordedRequest& r) {
      std::lock_guard l(m_);
      const std::string path = r.path();
      if (r.method == "PUT") {
        if (path.ends_with(".md") && markdown_fails_)
          return ScriptedResponse::text(500, "store down");
        objects_[path] = r.body;
        return ScriptedResponse::text(200, "");
      }
      if (r.method == "DELETE") {
        if (deletes_cut_off_) {
          ScriptedResponse gone;
          gone.hang_up = true;
          return gone;
        }
        objects_.erase(path);
        return ScriptedResponse::text(204, "");
      }
      return ScriptedResponse::text(405, "");
    });
  }
  std::map<std::string, std::string> objects() const {
    std::lock_guard l(m_);
    return objects_;
  }
  void cut_off_deletes(bool cut) {
    std::lock_guard l(m_);
    deletes_cut_off_ = cut;
  }
  void heal_markdown() {
    std::lock_guard l(m_);
    markdown_fails_ = false;
  }
  HttpStandIn server;

 private:
  mutable std::mutex m_;
  std::map<std::string, std::string> objects_;
  bool markdown_fails_ = true;
  bool deletes_cut_off_ = false;
};

TEST_F(ShareCommandsProgram, AFailedMarkdownUploadLeavesNothingPublic) {
  FailingStore store;
  use_store(store.server.url());
  auto run =
      program.run(request_line(1, "create_share_link",
                               {{"sessionId", "s3"}, {"options", options(false, true, false, 7)}}) +
                  request_line(2, "create_note_share_link",
                               {{"noteId", "weekly"}, {"options", json::object()}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.answer(1)["err"].get<std::string>(),
              ::testing::StartsWith("Failed to upload share link: S3 PUT failed (500"));
  EXPECT_THAT(run.answer(2)["err"].get<std::string>(),
              ::testing::StartsWith("Failed to upload note: S3 PUT failed (500"));
  // The audio went up first and was taken down again.
  std::vector<std::string> methods, seen;
  for (const auto& r : store.server.requests()) {
    seen.push_back(r.method + " " + r.path());
    if (r.path().ends_with(".wav")) methods.push_back(r.method);
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"PUT", "DELETE"})) << ::testing::PrintToString(seen);
  EXPECT_TRUE(store.objects().empty());
  EXPECT_FALSE(fs::exists(scope() / "cache" / "share-links.json"));
}

// A failed share whose take-down could not reach the store either: the audio stays public and
// owed, and the program's next start takes it down with no share command asked for.
TEST_F(ShareCommandsProgram, ATakeDownThatFailedSucceedsAtTheNextStart) {
  FailingStore store;
  use_store(store.server.url());
  store.cut_off_deletes(true);
  auto failed = program.run(request_line(
      1, "create_share_link", {{"sessionId", "s3"}, {"options", options(false, true, false, 7)}}));
  ASSERT_EQ(failed.status, 0) << failed.err;
  EXPECT_THAT(failed.answer(1)["err"].get<std::string>(),
              ::testing::StartsWith("Failed to upload share link: S3 PUT failed (500"));
  const auto left = store.objects();
  ASSERT_EQ(left.size(), 1u);
  const std::string audio_path = left.begin()->first;
  EXPECT_TRUE(audio_path.ends_with(".wav")) << audio_path;
  EXPECT_EQ(left.begin()->second, "RIFF s3 audio");
  const fs::path owed_file = scope() / "cache" / "share-takedowns.json";
  ASSERT_TRUE(fs::exists(owed_file));
  // Both keys were recorded before their uploads: the markdown's PUT failed, but a store may
  // keep what it answered 500 to, so it is owed as well.
  const json owed = json::parse(testing::read_file(owed_file));
  ASSERT_EQ(owed["keys"].size(), 2u) << owed.dump();
  const std::string audio_key = owed["keys"][0], markdown_key = owed["keys"][1];
  EXPECT_TRUE(audio_path.ends_with("/" + audio_key)) << owed.dump();
  EXPECT_TRUE(markdown_key.ends_with(".md")) << owed.dump();
  EXPECT_FALSE(fs::exists(scope() / "cache" / "share-links.json"));

  // The store is back. The next start asks for nothing to do with shares; the owed take-down
  // is done on its own, and the list of owed objects goes with it.
  store.cut_off_deletes(false);
  store.heal_markdown();
  const size_t before = store.server.requests().size();
  auto next =
      program.converse({{request(1, "get_share_base_url"), [&](const testing::HeadlessRun&) {
                           return !fs::exists(owed_file) && store.objects().empty();
                         }}});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(store.objects().empty());
  EXPECT_FALSE(fs::exists(owed_file));
  EXPECT_FALSE(fs::exists(scope() / "cache" / "share-links.json"));
  std::vector<std::string> later;
  const auto requests = store.server.requests();
  for (size_t i = before; i < requests.size(); ++i)
    later.push_back(requests[i].method + " " + requests[i].path());
  const std::string bucket_path = audio_path.substr(0, audio_path.size() - audio_key.size());
  EXPECT_EQ(later, (std::vector<std::string>{"DELETE " + audio_path,
                                             "DELETE " + bucket_path + markdown_key}));
  EXPECT_THAT(log(), HasSubstr("took down '" + audio_key + "' left public by a failed share"));
}

// The same failed take-down, owed while the program still runs: the next share made from the
// dialog takes the left-over audio down before it publishes anything of its own.
TEST_F(ShareCommandsProgram, TheNextShareTakesDownWhatAFailedOneLeftPublic) {
  FailingStore store;
  use_store(store.server.url());
  store.cut_off_deletes(true);
  const fs::path owed_file = scope() / "cache" / "share-takedowns.json";
  size_t healed_at = 0;  // the store's requests before it was back
  auto run = program.converse({
      {request(1, "create_share_link",
               {{"sessionId", "s3"}, {"options", options(false, true, false, 7)}}),
       answered(1)},
      {"", answered(2),
       [&](const testing::HeadlessRun&) {
         EXPECT_TRUE(fs::exists(owed_file)) << "nothing was owed after the failed share";
         healed_at = store.server.requests().size();
         store.cut_off_deletes(false);
         store.heal_markdown();
         return request(2, "create_note_share_link",
                        {{"noteId", "weekly"}, {"options", json::object()}});
       }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.answer(1).contains("err")) << run.answer(1);
  const json made = run.answer(2)["ok"];
  ASSERT_TRUE(made.is_object()) << run.answer(2);
  const std::string note_key = "shared/" + made["slug"].get<std::string>() + ".md";

  // Only the note is public, and nothing is owed.
  const auto objects = store.objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_TRUE(objects.begin()->first.ends_with("/" + note_key)) << objects.begin()->first;
  EXPECT_FALSE(fs::exists(owed_file));
  // The left-over audio went, once the store was back, before the note went up.
  std::vector<std::string> seen;
  const auto requests = store.server.requests();
  for (size_t i = healed_at; i < requests.size(); ++i)
    seen.push_back(requests[i].method + " " + requests[i].path());
  const auto wav_gone = std::find_if(seen.begin(), seen.end(), [](const std::string& line) {
    return line.starts_with("DELETE ") && line.ends_with(".wav");
  });
  const auto note_up = std::find_if(seen.begin(), seen.end(), [&](const std::string& line) {
    return line == "PUT " + objects.begin()->first;
  });
  ASSERT_NE(wav_gone, seen.end()) << ::testing::PrintToString(seen);
  ASSERT_NE(note_up, seen.end()) << ::testing::PrintToString(seen);
  EXPECT_LT(wav_gone, note_up) << ::testing::PrintToString(seen);
}

}  // namespace
}  // namespace vellumio::commands
