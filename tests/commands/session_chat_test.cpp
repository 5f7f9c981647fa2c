// The session chat in-process: the system prompt's pieces, what reaches analytics and the log,
// and the sends and clears whose files cannot be written or found. The program tests show the
// rest through the headless shell.
#include "commands/chat/session_chat.h"

#include <gtest/gtest.h>

#include <optional>

#include "commands/chat_fixture.h"
#include "db/meeting_database.h"
#include "util/atomic.h"
#include "util/log.h"

namespace vellumio::commands::chat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using telemetry::RecordedAnalyticsEvent;
using vellumio::testing::write_file;

// Ends in a blank line, so each case's tail begins directly with its first heading.
const std::string kIntro =
    "You are a helpful assistant that answers questions about a meeting session. Use the "
    "transcript and notes provided as context to answer the user's questions. Be concise and "
    "accurate. If the information is not in the transcript or notes, say so.\n\n";
// Starts with a newline of its own. After notes "n", which end in one newline, that makes one
// blank line before the heading; after a transcript block, which already ends in a blank line, it
// makes two.
const std::string kScreen =
    "\n## On Screen\n\nText visible on the participant's screen during the meeting (slide OCR), "
    "grouped by slide. Supporting context only.\n\n";

// Whole prompts are compared, so a changed blank line fails as surely as a changed word.
TEST(SessionChatPrompt, PiecesInOrderAndTheirTests) {
  struct Case {
    std::string_view name;
    std::string_view transcript;
    std::optional<std::string> notes;
    std::optional<std::string> screen;
    std::string tail;  // what follows the introduction
  };
  // Notes are tested and written as they stand, while the screen text is trimmed first. Three
  // spaces of notes therefore still give a section, but a screen of spaces, a newline and a tab
  // trims to nothing and leaves its section out.
  const Case cases[] = {
      {"nothing", "", std::nullopt, std::nullopt, "## Transcript\n\n(No transcript available)\n\n"},
      {"transcript only", "[00:01] Ann: hi\n[00:02] Bo: yo", std::nullopt, std::nullopt,
       "## Transcript\n\n[00:01] Ann: hi\n[00:02] Bo: yo\n\n"},
      {"notes as stored", "t", "  Ask Jo.\n", std::nullopt,
       "## Transcript\n\nt\n\n## Notes\n\n  Ask Jo.\n\n"},
      {"notes of spaces", "t", "   ", std::nullopt, "## Transcript\n\nt\n\n## Notes\n\n   \n"},
      {"empty notes", "t", "", std::nullopt, "## Transcript\n\nt\n\n"},
      {"screen trimmed", "t", std::nullopt, "\n  ### [00:00] Slide\n- a\n ",
       "## Transcript\n\nt\n\n" + kScreen + "### [00:00] Slide\n- a\n"},
      {"screen of spaces", "t", std::nullopt, " \n\t ", "## Transcript\n\nt\n\n"},
      {"all three", "", "n", "s",
       "## Transcript\n\n(No transcript available)\n\n## Notes\n\nn\n" + kScreen + "s\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_chat_system_prompt(c.transcript, c.notes, c.screen), kIntro + c.tail)
        << c.name;
  }
}

// Adds a meetings database to the chat rig and hands the same shared object to the app, so the
// rows a test inserts are the ones the commands read.
class SessionChatRig : public testing::ChatRig {
 protected:
  SessionChatRig() {
    // The scope path is copied into the callback, which then needs nothing from the fixture.
    auto db = db::MeetingDatabase::init([s = scope()]() -> Result<fs::path> { return s; });
    EXPECT_TRUE(db);
    db_ = std::make_shared<db::MeetingDatabase>(std::move(*db));
    fx_.app.manage(db_);
  }
  fs::path scope() const { return tmp_.path() / "data/users/anon"; }
  // Inserts the row alone; no folder or chat file is made on disk. A failed ASSERT here leaves
  // this helper but not the calling test.
  void add_session(const std::string& id, std::optional<std::string> folder_id) {
    db::MeetingSession s;
    s.id = id;
    s.started_at = "2026-03-01T09:00:00Z";
    s.status = "completed";
    s.folder_id = std::move(folder_id);
    ASSERT_TRUE(db_->insert_session(s));
  }
  app::testing::Answer ask(const std::string& session_id) {
    return call("chat_with_session", {{"sessionId", session_id}, {"message", "q"}});
  }

  std::shared_ptr<db::MeetingDatabase> db_;
};

TEST_F(SessionChatRig, EachSendRecordsTheScopeAndThenTheSurface) {
  add_session("s1", "Meetings/s1");
  model_.push(reply("a"));
  ASSERT_TRUE(ask("s1").ok);
  // The first send has already been answered, so the changed provider id touches the second one
  // alone.
  settings::update([](settings::AppSettings& s) { s.post_process_provider_id = "nobody"; });
  auto refused = ask("s1");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(json::parse(refused.text), "Provider 'nobody' not found");
  // The unresolved send has its first event only, and leaves the file as it was.
  EXPECT_EQ(analytics_->events(),
            (std::vector<RecordedAnalyticsEvent>{
                {"chat_message_sent", R"({"scope":"meeting"})"},
                {"chat_message_sent", R"({"provider":"custom","surface":"meeting"})"},
                {"chat_message_sent", R"({"scope":"meeting"})"}}));
  // The two lines are the question and the answer of the first send.
  auto lines = vault::read_jsonl_messages(vault() / "folders/Meetings/s1/chat.jsonl");
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->size(), 2u);
  // The second send is refused before the model is asked.
  EXPECT_EQ(model_.request_count(), 1u);
}

TEST_F(SessionChatRig, AnAppendThatFailsIsLoggedAndTheSendStillAnswers) {
  // The chat file is a link to a folder that does not exist: it reads as no conversation, and
  // nothing can be appended through it.
  add_session("s1", "Meetings/s1");
  const fs::path folder = vault() / "folders/Meetings/s1";
  fs::create_directories(folder);
  // The target is relative, so it is looked up beside the link, in a folder that does not exist.
  fs::create_symlink("missing/chat.jsonl", folder / "chat.jsonl");
  model_.push(reply("answered anyway"));
  // The sink has to exist before the send to catch what the send logs.
  log::CaptureSink logs;
  auto a = ask("s1");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(json::parse(a.text)["content"], "answered anyway");
  // The question and the answer are appended separately, and each failure is logged.
  EXPECT_EQ(logs.count("[chat-jsonl] sidecar append failed for s1: "), 2u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "[chat-jsonl] sidecar append failed for s1: "));
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST_F(SessionChatRig, ARefusedFolderIdFailsEachCommandWithItsOwnText) {
  add_session("s1", "../outside");
  auto listed = call("get_session_chat_messages", {{"sessionId", "s1"}});
  EXPECT_FALSE(listed.ok);
  EXPECT_EQ(json::parse(listed.text),
            "Failed to load chat messages: invalid folder_id: ../outside");
  auto cleared = call("clear_session_chat", {{"sessionId", "s1"}});
  EXPECT_FALSE(cleared.ok);
  EXPECT_EQ(json::parse(cleared.text),
            "Failed to clear session chat: invalid folder_id: ../outside");
  auto sent = ask("s1");
  EXPECT_FALSE(sent.ok);
  // The send stops at loading the transcript, so its text names that step. The rest of the message
  // is left open and printed on a mismatch.
  EXPECT_EQ(json::parse(sent.text).get<std::string>().rfind("Failed to load transcript: ", 0), 0u)
      << sent.text;
  EXPECT_EQ(model_.request_count(), 0u);
  // Under the vault, "folders/../outside" comes out as "vault/outside", which is where a followed
  // id would have left something.
  EXPECT_FALSE(fs::exists(scope() / "vault/outside"));
}

TEST_F(SessionChatRig, ClearingTellsTheWatcherBeforeTheFileGoes) {
  (void)SelfWriteRegistry::install(std::make_shared<SelfWriteRegistry>());
  // Read back because the result of the install call is dropped.
  auto registry = SelfWriteRegistry::installed();
  ASSERT_TRUE(registry);
  add_session("s1", "Meetings/s1");
  const fs::path file = vault() / "folders/Meetings/s1/chat.jsonl";
  write_file(file, R"({"id":"a","role":"user","content":"x","created_at":"t"})"
                   "\n");
  // Writing the fixture file marks nothing, so the mark found at the end comes from the clear.
  ASSERT_FALSE(registry->check_and_expire(file));
  auto cleared = call("clear_session_chat", {{"sessionId", "s1"}});
  ASSERT_TRUE(cleared.ok) << cleared.text;
  EXPECT_EQ(cleared.text, "null");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(registry->check_and_expire(file));
}

}  // namespace
}  // namespace vellumio::commands::chat
