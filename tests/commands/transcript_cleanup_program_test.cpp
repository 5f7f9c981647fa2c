// The transcript cleanup commands and the session template run through the real program, with a
// loopback stand-in for a remote language-model provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "db/session_artifacts.h"
#include "settings/app_settings.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

// Wraps a text in the chat completion shape, `choices[0].message.content`. The content stays a
// string even when the text is itself JSON, as it is for the cleanup answer, so that one is
// encoded twice.
std::string reply_with(std::string_view content) {
  return json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

using vellumio::testing::request_line;

TEST(TranscriptCleanupProgramTest, ProposeApplyAndRunATemplate) {
  HttpStandIn model("127.0.0.2");
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  const fs::path root = program.scope();
  // The test opens the same database as the program, first to insert the session and at the end to
  // read the stored artifact.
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
  // Ties the session to `vault/folders/One`, where the transcript and the meeting file are written
  // below.
  session.folder_id = "One";
  ASSERT_TRUE(db->insert_session(session));
  const fs::path dir = root / "vault" / "folders" / "One";
  const std::string transcript =
      R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"You","text":"um so we ship friday"})"
      "\n"
      R"({"i":1,"start_ms":1000,"end_ms":1500,"speaker":"Sam","text":"yeah"})"
      "\n";
  write_file(dir / "transcript.jsonl", transcript);
  write_file(dir / "index.md",
             "---\ntitle: Weekly sync\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
             "modified_at: '2024-05-01T10:00:00+00:00'\n---\n\n## Notes\n\nMine\n");
  write_file(root / "vault" / ".templates" / "brief.md",
             "---\nid: brief\nschema_version: 1\nname: Brief\ndescription: d\n"
             "schema_name: brief\nsession_kinds: all\noutput_type: summary\nsort_order: 1\n"
             "created_at: c\nupdated_at: u\n---\n\n# System Prompt\n\nBe brief.\n");

  model.push(
      ScriptedResponse::json(200, reply_with(R"({"keep":[{"i":0,"text":"We ship Friday."}]})")));
  model.push(ScriptedResponse::json(200, reply_with("Shipping Friday.")));
  // A null text drops the line, so one of the two lines is left after the application.
  const json decisions = json::parse(R"([{"i":0,"final_text":"We ship Friday."},
                                         {"i":1,"final_text":null}])");
  // One request at a time: the commands run on the worker pool, and each reads what the one
  // before it wrote.
  std::vector<std::string> requests = {
      request_line(1, "propose_transcript_cleanup", {{"sessionId", "s1"}}),
      request_line(2, "apply_transcript_cleanup", {{"sessionId", "s1"}, {"decisions", decisions}}),
      request_line(3, "get_meeting_transcript_segments", {{"sessionId", "s1"}}),
      request_line(4, "run_session_template",
                   {{"sessionId", "s1"}, {"promptId", "brief"}, {"useKb", true}}),
      request_line(5, "propose_transcript_cleanup", {{"sessionId", "none"}}),
      request_line(6, "apply_transcript_cleanup",
                   {{"sessionId", "s1"}, {"decisions", {{{"i", "0"}}}}})};
  std::vector<vellumio::testing::HeadlessProgram::Step> steps;
  for (size_t n = 0; n < requests.size(); ++n) {
    requests[n].pop_back();  // the line break
    // Each step waits for its own answer before the next request goes out. Ids start at 1 and `n`
    // at 0, hence `n + 1`, and `n` is captured by value because the condition runs after the loop
    // has moved on.
    steps.push_back({requests[n], [n](const vellumio::testing::HeadlessRun& r) {
                       return !r.answer(int(n + 1)).is_null();
                     }});
  }
  auto run = program.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;

  EXPECT_EQ(run.answer(1)["ok"], json::parse(R"({"session_id":"s1","strategy":"oneshot",
      "segments":[
        {"i":0,"speaker":"You","start_ms":0,"end_ms":900,"original_text":"um so we ship friday",
         "cleaned_text":"We ship Friday.","status":"edited"},
        {"i":1,"speaker":"Sam","start_ms":1000,"end_ms":1500,"original_text":"yeah",
         "cleaned_text":null,"status":"dropped"}]})"));
  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  const json segments = run.answer(3)["ok"];
  // The segments now come from the cleaned transcript. The original file still has both lines,
  // byte for byte, as checked below.
  ASSERT_EQ(segments.size(), 1u) << run.answer(3);
  EXPECT_EQ(segments[0]["text"], "We ship Friday.");
  EXPECT_EQ(read_file(dir / "transcript.jsonl"), transcript);
  EXPECT_THAT(read_file(dir / "index.md"), HasSubstr("transcript_cleaned: true\n"));

  const json artifact = run.answer(4)["ok"];
  EXPECT_THAT(artifact["id"].get<std::string>(), StartsWith("artifact-"));
  EXPECT_EQ(artifact["kind"], "template:brief");
  EXPECT_EQ(artifact["content"], "Shipping Friday.");
  auto stored = db::list_session_artifacts(*db, "s1", std::string("template:brief"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  // The answer given to the caller must be the same JSON as the row in the database, read here
  // through the test's own connection.
  EXPECT_EQ(json::parse(db::session_artifact_json(stored->front())), artifact);
  ASSERT_EQ(run.events("session-processing-completed").size(), 1u);
  EXPECT_EQ(run.events("session-processing-completed")[0]["payload"],
            json({{"session_id", "s1"}, {"kind", "template:brief"}}));

  // An unknown session gets the same error as one that has no folder.
  EXPECT_EQ(run.answer(5)["err"], "session has no meeting folder");
  // An index given as the string "0" is not converted to a number; the whole argument is refused.
  EXPECT_EQ(run.answer(6)["err"],
            "invalid args `decisions` for command `apply_transcript_cleanup`: invalid type: "
            "string \"0\", expected u64");
  // One call for the cleanup and one for the template. The two refused requests have not reached
  // the model.
  ASSERT_EQ(model.request_count(), 2u);
  // Lines are rendered as index, speaker, minutes and seconds, then text; the start of 1000 ms
  // becomes 00:01.
  EXPECT_THAT(model.requests()[0].body, HasSubstr("[1] Sam (00:01): yeah"));
}

}  // namespace
}  // namespace vellumio::commands
