// Hostile arguments and hostile vault contents through the built program: a note's companion
// file, links inside the folder tree, control characters in ids, and sessions an earlier run
// left in the middle of their batch pass.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "db/connection.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::read_file;
using vellumio::testing::request;
using vellumio::testing::request_line;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Every entry below `root` with its bytes (folders as ""), to compare a folder byte for byte.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = e.path().lexically_relative(root).string();
    out[rel] = e.is_regular_file() ? read_file(e.path()) : std::string();
  }
  return out;
}

// A folder outside the vault with the files a meeting folder holds.
struct OutsideMarker {
  TempDir dir;
  OutsideMarker() {
    write_file(dir / "index.md", "---\ntitle: outside\n---\n\nOUTSIDE BODY\n");
    write_file(dir / "action-items.yml", "schema_version: 1\nitems: []\n");
    write_file(dir / "transcript.jsonl", "{\"text\":\"outside\"}\n");
    write_file(dir / "secret.txt", "do not move me\n");
    write_file(dir / "meeting" / "index.md", "---\ntitle: inner\n---\n");
  }
  fs::path path() const { return dir.path(); }
};

// Adds a sessions row (the database exists after a first run).
void add_session(const fs::path& db_file, std::string_view id, std::string_view folder_id,
                 std::string_view status, std::string_view audio = "") {
  auto conn = db::Connection::open(db_file);
  ASSERT_TRUE(conn) << conn.error().full_message();
  auto quoted = [](std::string_view v) {
    return v.empty() ? std::string("NULL") : "'" + std::string(v) + "'";
  };
  ASSERT_TRUE(conn->execute_batch(fmt::format(
      "INSERT INTO sessions (id, kind, title, started_at, status, folder_id, audio_path) "
      "VALUES ('{}', 'meeting', 'T', '2026-01-01T10:00:00Z', '{}', {}, {});",
      id, status, quoted(folder_id), quoted(audio))));
}

std::string session_status(const fs::path& db_file, std::string_view id) {
  auto conn = db::Connection::open(db_file);
  if (!conn) return "<no db>";
  auto st = conn->prepare("SELECT status FROM sessions WHERE id = ?");
  if (!st || !st->bind_all(std::string(id))) return "<no row>";
  auto row = st->step();
  if (!row || !*row) return "<no row>";
  return st->column_text(0);
}

// The companion named by `original:` moves with its note only when it is a plain file of the
// note's own folder; anything else stays where it is and the note still moves.
TEST(HostileInputProgram, CompanionFileThatLeadsOutOfTheNotesFolderStaysWhereItIs) {
  OutsideMarker outside;
  const auto before = snapshot(outside.path());
  struct Case {
    const char* name;
    std::string original;
  };
  const Case cases[] = {
      {"absolute", (outside.path() / "secret.txt").string()},
      {"dotdot", "../../../../../../../../../../../../" +
                     (outside.path() / "secret.txt").relative_path().string()},
      {"link", "companion.txt"},  // a link in the note's folder that leads outside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessProgram program(VELLUMIO_BIN);
    program.mark_data_migrations_done();
    const fs::path work = program.scope() / "vault" / "folders" / "work";
    write_file(work / "plan.md",
               "---\nkind: page\noriginal: " + json(c.original).dump() + "\n---\n\nStep one.\n");
    if (std::string_view(c.name) == "link") {
      fs::create_symlink(outside.path() / "secret.txt", work / "companion.txt");
    }
    auto run =
        program.run(request_line(1, "move_note", {{"noteId", "plan"}, {"newFolderId", "archive"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.answer(1)["ok"]["folder_id"], "archive") << run.answer(1).dump();
    const fs::path moved = program.scope() / "vault" / "folders" / "archive" / "plan.md";
    EXPECT_TRUE(fs::exists(moved));
    // Only the note came along: its frontmatter still names the companion it had.
    for (const auto& e : fs::directory_iterator(moved.parent_path())) {
      EXPECT_EQ(e.path().filename(), "plan.md");
    }
    EXPECT_NE(read_file(moved).find("original:"), std::string::npos);
    EXPECT_EQ(snapshot(outside.path()), before);
  }

  // A plain companion file of the note's own folder still moves along, renamed after the note.
  HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  const fs::path work = program.scope() / "vault" / "folders" / "work";
  write_file(work / "plan.md", "---\nkind: page\noriginal: slides.pdf\n---\n\nStep one.\n");
  write_file(work / "slides.pdf", "%PDF");
  auto run =
      program.run(request_line(1, "move_note", {{"noteId", "plan"}, {"newFolderId", "archive"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  const fs::path archive = program.scope() / "vault" / "folders" / "archive";
  EXPECT_EQ(read_file(archive / "plan.pdf"), "%PDF");
  EXPECT_FALSE(fs::exists(work / "slides.pdf"));
  EXPECT_NE(read_file(archive / "plan.md").find("original: plan.pdf"), std::string::npos);
}

// A link inside the folder tree that leads elsewhere takes no write and no read with it: every
// command that takes a folder id or a session's stored folder refuses, and the outside folder
// stays byte for byte.
TEST(HostileInputProgram, LinkInsideTheFolderTreeLeadsNoReadOrWriteOutside) {
  OutsideMarker outside;
  const auto before = snapshot(outside.path());
  HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  const fs::path folders = program.scope() / "vault" / "folders";
  ASSERT_EQ(program.run(request_line(1, "get_app_settings")).status, 0);
  fs::create_symlink(outside.path(), folders / "evil-link");
  write_file(folders / "work" / "plan.md", "---\nkind: page\n---\n\nStep one.\n");
  add_session(program.scope() / "meetings.db", "s-link", "evil-link", "completed", "audio.wav");
  write_file(outside.path() / "audio.wav", "RIFF");
  const auto with_audio = snapshot(outside.path());

  struct Case {
    const char* cmd;
    json args;
    std::string err;  // the start of the error
  };
  const Case cases[] = {
      {"start_meeting_recording",
       {{"parentFolderId", "evil-link/meeting"}, {"recordVideo", false}},
       ""},
      {"start_recording_note",
       {{"parentFolderId", "evil-link/meeting"}, {"title", "x"}, {"recordVideo", false}},
       ""},
      {"move_note",
       {{"noteId", "plan"}, {"newFolderId", "evil-link"}},
       "Failed to move note: invalid folder_id: evil-link"},
      {"save_meeting_md_body", {{"sessionId", "s-link"}, {"body", "REWRITTEN"}}, ""},
      {"update_session_notes", {{"sessionId", "s-link"}, {"notes", "REWRITTEN"}}, ""},
      {"get_meeting_md_body", {{"sessionId", "s-link"}}, ""},
      {"retranscribe_session", {{"sessionId", "s-link"}}, ""},
      {"get_note", {{"noteId", "evil-link"}}, "Note 'evil-link' not found"},
  };
  // Each request goes in once the one before is answered (some run on worker threads).
  std::vector<HeadlessProgram::Step> steps;
  int id = 1;
  for (const Case& c : cases) {
    steps.push_back({request(id, c.cmd, c.args), [id](const vellumio::testing::HeadlessRun& r) {
                       return !r.answer(id).is_null();
                     }});
    ++id;
  }
  auto run = program.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;
  id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    json answer = run.answer(id++);
    if (c.cmd == std::string_view("update_session_notes") ||
        c.cmd == std::string_view("retranscribe_session")) {
      // The command answers with the row, or takes the work and fails it in the background
      // (the folder id is refused there); the files outside are what must not change.
      EXPECT_FALSE(answer.is_null());
    } else {
      ASSERT_TRUE(answer.contains("err")) << answer.dump();
      EXPECT_EQ(answer.dump().find("OUTSIDE BODY"), std::string::npos) << answer.dump();
      if (!c.err.empty()) EXPECT_EQ(answer["err"], c.err);
    }
  }
  EXPECT_TRUE(fs::exists(folders / "work" / "plan.md"));
  EXPECT_EQ(snapshot(outside.path()), with_audio);
  (void)before;
}

// A NUL or another control character in an id is refused at the command boundary at once,
// and the next request is answered.
TEST(HostileInputProgram, ControlCharactersInIdsAreRefusedAndTheLoopGoesOn) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  write_file(program.scope() / "vault" / "folders" / "work" / "plan.md",
             "---\nkind: page\n---\n\nStep one.\n");
  struct Case {
    const char* cmd;
    json args;
    std::string key;
    std::string code;
  };
  const Case cases[] = {
      {"move_note",
       {{"noteId", "plan"}, {"newFolderId", std::string("Inbox\0junk", 10)}},
       "newFolderId",
       "U+0000"},
      {"move_note", {{"noteId", "plan"}, {"newFolderId", "Inbox\njunk"}}, "newFolderId", "U+000A"},
      {"get_note", {{"noteId", "plan\x7f"}}, "noteId", "U+007F"},
      {"get_audio_file_path", {{"fileName", "a\tb.wav"}}, "fileName", "U+0009"},
      {"get_session", {{"sessionId", "s\u0085"}}, "sessionId", "U+0085"},
  };
  std::string input;
  int id = 1;
  for (const Case& c : cases) input += request_line(id++, c.cmd, c.args);
  input += request_line(id, "get_note", {{"noteId", "plan"}});
  auto run = program.run(input);
  ASSERT_EQ(run.status, 0) << run.err;
  id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    EXPECT_EQ(run.answer(id++)["err"],
              fmt::format("invalid args `{}` for command `{}`: contains the control character {}",
                          c.key, c.cmd, c.code));
  }
  EXPECT_EQ(run.answer(id)["ok"]["id"], "plan");
  EXPECT_TRUE(fs::exists(program.scope() / "vault" / "folders" / "work" / "plan.md"));
}

// A title may hold what a user types (a tab), never a NUL: refused at the command boundary
// like a control character in an id, and the row keeps its title.
TEST(HostileInputProgram, ANulInATitleIsRefusedAndTheTitleKept) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  ASSERT_EQ(program.run(request_line(1, "get_app_settings")).status, 0);
  const fs::path db_file = program.scope() / "meetings.db";
  add_session(db_file, "s-done", "", "completed");
  auto run = program.run(
      request_line(1, "update_session_title",
                   {{"sessionId", "s-done"}, {"title", std::string("Budget\0Review", 13)}}) +
      request_line(2, "get_session", {{"sessionId", "s-done"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["err"],
            "invalid args `title` for command `update_session_title`: contains the control "
            "character U+0000");
  EXPECT_EQ(run.answer(2)["ok"]["title"], "T");
  auto tab = program.run(request_line(1, "update_session_title",
                                      {{"sessionId", "s-done"}, {"title", "Budget\tReview"}}));
  EXPECT_EQ(tab.answer(1)["ok"]["title"], "Budget\tReview") << tab.answer(1);
}

// A meeting that failed (killed mid-processing, failed at the next start) is finished: it is
// renamed like a completed one, its file, its row and its folder, and the old folder id still
// finds its session.
TEST(HostileInputProgram, AFailedMeetingIsRenamed) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  ASSERT_EQ(program.run(request_line(1, "get_app_settings")).status, 0);
  const fs::path folders = program.scope() / "vault" / "folders";
  write_file(folders / "meeting-2026-01-01-1000" / "index.md",
             "---\ntitle: T\ntype: meeting\ndate: '2026-01-01T10:00:00Z'\nduration: '00:10:00'\n"
             "status: failed\nmodified_at: '2026-01-01T10:10:00Z'\nsession_id: s-failed\n---\n\n"
             "## Notes\n\nMine\n");
  add_session(program.scope() / "meetings.db", "s-failed", "meeting-2026-01-01-1000", "recording");
  // The next start fails the interrupted session; the rename follows.
  auto run = program.converse(
      {{request(1, "update_session_title", {{"sessionId", "s-failed"}, {"title", "Budget Review"}}),
        vellumio::testing::answered(1)},
       {request(2, "get_meeting_folder_session", {{"folderId", "meeting-2026-01-01-1000"}}),
        vellumio::testing::answered(2)}});
  ASSERT_EQ(run.status, 0) << run.err;
  const json renamed = run.answer(1)["ok"];
  ASSERT_TRUE(renamed.is_object()) << run.answer(1);
  EXPECT_EQ(renamed["status"], "failed");
  EXPECT_EQ(renamed["title"], "Budget Review");
  EXPECT_EQ(renamed["folder_id"], "budget-review");
  EXPECT_FALSE(fs::exists(folders / "meeting-2026-01-01-1000"));
  const std::string file = read_file(folders / "budget-review" / "index.md");
  EXPECT_NE(file.find("title: Budget Review\n"), std::string::npos) << file;
  EXPECT_EQ(run.answer(2)["ok"], "s-failed");
}

// A session killed in any unfinished status, "enhancing" (the batch pass of a meeting with a
// live transcript) among them, is failed at the next start and can be processed again.
TEST(HostileInputProgram, SessionsLeftUnfinishedAreFailedAtTheNextStart) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  ASSERT_EQ(program.run(request_line(1, "get_app_settings")).status, 0);
  const fs::path db_file = program.scope() / "meetings.db";
  const char* statuses[] = {"recording", "finalizing", "processing", "transcribing", "enhancing"};
  for (const char* s : statuses) add_session(db_file, std::string("s-") + s, "", s);
  add_session(db_file, "s-done", "", "completed");
  ASSERT_EQ(program.run(request_line(1, "get_app_settings")).status, 0);
  for (const char* s : statuses)
    EXPECT_EQ(session_status(db_file, std::string("s-") + s), "failed") << s;
  EXPECT_EQ(session_status(db_file, "s-done"), "completed");
}

constexpr std::string_view kMeetingFile =
    "---\ntitle: Kick-off\ntype: meeting\ndate: '2025-01-02T10:00:00Z'\nduration: '00:10:00'\n"
    "status: completed\nmodified_at: '2025-01-02T10:10:00Z'\nsession_id: s1\n---\n\n"
    "## Summary\n\nWe agreed.\n";

void zero_bytes(const fs::path& file, size_t offset, size_t count) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(std::string(count, '\0').data(), static_cast<std::streamsize>(count));
}

// A meetings or history database that cannot be used is set aside (never deleted) at start,
// the program starts, the meetings are listed again from the vault and the front-end hears of
// it once.
TEST(HostileInputProgram, DamagedDatabasesAreSetAsideAndTheMeetingsListedFromTheVault) {
  struct Case {
    const char* name;
    const char* file;  // which database is damaged
    std::function<void(const fs::path&)> damage;
  };
  auto big_enough = [](const fs::path& f) { return fs::file_size(f) >= 3 * 4096; };
  const Case cases[] = {
      {"random bytes", "meetings.db",
       [](const fs::path& f) { write_file(f, std::string(9000, '\x5a')); }},
      {"half a file", "meetings.db",
       [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"zeroed header", "meetings.db", [](const fs::path& f) { zero_bytes(f, 0, 100); }},
      {"two zeroed pages", "meetings.db",
       [&](const fs::path& f) {
         ASSERT_TRUE(big_enough(f));
         zero_bytes(f, 4096, 2 * 4096);
       }},
      {"a folder in its place", "meetings.db",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directories(f / "x");
       }},
      {"empty, with meetings in the vault", "meetings.db",
       [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"damaged dictation history", "history.db",
       [](const fs::path& f) { write_file(f, std::string(5000, '\x01')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessProgram program(VELLUMIO_BIN);
    program.mark_data_migrations_done();
    ASSERT_EQ(program.run(request_line(1, "get_app_settings")).status, 0);
    write_file(program.scope() / "vault" / "folders" / "kick-off" / "index.md",
               std::string(kMeetingFile));
    const fs::path file = program.scope() / c.file;
    for (const char* wal : {"-wal", "-shm"}) fs::remove(fs::path(file.string() + wal));
    c.damage(file);

    auto run = program.run(request_line(1, "list_sessions", {{"kind", "meeting"}}));
    ASSERT_EQ(run.status, 0) << run.err;
    auto events = run.events("database-set-aside");
    ASSERT_EQ(events.size(), 1u) << run.err;
    const json notice = events.front()["payload"];
    EXPECT_EQ(notice["path"], file.string());
    const fs::path moved = notice["setAsideAs"].get<std::string>();
    EXPECT_TRUE(moved.filename().string().starts_with(std::string(c.file) + ".corrupt-"));
    EXPECT_TRUE(fs::exists(moved));
    EXPECT_FALSE(notice["cause"].get<std::string>().empty());
    json sessions = run.answer(1)["ok"];
    if (std::string_view(c.file) == "meetings.db") {
      EXPECT_EQ(notice["database"], "meetings");
      EXPECT_EQ(notice["meetingsRebuilt"], 1);
      // The meeting once (the database's own rows may stand beside it).
      ASSERT_TRUE(sessions.is_array()) << run.answer(1).dump();
      json rebuilt;
      size_t kick_offs = 0;
      for (const json& s : sessions) {
        if (s["id"] == "s1") rebuilt = s;
        kick_offs += s.value("title", json()) == "Kick-off";
      }
      EXPECT_EQ(kick_offs, 1u) << run.answer(1).dump();
      ASSERT_TRUE(rebuilt.is_object()) << run.answer(1).dump();
      EXPECT_EQ(rebuilt["title"], "Kick-off");
      EXPECT_EQ(rebuilt["status"], "completed");
      EXPECT_EQ(rebuilt["folder_id"], "kick-off");
      EXPECT_EQ(rebuilt["duration_seconds"], 600);
    } else {
      EXPECT_EQ(notice["database"], "history");
      EXPECT_TRUE(sessions.is_array()) << run.answer(1).dump();
    }
    // The next start finds nothing to set aside.
    auto again = program.run(request_line(1, "list_sessions", {{"kind", "meeting"}}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.events("database-set-aside").empty());
  }
}

// One second of 16 kHz mono silence as a WAV file.
std::string silent_wav() {
  auto le = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xff);
    return out;
  };
  const uint32_t data = 32000;
  return "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
         le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data, 4) + std::string(data, '\0');
}

// A speech service that answers far too much, or with a huge error page, costs the program no
// more than a bounded amount of memory, and its text reaches events and the log only as an
// excerpt: the session fails with a clear error, the log keeps its earlier lines.
TEST(HostileInputProgram, HugeServiceAnswersFailTheSessionWithinBoundedMemory) {
  vellumio::testing::HttpStandIn server;
  vellumio::testing::ScriptedResponse huge;
  huge.body = "{\"text\":";
  huge.generated_bytes = size_t{512} << 20;
  huge.close = true;
  vellumio::testing::ScriptedResponse error_page;
  error_page.status = 500;
  error_page.headers = {{"Content-Type", "text/html"}};
  error_page.body = "<html>Internal error</html>";
  error_page.generated_bytes = size_t{200} << 20;
  error_page.close = true;
  server.push(huge);
  server.push(error_page);

  HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  ASSERT_EQ(program.run(request_line(1, "get_app_settings")).status, 0);
  write_file(program.scope() / "vault" / "folders" / "m" / "a.wav", silent_wav());
  add_session(program.scope() / "meetings.db", "s-big", "m", "completed", "a.wav");
  const fs::path log_file =
      program.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log";
  const std::string first_log_line = read_file(log_file).substr(0, read_file(log_file).find('\n'));
  ASSERT_FALSE(first_log_line.empty());

  auto failed_times = [](const vellumio::testing::HeadlessRun& r) {
    size_t n = 0;
    for (const auto& e : r.events("session-lifecycle"))
      if (e["payload"]["session_id"] == "s-big" && e["payload"]["status"] == "failed") ++n;
    return n;
  };
  auto retranscribe = request_line(3, "retranscribe_session", {{"sessionId", "s-big"}});
  auto again = request_line(4, "retranscribe_session", {{"sessionId", "s-big"}});
  // The OpenAI-style speech service (its address may be edited) is the loopback stand-in.
  auto run = program.converse(
      {{request_line(1, "change_meeting_stt_base_url_setting",
                     {{"providerId", "openai_stt"}, {"baseUrl", server.url("/v1")}}) +
            request_line(2, "change_meeting_stt_api_key_setting",
                         {{"providerId", "openai_stt"}, {"apiKey", "test-key"}}) +
            request_line(5, "set_meeting_stt_provider", {{"providerId", "openai_stt"}}),
        [](const auto& r) { return !r.answer(5).is_null(); }},
       {retranscribe, [&](const auto& r) { return failed_times(r) >= 1; }},
       {again, [&](const auto& r) { return failed_times(r) >= 2; }}});
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id : {1, 2, 5}) EXPECT_EQ(run.answer(id), json({{"id", id}, {"ok", nullptr}}));
  ASSERT_EQ(failed_times(run), 2u) << run.err;
  EXPECT_EQ(server.request_count(), 2u);

  // Nothing the program wrote carries the service's text whole.
  for (const std::string& line : run.raw_lines)
    EXPECT_LT(line.size(), 16u * 1024) << line.substr(0, 200);
  EXPECT_LT(run.err.size(), 256u * 1024);
  const std::string log = read_file(log_file);
  EXPECT_TRUE(log.starts_with(first_log_line));
  EXPECT_LT(log.size(), 4u << 20);
  EXPECT_NE(log.find("larger than 32 MiB"), std::string::npos);
  EXPECT_NE(log.find("(209715200 bytes)"), std::string::npos);

  // The whole run, both answers included, stayed far below the answers' size.
  struct rusage usage {};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 300L * 1024) << "peak resident size in KiB";
  RecordProperty("peak_rss_kib", static_cast<int>(usage.ru_maxrss));
  std::printf("peak resident size of the program: %ld KiB\n", usage.ru_maxrss);
}

}  // namespace
}  // namespace vellumio::app
