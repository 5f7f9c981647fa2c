// The meeting session read commands through the real program's headless shell, on a small
// data folder: meeting list, one row, transcript, asset paths, video retry and action items.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::write_file;

using vellumio::testing::request_line;

// A completed session with as little else set as possible. An empty folder leaves folder_id unset
// instead of storing an empty string, which is how the tests make a session without a folder.
db::MeetingSession row(std::string id, std::string started, std::string folder = "") {
  db::MeetingSession s;
  s.id = std::move(id);
  s.started_at = std::move(started);
  s.status = "completed";
  if (!folder.empty()) s.folder_id = std::move(folder);
  return s;
}

// Opens the database in the program's own data folder, so a test can add rows and files before the
// program starts and read the rows again afterwards. Each test gets a new fixture, so nothing
// carries over between them.
class MeetingSessionProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = program_.scope();
    auto db = db::MeetingDatabase::init([s = scope_]() -> Result<fs::path> { return s; });
    ASSERT_TRUE(db);
    db_.emplace(std::move(*db));
  }
  // A failed ASSERT returns from this helper only; the test body goes on with the failure
  // recorded.
  void add(const db::MeetingSession& s) { ASSERT_TRUE(db_->insert_session(s)); }
  // Matches the folder_id "Meetings/<id>", so a row needs that value for the program to look here.
  fs::path folder(std::string_view id) { return scope_ / "vault/folders/Meetings" / id; }

  // Declared before db_, so the database object is destroyed first.
  vellumio::testing::HeadlessProgram program_{VELLUMIO_BIN};
  fs::path scope_;
  // Optional because the database can be opened only in SetUp, once the program's scope is known.
  std::optional<db::MeetingDatabase> db_;
};

TEST_F(MeetingSessionProgram, ListsMeetingsAndReadsRows) {
  add(row("m1", "2026-01-01T09:00:00Z"));
  add(row("m2", "2026-01-02T09:00:00Z"));
  add(row("m3", "2026-01-03T09:00:00Z"));
  // The knowledge-chat row the database keeps, made the newest: inside any limit.
  ASSERT_TRUE(db_->get_connection()->execute(
      "UPDATE sessions SET started_at = '2026-01-04T09:00:00Z' WHERE id = '__knowledge__'"));
  // These two and the deleted row below are dated after every meeting, so they would come first if
  // they counted. With a limit of 3 the places go to the sentinel, m3 and m2; one counted extra
  // would push m2 out.
  for (auto [id, kind] : {std::pair{"d1", db::SessionKind::kDictation},
                          std::pair{"r1", db::SessionKind::kRecording}}) {
    auto s = row(id, "2026-01-05T09:00:00Z");
    s.kind = kind;
    add(s);
  }
  auto gone = row("x1", "2026-01-06T09:00:00Z");
  gone.deleted_at = "2026-01-07T00:00:00Z";
  add(gone);

  // All requests go in as one input, one per line, and each answer is found again by its id.
  auto run = program_.run(request_line(1, "get_meeting_sessions", json::object()) +
                          request_line(2, "get_meeting_sessions", {{"limit", 3}}) +
                          request_line(3, "get_meeting_session", {{"sessionId", "d1"}}) +
                          request_line(4, "get_meeting_session", {{"sessionId", "x1"}}) +
                          request_line(5, "get_meeting_session", {{"sessionId", "none"}}) +
                          request_line(6, "get_meeting_session", json::object()) +
                          request_line(7, "get_meeting_sessions", {{"limit", -1}}));
  ASSERT_EQ(run.status, 0) << run.err;
  auto ids = [](const json& list) {
    std::vector<std::string> out;
    for (auto& s : list) out.push_back(s["id"]);
    return out;
  };
  EXPECT_EQ(ids(run.answer(1)["ok"]), (std::vector<std::string>{"m3", "m2", "m1"}));
  // The sentinel counts against the limit before it is dropped.
  EXPECT_EQ(ids(run.answer(2)["ok"]), (std::vector<std::string>{"m3", "m2"}));
  // Reading one row does not filter by kind, so a dictation that the list leaves out is still
  // returned.
  EXPECT_EQ(run.answer(3)["ok"]["kind"], "dictation");
  // A deleted row reads as null, just like an id that never existed. Leaving the id out altogether
  // is an error instead.
  EXPECT_EQ(run.answer(4)["ok"], nullptr);
  EXPECT_EQ(run.answer(5)["ok"], nullptr);
  EXPECT_TRUE(run.answer(6).contains("err"));
  // The limit is a count: a negative one is refused rather than read as "no limit".
  EXPECT_EQ(run.answer(7)["err"],
            "invalid args `limit` for command `get_meeting_sessions`: invalid value: integer `-1`, "
            "expected u64");
}

TEST_F(MeetingSessionProgram, TranscriptPrefersTheCleanedFile) {
  add(row("c1", "2026-01-01T09:00:00Z", "Meetings/c1"));
  add(row("t1", "2026-01-01T10:00:00Z", "Meetings/t1"));
  add(row("n1", "2026-01-01T11:00:00Z"));  // no folder
  // The first line fills the optional fields, while the second leaves most of them out and is
  // marked partial. The indexes jump from 0 to 7, so an id built from the position in the file
  // would not match.
  const std::string lines =
      R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"Ann","text":"Hello","confidence":0.5,"channel":1,"lang":"en","original_text":"helo","words":[{"text":"Hello","start_ms":0,"end_ms":900}]})"
      "\n"
      R"({"i":7,"start_ms":900,"end_ms":1500,"text":"still","is_partial":true})"
      "\n";
  write_file(folder("c1") / "transcript.jsonl", lines);
  write_file(folder("c1") / "transcript.cleaned.jsonl", "");
  write_file(folder("t1") / "transcript.jsonl", lines);

  auto run =
      program_.run(request_line(1, "get_meeting_transcript_segments", {{"sessionId", "c1"}}) +
                   request_line(2, "get_meeting_transcript_segments", {{"sessionId", "t1"}}) +
                   request_line(3, "get_meeting_transcript_segments", {{"sessionId", "n1"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], json::array());  // an empty cleaned transcript still wins
  // Each id joins the session id and the line's own index, giving t1-0 and t1-7. is_final is the
  // opposite of is_partial and is true when that is absent. Absent fields become null, and lang
  // and original_text are not passed on.
  EXPECT_EQ(run.answer(2)["ok"], json::parse(R"([
    {"id":"t1-0","session_id":"t1","speaker":"Ann","text":"Hello","start_time_ms":0,
     "end_time_ms":900,"confidence":0.5,"channel":1,"is_final":true,"created_at":"",
     "words":[{"text":"Hello","start_ms":0,"end_ms":900}]},
    {"id":"t1-7","session_id":"t1","speaker":null,"text":"still","start_time_ms":900,
     "end_time_ms":1500,"confidence":null,"channel":null,"is_final":false,"created_at":"",
     "words":null}])"));
  // A session without a folder gives an empty list, not an error.
  EXPECT_EQ(run.answer(3)["ok"], json::array());
}

TEST_F(MeetingSessionProgram, AssetPathsStayInsideTheMediaFolders) {
  add(row("a1", "2026-01-01T09:00:00Z", "Meetings/a1"));
  write_file(folder("a1") / "mic.wav", "RIFF");
  write_file(scope_ / "vault/shared/clip.wav", "RIFF");
  write_file(scope_ / "meetings/old/rec.wav", "RIFF");
  write_file(scope_ / "settings.json", "{}");
  // The link's target exists, so the refusal is due to where it leads and not to a missing file.
  fs::create_symlink(scope_ / "settings.json", folder("a1") / "link.wav");
  fs::create_directories(folder("a1") / "sub");

  const std::string refusal =
      "Meeting asset path must be a relative path inside the app data directory";
  // A case with both ok and err empty is skipped by the loop that compares answers. Only the
  // backslash case is written so, and it is checked by hand after the loop.
  struct Case {
    std::string name;
    std::string ok;   // expected path relative to the scope, or empty
    std::string err;  // expected error, or empty
  };
  // A bare name is looked up in the session's folder, while a name with a separator starts from
  // the data root: "mic.wav" leads to the a1 folder, "./settings.json" to the file beside the
  // database. The position of a case is its request id, so moving the backslash case away from
  // index 3 breaks the check below.
  const std::vector<Case> cases = {
      {"mic.wav", "vault/folders/Meetings/a1/mic.wav", ""},
      {"vault/shared/clip.wav", "vault/shared/clip.wav", ""},
      {"./vault/shared/clip.wav", "./vault/shared/clip.wav", ""},
      {"meetings\\old\\rec.wav", "", ""},  // backslashes: resolved under the data root
      {"meetings/old/rec.wav", "meetings/old/rec.wav", ""},
      {"../anon/meetings.db", "", refusal},
      {"vault/../meetings.db", "", refusal},
      {"C:\\x\\mic.wav", "", refusal},
      {"/etc/passwd", "", refusal},
      {"\\\\server\\share\\a.wav", "", refusal},
      {"./meetings.db", "", refusal},    // separator: the data root, where the database is
      {"./settings.json", "", refusal},  // the settings store beside it
      {"link.wav", "", refusal},         // inside the vault, pointing outside
      {"sub", "", refusal},              // not a regular file
      {"nope.wav", "",
       "Meeting asset '" + (folder("a1") / "nope.wav").string() + "' does not exist"},
  };
  std::string input;
  for (size_t i = 0; i < cases.size(); ++i)
    input += request_line(int(i), "get_meeting_asset_file_path",
                          {{"sessionId", "a1"}, {"assetName", cases[i].name}});
  // Id 100 stays clear of the ids 0 to 14 used by the cases.
  input += request_line(100, "get_meeting_asset_file_path",
                        {{"sessionId", "zz"}, {"assetName", "a.wav"}});
  auto run = program_.run(input);
  ASSERT_EQ(run.status, 0) << run.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const json answer = run.answer(int(i));
    if (!cases[i].ok.empty())
      EXPECT_EQ(answer["ok"], (scope_ / cases[i].ok).string());
    else if (!cases[i].err.empty())
      EXPECT_EQ(answer["err"], cases[i].err);
  }
  EXPECT_TRUE(run.answer(3).contains("ok")) << "backslashes separate like slashes";
  EXPECT_EQ(run.answer(100)["err"], "Failed to resolve meeting asset: session 'zz' not found");
}

TEST_F(MeetingSessionProgram, VideoRetryTexts) {
  auto with_video = row("v1", "2026-01-01T09:00:00Z", "Meetings/v1");
  with_video.video_path = "screen.mp4";
  add(with_video);
  // Keeps the same video_path, but no file is written to its folder, so only the missing file sets
  // it apart from v1.
  auto missing = with_video;
  missing.id = "v2";
  missing.folder_id = "Meetings/v2";
  add(missing);
  add(row("v3", "2026-01-01T09:00:00Z", "Meetings/v3"));
  write_file(folder("v1") / "screen.mp4", "mp4");

  auto run = program_.run(request_line(1, "recover_meeting_video", {{"sessionId", "v1"}}) +
                          request_line(2, "recover_meeting_video", {{"sessionId", "v2"}}) +
                          request_line(3, "recover_meeting_video", {{"sessionId", "v3"}}) +
                          request_line(4, "recover_meeting_video", {{"sessionId", "v9"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  // The outcomes follow the order of the checks: an unknown row and a row without video_path have
  // their own errors, a file that is there is answered with its full path, and only a missing file
  // gets as far as the recovery that needs macOS.
  EXPECT_EQ(run.answer(1)["ok"], (folder("v1") / "screen.mp4").string());
  EXPECT_EQ(run.answer(2)["err"], "Screen recording recovery is only available on macOS");
  EXPECT_EQ(run.answer(3)["err"], "Session has no video recording");
  EXPECT_EQ(run.answer(4)["err"], "Session 'v9' not found");
}

TEST_F(MeetingSessionProgram, ActionItemsFromTheFileOrTheMetadata) {
  add(row("f1", "2026-01-01T09:00:00Z", "Meetings/f1"));
  // One item is done and the other cancelled, and both are listed: the status neither filters the
  // answer nor appears in it.
  write_file(folder("f1") / "action-items.yml",
             "schema_version: 1\nitems:\n"
             "- id: a1\n  text: Send notes\n  status: done\n  assignee: Ann\n  due: Friday\n"
             "  created_at: '2026-01-01T00:00:00+00:00'\n"
             "- id: a2\n  text: Drop it\n  status: cancelled\n  created_at: "
             "'2026-01-01T00:00:00+00:00'\n");
  // The expected text is parsed before it is compared, so spacing and key order do not matter.
  struct Meta {
    const char* id;
    const char* metadata;
    const char* expected;
  };
  // These sessions have no folder, so their items come from the metadata. A null detail is dropped
  // (g1) and an entry without a description is skipped (g2). A value that is not a list (g3) or
  // metadata that is not JSON (g4) gives an empty list instead of an error.
  const std::vector<Meta> metas = {
      {"g1", R"({"action_items":[{"description":"Book room","priority":"high","due":null}]})",
       R"([{"description":"Book room","priority":"high"}])"},
      {"g2", R"({"action_items":[{"task":"no description"}]})", "[]"},
      {"g3", R"({"action_items":"Book room"})", "[]"},
      {"g4", "not json", "[]"},
  };
  for (auto& m : metas) {
    auto s = row(m.id, "2026-01-01T09:00:00Z");
    s.metadata = m.metadata;
    add(s);
  }
  std::string input = request_line(1, "list_session_action_items", {{"sessionId", "f1"}}) +
                      request_line(2, "list_session_action_items", {{"sessionId", "zz"}});
  for (size_t i = 0; i < metas.size(); ++i)
    input += request_line(10 + int(i), "list_session_action_items", {{"sessionId", metas[i].id}});
  auto run = program_.run(input);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], json::parse(R"([
    {"description":"Send notes","assignee":"Ann","due":"Friday"},{"description":"Drop it"}])"));
  EXPECT_EQ(run.answer(2)["err"], "Session 'zz' not found");
  for (size_t i = 0; i < metas.size(); ++i) {
    SCOPED_TRACE(metas[i].id);
    EXPECT_EQ(run.answer(10 + int(i))["ok"], json::parse(metas[i].expected));
  }
}

TEST_F(MeetingSessionProgram, RetranscribeRefusesWithoutChangesAndHandsOffAFailedSession) {
  // Fills in a finished two-channel meeting first and then applies the case's change, so a change
  // can override any of these defaults.
  auto with = [&](std::string id, auto change) {
    auto s = row(id, "2026-01-01T09:00:00Z", "Meetings/" + id);
    // Differs from the provider that an accepted run is given, so the switch shows in the answer
    // and a refused row can be seen to have kept its own.
    s.stt_provider = "deepgram";
    s.capture_mode = db::CaptureMode::kDual;
    s.ended_at = "2026-01-01T09:30:00Z";
    change(s);
    add(s);
  };
  with("dict", [](auto& s) {
    s.kind = db::SessionKind::kDictation;
    s.audio_path = "a.wav";
  });
  with("one", [](auto& s) { s.mic_audio_path = "one-mic.wav"; });  // one stem only
  // Has both stems but no audio_path, which is enough to be accepted, while "one" with its single
  // stem is refused. A failed status does not stop a new attempt.
  with("again", [](auto& s) {
    s.status = "failed";
    s.mic_audio_path = "again-mic.wav";
    s.system_audio_path = "again-catap.wav";
  });
  const std::vector<std::string> refused = {"dict", "one", "busy"};
  std::map<std::string, db::MeetingSession> before;
  // Start-up settles every row left "processing", so that one is added once the program runs.
  auto running_then_add_busy = [&](const vellumio::testing::HeadlessRun& r) {
    if (r.answer(0).is_null()) return false;
    // Keeps the row from being inserted twice if this condition is evaluated again after it has
    // been met.
    if (!before.contains("busy")) {
      with("busy", [](auto& s) {
        s.status = "processing";
        s.audio_path = "a.wav";
      });
      // The snapshots are taken before the retranscribe requests go out in the next step, so any
      // later difference comes from those requests.
      for (const auto& id : refused) before[id] = **db_->get_session(id);
    }
    return true;
  };

  auto req = [](int n, const char* id) {
    return request_line(n, "retranscribe_session", {{"sessionId", id}});
  };
  // Met by the first event that shows "again" in a status other than "processing", meaning the
  // worker has finished with it. Waiting for the answer alone would end too early, as that still
  // says "processing".
  auto handed_off = [](const vellumio::testing::HeadlessRun& r) {
    for (const auto& e : r.events("session-lifecycle"))
      if (e["payload"]["session_id"] == "again" && e["payload"]["status"] != "processing")
        return true;
    return false;
  };
  // The worker's outcome is waited for: no provider is set up here, so it fails the session.
  auto run = program_.converse(
      {{request_line(0, "get_meeting_session", {{"sessionId", "dict"}}), running_then_add_busy},
       {req(1, "dict") + req(2, "one") + req(3, "busy") + req(4, "nope") + req(5, "again"),
        handed_off}});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["err"], "Retranscription is not available for dictation sessions");
  EXPECT_EQ(run.answer(2)["err"], "Session has no audio file or stems to retranscribe");
  EXPECT_EQ(run.answer(3)["err"], "Cannot reprocess a session with status 'processing'");
  EXPECT_EQ(run.answer(4)["err"], "Session 'nope' not found");
  // An unchanged updated_at, beside the same status and provider, shows that a refusal did not
  // write to the row.
  for (const auto& id : refused) {
    SCOPED_TRACE(id);
    const auto after = **db_->get_session(id);
    EXPECT_EQ(after.status, before[id].status);
    EXPECT_EQ(after.stt_provider, before[id].stt_provider);
    EXPECT_EQ(after.updated_at, before[id].updated_at);
  }

  const json accepted = run.answer(5)["ok"];
  EXPECT_EQ(accepted["id"], "again");
  EXPECT_EQ(accepted["status"], "processing");
  EXPECT_EQ(accepted["stt_provider"], "local_batch");  // the meeting provider setting's default
  std::vector<json> lifecycle;
  for (const auto& e : run.events("session-lifecycle")) {
    EXPECT_EQ(e["payload"]["session_id"], "again");  // a refusal tells the front-end nothing
    lifecycle.push_back(e["payload"]);
  }
  // More events may follow, so only the first two are pinned: the hand-off with the status already
  // "processing", then the inactive state.
  ASSERT_GE(lifecycle.size(), 2u);
  EXPECT_EQ(lifecycle[0], json::parse(R"({"session_id":"again","kind":"meeting",
      "capture_mode":"dual","runtime_state":"finalizing","status":"processing",
      "started_at":"2026-01-01T09:00:00Z","ended_at":"2026-01-01T09:30:00Z","error":null})"));
  EXPECT_EQ(lifecycle[1]["runtime_state"], "inactive");
  EXPECT_TRUE(handed_off(run));
  // Read through the test's own connection, so the outcome is seen in the database and not just in
  // the event.
  EXPECT_NE((**db_->get_session("again")).status, "processing");
}

}  // namespace
}  // namespace vellumio::commands
