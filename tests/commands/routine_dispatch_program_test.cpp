// A meeting-ended webhook routine fired by the real program: a meeting waiting for its summary
// is processed at start-up against a loopback model, and the end of its processing queues the
// routine's delivery with the summary just written.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "db/meeting_database.h"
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

std::string reply_with(std::string_view content) {
  return json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

TEST(RoutineDispatchProgramTest, AProcessedMeetingQueuesItsMeetingEndedDelivery) {
  HttpStandIn model("127.0.0.2");
  model.set_fallback(ScriptedResponse::json(200, reply_with("We ship the budget on Friday.")));
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  const fs::path root = program.scope();
  auto db = db::MeetingDatabase::init([root]() -> Result<fs::path> { return root; });
  ASSERT_TRUE(db);

  settings::AppSettings s = settings::get_default_settings();
  settings::PostProcessProvider p;
  p.id = "standin";
  p.label = "Stand-in";
  p.base_url = model.url("/v1");
  p.requires_api_key = false;
  s.post_process_providers = {p};
  s.post_process_provider_id = "standin";
  s.meeting_processing_provider_id.reset();
  s.post_process_models = {{"standin", "m1"}};
  write_file(program.data_home() / "com.vellumio.desktop" / "settings_store.json",
             json{{"settings", settings::encode_settings(s)}}.dump());

  db::MeetingSession session;
  session.id = "s1";
  session.title = "Weekly sync";
  session.started_at = "2024-05-01T09:30:00Z";
  session.status = "completed";
  session.created_at = session.updated_at = "2024-05-01 09:30:00";
  session.folder_id = "Weekly sync";
  ASSERT_TRUE(db->insert_session(session));
  const fs::path dir = root / "vault" / "folders" / "Weekly sync";
  write_file(
      dir / "transcript.jsonl",
      R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"You","text":"We ship the budget on Friday."})"
      "\n");
  write_file(dir / "index.md",
             "---\ntitle: Weekly sync\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
             "modified_at: '2024-05-01T10:00:00+00:00'\n---\n\n## Summary\n\n\n## Notes\n\nMine\n");
  write_file(
      root / "vault" / ".routines" / "notify" / "routine.md",
      "---\nid: notify\ndisplay_name: Notify\nenabled: true\ntrigger:\n  kind: meeting_ended\n"
      "action:\n  kind: webhook\n  url: http://127.0.0.1:9/hook\n  include: [summary]\n"
      "---\n");
  ASSERT_TRUE(vault::enqueue_pending_summary(root / "cache", "s1", std::chrono::system_clock::now(),
                                             std::nullopt));

  auto queued = [&db](const vellumio::testing::HeadlessRun&) {
    auto conn = db->get_connection();
    if (!conn) return false;
    auto st = conn->prepare("SELECT COUNT(*) FROM routine_deliveries");
    if (!st) return false;
    auto row = st->step();
    return row && *row && st->column_int64(0) > 0;
  };
  auto run = program.converse(
      {{vellumio::testing::request(1, "get_app_settings", json::object()), queued}});
  ASSERT_EQ(run.status, 0) << run.err;

  // Processing titles the meeting and renames its folder; the id is the folder's final name.
  auto processed = db->get_session("s1");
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
  EXPECT_EQ(st->column_text(2), "notify:" + meeting_id);
  EXPECT_EQ(st->column_text(3), "pending");
  EXPECT_EQ(st->column_int64(4), 0);
  const json payload = json::parse(st->column_text(5));
  EXPECT_FALSE(*st->step());

  auto meeting = markdown::read_meeting_file(final_dir / "index.md");
  ASSERT_TRUE(meeting);
  ASSERT_TRUE(meeting->summary) << "the meeting was not summarised";
  EXPECT_EQ(payload["event"], "meeting.ended");
  EXPECT_EQ(payload["data"]["meeting"]["id"], meeting_id);
  EXPECT_EQ(payload["data"]["summary"], *meeting->summary);
  EXPECT_NE(payload["data"]["summary"], "");
}

}  // namespace
}  // namespace vellumio::commands
