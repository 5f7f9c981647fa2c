// What a user made stays theirs, through the real program under the headless shell: meetings
// recorded signed out follow the user into their account at sign-in, a deleted dictation leaves
// no text behind, and freeing space works for a user who never enabled sync.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "audio/capture_fixture.h"
#include "db/connection.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/speech.h"
#include "support/temp_dir.h"
#include "util/wav.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;
using vellumio::testing::request;
using vellumio::testing::request_line;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

// The file-backed audio host: the microphone speaks (espeak-ng), the speakers play a tone.
void speaking_host(HeadlessProgram& program, const vellumio::testing::TempDir& host,
                   const std::string& words) {
  const std::vector<float> speech = vellumio::testing::synthesize_speech_16k(words);
  std::vector<float> at48;
  for (int round = 0; round < 3; ++round)
    for (float s : speech) at48.insert(at48.end(), 3, s);
  fs::create_directories(host / "input");
  auto w = wav::WavWriter::create(host / "input/01-Desk Mic.wav");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->begin(wav::stem_spec(48000), wav::WavHeader::kPlain));
  ASSERT_TRUE(w->write_f32(at48));
  ASSERT_TRUE(w->finish());
  audio::testing::write_float_device(host / "output/01-Speakers.wav", 2, 48000, 48000,
                                     [](size_t) { return 0.05f; });
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());
  program.set_env("DISPLAY", "");
  program.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");  // the file-backed credential store
}

// Requests 1-3: the OpenAI-style stand-in as the speech-to-text of `use` (the meeting's
// "set_meeting_stt_provider" or the dictation's "set_dictation_stt_provider").
std::vector<HeadlessProgram::Step> stand_in_stt(const vellumio::testing::HttpStandIn& stt,
                                                const char* use) {
  return {
      {request(1, "change_meeting_stt_base_url_setting",
               {{"providerId", "openai_stt"}, {"baseUrl", stt.url("/v1")}}),
       answered(1)},
      {request(2, "change_meeting_stt_api_key_setting",
               {{"providerId", "openai_stt"}, {"apiKey", "test-key"}}),
       answered(2)},
      {request(3, use, {{"providerId", "openai_stt"}}), answered(3)},
  };
}

size_t finished_sessions(const HeadlessRun& r) {
  size_t n = 0;
  for (const auto& e : r.events("session-lifecycle")) {
    const std::string status = e["payload"].value("status", "");
    n += status == "completed" || status == "failed";
  }
  return n;
}

std::set<std::string> session_ids(const fs::path& db) {
  std::set<std::string> out;
  auto conn = db::Connection::open(db);
  if (!conn) return out;
  auto st = conn->prepare("SELECT id FROM sessions WHERE id LIKE 'meeting-%'");
  if (!st) return out;
  while (st->step().value_or(false)) out.insert(st->column_text(0));
  return out;
}

size_t adopt_warnings(const std::string& log) {
  size_t n = 0;
  for (size_t at = log.find("[WARN] [adopt]"); at != std::string::npos;
       at = log.find("[WARN] [adopt]", at + 1))
    ++n;
  return n;
}

constexpr const char* kSession =
    R"({"access_token":"t","refresh_token":"r","expires_at":2000000000,)"
    R"("user":{"id":"user-123","email":"a@b.c"}})";

// The stand-in's transcript of every upload: the launch, in two segments.
void transcribes_the_launch(vellumio::testing::HttpStandIn& stt) {
  stt.set_fallback(ScriptedResponse::json(
      200, R"({"text":"let us plan the launch","segments":[{"start":0.0,"end":1.5,)"
           R"("text":"let us plan"},{"start":1.5,"end":3.0,"text":"the launch"}]})"));
}

// Steps id and id + 1: a meeting titled `title` started, let record for a moment and stopped,
// done once more than `finished_before` sessions have finished.
std::vector<HeadlessProgram::Step> record(int id, const char* title, size_t finished_before) {
  using Clock = std::chrono::steady_clock;
  auto started = std::make_shared<Clock::time_point>();
  return std::vector<HeadlessProgram::Step>{
      {request(id, "start_meeting_recording",
               {{"parentFolderId", ""}, {"title", title}, {"recordVideo", false}}),
       [id, started](const HeadlessRun& r) {
         if (r.answer(id).is_null()) return false;
         if (*started == Clock::time_point{}) *started = Clock::now();
         return Clock::now() - *started > std::chrono::milliseconds(1500);
       }},
      {request(id + 1, "stop_meeting_recording"),
       [finished_before](const HeadlessRun& r) { return finished_sessions(r) > finished_before; }},
  };
}

TEST(NothingStrandedProgram, MeetingsRecordedSignedOutFollowTheUserIntoTheAccount) {
  vellumio::testing::TempDir host;
  HeadlessProgram program(VELLUMIO_BIN);
  speaking_host(program, host, "Good morning everyone, let us plan the launch today.");
  vellumio::testing::HttpStandIn stt;
  transcribes_the_launch(stt);
  const fs::path app = program.data_home() / "com.vellumio.desktop";
  const fs::path anon = program.scope();
  const fs::path user = app / "users" / "fcdec6df4d44dbc6";
  const fs::path log_file = program.home() / "state/com.vellumio.desktop/logs/vellumio.log";

  // Signed out: two meetings, transcribed by the stand-in.
  std::vector<HeadlessProgram::Step> steps = stand_in_stt(stt, "set_meeting_stt_provider");
  for (auto& s : record(4, "Alpha plan", 0)) steps.push_back(s);
  for (auto& s : record(6, "Beta review", 1)) steps.push_back(s);
  auto recorded = program.converse(steps);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  ASSERT_TRUE(recorded.answer(4).contains("ok")) << recorded.answer(4);
  ASSERT_TRUE(recorded.answer(6).contains("ok")) << recorded.answer(6);
  const std::string alpha = recorded.answer(4)["ok"]["id"];
  const std::string beta = recorded.answer(6)["ok"]["id"];
  ASSERT_EQ(session_ids(anon / "meetings.db"), (std::set<std::string>{alpha, beta}));

  // Each signed-in look: both meetings listed with titles and times, their segments, and the
  // search naming them.
  auto look = [&](const HeadlessRun& run, int first) {
    const json listed = run.answer(first)["ok"];
    std::map<std::string, json> by_id;
    for (const json& s : listed) by_id[s["id"]] = s;
    ASSERT_TRUE(by_id.contains(alpha) && by_id.contains(beta)) << listed;
    EXPECT_EQ(by_id[alpha]["title"], "Alpha plan");
    EXPECT_EQ(by_id[beta]["title"], "Beta review");
    EXPECT_FALSE(by_id[alpha].value("started_at", "").empty());
    const json segments = run.answer(first + 1)["ok"];
    ASSERT_TRUE(segments.is_array() && !segments.empty()) << run.answer(first + 1);
    EXPECT_NE(segments[0]["text"].get<std::string>().find("plan"), std::string::npos);
    const json found = run.answer(first + 2)["ok"];
    ASSERT_TRUE(found.is_array() && !found.empty()) << run.answer(first + 2);
    for (const json& hit : found) {
      EXPECT_TRUE(hit["session_title"].is_string()) << hit;
      EXPECT_TRUE(hit["session_started_at"].is_string()) << hit;
    }
  };
  auto looks = [&](int first) {
    return std::vector<HeadlessProgram::Step>{
        {request(first, "list_sessions", {{"kind", nullptr}, {"limit", nullptr}}), answered(first)},
        {request(first + 1, "get_meeting_transcript_segments", {{"sessionId", alpha}}),
         answered(first + 1)},
        {request(first + 2, "search_sessions", {{"query", "launch"}, {"limit", 10}}),
         answered(first + 2)},
    };
  };

  // Sign-in: the scope rebinds and adopts; then the start after it.
  std::vector<HeadlessProgram::Step> sign_in = {
      {request(1, "set_auth_session", json{{"session", json::parse(kSession)}}),
       [](const HeadlessRun& r) { return !r.events("user-scope-changed").empty(); }}};
  for (auto& s : looks(2)) sign_in.push_back(s);
  auto signed_in = program.converse(sign_in);
  ASSERT_EQ(signed_in.status, 0) << signed_in.err;
  EXPECT_EQ(signed_in.answer(1)["ok"], nullptr) << signed_in.answer(1);
  look(signed_in, 2);
  EXPECT_EQ(session_ids(user / "meetings.db"), (std::set<std::string>{alpha, beta}));
  EXPECT_TRUE(session_ids(anon / "meetings.db").empty());

  auto restarted = program.converse(looks(1));
  ASSERT_EQ(restarted.status, 0) << restarted.err;
  look(restarted, 1);

  // Sign-out restarts into the anonymous scope, which holds no stubs of the adopted meetings.
  auto signed_out = program.converse({{request(1, "clear_auth_session"), [](const HeadlessRun& r) {
                                         for (const json& l : r.lines)
                                           if (l.value("shell", "") == "restart") return true;
                                         return false;
                                       }}});
  ASSERT_EQ(signed_out.status, 0) << signed_out.err;
  auto anon_start = program.converse(
      {{request(1, "list_sessions", {{"kind", nullptr}, {"limit", nullptr}}), answered(1)}});
  ASSERT_EQ(anon_start.status, 0) << anon_start.err;
  const json anon_sessions = anon_start.answer(1)["ok"];
  for (const json& s : anon_sessions) EXPECT_NE(s["id"], alpha);
  EXPECT_TRUE(session_ids(anon / "meetings.db").empty());
  for (const char* folder : {"alpha-plan", "beta-review"}) {
    EXPECT_FALSE(fs::exists(anon / "vault" / "folders" / folder)) << folder;
    EXPECT_TRUE(fs::exists(user / "vault" / "folders" / folder / "index.md")) << folder;
  }

  // Signing in again, and the signed-in start after it: nothing to warn about.
  const size_t warned_before = adopt_warnings(read_file(log_file));
  auto again = program.converse(
      {{request(1, "set_auth_session", json{{"session", json::parse(kSession)}}),
        [](const HeadlessRun& r) { return !r.events("user-scope-changed").empty(); }}});
  ASSERT_EQ(again.status, 0) << again.err;
  auto last = program.converse(looks(1));
  ASSERT_EQ(last.status, 0) << last.err;
  look(last, 1);
  const std::string log = read_file(log_file);
  EXPECT_EQ(adopt_warnings(log), warned_before)
      << log.substr(log.find("[adopt]") == std::string::npos ? 0 : log.find("[adopt]"));
  EXPECT_TRUE(fs::exists(user / "vault" / ".vellumio" / "anon_adopt.done"));
}

// A meeting recorded signed out under the title of one the account already has: after the
// sign-in both are listed, each with its own folder, and the one recorded signed out keeps its
// transcript.
TEST(NothingStrandedProgram, AMeetingRecordedSignedOutUnderATakenTitleFollowsTheUserToo) {
  vellumio::testing::TempDir host;
  HeadlessProgram program(VELLUMIO_BIN);
  speaking_host(program, host, "Good morning everyone, let us plan the launch today.");
  vellumio::testing::HttpStandIn stt;
  transcribes_the_launch(stt);
  const fs::path user = program.data_home() / "com.vellumio.desktop" / "users" / "fcdec6df4d44dbc6";
  {
    auto db = db::MeetingDatabase::init([user]() -> Result<fs::path> { return user; });
    ASSERT_TRUE(db);
    db::MeetingSession mine;
    mine.id = "meeting-1700000000000";
    mine.title = "Alpha plan";
    mine.started_at = "2026-01-05T09:00:00Z";
    mine.status = "completed";
    mine.folder_id = "alpha-plan";
    ASSERT_TRUE(db->insert_session(mine));
    write_file(user / "vault/folders/alpha-plan/index.md",
               "---\nkind: meeting\nsession_id: meeting-1700000000000\ntitle: Alpha plan\n---\n");
  }

  std::vector<HeadlessProgram::Step> steps = stand_in_stt(stt, "set_meeting_stt_provider");
  for (auto& s : record(4, "Alpha plan", 0)) steps.push_back(s);
  auto recorded = program.converse(steps);
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  ASSERT_TRUE(recorded.answer(4).contains("ok")) << recorded.answer(4);
  const std::string signed_out = recorded.answer(4)["ok"]["id"];

  auto signed_in = program.converse(
      {{request(1, "set_auth_session", json{{"session", json::parse(kSession)}}),
        [](const HeadlessRun& r) { return !r.events("user-scope-changed").empty(); }},
       {request(2, "list_sessions", {{"kind", nullptr}, {"limit", nullptr}}), answered(2)},
       {request(3, "get_meeting_transcript_segments", {{"sessionId", signed_out}}), answered(3)}});
  ASSERT_EQ(signed_in.status, 0) << signed_in.err;
  const json listed = signed_in.answer(2)["ok"];
  std::map<std::string, json> by_id;
  for (const json& row : listed) by_id[row["id"]] = row;
  ASSERT_TRUE(by_id.contains("meeting-1700000000000") && by_id.contains(signed_out)) << listed;
  EXPECT_EQ(by_id["meeting-1700000000000"]["folder_id"], "alpha-plan");
  EXPECT_EQ(by_id[signed_out]["folder_id"], "alpha-plan-1");
  const json segments = signed_in.answer(3)["ok"];
  ASSERT_TRUE(segments.is_array() && !segments.empty()) << signed_in.answer(3);
  EXPECT_TRUE(fs::exists(user / "vault/folders/alpha-plan-1" / (signed_out + "-mic.wav")));
  EXPECT_FALSE(fs::exists(user / "vault/folders/alpha-plan" / (signed_out + "-mic.wav")));
  EXPECT_TRUE(session_ids(program.scope() / "meetings.db").empty());
}

// Freeing space for a user who never enabled sync: a finished meeting's media goes, a file with
// an upload still queued stays and the preview says why; a session that has not finished is
// refused in every unfinished status, with or without the override.
TEST(NothingStrandedProgram, EvictionWithoutSyncAndRefusalWhileUnfinished) {
  HeadlessProgram program(VELLUMIO_BIN);
  const fs::path scope = program.scope();
  auto db = db::MeetingDatabase::init([scope]() -> Result<fs::path> { return scope; });
  ASSERT_TRUE(db);
  auto add = [&](const std::string& id, const std::string& status) {
    db::MeetingSession s;
    s.id = id;
    s.title = id;
    s.started_at = "2026-01-05T09:00:00Z";
    s.status = status;
    s.folder_id = id;
    ASSERT_TRUE(db->insert_session(s));
    const fs::path dir = scope / "vault" / "folders" / id;
    write_file(dir / (id + ".wav"), std::string(20, 'a'));
    write_file(dir / (id + "-mic.wav"), std::string(10, 'm'));
    write_file(dir / "stems" / "sys.wav", std::string(5, 's'));
    write_file(dir / "index.md", "---\nsession_id: " + id + "\ntitle: " + id + "\n---\n");
  };
  add("done", "completed");
  const char* unfinished[] = {"recording", "finalizing", "processing", "transcribing", "enhancing"};
  for (const char* status : unfinished) add(std::string("busy-") + status, status);
  const fs::path pending = scope / "vault" / "folders" / "done" / "done-mic.wav";
  write_file(scope / "cache" / "sync-queue.jsonl", json({{"op_id", "op-1"},
                                                         {"type", "upload"},
                                                         {"path", pending.string()},
                                                         {"status", "pending"}})
                                                           .dump() +
                                                       "\n");
  program.mark_data_migrations_done();

  // Start-up marks rows that a crash left unfinished as failed; these are put in their
  // statuses once the program runs, as its own pipeline would while it works on them.
  auto set_statuses = [&](const HeadlessRun& r) {
    if (r.answer(1).is_null()) return false;
    auto conn = db->get_connection();
    if (!conn) return false;
    for (const char* status : unfinished)
      if (!conn->execute("UPDATE sessions SET status = ?1 WHERE id = ?2", status,
                         std::string("busy-") + status))
        return false;
    return true;
  };
  std::vector<HeadlessProgram::Step> steps = {
      {request(1, "get_eviction_preview", {{"sessionId", "done"}}), set_statuses},
      {request(2, "evict_session_media", {{"sessionId", "done"}, {"overrideSync", false}}),
       answered(2)},
  };
  int id = 10;
  for (const char* status : unfinished) {
    for (bool override_sync : {false, true}) {
      steps.push_back(
          {request(id, "evict_session_media",
                   {{"sessionId", std::string("busy-") + status}, {"overrideSync", override_sync}}),
           answered(id)});
      ++id;
    }
  }
  auto run = program.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;

  const json preview = run.answer(1)["ok"];
  ASSERT_TRUE(preview.is_object()) << run.answer(1);
  EXPECT_EQ(std::set<std::string>(preview["files"].begin(), preview["files"].end()),
            (std::set<std::string>{"done.wav", "stems/sys.wav"}));
  EXPECT_EQ(preview["total_bytes"], 25);
  EXPECT_EQ(preview["sync_blocked"], json::array({"done-mic.wav"}));
  EXPECT_EQ(preview["sync_blocked_reasons"],
            json({{"done-mic.wav", "waits for its upload to finish"}}));

  const json evicted = run.answer(2)["ok"];
  ASSERT_TRUE(evicted.is_object()) << run.answer(2);
  EXPECT_EQ(evicted["total_bytes"], 25);
  EXPECT_FALSE(fs::exists(scope / "vault" / "folders" / "done" / "done.wav"));
  EXPECT_FALSE(fs::exists(scope / "vault" / "folders" / "done" / "stems" / "sys.wav"));
  EXPECT_TRUE(fs::exists(pending));
  EXPECT_TRUE(fs::exists(scope / "vault" / "folders" / "done" / "index.md"));

  id = 10;
  for (const char* status : unfinished) {
    for (bool override_sync : {false, true}) {
      SCOPED_TRACE(std::string(status) + (override_sync ? " with override" : ""));
      EXPECT_EQ(run.answer(id)["err"],
                std::string("Cannot evict media while this session is unfinished (status '") +
                    status + "')");
      ++id;
    }
    const std::string busy = std::string("busy-") + status;
    EXPECT_TRUE(fs::exists(scope / "vault" / "folders" / busy / (busy + ".wav")));
    EXPECT_TRUE(fs::exists(scope / "vault" / "folders" / busy / "stems" / "sys.wav"));
  }
}

// A microphone that says `words` once, at 16 kHz, as the file-backed host's only input.
void dictation_microphone(const vellumio::testing::TempDir& host, const std::string& words) {
  auto speech = vellumio::testing::synthesize_speech_16k(words);
  fs::create_directories(host / "input");
  auto w = wav::WavWriter::create(host / "input/01-Desk Mic.wav");
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->begin(wav::stem_spec(16000), wav::WavHeader::kPlain));
  ASSERT_TRUE(w->write_f32(speech));
  ASSERT_TRUE(w->finish());
}

// A converse condition: at least `n` pastes (the shell's Ctrl+V clicks) and as many history
// entries announced.
std::function<bool(const HeadlessRun&)> pasted(size_t n) {
  return [n](const HeadlessRun& r) {
    size_t count = 0;
    for (const auto& l : r.lines)
      count += l.value("shell", "") == "keys" && l.value("op", "") == "click" &&
               l.value("key", "") == "V";
    return count >= n && r.events("history-updated").size() >= n;
  };
}

// A converse condition: at least `n` more microphone levels than when the wait began, so the
// recording runs.
std::function<bool(const HeadlessRun&)> recording(size_t n) {
  auto base = std::make_shared<std::optional<size_t>>();
  return [n, base](const HeadlessRun& r) {
    if (!*base) *base = r.events("mic-level").size();
    return r.events("mic-level").size() >= **base + n;
  };
}

// A count from one SQL query over the database `file` (-1 when it cannot be read).
int64_t count_rows(const fs::path& file, const std::string& sql) {
  auto conn = db::Connection::open(file);
  EXPECT_TRUE(conn);
  if (!conn) return -1;
  auto st = conn->prepare(sql);
  EXPECT_TRUE(st) << sql;
  return st && st->step().value_or(false) ? st->column_int64(0) : -1;
}

// A dictation deleted from the history, and one trimmed by the history's limit, leave no row,
// no text and no audio behind in either database or the recordings folder.
TEST(NothingStrandedProgram, DeletedAndTrimmedDictationsLeaveNoTrace) {
  vellumio::testing::TempDir host;
  dictation_microphone(host, "confidential words");
  vellumio::testing::HttpStandIn stt;
  stt.set_fallback(ScriptedResponse::json(200, R"({"text":"confidential words"})"));
  HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());

  std::vector<HeadlessProgram::Step> steps = stand_in_stt(stt, "set_dictation_stt_provider");
  for (auto& s : std::vector<HeadlessProgram::Step>{
           {request(4, "toggle_dictation_from_minibar"), recording(50)},
           {request(5, "toggle_dictation_from_minibar"), pasted(1)},
           {request(6, "toggle_dictation_from_minibar"), recording(50)},
           {request(7, "toggle_dictation_from_minibar"), pasted(2)},
       })
    steps.push_back(s);
  auto dictated = program.converse(steps);
  ASSERT_EQ(dictated.status, 0) << dictated.err;

  auto count = count_rows;
  const fs::path meetings = program.scope() / "meetings.db";
  const fs::path history = program.scope() / "history.db";
  // The session rows are saved off the dictation's thread: wait for both.
  for (int i = 0; i < 100 && count(meetings,
                                   "SELECT COUNT(*) FROM sessions WHERE kind = "
                                   "'dictation'") < 2;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(count(meetings, "SELECT COUNT(*) FROM sessions WHERE kind = 'dictation'"), 2);
  ASSERT_EQ(count(history, "SELECT COUNT(*) FROM transcription_history"), 2);

  auto deleted = program.run(request_line(1, "delete_history_entry", {{"id", 1}}));
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.answer(1)["ok"], nullptr) << deleted.answer(1);
  EXPECT_EQ(count(meetings, "SELECT COUNT(*) FROM sessions WHERE kind = 'dictation'"), 1);
  auto trimmed = program.run(request_line(1, "update_history_limit", {{"limit", 0}}));
  ASSERT_EQ(trimmed.status, 0) << trimmed.err;
  EXPECT_EQ(trimmed.answer(1)["ok"], nullptr) << trimmed.answer(1);

  EXPECT_EQ(count(history, "SELECT COUNT(*) FROM transcription_history"), 0);
  EXPECT_EQ(count(meetings,
                  "SELECT COUNT(*) FROM sessions WHERE kind = 'dictation' OR metadata "
                  "LIKE '%confidential%'"),
            0);
  EXPECT_EQ(count(meetings,
                  "SELECT COUNT(*) FROM session_artifacts WHERE content LIKE "
                  "'%confidential%'"),
            0);
  size_t wavs = 0;
  for (const auto& e : fs::directory_iterator(program.scope() / "recordings"))
    wavs += e.path().extension() == ".wav";
  EXPECT_EQ(wavs, 0u);
}

// A dictation whose saves are still running on the pool when the user quits right after the
// paste: the exit waits for them, so its history entry and its session row are both on disk the
// moment the program has ended (the hold makes the save outlast the quit on every run).
TEST(NothingStrandedProgram, AQuitRightAfterADictationKeepsItsRows) {
  vellumio::testing::TempDir host;
  dictation_microphone(host, "keep this row");
  vellumio::testing::HttpStandIn stt;
  stt.set_fallback(ScriptedResponse::json(200, R"({"text":"keep this row"})"));
  HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  program.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());
  program.set_env("VELLUMIO_TEST_DICTATION_SAVE_DELAY_MS", "1500");

  // The input ends as soon as the text is pasted and its history entry announced: the quit
  // comes while the session row's save is held.
  std::vector<HeadlessProgram::Step> steps = stand_in_stt(stt, "set_dictation_stt_provider");
  steps.push_back({request(4, "toggle_dictation_from_minibar"), recording(50)});
  steps.push_back({request(5, "toggle_dictation_from_minibar"), pasted(1)});
  auto dictated = program.converse(steps);
  ASSERT_EQ(dictated.status, 0) << dictated.err;

  auto count = count_rows;
  EXPECT_EQ(count(program.scope() / "history.db", "SELECT COUNT(*) FROM transcription_history"), 1);
  EXPECT_EQ(count(program.scope() / "meetings.db",
                  "SELECT COUNT(*) FROM sessions WHERE kind = 'dictation'"),
            1);
}

}  // namespace
}  // namespace vellumio::commands
