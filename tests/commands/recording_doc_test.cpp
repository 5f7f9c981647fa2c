// The recording post-process end to end: a real data folder, meetings database, vault and
// settings store, and a loopback model server answering the title and document calls.
#include "processing/recording_doc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "auto_processing_fixture.h"
#include "llm/http_client.h"
#include "util/log.h"
#include "vault/notes/notes.h"
#include "vault/notes/recording_note.h"

namespace vellumio::commands::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::chat_reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vault::ChapterEntry;
using vellumio::testing::read_file;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

constexpr const char* kDocText = "The speaker walks through the budget.\n\nIt ships on Friday.";
// A fenced JSON array, the form in which the model hands back chapters. The second start, 3725 s,
// is 1 h 2 min 5 s, so it also exercises the hour form of a timestamp.
const std::string kOutline =
    "```json\n[{\"title\":\"Intro\",\"start_secs\":0},{\"title\":\"Deep dive\","
    "\"start_secs\":3725}]\n```";

// Two kinds of bad outline are told apart. A wrong shape, such as a numeric title, a missing
// start, a repeated key or a pair of three, spoils the array, and the reply stays whole as
// document text so that nothing the model wrote is lost. A sound shape with an unusable value
// costs just that element: a null, false or "soon" start and a blank title are dropped, while " 75
// " is read as 75 and -4 is raised to 0.
TEST(RecordingDocReply, SplitsTheOutlineFromTheDocument) {
  struct Case {
    const char* name;
    std::string reply;
    // The document text first, then the chapters as title and start in seconds.
    processing::DocReply expected;
  } cases[] = {
      {"document then outline",
       std::string(kDocText) + "\n\n" + kOutline + "\n",
       {kDocText, {{"Intro", 0}, {"Deep dive", 3725}}}},
      {"text on both sides of the outline",
       "Before\n```json\n[[\"Pair\", 12.5]]\n```\nAfter",
       {"Before\n\nAfter", {{"Pair", 12.5}}}},
      {"no fence", "Only prose.\n", {"Only prose.", {}}},
      {"unterminated fence",
       "Doc\n```json\n[{\"title\":\"A\",\"start_secs\":1}]",
       {"Doc\n```json\n[{\"title\":\"A\",\"start_secs\":1}]", {}}},
      {"a title that is not text spoils the array",
       "Doc\n```json\n[{\"title\":1,\"start_secs\":1}]\n```",
       {"Doc\n```json\n[{\"title\":1,\"start_secs\":1}]\n```", {}}},
      {"a missing start spoils the array",
       "Doc\n```json\n[{\"title\":\"A\"}]\n```",
       {"Doc\n```json\n[{\"title\":\"A\"}]\n```", {}}},
      {"a repeated field spoils the array",
       "Doc\n```json\n[{\"title\":\"A\",\"title\":\"B\",\"start_secs\":1}]\n```",
       {"Doc\n```json\n[{\"title\":\"A\",\"title\":\"B\",\"start_secs\":1}]\n```", {}}},
      {"a pair of three spoils the array",
       "Doc\n```json\n[[\"A\", 1, 2]]\n```",
       {"Doc\n```json\n[[\"A\", 1, 2]]\n```", {}}},
      {"elements dropped one by one",
       "Doc\n```json\n[{\"title\":\"Text start\",\"start_secs\":\" 75 \",\"extra\":true},"
       "{\"title\":\"Null\",\"start_secs\":null},{\"title\":\"Bool\",\"start_secs\":false},"
       "{\"title\":\"Words\",\"start_secs\":\"soon\"},{\"title\":\"  \",\"start_secs\":5},"
       "{\"title\":\" Before zero \",\"start_secs\":-4}]\n```",
       {"Doc", {{"Text start", 75}, {"Before zero", 0}}}},
      {"the outline alone, its fence already taken off",
       "[{\"title\":\"Intro\",\"start_secs\":0}]",
       {"", {{"Intro", 0}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(processing::split_doc_reply(c.reply), c.expected) << c.name;
}

TEST(RecordingDocReply, TranscriptLinesCarryTheirStartTime) {
  auto seg = [](int64_t start_ms, std::string text) {
    vault::markdown::TranscriptSegment s;
    s.start_time_ms = start_ms;
    s.text = std::move(text);
    return s;
  };
  // Times are cut to whole seconds and held at zero: 75400 ms gives 01:15, 3725000 ms gives
  // 1:02:05 and -500 ms gives 00:00. The blank segment leaves no line, and lines are parted by a
  // single newline.
  EXPECT_EQ(processing::recording_transcript_text({seg(-500, " Hello "), seg(75'400, "Plan"),
                                                   seg(80'000, "   "), seg(3'725'000, "Late")}),
            "[00:00] Hello\n[01:15] Plan\n[1:02:05] Late");
}

class RecordingDocTest : public testing::AutoProcessingFixture {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the scope used below belongs to that fixture.
    AutoProcessingFixture::SetUp();
    vault::ScopeResolver scope = [this]() -> Result<fs::path> { return this->scope(); };
    // The document step reads its prompt from a template file in the vault, so the file must be
    // there before a run. This also puts it back after the test that deletes it.
    ASSERT_TRUE(vault::reset_builtin_template_file(scope, "builtin_recording_doc"));
  }

  static constexpr const char* kFolder = "Inbox/2026-07-10_rec_ab12";

  fs::path index_md(const std::string& folder_id = kFolder) const {
    return folder(folder_id) / "index.md";
  }

  // A transcribed recording note in `folder_id` whose page body is `body`.
  void add_recording(const std::string& id, std::optional<std::string> title,
                     std::string body = "## Notes\n", const std::string& folder_id = kFolder) {
    // A recording lives in two places that must agree: the session row, which points to the
    // folder, and the page, which carries the session id. A run needs both, and the transcript
    // beside the page.
    db::MeetingSession s;
    s.id = id;
    s.kind = db::SessionKind::kRecording;
    // The row keeps the title just as given, even absent or blank, because that is what decides
    // whether a title is asked for.
    s.title = title;
    s.started_at = "2026-07-10T09:15:00Z";
    s.status = "completed";
    s.created_at = s.updated_at = "2026-07-10 09:15:00";
    s.folder_id = folder_id;
    ASSERT_TRUE(db_->insert_session(s));
    vault::RecordingDocument doc;
    // An absent title gives the page the default name, so the page does not look renamed by the
    // user.
    doc.frontmatter.display_name = title.value_or("recording-2026-07-10-0915");
    doc.frontmatter.recorded_at = "2026-07-10T09:15:00Z";
    doc.frontmatter.media = "audio";
    doc.frontmatter.session_id = id;
    doc.body = std::move(body);
    ASSERT_TRUE(vault::write_recording_index(index_md(folder_id), doc));
    // The second segment starts at 75400 ms and so appears as [01:15] in the request to the model.
    write_file(folder(folder_id) / "transcript.jsonl",
               R"({"i":0,"start_ms":0,"end_ms":900,"text":"We look at the budget."})"
               "\n"
               R"({"i":1,"start_ms":75400,"end_ms":80000,"text":"It ships on Friday."})"
               "\n");
  }

  vault::RecordingDocument note(const std::string& folder_id = kFolder) {
    auto doc = vault::read_recording_index(folder(folder_id));
    EXPECT_TRUE(doc) << doc.error().full_message();
    // Falls back to an empty document after the failed check, so the caller's comparisons fail in
    // the ordinary way and do not read a missing value.
    return doc ? *doc : vault::RecordingDocument{};
  }

  // Gives the run a fixed time, so that doc_generated_at can be compared exactly.
  FakeClock clock;
};

TEST_F(RecordingDocTest, DefaultTitleGetsATitleThenTheDocumentAndChapters) {
  add_recording("r1", "recording-2026-07-10-0915");
  // Replies are used in the order pushed, so the title must come before the document. The quotes
  // around the title are part of the reply and must be gone from the stored one.
  model.push(ScriptedResponse::json(200, chat_reply("\"Budget walkthrough\"")));
  model.push(ScriptedResponse::json(200, chat_reply(std::string(kDocText) + "\n\n" + kOutline)));

  ASSERT_TRUE(processing::run_recording_postprocess(fx.app, "r1", *db_, clock));

  // The body searched below is raw JSON, so the newline between two transcript lines appears there
  // as a backslash and an n.
  ASSERT_EQ(model.request_count(), 2u);
  // The document call sends the timestamped transcript.
  EXPECT_THAT(model.requests()[1].body,
              HasSubstr("[00:00] We look at the budget.\\n[01:15] It ships on Friday."));
  // The new title must land in both the session row and the page.
  EXPECT_EQ(row("r1")->title, "Budget walkthrough");
  auto doc = note();
  EXPECT_EQ(doc.frontmatter.display_name, "Budget walkthrough");
  EXPECT_EQ(doc.frontmatter.doc_generated_at, "2023-11-14T22:13:20Z");
  // The outline is taken out of the document and written as a list of its own, with 3725 s shown
  // as 1:02:05. Both new sections go in front of the notes that were there.
  EXPECT_EQ(doc.body,
            "## Doc\n\nThe speaker walks through the budget.\n\nIt ships on Friday.\n\n"
            "## Chapters\n\n- [00:00] Intro\n- [1:02:05] Deep dive\n\n## Notes\n");
  // The title stage is finished before the document stage starts, and each sends a start and an
  // end.
  EXPECT_THAT(events.steps(),
              ElementsAre("session-processing-started title", "session-processing-completed title",
                          "session-processing-started template:builtin_recording_doc",
                          "session-processing-completed template:builtin_recording_doc"));
}

TEST_F(RecordingDocTest, OnlyAbsentBlankOrDefaultTitlesAreReplaced) {
  // A default title is one that begins with "recording-". The bare word without the hyphen, or the
  // same text further inside a title, counts as chosen by the user.
  struct Case {
    std::optional<std::string> title;
    bool titled;
  } cases[] = {{std::nullopt, true}, {"   ", true},        {"recording-", true},
               {"Demo", false},      {"recording", false}, {"My recording-2026", false}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own session and folder, so no run sees a page left by the one before.
    const std::string id = "r" + std::to_string(++n);
    const std::string folder_id = "Inbox/note-" + std::to_string(n);
    add_recording(id, c.title, "## Notes\n", folder_id);
    // The server's count runs on over all cases, so each run is measured by the difference.
    const size_t before = model.request_count();
    // A title reply is queued just where a title call is expected. A spare one would be taken as
    // the document, and would upset the cases after it.
    if (c.titled) model.push(ScriptedResponse::json(200, chat_reply("Fresh title")));
    model.push(ScriptedResponse::json(200, chat_reply("Doc only.")));
    ASSERT_TRUE(processing::run_recording_postprocess(fx.app, id, *db_, clock));
    EXPECT_EQ(model.request_count() - before, c.titled ? 2u : 1u) << id;
    EXPECT_EQ(row(id)->title, c.titled ? std::optional<std::string>("Fresh title") : c.title) << id;
  }
  // Only the three titled runs sent title events.
  size_t title_events = 0;
  for (const auto& step : events.steps()) title_events += step.ends_with(" title");
  // Three titled runs, each with a started and a completed event, make 6.
  EXPECT_EQ(title_events, 6u);
}

// A recording the person named on its page (a rename names the page, not the session) keeps
// that name: before the run no title is asked for, and a rename while the model answers the
// title call wins over the model's title, in the page and in the session.
TEST_F(RecordingDocTest, APageTheUserRenamedKeepsItsName) {
  add_recording("r1", "recording-2026-07-10-0915");
  // Renames the page alone; the session row still holds the default title. A check of the row by
  // itself would therefore ask for a new title and overwrite the user's name.
  ASSERT_TRUE(vault::update_note_file_at(scope(), index_md(), "r1", "## Notes\n", "Site visit"));
  model.push(ScriptedResponse::json(200, chat_reply("Doc only.")));
  ASSERT_TRUE(processing::run_recording_postprocess(fx.app, "r1", *db_, clock));
  // The single request is the document call.
  EXPECT_EQ(model.request_count(), 1u);
  EXPECT_EQ(note().frontmatter.display_name, "Site visit");

  const std::string other = "Inbox/other";
  add_recording("r2", "recording-2026-07-10-0915", "## Notes\n", other);
  size_t calls = 0;
  // A handler is used here in place of queued replies because the rename has to happen during the
  // title call: after the run has decided to ask, but before it has the answer.
  model.set_handler([&](const vellumio::testing::RecordedRequest&) {
    if (++calls == 1) {
      auto renamed =
          vault::update_note_file_at(scope(), index_md(other), "r2", "## Notes\n", "Pier survey");
      EXPECT_TRUE(renamed) << renamed.error().full_message();
      return ScriptedResponse::json(200, chat_reply("Fresh title"));
    }
    return ScriptedResponse::json(200, chat_reply("Doc only."));
  });
  ASSERT_TRUE(processing::run_recording_postprocess(fx.app, "r2", *db_, clock));
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(note(other).frontmatter.display_name, "Pier survey");
  // The row is left alone as well. Had it taken the model's title, the page and the session would
  // each show a name the user did not choose.
  EXPECT_EQ(row("r2")->title, "recording-2026-07-10-0915");
  // Losing the title does not stop the run; the document is still written to the renamed page.
  EXPECT_THAT(note(other).body, HasSubstr("Doc only."));
}

TEST_F(RecordingDocTest, ARerunMergesTheNewOutlineWithTheOldLines) {
  add_recording("r1", "Demo",
                "## Doc\n\nOld text\n\n## Chapters\n\n- [01:00] Old minute\n- [05:00] Old five\n"
                "\n## Notes\n\nmine\n");
  // The new chapter at 62 s takes the place of the old one at 60 s, while the one at 300 s has no
  // new chapter near it and stays. The old document text is replaced outright, and the user's
  // notes are not touched.
  model.push(ScriptedResponse::json(
      200, chat_reply("New text\n```json\n[{\"title\":\"New\",\"start_secs\":62}]\n```")));

  ASSERT_TRUE(processing::run_recording_postprocess(fx.app, "r1", *db_, clock));

  EXPECT_EQ(note().body,
            "## Doc\n\nNew text\n\n## Chapters\n\n- [01:02] New\n- [05:00] Old five\n\n"
            "## Notes\n\nmine\n");
}

TEST_F(RecordingDocTest, AReplyWithoutAnOutlineLeavesTheChaptersAsTheyWere) {
  add_recording("r1", "Demo", "## Chapters\n\n- [05:00] Kept\n\n## Notes\n");
  // The fence is never closed, so no outline is found. No outline must not be read as an empty
  // one, which would wipe the chapters already on the page.
  model.push(ScriptedResponse::json(200, chat_reply("Doc\n```json\n[{\"title\":1}]")));

  ASSERT_TRUE(processing::run_recording_postprocess(fx.app, "r1", *db_, clock));

  // The document goes before the first heading; the broken outline is part of it.
  EXPECT_EQ(note().body,
            "## Doc\n\nDoc\n```json\n[{\"title\":1}]\n\n## Chapters\n\n- [05:00] Kept\n\n"
            "## Notes\n");
}

TEST_F(RecordingDocTest, AFailedDocumentLeavesThePageByteForByte) {
  // The reply breaks off after 20 bytes, so the client has a good status but not a whole body.
  ScriptedResponse cut = ScriptedResponse::json(200, chat_reply("A long document"));
  cut.cut_after = 20;
  ScriptedResponse stall;
  stall.stall = true;
  struct Case {
    const char* name;
    ScriptedResponse reply;
    // The case that sets this stands last, because the deleted template stays gone for the rest of
    // the test.
    bool remove_template = false;
    // Set just for errors worded by the post-process itself. For the server and transport failures
    // the test asks for an error but does not fix its wording.
    std::optional<std::string> exact;
  } cases[] = {
      {"server error", ScriptedResponse::json(500, R"({"error":{"message":"boom"}})"), false, {}},
      {"cut-off body", cut, false, {}},
      {"no answer in time", stall, false, {}},
      {"only the outline", ScriptedResponse::json(200, chat_reply(kOutline)), false,
       "The model returned an empty document"},
      {"template file missing", ScriptedResponse::json(200, chat_reply("Doc")), true,
       "Template 'builtin_recording_doc' not found"},
  };
  // The stalled reply would otherwise hold the test for the full inactivity limit; 300 ms keeps it
  // short. The limits are not tied to this fixture, so they are set to long values again at the
  // end.
  llm::set_llm_client_timeouts({.connect = 2s, .inactivity = 300ms, .total = {}});
  int n = 0;
  for (auto& c : cases) {
    const std::string id = "r" + std::to_string(++n);
    const std::string folder_id = "Inbox/fail-" + std::to_string(n);
    // A title of the user's own means no title call, so the reply pushed below goes to the
    // document step.
    add_recording(id, "Demo", "## Notes\n\nmine\n", folder_id);
    // Read back from disk and not built from the body, so the front matter is compared as well.
    const std::string page = read_file(index_md(folder_id));
    if (c.remove_template)
      fs::remove(scope() / "vault" / ".templates" / "builtin_recording_doc.md");
    model.push(c.reply);

    Status run = processing::run_recording_postprocess(fx.app, id, *db_, clock);

    ASSERT_FALSE(run) << c.name;
    if (c.exact) {
      EXPECT_EQ(run.error().message(), *c.exact) << c.name;
    }
    EXPECT_EQ(read_file(index_md(folder_id)), page) << c.name;
    // The last event must name the failed stage and carry the same message as the returned error,
    // so that a listener and the caller are told the same thing.
    auto last = events.all().back();
    EXPECT_EQ(last.first, "session-processing-failed") << c.name;
    EXPECT_EQ(last.second["kind"], "template:builtin_recording_doc") << c.name;
    EXPECT_EQ(last.second["message"], run.error().message()) << c.name;
  }
  llm::set_llm_client_timeouts({.connect = 15s, .inactivity = 180s, .total = {}});
}

TEST_F(RecordingDocTest, RunsWithoutASessionFolderOrTranscriptEndEarly) {
  // A meeting exists in the database but is not a recording, so it must give the same error as an
  // id that is not there at all.
  add_meeting("m1", "Work/weekly");
  add_recording("r1", "Demo");
  // This row has no folder_id, so there is no page or transcript to look for.
  db::MeetingSession bare;
  bare.id = "r2";
  bare.kind = db::SessionKind::kRecording;
  bare.started_at = "2026-07-10T09:15:00Z";
  ASSERT_TRUE(db_->insert_session(bare));
  add_recording("r3", "Demo", "## Notes\n", "Inbox/empty");
  // Replaces the transcript that add_recording wrote with an empty file, so the file is found but
  // holds no segments.
  write_file(folder("Inbox/empty") / "transcript.jsonl", "");
  struct Case {
    const char* id;
    const char* error;
  } cases[] = {
      {"none", "Recording session 'none' not found"},
      {"m1", "Recording session 'm1' not found"},
      {"r2", "Recording session 'r2' has no vault folder"},
      {"r3", "No transcript segments available for this recording"},
  };
  for (const auto& c : cases) {
    Status run = processing::run_recording_postprocess(fx.app, c.id, *db_, clock);
    ASSERT_FALSE(run) << c.id;
    EXPECT_EQ(run.error().message(), c.error);
  }
  // These checks all come before the first model call and the first event, so a listener does not
  // see a stage start that could never run.
  EXPECT_EQ(model.request_count(), 0u);
  EXPECT_TRUE(events.all().empty());
}

TEST_F(RecordingDocTest, TheAutomaticRunLogsItsFailureAndClosesOpenStages) {
  add_recording("r1", "Demo");
  // Opens two stages beforehand. The post-process does not itself run "transcribing", so this
  // shows that a failure also closes stages other than the one that failed.
  registry->begin("r1", {{"transcribing", true}, {"template:builtin_recording_doc", true}});
  model.push(ScriptedResponse::json(500, R"({"error":{"message":"boom"}})"));
  // The outcome of an automatic run is read from the log and the registry here, as the call hands
  // the test no status to check.
  log::CaptureSink logs;

  processing::auto_process_recording(fx.app, "r1", *db_);

  EXPECT_TRUE(logs.contains(log::Level::error, "Auto-processing (recording) failed for r1: "));
  auto state = registry->get("r1");
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->failed);
  EXPECT_TRUE(state->finished_at);
  // A stage left open would look as if it were still running after the recording had failed.
  for (const auto& stage : state->stages) EXPECT_FALSE(managers::is_open(stage.state)) << stage.id;
}

}  // namespace
}  // namespace vellumio::commands::recording
