// The recording-note commands through the real program's headless shell.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "audio/capture_fixture.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "vault/folders/folder_kind.h"
#include "vault/notes/recording_note.h"

namespace vellumio::commands::recording {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

using vellumio::testing::answered;
using vellumio::testing::request;

// Drives the real binary on a scratch scope and checks it from three sides: the answers it gave,
// the files it left in the vault, and rows read through the test's own database handle on the same
// scope.
class RecordingProgram : public ::testing::Test {
 protected:
  // The check comes before the move because a failed Result holds no database to move. A fatal
  // failure here also makes gtest skip the test body, so db_ is filled whenever a test runs.
  void SetUp() override {
    auto db = db::MeetingDatabase::init([s = program_.scope()]() -> Result<fs::path> { return s; });
    ASSERT_TRUE(db);
    db_.emplace(std::move(*db));
    program_.mark_data_migrations_done();
  }
  fs::path vault() const { return program_.scope() / "vault"; }

  // The requests that point the program's processing calls at the stand-in model.
  std::vector<vellumio::testing::HeadlessProgram::Step> use_model(int first_id) {
    // Takes three consecutive ids: first_id 100 uses 100 to 102, clear of the 1 to 7 in the test's
    // own requests. The base URL and model are set for "custom" before that provider is selected.
    return {
        {request(first_id, "change_post_process_base_url_setting",
                 {{"providerId", "custom"}, {"baseUrl", model_.url("/v1")}}),
         answered(first_id)},
        {request(first_id + 1, "change_post_process_model_setting",
                 {{"providerId", "custom"}, {"model", "m1"}}),
         answered(first_id + 1)},
        {request(first_id + 2, "set_post_process_provider", {{"providerId", "custom"}}),
         answered(first_id + 2)},
    };
  }

  // A transcribed recording note "r1" titled "Demo" in "folders/Inbox/rec".
  void add_note() {
    // Row and page describe one session and have to agree: the id r1 is also the page's
    // session_id, and folder_id is the page's folder without the leading folders/.
    db::MeetingSession s;
    s.id = "r1";
    s.kind = db::SessionKind::kRecording;
    s.title = "Demo";
    s.started_at = "2026-07-10T09:15:00Z";
    s.status = "completed";
    s.folder_id = "Inbox/rec";
    ASSERT_TRUE(db_->insert_session(s));
    vault::RecordingDocument doc;
    doc.frontmatter.display_name = "Demo";
    doc.frontmatter.recorded_at = "2026-07-10T09:15:00Z";
    doc.frontmatter.media = "audio";
    doc.frontmatter.session_id = "r1";
    doc.body = "## Notes\n";
    ASSERT_TRUE(vault::write_recording_index(vault() / "folders/Inbox/rec/index.md", doc));
    // start_ms 75400 is 75 whole seconds, which the model request later shows as [01:15].
    write_file(vault() / "folders/Inbox/rec/transcript.jsonl",
               R"({"i":0,"start_ms":75400,"end_ms":80000,"text":"It ships on Friday."})"
               "\n");
    // One byte is enough, since the answers checked later report this file's path and a null
    // duration.
    write_file(vault() / "folders/Inbox/rec/r1-mic.wav", "x");
  }

  vellumio::testing::HeadlessProgram program_{VELLUMIO_BIN};
  vellumio::testing::HttpStandIn model_;
  // Optional because the handle exists only once init has succeeded in SetUp. Declared after
  // program_, it is destroyed before the program object whose scope it uses.
  std::optional<db::MeetingDatabase> db_;
};

TEST_F(RecordingProgram, ReadsDocumentsAndRefusesWhatItCannotDo) {
  add_note();
  // Queued before the conversation, because run_recording_doc asks for it while the program runs.
  // The reply has the two parts the page is built from, prose and a fenced JSON list of chapters;
  // start_secs 75 becomes the line "[01:15] Friday".
  model_.push(ScriptedResponse::json(
      200,
      json{{"choices",
            {{{"message",
               {{"content",
                 "Shipping plan.\n```json\n[{\"title\":\"Friday\",\"start_secs\":75}]\n```"}}}}}}}
          .dump()));

  // The model settings go in front because request 2 depends on them. Request 1 reads the note
  // before the doc run by its page path, request 3 reads it afterwards by its folder path, so both
  // forms of relPath are covered.
  auto steps = use_model(100);
  steps.insert(
      steps.end(),
      {
          {request(1, "get_recording_meta", {{"relPath", "folders/Inbox/rec/index.md"}}),
           answered(1)},
          {request(2, "run_recording_doc", {{"sessionId", "r1"}}), answered(2)},
          {request(3, "get_recording_meta", {{"relPath", "folders/Inbox/rec"}}), answered(3)},
          {request(4, "run_recording_doc", {{"sessionId", "none"}}), answered(4)},
          {request(5, "regenerate_screen_context", {{"sessionId", "r1"}}), answered(5)},
          {request(6, "get_recording_meta", {{"relPath", "../x"}}), answered(6)},
          {request(7, "stop_recording_note"), answered(7)},
      });
  auto run = program_.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;

  // Compared as a whole object, so fields without a value must be present as null and not left
  // out.
  EXPECT_EQ(run.answer(1)["ok"], json({{"display_name", "Demo"},
                                       {"recorded_at", "2026-07-10T09:15:00Z"},
                                       {"duration_secs", nullptr},
                                       {"media", "audio"},
                                       {"session_id", "r1"},
                                       {"doc_generated_at", nullptr},
                                       {"media_path", "folders/Inbox/rec/r1-mic.wav"},
                                       {"media_evicted_at", nullptr}}));
  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  EXPECT_THAT(model_.requests().at(0).body, HasSubstr("[01:15] It ships on Friday."));
  // The time comes from the real clock, so its type is checked and not its value.
  const json after = run.answer(3)["ok"];
  EXPECT_TRUE(after["doc_generated_at"].is_string());
  EXPECT_EQ(after["media_path"], "folders/Inbox/rec/r1-mic.wav");
  const auto note = vault::read_recording_index(vault() / "folders/Inbox/rec");
  ASSERT_TRUE(note);
  // The generated sections go ahead of the existing body, and the note's own Notes section
  // survives.
  EXPECT_EQ(note->body,
            "## Doc\n\nShipping plan.\n\n## Chapters\n\n- [01:15] Friday\n\n## Notes\n");
  // One finished run gives one event; request 4, for an unknown session, must not add a second.
  ASSERT_EQ(run.events("session-processing-completed").size(), 1u);

  EXPECT_EQ(run.answer(4)["err"], "Recording session 'none' not found");
  EXPECT_EQ(run.answer(5)["err"], "screen context requires macOS");
  EXPECT_EQ(run.answer(6)["err"], "invalid recording rel_path '../x'");
  EXPECT_EQ(run.answer(7)["err"], "No meeting session is currently active");
}

// Start and stop with the program's own session manager on the file-backed audio host.
TEST_F(RecordingProgram, StartsAndStopsOnTheFakeAudioHost) {
  vellumio::testing::TempDir host;
  auto quiet = [](size_t) { return 0.0f; };
  audio::testing::write_float_device(host / "input/01-Desk Mic.wav", 1, 48000, 480, quiet);
  audio::testing::write_float_device(host / "output/01-Speakers.wav", 2, 48000, 480, quiet);
  // Set before converse, so that the program sees the two silent devices written above when it
  // starts recording.
  program_.set_env("VELLUMIO_AUDIO", "fake:" + host.path().string());

  // The order carries the test: request 2 arrives while the first recording is active, 3 ends it,
  // and 4 finds nothing left to stop.
  auto run = program_.converse({
      {request(1, "start_recording_note", {{"title", "Walk"}, {"recordVideo", false}}),
       answered(1)},
      {request(2, "start_recording_note", {{"recordVideo", false}}), answered(2)},
      {request(3, "stop_recording_note"), answered(3)},
      {request(4, "stop_recording_note"), answered(4)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  const json started = run.answer(1)["ok"];
  // Guards the lookups below: indexing a null json by key throws, which would hide the program's
  // own error text.
  ASSERT_TRUE(started.is_object()) << run.answer(1).dump();
  EXPECT_EQ(started["title"], "Walk");
  const std::string folder_path = started["folder_path"];
  EXPECT_TRUE(folder_path.starts_with("folders/Inbox/")) << folder_path;
  auto note = vault::read_recording_index(vault() / folder_path);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->frontmatter.session_id, started["session_id"]);
  // A second start while the first records is refused and leaves no folder behind.
  EXPECT_EQ(run.answer(2)["err"], "A meeting session is already active");
  size_t notes = 0;
  for (const auto& e : fs::directory_iterator(vault() / "folders/Inbox"))
    notes += e.is_directory() && vault::is_recording_dir(e.path());
  EXPECT_EQ(notes, 1u);
  // Counting plain directories as well catches a folder left by the refused start that
  // is_recording_dir would not accept.
  size_t dirs = 0;
  for (const auto& e : fs::directory_iterator(vault() / "folders/Inbox")) dirs += e.is_directory();
  EXPECT_EQ(dirs, 1u);
  EXPECT_EQ(run.answer(3), json({{"id", 3}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(4)["err"], "No meeting session is currently active");
  auto row = db_->get_session(started["session_id"].get<std::string>());
  // The first operand covers a failed query, the second a query that found no row.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->kind, db::SessionKind::kRecording);
  // The row keeps the folder relative to folders/, so folders/Inbox/x in the answer is Inbox/x
  // here.
  EXPECT_EQ((*row)->folder_id, folder_path.substr(std::string("folders/").size()));
}

}  // namespace
}  // namespace vellumio::commands::recording
