// A meeting-ended webhook routine fired by the real program: a meeting waiting for its summary
// is processed at start-up against a loopback model, and the end of its processing queues the
// routine's delivery with the summary just written; the scheduler's drain then posts it to a
// loopback receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "routines/webhook/payload.h"
#include "settings/app_settings.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "vault/markdown/meeting_file.h"
#include "vault/media/pending_summaries.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

// The innermost braces make an object with a "message" member and the pair around it makes
// "choices" an array of that one object, so a reader that takes the first choice finds
// message.content. With one pair fewer, "choices" would itself be an object.
std::string reply_with(std::string_view content) {
  return json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

// The program's language model for every role: the loopback stand-in `model`.
void use_stand_in_model(const vellumio::testing::HeadlessProgram& program,
                        const HttpStandIn& model) {
  // Starting from the defaults keeps every setting not named below at its usual value, so the file
  // written at the end is a complete settings object.
  settings::AppSettings s = settings::get_default_settings();
  settings::PostProcessProvider p;
  p.id = "standin";
  p.label = "Stand-in";
  p.base_url = model.url("/v1");
  p.requires_api_key = false;
  s.post_process_providers = {p};
  s.post_process_provider_id = "standin";
  // Cleared so that the defaults cannot name another provider for meeting processing than the one
  // chosen above.
  s.meeting_processing_provider_id.reset();
  // The key must equal the provider's id, here "standin", for the model name to belong to that
  // provider.
  s.post_process_models = {{"standin", "m1"}};
  write_file(program.data_home() / "com.vellumio.desktop" / "settings_store.json",
             json{{"settings", settings::encode_settings(s)}}.dump());
}

// The meeting's one transcript line.
constexpr const char* kTranscript =
    R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"You","text":"We ship the budget on Friday."})"
    "\n";

// Whether the end of processing has queued a delivery.
bool delivery_queued(db::MeetingDatabase& db) {
  // Used as a wait condition while the program is working on the same data, so a failed connection
  // or query reads as "not yet" rather than as a test failure.
  auto conn = db.get_connection();
  if (!conn) return false;
  auto st = conn->prepare("SELECT COUNT(*) FROM routine_deliveries");
  if (!st) return false;
  auto row = st->step();
  // The step can fail or can yield no row; both are ruled out before the column is read.
  return row && *row && st->column_int64(0) > 0;
}

// Everything the program needs is put on disk before it starts: settings, the meeting's row and
// files, the routine, and the entry that asks for a summary. The run lasts until a delivery is
// queued, and the test then compares the queued row with the meeting file the run left behind.
TEST(RoutineDispatchProgramTest, AProcessedMeetingQueuesItsMeetingEndedDelivery) {
  HttpStandIn model("127.0.0.2");
  // A fallback answers every request alike, so the test does not depend on how many model calls
  // processing makes.
  model.set_fallback(ScriptedResponse::json(200, reply_with("We ship the budget on Friday.")));
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  const fs::path root = program.scope();
  // The test opens its own database over the program's folder, to seed rows before the run and to
  // read them during and after it.
  auto db = db::MeetingDatabase::init([root]() -> Result<fs::path> { return root; });
  ASSERT_TRUE(db);

  use_stand_in_model(program, model);

  db::MeetingSession session;
  session.id = "s1";
  session.title = "Weekly sync";
  session.started_at = "2024-05-01T09:30:00Z";
  session.status = "completed";
  session.created_at = session.updated_at = "2024-05-01 09:30:00";
  // The row's id and its folder are separate names: "s1" is what the summary queue refers to,
  // while this one must match the directory created below.
  session.folder_id = "Weekly sync";
  ASSERT_TRUE(db->insert_session(session));
  const fs::path dir = root / "vault" / "folders" / "Weekly sync";
  write_file(dir / "transcript.jsonl", kTranscript);
  // The Summary section starts empty, so a summary found there after the run was written by the
  // run.
  write_file(dir / "index.md",
             "---\ntitle: Weekly sync\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
             "modified_at: '2024-05-01T10:00:00+00:00'\n---\n\n## Summary\n\n\n## Notes\n\nMine\n");
  // No receiver is started for this URL, because this test looks at the queued row and not at a
  // post.
  write_file(
      root / "vault" / ".routines" / "notify" / "routine.md",
      "---\nid: notify\ndisplay_name: Notify\nenabled: true\ntrigger:\n  kind: meeting_ended\n"
      "action:\n  kind: webhook\n  url: http://127.0.0.1:9/hook\n  include: [summary]\n"
      "---\n");
  ASSERT_TRUE(vault::enqueue_pending_summary(root / "cache", "s1", std::chrono::system_clock::now(),
                                             std::nullopt));

  auto queued = [&db](const vellumio::testing::HeadlessRun&) { return delivery_queued(*db); };
  // The request itself is of no interest; it is paired with a condition on the database, which
  // ties the length of the run to the queued delivery instead of to an answer.
  auto run = program.converse(
      {{vellumio::testing::request(1, "get_app_settings", json::object()), queued}});
  ASSERT_EQ(run.status, 0) << run.err;

  // Processing titles the meeting and renames its folder; the id is the folder's final name.
  auto processed = db->get_session("s1");
  // In order: the read worked, the row exists, and it has a folder. The dereferences below rely on
  // all three.
  ASSERT_TRUE(processed && *processed && (*processed)->folder_id);
  const std::string meeting_id = *(*processed)->folder_id;
  const fs::path final_dir = root / "vault" / "folders" / meeting_id;

  auto conn = db->get_connection();
  ASSERT_TRUE(conn);
  auto st = conn->prepare(
      "SELECT routine_id, event, dedup_key, state, attempt, payload FROM routine_deliveries");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step()) << run.err;
  EXPECT_EQ(st->column_text(0), "notify");
  EXPECT_EQ(st->column_text(1), "meeting.ended");
  // The key joins the routine's id and the meeting's final id, so a folder finally named "Budget"
  // would give "notify:Budget".
  EXPECT_EQ(st->column_text(2), "notify:" + meeting_id);
  EXPECT_EQ(st->column_text(3), "pending");
  EXPECT_EQ(st->column_int64(4), 0);
  // Parsed into its own value before the next step moves the statement off this row.
  const json payload = json::parse(st->column_text(5));
  // A second row would mean that one meeting had queued its delivery twice.
  EXPECT_FALSE(*st->step());

  auto meeting = vault::markdown::read_meeting_file(final_dir / "index.md");
  ASSERT_TRUE(meeting);
  ASSERT_TRUE(meeting->summary) << "the meeting was not summarised";
  EXPECT_EQ(payload["event"], "meeting.ended");
  EXPECT_EQ(payload["data"]["meeting"]["id"], meeting_id);
  EXPECT_EQ(payload["data"]["summary"], *meeting->summary);
  // Without this, an empty summary in both the file and the payload would satisfy the comparison
  // above.
  EXPECT_NE(payload["data"]["summary"], "");
}

// The local file a file:// URL names, percent escapes decoded.
fs::path path_of_file_url(const std::string& url) {
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(url.starts_with("file://")) << url;
  std::string out;
  for (size_t i = std::string_view("file://").size(); i < url.size(); ++i) {
    // An escape needs two characters after the percent sign; one too near the end is copied as it
    // stands. In "Weekly%20sync" the digits "20" are read as hexadecimal 32, a space, and the
    // index then skips them, giving "Weekly sync".
    if (url[i] == '%' && i + 2 < url.size()) {
      out += char(std::stoi(url.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

// A meeting whose recording post-processing has finished: its rows and its meeting file name
// the audio under the data folder ("vault/folders/<folder>/<file>"), the form stored once the
// stems are mixed. Processing it at start renames its folder; the delivery the drain posts to
// the receiver links the audio where it now lies.
TEST(RoutineDispatchProgramTest, TheDeliveredMeetingEndedPayloadLinksTheAudioFile) {
  HttpStandIn model("127.0.0.2");
  model.set_fallback(ScriptedResponse::json(200, reply_with("We ship the budget on Friday.")));
  HttpStandIn receiver;
  receiver.set_fallback(ScriptedResponse::text(200, "thanks"));
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  const fs::path root = program.scope();
  auto db = db::MeetingDatabase::init([root]() -> Result<fs::path> { return root; });
  ASSERT_TRUE(db);

  use_stand_in_model(program, model);

  // This path holds the folder's old name. It goes into both the row and the front matter, so a
  // link built from either one unchanged would point to where the audio no longer is.
  const std::string stored = "vault/folders/Weekly sync/s1-mic.wav";
  db::MeetingSession session;
  session.id = "s1";
  session.title = "Weekly sync";
  session.started_at = "2024-05-01T09:30:00Z";
  session.status = "completed";
  session.created_at = session.updated_at = "2024-05-01 09:30:00";
  session.folder_id = "Weekly sync";
  session.audio_path = stored;
  session.mic_audio_path = stored;
  ASSERT_TRUE(db->insert_session(session));
  const fs::path dir = root / "vault" / "folders" / "Weekly sync";
  // Not playable audio, just bytes that can be recognised when the file is read back through the
  // link.
  write_file(dir / "s1-mic.wav", "RIFF the meeting's audio");
  write_file(dir / "transcript.jsonl", kTranscript);
  write_file(dir / "index.md",
             "---\ntitle: Weekly sync\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
             "modified_at: '2024-05-01T10:00:00+00:00'\naudio:\n  primary: " +
                 stored + "\n  mic: " + stored + "\n---\n\n## Summary\n\n\n## Notes\n\nMine\n");
  write_file(
      root / "vault" / ".routines" / "notify" / "routine.md",
      "---\nid: notify\ndisplay_name: Notify\nenabled: true\ntrigger:\n  kind: meeting_ended\n"
      "action:\n  kind: webhook\n  url: " +
          receiver.url("/hook") + "\n  include: [summary, links]\n---\n");
  ASSERT_TRUE(vault::enqueue_pending_summary(root / "cache", "s1", std::chrono::system_clock::now(),
                                             std::nullopt));

  // The drain runs on the scheduler's tick (half a minute): the delivery is waited for, first
  // queued, then posted.
  auto queued = [&db](const vellumio::testing::HeadlessRun&) { return delivery_queued(*db); };
  // Counts what has arrived at the receiver, so it turns true on the post itself and not on the
  // queued row.
  auto posted = [&receiver](const vellumio::testing::HeadlessRun&) {
    return receiver.request_count() > 0;
  };
  auto run = program.converse(
      {{vellumio::testing::request(1, "get_app_settings", json::object()), queued},
       {vellumio::testing::request(2, "get_app_settings", json::object()), posted}});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto requests = receiver.requests();
  // Exactly one request: a repeated post of the same delivery would fail here too.
  ASSERT_EQ(requests.size(), 1u) << "nothing was delivered";
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), "/hook");

  auto processed = db->get_session("s1");
  ASSERT_TRUE(processed && *processed && (*processed)->folder_id);
  const fs::path final_dir = root / "vault" / "folders" / *(*processed)->folder_id;
  // If the folder kept its name, the old audio path would still be right and the link checks below
  // would prove nothing about the move.
  EXPECT_NE(final_dir, dir) << "processing was expected to title and rename the folder";

  const json payload = json::parse(requests[0].body);
  EXPECT_EQ(payload["event"], "meeting.ended");
  EXPECT_EQ(payload["data"]["meeting"]["id"], *(*processed)->folder_id);
  EXPECT_NE(payload["data"]["summary"], "");
  const json link = payload["data"]["links"]["audio"];
  // Checked first because get<std::string> throws on any other JSON type; the message shows the
  // links that did arrive.
  ASSERT_TRUE(link.is_string()) << payload["data"]["links"].dump();
  const fs::path audio = path_of_file_url(link.get<std::string>());
  // Both sides are resolved, so a symbolic link or a dot segment in the temporary path does not
  // count as a difference.
  EXPECT_EQ(fs::weakly_canonical(audio), fs::weakly_canonical(final_dir / "s1-mic.wav"));
  // Reading through the link shows that the file itself moved along with its folder, not just the
  // text naming it.
  EXPECT_EQ(vellumio::testing::read_file(audio), "RIFF the meeting's audio");
  EXPECT_EQ(payload["data"]["links"]["folder"], *routines::webhook::file_url(final_dir));
}

}  // namespace
}  // namespace vellumio::commands
