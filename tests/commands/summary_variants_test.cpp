// The summary and action-items variant commands through the real program, with a loopback
// stand-in for the language-model provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/meeting_database.h"
#include "db/session_artifacts.h"
#include "settings/app_settings.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

// The extra brace level makes "choices" an array holding one object, the shape of a chat
// completion reply.
std::string reply_with(std::string_view content) {
  return json{{"choices", {{{"message", {{"content", content}}}}}}}.dump();
}

using vellumio::testing::request_line;

// Has no summary_variant key, so finding one later proves that a command wrote it. The "## Notes"
// heading marks where the summary section ends, and the text after it must survive a rewrite.
const char* kMeetingFile =
    "---\ntitle: Weekly sync\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
    "modified_at: '2024-05-01T10:00:00+00:00'\n---\n\n## Summary\n\nOld summary\n\n## Notes\n\n"
    "Mine\n\n## Transcript\n\n**You** (00:00)\nWe ship on Friday.\n";

// The test and the program share one data root: rows and files are prepared here, the program runs
// over them, and the results are read back from its answers, the files and the database.
class SummaryVariantsTest : public ::testing::Test {
 protected:
  SummaryVariantsTest() {
    auto root = program.scope();
    auto db = db::MeetingDatabase::init([root]() -> Result<fs::path> { return root; });
    // ASSERT macros return from the function and cannot be used in a constructor, hence the
    // non-fatal check.
    EXPECT_TRUE(db);
    db_ = *db;
    program.mark_data_migrations_done();
    write_settings("");
  }

  // Replaces the whole settings file, so a test may call it again before a run to change the
  // template. The single provider points at the loopback server and needs no key, and the
  // meeting-specific provider is cleared.
  void write_settings(const std::string& summary_template) {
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
    s.default_meeting_summary_template_id = summary_template;
    vellumio::json::Json store = {{"settings", settings::encode_settings(s)}};
    write_file(program.data_home() / "com.vellumio.desktop" / "settings_store.json", store.dump());
  }

  // A meeting in the vault folder `folder`, with one transcript line unless `segments` is off.
  void add_meeting(const std::string& id, const std::string& folder, bool segments = true) {
    db::MeetingSession s;
    s.id = id;
    s.title = "Weekly sync";
    s.started_at = "2024-05-01T09:30:00Z";
    s.status = "completed";
    s.created_at = s.updated_at = "2024-05-01 09:30:00";
    // Ties the row to the directory that dir() names. No index.md is created here; tests that need
    // a meeting file write it themselves.
    s.folder_id = folder;
    ASSERT_TRUE(db_.insert_session(s));
    fs::create_directories(dir(folder));
    if (segments) {
      write_file(dir(folder) / "transcript.jsonl",
                 R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"You","text":"We ship on Friday."})"
                 "\n");
    }
  }
  // Uses one timestamp for both created_at and updated_at. The three empty values in between are
  // the model, provider and prompt ids, which show up as nulls in the JSON form.
  void artifact(const std::string& id, const std::string& session, const std::string& kind,
                const std::string& content, const std::string& created_at) {
    ASSERT_TRUE(
        db::insert_session_artifact(db_, {id, session, kind, content, std::nullopt, std::nullopt,
                                          std::nullopt, created_at, created_at}));
  }
  fs::path dir(const std::string& folder) const {
    return program.scope() / "vault" / "folders" / folder;
  }

  // Members are built in this order and destroyed in reverse, so the server outlives the program
  // object whose settings hold its address.
  HttpStandIn model;
  vellumio::testing::HeadlessProgram program{VELLUMIO_BIN};
  db::MeetingDatabase db_;
};

TEST_F(SummaryVariantsTest, LiveSummaryArtifactsAndRefusals) {
  add_meeting("s1", "One");
  write_file(dir("One") / "index.md", kMeetingFile);
  // The code fence and headings are there to be cleaned: reading the raw summary returns them
  // untouched, while applying it removes the fence and the "# Summary" title and lowers "##
  // Points" by one level.
  write_file(dir("One") / "live-summary.md", "```md\n# Summary\n## Points\n- shipping\n```\n");
  artifact("x1", "s1", "live_summary", "artifact text", "2024-05-01 10:00:00");
  add_meeting("s2", "Two");
  // A blank file counts as no live summary. Among the artifacts the newest is blank too, so the
  // answer has to be a2, and t1 is passed over because it is of another kind.
  write_file(dir("Two") / "live-summary.md", "  \n");
  artifact("a1", "s2", "live_summary", "oldest", "2024-05-01 09:00:00");
  artifact("a2", "s2", "live_summary", "newest non-blank", "2024-05-01 10:00:00");
  artifact("a3", "s2", "live_summary", "   ", "2024-05-01 11:00:00");
  artifact("t1", "s2", "template:brief", "a run", "2024-05-01 10:30:00");
  // The third meeting has a transcript but no summary of any sort; the fourth lacks even the
  // transcript.
  add_meeting("s3", "Three");
  add_meeting("s4", "Four", false);

  auto run = program.run(
      request_line(1, "get_raw_summary", {{"sessionId", "s1"}}) +
      request_line(2, "get_raw_summary", {{"sessionId", "s2"}}) +
      request_line(3, "get_raw_summary", {{"sessionId", "s3"}}) +
      request_line(4, "get_session_artifacts", {{"sessionId", "s2"}, {"kind", nullptr}}) +
      request_line(5, "get_session_artifacts", {{"sessionId", "s2"}, {"kind", "live_summary"}}) +
      request_line(6, "get_summary_variant", {{"sessionId", "s3"}}) +
      request_line(7, "apply_summary_variant", {{"sessionId", "s3"}, {"variant", "raw"}}) +
      request_line(8, "apply_raw_summary", {{"sessionId", "s3"}}) +
      request_line(9, "apply_summary_variant", {{"sessionId", "s4"}, {"variant", "enhanced"}}) +
      request_line(10, "apply_action_items_variant", {{"sessionId", "s4"}, {"variant", ""}}) +
      request_line(11, "apply_raw_summary", {{"sessionId", "s1"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], "```md\n# Summary\n## Points\n- shipping\n```\n");
  EXPECT_EQ(run.answer(2)["ok"], "newest non-blank");
  // The whole answer is compared, so "ok" must be present with a null and not left out.
  EXPECT_EQ(run.answer(3), json({{"id", 3}, {"ok", nullptr}}));
  std::vector<std::string> ids;
  const json all = run.answer(4)["ok"];
  for (const auto& a : all) ids.push_back(a["id"]);
  // Newest first by created_at: 11:00, 10:30, 10:00, 09:00. A null kind filters nothing, so the
  // blank artifact and the template run are listed as well.
  EXPECT_THAT(ids, ::testing::ElementsAre("a3", "t1", "a2", "a1"));
  // The front-end form: nine keys in declared order, nulls written.
  const std::string t1 =
      R"({"id":"t1","session_id":"s2","kind":"template:brief","content":"a run",)"
      R"("model":null,"provider_id":null,"prompt_id":null,)"
      R"("created_at":"2024-05-01 10:30:00","updated_at":"2024-05-01 10:30:00"})";
  // Comparing parsed objects ignores key order; the text comparison three lines on is what fixes
  // it.
  EXPECT_EQ(all[1], json::parse(t1));
  auto listed = db::list_session_artifacts(db_, "s2", std::string("template:brief"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(db::session_artifacts_json(*listed), "[" + t1 + "]");
  EXPECT_EQ(run.answer(5)["ok"].size(), 3u);
  EXPECT_EQ(run.answer(6), json({{"id", 6}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(7)["err"], "This meeting has no live summary");
  EXPECT_EQ(run.answer(8)["err"], "This meeting has no live summary");
  EXPECT_EQ(run.answer(9)["err"], "No transcript segments available for this session");
  EXPECT_EQ(run.answer(10)["err"], "No transcript segments available for this session");
  EXPECT_EQ(run.answer(11)["ok"], "### Points\n- shipping");
  for (const auto& e : run.events("session-processing-started"))
    EXPECT_NE(e["payload"]["session_id"], "s4");  // no segments: nothing reported
  // Neither a raw summary nor a refusal may reach the language model.
  EXPECT_TRUE(model.requests().empty());

  std::string file = read_file(dir("One") / "index.md");
  EXPECT_THAT(file, HasSubstr("summary_variant: raw\n"));
  EXPECT_THAT(file, HasSubstr("## Summary\n\n### Points\n- shipping\n\n## Notes\n\nMine\n\n"));

  // With the file gone, the newest non-blank artifact is the live summary.
  fs::remove(dir("One") / "live-summary.md");
  // A second process answers from what the first one left on disk, so the "raw" variant was stored
  // and not just remembered.
  run = program.run(request_line(1, "get_raw_summary", {{"sessionId", "s1"}}) +
                    request_line(2, "get_summary_variant", {{"sessionId", "s1"}}));
  EXPECT_EQ(run.answer(1)["ok"], "artifact text");
  EXPECT_EQ(run.answer(2)["ok"], "raw");
}

TEST_F(SummaryVariantsTest, ModelRunsWriteSummaryAndActionItems) {
  write_settings("   ");  // a blank default template: the built-in summary
  add_meeting("s1", "One");
  write_file(dir("One") / "index.md", kMeetingFile);

  // The reply has to be queued before the run that asks for it.
  model.push(
      ScriptedResponse::json(200, reply_with("# Summary\n\nShipping Friday.\n## Risks\nNone")));
  auto run = program.run(
      request_line(1, "apply_summary_variant", {{"sessionId", "s1"}, {"variant", "enhanced"}}));
  // The title is dropped and "## Risks" becomes "###", which keeps it inside the "## Summary"
  // section instead of starting a new one.
  ASSERT_EQ(run.answer(1)["ok"], "Shipping Friday.\n### Risks\nNone") << run.answer(1);
  ASSERT_EQ(model.requests().size(), 1u);
  EXPECT_THAT(model.requests()[0].body, HasSubstr("We ship on Friday."));
  auto started = run.events("session-processing-started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["payload"], json({{"session_id", "s1"}, {"kind", "summary"}}));
  EXPECT_EQ(run.events("session-processing-completed").size(), 1u);
  std::string file = read_file(dir("One") / "index.md");
  EXPECT_THAT(file, HasSubstr("## Summary\n\nShipping Friday.\n### Risks\nNone\n\n## Notes"));
  EXPECT_THAT(file, HasSubstr("summary_variant: enhanced\n"));

  // "Raw" is a template id, not the live summary; the variant is kept exactly as passed.
  run = program.run(
      request_line(1, "apply_summary_variant", {{"sessionId", "s1"}, {"variant", "Raw"}}) +
      request_line(2, "get_summary_variant", {{"sessionId", "s1"}}));
  EXPECT_EQ(run.answer(1)["err"], "Template 'Raw' not found");
  ASSERT_EQ(run.events("session-processing-failed").size(), 1u);
  EXPECT_EQ(run.events("session-processing-failed")[0]["payload"]["message"],
            "Template 'Raw' not found");
  // The failed attempt leaves the variant of the last successful one in place.
  EXPECT_EQ(run.answer(2)["ok"], "enhanced");

  // Only the checkbox line becomes an item: "(@Sam)" gives the assignee and "(due: Friday)" the
  // due date, both cut from its text. The prose stays in the returned answer, which merely loses
  // its final newline.
  const std::string answer = "- [ ] Send the deck (@Sam) (due: Friday)\nSome prose.\n";
  model.push(ScriptedResponse::json(200, reply_with(answer)));
  run = program.run(
      request_line(1, "apply_action_items_variant", {{"sessionId", "s1"}, {"variant", " "}}));
  EXPECT_EQ(run.answer(1)["ok"], "- [ ] Send the deck (@Sam) (due: Friday)\nSome prose.");
  std::string sidecar = read_file(dir("One") / "action-items.yml");
  EXPECT_THAT(sidecar, HasSubstr("text: Send the deck\n"));
  EXPECT_THAT(sidecar, HasSubstr("assignee: Sam\n"));
  EXPECT_THAT(sidecar, HasSubstr("due: Friday\n"));
  EXPECT_EQ(run.events("session-processing-completed")[0]["payload"]["kind"], "action_items");
  auto row = db_.get_session("s1");
  // Three separate conditions: the query succeeded, the row exists, and it has metadata. The
  // item's text is called "description" here but "text" in the sidecar file.
  ASSERT_TRUE(row && *row && (*row)->metadata);
  EXPECT_EQ(json::parse(*(*row)->metadata)["action_items"],
            json::parse(R"([{"description":"Send the deck","assignee":"Sam","due":"Friday"}])"));
  // Action items do not touch the recorded summary variant.
  EXPECT_THAT(read_file(dir("One") / "index.md"), HasSubstr("summary_variant: enhanced\n"));
}

TEST_F(SummaryVariantsTest, FailedModelCallsChangeNothing) {
  add_meeting("s1", "One");
  write_file(dir("One") / "index.md", kMeetingFile);
  // An existing sidecar gives the action-items command something to overwrite, so a premature
  // write would be visible.
  write_file(dir("One") / "action-items.yml", "schema_version: 1\nitems: []\n");
  // The connection closes after part of a valid reply, which must surface as a transport failure
  // and not as a parse error.
  ScriptedResponse cut = ScriptedResponse::json(200, reply_with("A summary that is cut off"));
  cut.cut_after = 20;
  cut.close = true;
  struct Case {
    const char* name;
    ScriptedResponse response;
    const char* error;
  };
  const Case cases[] = {
      {"500", ScriptedResponse::json(500, "boom"), "API request failed with status 500"},
      {"429", ScriptedResponse::json(429, "slow down"), "API request failed with status 429"},
      {"not JSON", ScriptedResponse::text(200, "<html>nope</html>"),
       "Failed to parse API response"},
      {"cut off", cut, "HTTP request failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four replies times two commands makes eight runs, with one reply queued for each. The files
    // are not reset in between, so damage from one run would also show in those after it.
    for (const char* cmd : {"apply_summary_variant", "apply_action_items_variant"}) {
      model.push(c.response);
      auto run = program.run(request_line(1, cmd, {{"sessionId", "s1"}, {"variant", "enhanced"}}));
      // An answer without "err" yields an empty string here, which fails the checks below instead
      // of throwing.
      std::string err = run.answer(1).value("err", "");
      EXPECT_THAT(err, HasSubstr(c.error)) << cmd;
      EXPECT_FALSE(err.empty()) << cmd << run.answer(1);
      auto failed = run.events("session-processing-failed");
      // The failure is reported once as an event, carrying the same message as the command's
      // answer.
      ASSERT_EQ(failed.size(), 1u) << cmd;
      EXPECT_EQ(failed[0]["payload"]["message"], err);
      EXPECT_EQ(read_file(dir("One") / "index.md"), kMeetingFile);
      EXPECT_EQ(read_file(dir("One") / "action-items.yml"), "schema_version: 1\nitems: []\n");
    }
  }
}

}  // namespace
}  // namespace vellumio::commands
