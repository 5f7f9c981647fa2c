// The session chat through the real program's headless shell: a meetings database with
// sessions and their folders, transcripts and chat files, and a loopback stand-in model
// configured as the "custom" provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands::chat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;
using vellumio::testing::request;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;
using Turns = std::vector<std::pair<std::string, std::string>>;

// The text ends with the transcript heading and a blank line, so whatever follows it in a system
// message is the transcript part. sent_transcript_part cuts by this length, and many tests compare
// the whole prompt, so the wording has to match the program's byte for byte.
constexpr std::string_view kIntro =
    "You are a helpful assistant that answers questions about a meeting session. Use the "
    "transcript and notes provided as context to answer the user's questions. Be concise and "
    "accurate. If the information is not in the transcript or notes, say so.\n\n## Transcript\n\n";

// The body holds just the path choices[0].message.content. The braces matter: the outer pair
// around the message object makes "choices" an array of one object, not an object itself.
ScriptedResponse reply(std::string_view text) {
  return ScriptedResponse::json(200,
                                json{{"choices", {{{"message", {{"content", text}}}}}}}.dump());
}

// Reads a file with one JSON value per line, skipping lines of white space. json::parse throws on
// a broken line, so this suits files expected to be whole; the test with a torn line compares the
// raw text instead.
std::vector<json> jsonl(const fs::path& file) {
  std::vector<json> out;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(json::parse(line));
  return out;
}

// A stored line as the program would find it at start. It carries no model or provider_id, even
// for the assistant role, and its created_at is not a real time.
std::string chat_line(std::string_view id, std::string_view role, std::string_view content) {
  return json({{"id", id}, {"role", role}, {"content", content}, {"created_at", "t"}}).dump() +
         "\n";
}

// A transcript line of the session's sidecar.
std::string segment_line(uint64_t i, uint64_t start_ms, std::string_view text,
                         std::optional<std::string_view> speaker = std::nullopt) {
  // Without a speaker the key is left out altogether, not set to null; the prompt then names the
  // speaker "Unknown".
  json j{{"i", i}, {"start_ms", start_ms}, {"end_ms", start_ms + 500}, {"text", text}};
  if (speaker) j["speaker"] = *speaker;
  return j.dump() + "\n";
}

// The search moves on by one character after a hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each test lays out rows and files and queues the model's replies first, then runs the program
// once through converse, and last reads the answers, the recorded model requests and the files
// left behind. The test's own database handle and the program share one scope folder, which is how
// rows inserted here reach the program.
class SessionChatProgram : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so the tests can use db_ without
  // checking that it holds a value.
  void SetUp() override {
    program_.mark_data_migrations_done();
    auto db = db::MeetingDatabase::init([s = program_.scope()]() -> Result<fs::path> { return s; });
    ASSERT_TRUE(db);
    db_.emplace(std::move(*db));
  }

  // Must agree with the folder_id that add_session writes: "Meetings/s1" in the row stands for
  // vault/folders/Meetings/s1 on disk.
  fs::path folder(std::string_view id) const {
    return program_.scope() / "vault/folders/Meetings" / id;
  }
  fs::path chat_file(std::string_view id) const { return folder(id) / "chat.jsonl"; }

  // A completed session filed under Meetings/<id> (or in no folder), its folder created.
  void add_session(const std::string& id, bool with_folder = true,
                   std::optional<std::string> video = std::nullopt) {
    db::MeetingSession s;
    s.id = id;
    s.started_at = "2026-03-01T09:00:00Z";
    s.status = "completed";
    // Without a folder the row's folder_id keeps its default and nothing is created on disk, so
    // the session exists in the database alone.
    if (with_folder) {
      s.folder_id = "Meetings/" + id;
      fs::create_directories(folder(id));
    }
    s.video_path = std::move(video);
    // An ASSERT in a helper leaves only the helper; the calling test is marked failed but goes on.
    ASSERT_TRUE(db_->insert_session(s));
  }

  // Points the "custom" provider at the loopback model, names its model and then selects it. Each
  // step waits for its answer, so the settings are in place before the first question. The ids
  // start at 900 to stay clear of the small ids the tests look up with run.answer.
  std::vector<HeadlessProgram::Step> use_model() {
    return {
        {request(900, "change_post_process_base_url_setting",
                 {{"providerId", "custom"}, {"baseUrl", model_.url("/v1")}}),
         answered(900)},
        {request(901, "change_post_process_model_setting",
                 {{"providerId", "custom"}, {"model", "m1"}}),
         answered(901)},
        {request(902, "set_post_process_provider", {{"providerId", "custom"}}), answered(902)},
    };
  }
  // Puts the model settings ahead of the test's steps and runs the program to its end. The exit
  // status is checked without stopping, so the caller still gets the run and can report more.
  HeadlessRun converse(std::vector<HeadlessProgram::Step> steps) {
    auto all = use_model();
    all.insert(all.end(), steps.begin(), steps.end());
    auto run = program_.converse(all);
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }
  // The step waits for its own answer before the next one is sent. Consecutive questions therefore
  // reach the model in order, take the queued replies in order, and find the earlier exchange
  // already stored.
  static HeadlessProgram::Step ask(int id, std::string_view session, std::string_view message) {
    return {request(id, "chat_with_session", {{"sessionId", session}, {"message", message}}),
            answered(id)};
  }
  static HeadlessProgram::Step on(int id, std::string_view cmd, std::string_view session) {
    return {request(id, cmd, {{"sessionId", session}}), answered(id)};
  }

  // Turns the n-th recorded model request, counted from zero, into pairs of role and text. Content
  // may be a plain string or an array of parts, of which the first part's text is taken. A request
  // that was never made throws from at() and fails the test.
  Turns sent(size_t n) const {
    Turns out;
    const json body = json::parse(model_.requests().at(n).body);
    for (const auto& m : body.at("messages")) {
      out.emplace_back(m["role"], m["content"].is_string()
                                      ? m["content"].get<std::string>()
                                      : m["content"][0]["text"].get<std::string>());
    }
    return out;
  }
  // What the n-th request's system message holds after the introduction and the heading.
  std::string sent_transcript_part(size_t n) const {
    const std::string system = sent(n).at(0).second;
    EXPECT_THAT(system, StartsWith(std::string(kIntro)));
    // The blank line the program puts after the transcript is still in the result, so callers must
    // expect it or strip it.
    return system.substr(kIntro.size());
  }

  // The program's log file (its console shows errors only).
  std::string log_text() const {
    return read_file(program_.home() / "state/com.vellumio.desktop/logs/vellumio.log");
  }

  HeadlessProgram program_{VELLUMIO_BIN};
  vellumio::testing::HttpStandIn model_;
  std::optional<db::MeetingDatabase> db_;
};

// A session with no chat and a session that does not exist get the same answers: an empty list,
// and null for the clearing.
TEST_F(SessionChatProgram, AnEmptyChatListsNothingAndClearsWithoutATrace) {
  add_session("s1");
  auto run = converse({on(1, "get_session_chat_messages", "s1"), on(2, "clear_session_chat", "s1"),
                       on(3, "get_session_chat_messages", "no-such-session"),
                       on(4, "clear_session_chat", "no-such-session")});
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", json::array()}}));
  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(3), json({{"id", 3}, {"ok", json::array()}}));
  EXPECT_EQ(run.answer(4), json({{"id", 4}, {"ok", nullptr}}));
  // Neither listing nor clearing may create a chat file as a side effect.
  EXPECT_TRUE(fs::is_empty(folder("s1")));
  EXPECT_EQ(model_.request_count(), 0u);
}

TEST_F(SessionChatProgram, ASendAnswersFromTheTranscriptAndStoresBothLines) {
  add_session("s1");
  // The two segments pin how a line is rendered. 1500 ms becomes [00:01], with the half second
  // dropped. 3725000 ms is 3725 s, or 62 * 60 + 5, and becomes [62:05], as minutes do not roll
  // over into hours. "SPEAKER_0" is shown as "Speaker 1", counted from one, while the name "Ann"
  // stays as it is.
  write_file(folder("s1") / "transcript.jsonl",
             segment_line(0, 1500, "We ship on Friday.", "SPEAKER_0") +
                 segment_line(1, 3725000, "Agreed.", "Ann"));
  model_.push(reply("Friday."));
  model_.push(reply("Ann agreed."));
  auto run = converse({ask(1, "s1", "When do we ship?"), ask(2, "s1", "Who agreed?"),
                       on(3, "get_session_chat_messages", "s1"), on(4, "clear_session_chat", "s1"),
                       on(5, "get_session_chat_messages", "s1")});

  const json first = run.answer(1)["ok"];
  EXPECT_THAT(first["id"].get<std::string>(), MatchesRegex("chat-[0-9]+-[0-9]+"));
  EXPECT_EQ(first["session_id"], "s1");
  EXPECT_EQ(first["role"], "assistant");
  EXPECT_EQ(first["content"], "Friday.");
  EXPECT_EQ(first["model"], "m1");
  EXPECT_EQ(first["provider_id"], "custom");
  EXPECT_THAT(first["created_at"].get<std::string>(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\\.[0-9]{3}Z"));

  // Without notes (rows carry none) and without a video the prompt ends after the transcript.
  EXPECT_EQ(sent(0),
            (Turns{{"system", std::string(kIntro) + "[00:01] Speaker 1: We ship on Friday.\n"
                                                    "[62:05] Ann: Agreed.\n\n"},
                   {"user", "When do we ship?"}}));
  const Turns second = sent(1);
  // The system message, the first question and its answer, then the new question: the second
  // request carries the stored conversation, and the new question appears once.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[1], (std::pair<std::string, std::string>{"user", "When do we ship?"}));
  EXPECT_EQ(second[2], (std::pair<std::string, std::string>{"assistant", "Friday."}));
  EXPECT_EQ(second[3], (std::pair<std::string, std::string>{"user", "Who agreed?"}));

  const json listed = run.answer(3)["ok"];
  ASSERT_EQ(listed.size(), 4u);
  for (const auto& m : listed) EXPECT_EQ(m["session_id"], "s1");
  EXPECT_EQ(listed[0]["role"], "user");
  // A listed message has both keys with null, although the stored line of a question leaves them
  // out.
  EXPECT_EQ(listed[0]["model"], nullptr);
  EXPECT_EQ(listed[0]["provider_id"], nullptr);
  // The answer given to the send and the same message listed later are equal in every field, id
  // and time included.
  EXPECT_EQ(listed[1], first);

  // The lines themselves: no session id, model and provider on answers only.
  ASSERT_EQ(run.answer(4), json({{"id", 4}, {"ok", nullptr}}));
  // Clearing removes the file itself and does not leave an empty one.
  EXPECT_FALSE(fs::exists(chat_file("s1")));
  EXPECT_EQ(run.answer(5)["ok"], json::array());
}

// The user's notes are in the meeting file's "## Notes" section; the prompt carries them after
// the transcript. A meeting file without notes leaves the part out.
TEST_F(SessionChatProgram, TheMeetingFilesNotesReachThePrompt) {
  add_session("s1");
  add_session("s2");
  write_file(folder("s1") / "transcript.jsonl", segment_line(0, 1500, "We ship on Friday."));
  // The notes stop at the next heading of the same level, so "## Action Items" must not reach the
  // prompt. The exact comparison below also shows that the summary stays out.
  write_file(folder("s1") / "index.md",
             "---\ntitle: Weekly\ntype: meeting\ndate: 2026-03-01T09:00:00Z\nduration: 1m\n"
             "modified_at: 2026-03-01T10:00:00Z\n---\n\n## Summary\n\nShipping.\n\n## Notes\n\n"
             "- Ask Ann about the venue\n- Budget is 5k\n\n## Action Items\n\n- none\n");
  // Here the "## Notes" heading is present with nothing under it, which has to count as having no
  // notes.
  write_file(folder("s2") / "index.md",
             "---\ntitle: Other\ntype: meeting\ndate: 2026-03-01T09:00:00Z\nduration: 1m\n"
             "modified_at: 2026-03-01T10:00:00Z\n---\n\n## Summary\n\n## Notes\n\n");
  model_.push(reply("Ann."));
  model_.push(reply("Nothing."));
  converse({ask(1, "s1", "Whom do I ask?"), ask(2, "s2", "Anything?")});
  EXPECT_EQ(sent(0).at(0).second, std::string(kIntro) +
                                      "[00:01] Unknown: We ship on Friday.\n\n"
                                      "## Notes\n\n- Ask Ann about the venue\n- Budget is 5k\n");
  EXPECT_THAT(sent(1).at(0).second, Not(HasSubstr("## Notes")));
}

TEST_F(SessionChatProgram, StoredLinesKeepTheirShape) {
  add_session("s1");
  model_.push(reply("A."));
  converse({ask(1, "s1", "Q?")});
  const auto lines = jsonl(chat_file("s1"));
  ASSERT_EQ(lines.size(), 2u);
  // The id and the time differ on each run, so they are copied from the line itself. Comparing
  // whole objects still catches an extra key, such as a session_id or a null model on the
  // question.
  EXPECT_EQ(lines[0], json({{"id", lines[0]["id"]},
                            {"role", "user"},
                            {"content", "Q?"},
                            {"created_at", lines[0]["created_at"]}}));
  EXPECT_EQ(lines[1], json({{"id", lines[1]["id"]},
                            {"role", "assistant"},
                            {"content", "A."},
                            {"model", "m1"},
                            {"provider_id", "custom"},
                            {"created_at", lines[1]["created_at"]}}));
  EXPECT_NE(lines[0]["id"], lines[1]["id"]);
}

TEST_F(SessionChatProgram, TheModelSeesTheLastTwentyStoredLinesOfTheirRoles) {
  add_session("s1");
  // 25 lines; the 10th from the end (line 15) is of another role and takes a place.
  std::string stored;
  for (int i = 0; i < 25; ++i) {
    const char* role = i == 15 ? "system" : i % 2 ? "assistant" : "user";
    stored += chat_line("old-" + std::to_string(i), role, "line " + std::to_string(i));
  }
  write_file(chat_file("s1"), stored);
  model_.push(reply("ok"));
  auto run = converse({ask(1, "s1", "again?"), on(2, "get_session_chat_messages", "s1")});

  const Turns turns = sent(0);
  // The system message, 19 lines of history and the new question make 21.
  ASSERT_EQ(turns.size(), 1u + 19u + 1u);
  EXPECT_EQ(turns[0].first, "system");
  Turns expected_history;
  for (int i = 5; i < 25; ++i)
    if (i != 15)
      expected_history.emplace_back(i % 2 ? "assistant" : "user", "line " + std::to_string(i));
  EXPECT_EQ(Turns(turns.begin() + 1, turns.end() - 1), expected_history);
  EXPECT_EQ(turns.back(), (std::pair<std::string, std::string>{"user", "again?"}));
  // The listing has neither the limit nor the role filter: 25 old lines, the one with the "system"
  // role among them, plus the new question and answer.
  EXPECT_EQ(run.answer(2)["ok"].size(), 27u);
}

// Neither session has a transcript, so the prompt shows a placeholder for it. The same session is
// asked before and after the setting is switched off, within one run, so the change must take
// effect without a restart.
TEST_F(SessionChatProgram, ThePromptFollowsTranscriptAndScreenSetting) {
  add_session("bare");
  add_session("screen", true, "rec.mp4");
  write_file(folder("screen") / "screen-context.jsonl",
             R"({"t_ms":0,"source":"screen","frame_hash":"h1","lines":[)"
             R"({"text":"Quarterly roadmap review","bbox":[0,0,100,3],"conf":0.9}]})"
             "\n");
  for (int i = 0; i < 3; ++i) model_.push(reply("ok"));
  auto run = converse({
      ask(1, "bare", "q"),
      ask(2, "screen", "q"),
      {request(3, "change_screen_context_ocr_setting", {{"enabled", false}}), answered(3)},
      ask(4, "screen", "q"),
  });
  // The index counts model requests, not step ids. The settings step sends nothing to the model,
  // so the question with id 4 is request 2.
  EXPECT_EQ(sent(0).at(0).second, std::string(kIntro) + "(No transcript available)\n\n");
  const std::string with_screen = sent(1).at(0).second;
  // Two of the three line feeds close the transcript part, as in the prompt above; the third comes
  // with the screen section.
  EXPECT_THAT(with_screen,
              HasSubstr("(No transcript available)\n\n\n## On Screen\n\nText visible on the "
                        "participant's screen during the meeting (slide OCR), grouped by slide. "
                        "Supporting context only.\n\n"));
  EXPECT_THAT(with_screen, HasSubstr("Quarterly roadmap review"));
  EXPECT_TRUE(with_screen.ends_with("\n")) << with_screen;
  EXPECT_THAT(with_screen, Not(HasSubstr("## Notes")));
  // The screen file is still in the folder, yet the prompt is back to exactly what a session
  // without one gets.
  EXPECT_EQ(sent(2).at(0).second, std::string(kIntro) + "(No transcript available)\n\n");
}

TEST_F(SessionChatProgram, ALongTranscriptKeepsItsLastHundredThousandBytesFromALineStart) {
  // Lines of "[00:00] Unknown: " and 82 letters (99 bytes each, 100 with the line feed).
  struct Case {
    std::string id;
    size_t total;  // bytes of the whole rendering
    bool cut;
  };
  const std::vector<Case> cases = {{"long", 150'000, true}, {"exact", 100'000, false}};
  std::map<std::string, std::string> rendering;
  for (const Case& c : cases) {
    add_session(c.id);
    std::string file, text;
    uint64_t i = 0;
    // Builds the file and the expected rendering side by side in steps of 100 bytes. For 150,000
    // the loop stops at 149,900 after 1499 lines; the last line then gets 150,000 - 149,900 - 17 =
    // 83 letters, where 17 is the length of "[00:00] Unknown: ". That makes 1500 segments, the
    // number the log line is checked for.
    while (text.size() + 100 < c.total) {
      // Neighbouring lines use different letters, so a kept part that is off by a line cannot pass
      // the comparison with the end of the rendering.
      const std::string words(82, char('a' + i % 26));
      file += segment_line(i++, 0, words);
      text += "[00:00] Unknown: " + words + "\n";
    }
    // The last line makes up the rest exactly.
    const std::string last(c.total - text.size() - 17, 'z');
    file += segment_line(i, 0, last);
    text += "[00:00] Unknown: " + last;
    ASSERT_EQ(text.size(), c.total);
    write_file(folder(c.id) / "transcript.jsonl", file);
    rendering[c.id] = text;
  }
  model_.push(reply("ok"));
  model_.push(reply("ok"));
  auto run = converse({ask(1, "long", "q"), ask(2, "exact", "q")});

  const std::string cut = sent_transcript_part(0);
  ASSERT_TRUE(cut.ends_with("\n\n"));
  // Drops the two line feeds the prompt adds after the transcript, leaving only bytes of the
  // rendering.
  const std::string kept = cut.substr(0, cut.size() - 2);
  EXPECT_LE(kept.size(), 100'000u);
  // The last 100,000 of 150,000 bytes begin at offset 50,000, which is itself the start of a line.
  // The bounds accept the cut there as well as one that moves on to the next line and keeps
  // 99,900.
  EXPECT_GT(kept.size(), 99'800u);
  EXPECT_TRUE(rendering["long"].ends_with(kept));
  // The byte just before the kept part must be a line feed, which proves that the cut fell between
  // two lines.
  EXPECT_EQ(rendering["long"][rendering["long"].size() - kept.size() - 1], '\n');
  EXPECT_THAT(kept, StartsWith("[00:00] Unknown: "));
  const std::string logged = log_text();
  EXPECT_EQ(count_of(logged,
                     "Meeting chat: transcript truncated for session 'long' (1500 "
                     "segments)"),
            1u)
      << logged;

  // A rendering of exactly 100,000 bytes is within the limit and goes out whole, with no
  // truncation logged.
  EXPECT_EQ(sent_transcript_part(1), rendering["exact"] + "\n\n");
  EXPECT_EQ(count_of(logged, "transcript truncated for session 'exact'"), 0u);
}

// Covers three ways to have no usable folder: no row at all, a row marked deleted, and a row
// without a folder. The model is still asked and its answer returned, but nothing is written.
TEST_F(SessionChatProgram, ASessionThatIsNotThereIsAnsweredWithoutStoring) {
  add_session("gone");
  write_file(folder("gone") / "transcript.jsonl", segment_line(0, 0, "hidden"));
  // The row and its folder stay; only deleted_at is set. The transcript on disk must therefore be
  // ignored because of the row, not because the file is missing.
  ASSERT_TRUE(db_->get_connection()->execute(
      "UPDATE sessions SET deleted_at = '2026-03-02T00:00:00Z' WHERE id = 'gone'"));
  add_session("loose", false);
  for (int i = 0; i < 3; ++i) model_.push(reply("still here"));
  auto run = converse({ask(1, "nobody", "q"), ask(2, "gone", "q"), ask(3, "loose", "q"),
                       on(4, "get_session_chat_messages", "loose")});
  for (int id : {1, 2, 3}) {
    const json a = run.answer(id)["ok"];
    EXPECT_EQ(a["content"], "still here") << id;
    EXPECT_EQ(a["session_id"], id == 1 ? "nobody" : id == 2 ? "gone" : "loose");
    // Ids 1 to 3 are requests 0 to 2. For "gone" this also shows that the text "hidden" did not
    // reach the model.
    EXPECT_EQ(sent(id - 1).at(0).second, std::string(kIntro) + "(No transcript available)\n\n");
  }
  EXPECT_EQ(run.answer(4)["ok"], json::array());
  EXPECT_FALSE(fs::exists(chat_file("gone")));
  // Searches the whole vault, so a chat file put in some other place for "nobody" or "loose" would
  // be found too.
  for (const auto& e : fs::recursive_directory_iterator(program_.scope() / "vault"))
    EXPECT_NE(e.path().filename(), "chat.jsonl") << e.path();
}

TEST_F(SessionChatProgram, AFailedOrEmptyModelReply) {
  add_session("failing");
  add_session("empty");
  // Replies are used in the order queued, so the failing question must take just this one; a
  // second try would use up the reply meant for "empty".
  model_.push(ScriptedResponse::json(500, R"({"error":"down"})"));
  model_.push(ScriptedResponse::json(200, R"({"choices":[{"message":{"role":"assistant"}}]})"));
  auto run = converse({ask(1, "failing", "lost?"), ask(2, "empty", "q")});

  EXPECT_THAT(run.answer(1)["err"].get<std::string>(), StartsWith("Chat failed: "));
  EXPECT_THAT(log_text(), HasSubstr("Chat LLM call failed: "));
  const auto failing = jsonl(chat_file("failing"));
  // The question is stored before the model is called, so it survives the failure, and no
  // assistant line is written for it.
  ASSERT_EQ(failing.size(), 1u);
  EXPECT_EQ(failing[0]["role"], "user");
  EXPECT_EQ(failing[0]["content"], "lost?");

  // A successful reply without content counts as an answer: the placeholder text is returned and
  // also stored, with the model's name, like any other answer.
  EXPECT_EQ(run.answer(2)["ok"]["content"], "(No response from model)");
  const auto empty = jsonl(chat_file("empty"));
  ASSERT_EQ(empty.size(), 2u);
  EXPECT_EQ(empty[1]["content"], "(No response from model)");
  EXPECT_EQ(empty[1]["model"], "m1");
}

TEST_F(SessionChatProgram, BlankLinesAreSkippedAndABadLineIsPassedOver) {
  add_session("blank");
  add_session("bad");
  // One line between the messages is empty and one holds only spaces; neither may show up as a
  // message or as an error.
  write_file(chat_file("blank"),
             chat_line("a", "user", "one") + "\n   \n" + chat_line("b", "assistant", "two"));
  // The append a crash or a full disk cut short, with the conversation going on after it.
  const std::string bad = chat_line("a", "user", "one") + R"({"id":"b","role":"assis)" + "\n" +
                          chat_line("c", "user", "three");
  write_file(chat_file("bad"), bad);
  // One reply is enough, since listing does not call the model.
  model_.push(reply("four"));
  auto run = converse({on(1, "get_session_chat_messages", "blank"),
                       on(2, "get_session_chat_messages", "bad"), ask(3, "bad", "q")});

  const json listed = run.answer(1)["ok"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["content"], "one");
  EXPECT_EQ(listed[1]["content"], "two");
  const json kept = run.answer(2)["ok"];
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0]["content"], "one");
  EXPECT_EQ(kept[1]["content"], "three");
  EXPECT_EQ(run.answer(3)["ok"]["content"], "four");
  // The model hears the conversation's readable lines before the question.
  ASSERT_EQ(model_.request_count(), 1u);
  // The system message, "one", "three" and the question. The torn line leaves two user messages
  // next to each other, and with the question three; they are sent separately, not merged.
  const json messages = json::parse(model_.requests().at(0).body)["messages"];
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1]["content"], "one");
  EXPECT_EQ(messages[2]["content"], "three");
  EXPECT_EQ(messages[3]["content"], "q");
  // The stored lines, the fragment among them, stay; the new ones follow.
  EXPECT_TRUE(read_file(chat_file("bad")).starts_with(bad));
}

}  // namespace
}  // namespace vellumio::commands::chat
