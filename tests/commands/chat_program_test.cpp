// The recording, capture and knowledge chats through the real program's headless shell, against
// a loopback stand-in model configured as the "custom" provider.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands::chat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;
using vellumio::testing::request;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

// Wraps the text as the content of the first entry in "choices". The extra brace level makes
// nlohmann build a one-element array there: a list of string-keyed pairs becomes an object, and a
// list holding just that object becomes an array.
ScriptedResponse reply(std::string_view text) {
  return ScriptedResponse::json(200,
                                json{{"choices", {{{"message", {{"content", text}}}}}}}.dump());
}

// The lines of a JSON-lines file, each parsed.
std::vector<json> jsonl(const fs::path& file) {
  // Lines of white space are skipped, so sizes and indexes count records, not physical lines.
  // json::parse throws on malformed text, so a file holding a deliberately broken line has to be
  // read with read_file instead.
  std::vector<json> out;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);)
    if (line.find_first_not_of(" \t\r") != std::string::npos) out.push_back(json::parse(line));
  return out;
}

// gtest builds a new fixture object for each test, so queued replies, request_count() and the
// indexes taken by sent() start afresh each time.
class ChatProgram : public ::testing::Test {
 protected:
  void SetUp() override { program_.mark_data_migrations_done(); }
  fs::path vault() const { return program_.scope() / "vault"; }

  // The requests that point the program's chat at the stand-in model; ids from 900.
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
  // Runs the settings steps and then the test's own steps in a single program run. It returns once
  // the program has ended, so files and model replies must be set up before the call, and the
  // files checked afterwards show the final state. EXPECT is used because gtest's fatal assertions
  // need a function returning void.
  HeadlessRun converse(std::vector<HeadlessProgram::Step> steps) {
    auto all = use_model();
    all.insert(all.end(), steps.begin(), steps.end());
    auto run = program_.converse(all);
    EXPECT_EQ(run.status, 0) << run.err;
    return run;
  }
  // The messages of the stand-in's `n`th request (0-based) as (role, content) pairs.
  std::vector<std::pair<std::string, std::string>> sent(size_t n) const {
    // at(n) throws when fewer requests arrived, which fails the test instead of reading past the
    // end.
    std::vector<std::pair<std::string, std::string>> out;
    const json body = json::parse(model_.requests().at(n).body);
    for (const auto& m : body.at("messages")) {
      // A message's content may be a plain string or a list of parts. For a list only the first
      // part's text is taken, so later parts would go unnoticed by the tests.
      out.emplace_back(m["role"], m["content"].is_string()
                                      ? m["content"].get<std::string>()
                                      : m["content"][0]["text"].get<std::string>());
    }
    return out;
  }

  // Display name, date and session_id are the same for each recording, so the folder in rel is
  // what tells two of them apart.
  void add_recording(const fs::path& rel, std::string_view body, bool with_transcript = true) {
    write_file(vault() / rel / "index.md",
               "---\nkind: recording\ndisplay_name: Standup\nrecorded_at: "
               "2026-07-10T09:15:00Z\nmedia: audio\nsession_id: r1\n---\n\n" +
                   std::string(body));
    if (with_transcript) {
      // The times are chosen to cover both timestamp forms: 75400 ms is 75 whole seconds, shown as
      // [01:15], and 3725000 ms is 3725 s, or 1 h 2 min 5 s, shown as [1:02:05]. The spaces around
      // the first text check that it is trimmed in the prompt.
      write_file(vault() / rel / "transcript.jsonl",
                 R"({"i":0,"start_ms":75400,"end_ms":80000,"text":" It ships on Friday. "})"
                 "\n"
                 R"({"i":1,"start_ms":3725000,"end_ms":3726000,"text":"Late note."})"
                 "\n");
    }
  }

  // vault() is derived from this program's scope, so the files a test writes and the files the
  // program works on share one root.
  HeadlessProgram program_{VELLUMIO_BIN};
  vellumio::testing::HttpStandIn model_;
};

constexpr std::string_view kRecordingBody =
    "## Doc\n\nShipping plan.\n\n## Notes\n\nAsk Jo about the date.\n";

TEST_F(ChatProgram, RecordingChatAnswersFromTheNoteAndKeepsOneFilePerFolderName) {
  add_recording("folders/Team/standup", kRecordingBody);
  // Replies are handed out in the order they were pushed, one per model call: this one answers
  // request 1 and the next answers request 2. The final read needs none.
  model_.push(reply("It ships Friday [01:15]."));
  model_.push(reply("Second answer."));
  // The same recording is addressed first by its relative folder and then by the absolute path of
  // its index.md, to show that both spellings share one conversation.
  auto run = converse({
      {request(1, "chat_with_recording",
               {{"relPath", "folders/Team/standup"}, {"message", "When does it ship?"}}),
       answered(1)},
      {request(2, "chat_with_recording",
               {{"relPath", (vault() / "folders/Team/standup/index.md").string()},
                {"message", "And then?"}}),
       answered(2)},
      {request(3, "get_recording_chat", {{"relPath", "folders/Team/standup"}}), answered(3)},
  });

  const json first = run.answer(1)["ok"];
  EXPECT_THAT(first["id"].get<std::string>(), MatchesRegex("chat-[0-9]+-[0-9]+"));
  EXPECT_EQ(first["session_id"], "folders/Team/standup");
  EXPECT_EQ(first["role"], "assistant");
  EXPECT_EQ(first["content"], "It ships Friday [01:15].");
  EXPECT_EQ(first["model"], "m1");
  EXPECT_EQ(first["provider_id"], "custom");
  // An absolute path inside the vault is keyed by its relative form, index.md included.
  EXPECT_EQ(run.answer(2)["ok"]["session_id"], "folders/Team/standup/index.md");

  // The chat file is named after the recording's last folder alone: "folders/Team/standup" gives
  // standup.jsonl, with "folders/Team" left out.
  const fs::path file = vault() / "chats/recordings/standup.jsonl";
  const auto lines = jsonl(file);
  // Two sends store a question and an answer each, hence four lines. The check is fatal because
  // the lines are indexed below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["role"], "user");
  EXPECT_EQ(lines[0]["content"], "When does it ship?");
  // On disk a user line leaves these keys out altogether, while the listing checked further down
  // shows the model as null.
  EXPECT_FALSE(lines[0].contains("model"));
  EXPECT_FALSE(lines[0].contains("provider_id"));
  EXPECT_EQ(lines[1]["content"], "It ships Friday [01:15].");

  // The whole message list is compared, so any change to the prompt's wording, blank lines or
  // timestamps fails here. There is no history yet, just the system message and the question.
  EXPECT_EQ(sent(0),
            (std::vector<std::pair<std::string, std::string>>{
                {"system",
                 "You answer questions about a recording: \"Standup\". Recorded "
                 "2026-07-10T09:15:00Z. Transcript lines are prefixed with [mm:ss] timestamps; "
                 "cite them when pointing at moments in the recording. Content:\n\n"
                 "## Doc\n\nShipping plan.\n\n## Notes\n\nAsk Jo about the date.\n\n"
                 "## Transcript\n\n[01:15] It ships on Friday.\n\n[1:02:05] Late note.\n\n"
                 "Answer from the content; say when something isn't covered by it."},
                {"user", "When does it ship?"}}));
  // The folder's index.md names the same recording: same file, its history before the question.
  const auto second = sent(1);
  // One system message, the two stored turns and the new question. The count also shows that the
  // new question is not sent twice, once from the file and once as the message.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[1], (std::pair<std::string, std::string>{"user", "When does it ship?"}));
  EXPECT_EQ(second[2],
            (std::pair<std::string, std::string>{"assistant", "It ships Friday [01:15]."}));
  EXPECT_EQ(second[3], (std::pair<std::string, std::string>{"user", "And then?"}));

  // The listing carries the path given to the get request on each message, even for the turn that
  // was sent under the index.md path and answered with that longer session_id.
  const json listed = run.answer(3)["ok"];
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["model"], nullptr);
  for (const auto& m : listed) EXPECT_EQ(m["session_id"], "folders/Team/standup");
  // The id and creation time are generated during the run, so they are taken from the stored line.
  // This also proves that the listing returns the saved values and does not make new ones.
  EXPECT_EQ(listed[3], json({{"id", lines[3]["id"]},
                             {"session_id", "folders/Team/standup"},
                             {"role", "assistant"},
                             {"content", "Second answer."},
                             {"model", "m1"},
                             {"provider_id", "custom"},
                             {"created_at", lines[3]["created_at"]}}));
}

TEST_F(ChatProgram, RecordingContextWithoutTranscriptAndWithABlankDoc) {
  add_recording("folders/a/rec", "## Doc\n   \n\n## Notes\n\nOnly notes.\n", false);
  model_.push(reply("ok"));
  auto run = converse({{request(1, "chat_with_recording",
                                {{"relPath", "folders/a/rec/index.md"}, {"message", "what?"}}),
                        answered(1)}});
  ASSERT_TRUE(run.answer(1).contains("ok")) << run.answer(1);
  // A Doc section holding only spaces is dropped together with its heading, so the content begins
  // at Notes. A missing transcript keeps its heading and gets a placeholder line.
  EXPECT_THAT(sent(0).at(0).second,
              HasSubstr("Content:\n\n## Notes\n\nOnly notes.\n\n## Transcript\n\n(No transcript "
                        "available)\n\nAnswer from"));
}

// Sends whose outcome is not a plain answer, each on its own recording folder.
TEST_F(ChatProgram, RecordingSendsThatDoNotAnswerPlainly) {
  // 25 stored lines, the 10th from the end a meta line: the model sees 19 of them.
  std::string stored;
  for (int i = 0; i < 25; ++i) {
    const char* role = i == 15 ? "meta" : i % 2 ? "assistant" : "user";
    stored += json({{"id", "old-" + std::to_string(i)},
                    {"role", role},
                    {"content", "line " + std::to_string(i)},
                    {"created_at", "2026-01-01T00:00:00.000Z"}})
                  .dump() +
              "\n";
  }
  // The last folder names must differ, since they pick the chat file. Two recordings with the same
  // last name would mix their histories.
  add_recording("folders/a/long", kRecordingBody);
  write_file(vault() / "chats/recordings/long.jsonl", stored);
  add_recording("folders/a/empty", kRecordingBody);
  add_recording("folders/a/failing", kRecordingBody);
  add_recording("folders/a/bad", kRecordingBody);
  // The first line is a readable message and the second is not JSON. The closing newline lets the
  // next append start on a line of its own.
  write_file(
      vault() / "chats/recordings/bad.jsonl",
      "{\"id\":\"x\",\"role\":\"user\",\"content\":\"kept\",\"created_at\":\"t\"}\nnot json\n");

  // The four replies belong to requests 1, 2, 3 and 5, in that order. Requests 4 and 8 just read,
  // and 6 and 7 are refused before the model is called. An extra model call would shift the
  // replies that follow.
  model_.push(reply("long answer"));
  // A successful response whose message has no content, as opposed to the HTTP failure queued
  // next.
  model_.push(ScriptedResponse::json(200, R"({"choices":[{"message":{"role":"assistant"}}]})"));
  model_.push(ScriptedResponse::json(500, R"({"error":"down"})"));
  model_.push(reply("fresh"));
  // Request 8 has to follow request 3, because it reads what the failed send left behind.
  auto run = converse({
      {request(1, "chat_with_recording", {{"relPath", "folders/a/long"}, {"message", "q"}}),
       answered(1)},
      {request(2, "chat_with_recording", {{"relPath", "folders/a/empty"}, {"message", "q"}}),
       answered(2)},
      {request(3, "chat_with_recording", {{"relPath", "folders/a/failing"}, {"message", "lost?"}}),
       answered(3)},
      {request(4, "get_recording_chat", {{"relPath", "folders/a/bad"}}), answered(4)},
      {request(5, "chat_with_recording", {{"relPath", "folders/a/bad"}, {"message", "q"}}),
       answered(5)},
      {request(6, "chat_with_recording", {{"relPath", "../outside"}, {"message", "q"}}),
       answered(6)},
      {request(7, "chat_with_recording", {{"relPath", "/etc"}, {"message", "q"}}), answered(7)},
      {request(8, "get_recording_chat", {{"relPath", "folders/a/failing"}}), answered(8)},
  });

  const auto long_turns = sent(0);
  ASSERT_EQ(long_turns.size(), 1u + 19u + 1u);
  EXPECT_EQ(long_turns[1].second, "line 5");
  EXPECT_EQ(long_turns[10].second, "line 14");
  EXPECT_EQ(long_turns[11].second, "line 16");
  EXPECT_EQ(long_turns[19].second, "line 24");
  EXPECT_EQ(long_turns[20], (std::pair<std::string, std::string>{"user", "q"}));

  EXPECT_EQ(run.answer(2)["ok"]["content"], "(No response from model)");
  // The placeholder is stored as the answer too, at index 1 after the question, so it becomes part
  // of the history.
  EXPECT_EQ(jsonl(vault() / "chats/recordings/empty.jsonl").at(1)["content"],
            "(No response from model)");

  EXPECT_THAT(run.answer(3)["err"].get<std::string>(), StartsWith("Chat failed: "));
  // The question is saved even though the model call fails, and no assistant line is written for
  // the error. The user's text is therefore still there when the chat is listed again.
  const auto failing = jsonl(vault() / "chats/recordings/failing.jsonl");
  ASSERT_EQ(failing.size(), 1u);
  EXPECT_EQ(failing[0]["content"], "lost?");
  const json after_failure = run.answer(8)["ok"];
  ASSERT_EQ(after_failure.size(), 1u);
  EXPECT_EQ(after_failure[0]["role"], "user");

  // A line that does not parse is passed over: the rest of the conversation is shown and
  // heard, and a send appends after the bad line.
  const json kept = run.answer(4)["ok"];
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["content"], "kept");
  // Index 3 is the fourth model call, made by request 5. Its three messages are the system prompt,
  // the one readable stored line and the new question.
  const auto bad_turns = sent(3);
  ASSERT_EQ(bad_turns.size(), 3u);
  EXPECT_EQ(bad_turns[1], (std::pair<std::string, std::string>{"user", "kept"}));
  // Compared as raw text because jsonl() would throw on the broken line. The prefix shows that the
  // old bytes are unchanged and that the new record begins right after them.
  const std::string bad = read_file(vault() / "chats/recordings/bad.jsonl");
  EXPECT_THAT(bad, StartsWith("{\"id\":\"x\",\"role\":\"user\",\"content\":\"kept\",\"created_at\":"
                              "\"t\"}\nnot json\n{\"id\":\"chat-"));
  EXPECT_THAT(bad, HasSubstr("\"content\":\"fresh\""));

  EXPECT_EQ(run.answer(6)["err"],
            "Failed to read recording: invalid recording rel_path '../outside'");
  EXPECT_EQ(run.answer(7)["err"], "Failed to read recording: invalid recording rel_path '/etc'");
  // These are the names the chat files would get from the last path component, so a refused path
  // must not leave a file behind either.
  EXPECT_FALSE(fs::exists(vault() / "chats/recordings/outside.jsonl"));
  EXPECT_FALSE(fs::exists(vault() / "chats/recordings/etc.jsonl"));
  EXPECT_EQ(model_.request_count(), 4u);
}

TEST_F(ChatProgram, CaptureChatKeysByThePathAndMovesTheLegacyFile) {
  // This capture has no source_url and the next one has, which covers the prompt both with and
  // without its "Source:" part.
  write_file(vault() / "folders/Inbox/articles/page.md",
             "---\nkind: capture\ndisplay_name: Rust at scale\nsource_type: article\n"
             "captured_at: 2026-05-01T10:00:00Z\n---\n\nBody about ownership.\n");
  write_file(vault() / "folders/Inbox/articles/linked.md",
             "---\nkind: capture\ndisplay_name: Linked\nsource_url: https://example.test/a\n"
             "source_type: web\ncaptured_at: 2026-05-02T10:00:00Z\n---\n\nLinked body.\n");
  // The legacy name is the bare file stem, page.jsonl, which would be shared by any other page.md
  // in the vault.
  write_file(vault() / "chats/captures/page.jsonl",
             json({{"id", "old-1"},
                   {"role", "user"},
                   {"content", "earlier question"},
                   {"created_at", "2026-01-01T00:00:00.000Z"}})
                     .dump() +
                 "\n");
  model_.push(reply("About ownership."));
  model_.push(reply("Linked answer."));
  // The chat is opened before anything is sent, so answer 1 shows the legacy history alone.
  // Request 2 then names the same capture with backslashes.
  auto run = converse({
      {request(1, "get_capture_chat", {{"relPath", "folders/Inbox/articles/page.md"}}),
       answered(1)},
      {request(2, "chat_with_capture",
               {{"relPath", "folders\\Inbox\\articles\\page.md"}, {"message", "What is it?"}}),
       answered(2)},
      {request(3, "chat_with_capture",
               {{"relPath", "folders/Inbox/articles/linked.md"}, {"message", "Source?"}}),
       answered(3)},
      {request(4, "chat_with_capture", {{"relPath", "../x.md"}, {"message", "q"}}), answered(4)},
      {request(5, "chat_with_capture", {{"relPath", "/etc/x.md"}, {"message", "q"}}), answered(5)},
  });

  // The new name is built from the whole relative path: separators become "__" and .md is dropped,
  // so folders/Inbox/articles/page.md gives folders__Inbox__articles__page.jsonl. Captures with
  // equal file names in different folders stay apart.
  const fs::path file = vault() / "chats/captures/folders__Inbox__articles__page.jsonl";
  EXPECT_FALSE(fs::exists(vault() / "chats/captures/page.jsonl"));
  const json opened = run.answer(1)["ok"];
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["content"], "earlier question");
  EXPECT_EQ(opened[0]["session_id"], "folders/Inbox/articles/page.md");

  // The backslash form reaches the same file and comes back as written.
  EXPECT_EQ(run.answer(2)["ok"]["session_id"], "folders\\Inbox\\articles\\page.md");
  EXPECT_EQ(run.answer(2)["ok"]["content"], "About ownership.");
  // The line moved from the legacy file, then the new question and its answer. A count of two
  // would mean the old history was lost in the move.
  EXPECT_EQ(jsonl(file).size(), 3u);
  // The moved question is sent as history ahead of the new one. The word after "captured" is the
  // file's source_type, "article" here and "web" for the linked capture.
  EXPECT_EQ(sent(0),
            (std::vector<std::pair<std::string, std::string>>{
                {"system",
                 "You answer questions about a captured article: \"Rust at scale\". Captured "
                 "2026-05-01T10:00:00Z. Content:\n\nBody about ownership.\n\n\nAnswer from the "
                 "content; say when something isn't covered by it."},
                {"user", "earlier question"},
                {"user", "What is it?"}}));
  EXPECT_THAT(sent(1).at(0).second,
              StartsWith("You answer questions about a captured web: \"Linked\" Source: "
                         "https://example.test/a. Captured 2026-05-02T10:00:00Z."));
  EXPECT_TRUE(fs::exists(vault() / "chats/captures/folders__Inbox__articles__linked.jsonl"));

  // The two bad paths fail with different messages: a path climbing out with ".." is an invalid
  // rel_path, while an absolute path elsewhere is reported as outside the vault.
  EXPECT_THAT(run.answer(4)["err"].get<std::string>(),
              StartsWith("Failed to read capture: invalid capture rel_path '../x.md'"));
  EXPECT_THAT(run.answer(5)["err"].get<std::string>(),
              StartsWith("Failed to read capture: capture path is outside the vault"));
  // Two sends reach the model; opening a chat and the two refused paths do not.
  EXPECT_EQ(model_.request_count(), 2u);
}

// ---- the knowledge chat -----------------------------------------------------------------

constexpr std::string_view kInstructionsStart =
    "You are an assistant that ONLY answers from the user's meeting data provided below.\n";

TEST_F(ChatProgram, KnowledgeChatSendListAndClear) {
  model_.push(reply("Hi"));
  const fs::path file = vault() / "chats/knowledge.jsonl";
  // The first read and clear run before any chat file exists, so both must succeed with nothing
  // stored. The later clear and read repeat them after a real exchange.
  auto run = converse({
      {request(1, "get_knowledge_chat_messages"), answered(1)},
      {request(2, "clear_knowledge_chat"), answered(2)},
      {request(3, "chat_with_knowledge", {{"message", "What are my notes about the Budget?"}}),
       answered(3)},
      {request(4, "get_knowledge_chat_messages"), answered(4)},
      {request(5, "clear_knowledge_chat"), answered(5)},
      {request(6, "get_knowledge_chat_messages"), answered(6)},
  });
  // The whole answer object is compared, so an unexpected extra key such as "err" would fail as
  // well.
  EXPECT_EQ(run.answer(1), json({{"id", 1}, {"ok", json::array()}}));
  EXPECT_EQ(run.answer(2), json({{"id", 2}, {"ok", nullptr}}));

  const json answer = run.answer(3)["ok"];
  EXPECT_THAT(answer["id"].get<std::string>(), MatchesRegex("chat-[0-9]+-[0-9]+"));
  EXPECT_THAT(answer["created_at"].get<std::string>(),
              MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
  EXPECT_EQ(answer, json({{"id", answer["id"]},
                          {"session_id", "__knowledge__"},
                          {"role", "assistant"},
                          {"content", "Hi"},
                          {"model", "m1"},
                          {"provider_id", "custom"},
                          {"created_at", answer["created_at"]}}));
  // The answer's keys come in the front-end form's order.
  bool ordered = false;
  // Key order has to be checked in the raw output, because nlohmann's default json keeps object
  // keys sorted and its comparison cannot see the order sent. The message's own id is a quoted
  // string, so the search for a bare 3 finds the answer's outer id.
  for (const auto& line : run.raw_lines) {
    if (line.find("\"id\":3") == std::string::npos) continue;
    ordered =
        line.find(R"("ok":{"id":)") != std::string::npos &&
        line.find(
            R"("role":"assistant","content":"Hi","model":"m1","provider_id":"custom","created_at":)") !=
            std::string::npos;
  }
  EXPECT_TRUE(ordered);

  const auto system = sent(0).at(0);
  EXPECT_EQ(system.first, "system");
  EXPECT_THAT(system.second, StartsWith(std::string(kInstructionsStart)));
  // The topic is taken from the question: "the Budget?" is lower-cased and loses its question mark
  // but keeps its article.
  EXPECT_THAT(system.second, HasSubstr("## Notes about \"the budget\""));
  EXPECT_EQ(sent(0).size(), 2u);

  const json listed = run.answer(4)["ok"];
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["role"], "user");
  EXPECT_EQ(listed[0]["content"], "What are my notes about the Budget?");
  // The user's message lists both fields as null, because no model produced it.
  EXPECT_EQ(listed[0]["model"], nullptr);
  EXPECT_EQ(listed[0]["provider_id"], nullptr);
  for (const auto& m : listed) EXPECT_EQ(m["session_id"], "__knowledge__");
  EXPECT_EQ(listed[1]["id"], answer["id"]);

  EXPECT_EQ(run.answer(5), json({{"id", 5}, {"ok", nullptr}}));
  // Clearing deletes the file instead of emptying it, and the read that follows returns an empty
  // list, just as before the first message.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(run.answer(6), json({{"id", 6}, {"ok", json::array()}}));
}

TEST_F(ChatProgram, KnowledgeChatStoredLines) {
  const fs::path file = vault() / "chats/knowledge.jsonl";
  // Builds one stored record with its closing newline. The content carries the index, so the turns
  // sent to the model can be traced back to their lines.
  auto line = [](int i, std::string_view role) {
    return json({{"id", "old-" + std::to_string(i)},
                 {"role", role},
                 {"content", "line " + std::to_string(i)},
                 {"created_at", "2026-01-01T00:00:00.000Z"}})
               .dump() +
           "\n";
  };
  // 30 lines, a blank one and a line of white space among them; line 20 (the 11th from the end)
  // is a meta line.
  std::string stored;
  for (int i = 0; i < 30; ++i) {
    stored += line(i, i == 20 ? "meta" : i % 2 ? "assistant" : "user");
    if (i == 25) stored += "\n   \n";
  }
  write_file(file, stored);
  // One reply for each of the three sends: a normal answer, a success with an empty choices list,
  // and an HTTP error.
  model_.push(reply("answered"));
  model_.push(ScriptedResponse::json(200, R"({"choices":[]})"));
  model_.push(ScriptedResponse::json(503, R"({"error":"busy"})"));
  auto run = converse({
      {request(1, "chat_with_knowledge", {{"message", "q1"}}), answered(1)},
      {request(2, "get_knowledge_chat_messages"), answered(2)},
      {request(3, "chat_with_knowledge", {{"message", "q2"}}), answered(3)},
      {request(4, "chat_with_knowledge", {{"message", "q3"}}), answered(4)},
  });

  const auto turns = sent(0);
  ASSERT_EQ(turns.size(), 1u + 19u + 1u);
  EXPECT_EQ(turns[0].first, "system");
  EXPECT_EQ(turns[1].second, "line 10");
  EXPECT_EQ(turns[10].second, "line 19");
  EXPECT_EQ(turns[11].second, "line 21");
  EXPECT_EQ(turns[19].second, "line 29");
  EXPECT_EQ(turns[20], (std::pair<std::string, std::string>{"user", "q1"}));

  // The 30 stored records plus q1 and its answer. The meta line is included here, though it is
  // withheld from the model.
  EXPECT_EQ(run.answer(2)["ok"].size(), 32u);  // every stored line, blank ones skipped
  EXPECT_EQ(run.answer(3)["ok"]["content"], "(No response from model)");
  EXPECT_THAT(run.answer(4)["err"].get<std::string>(), StartsWith("Chat failed: "));
  const auto lines = jsonl(file);
  // The 30 original records, q1 with its answer, q2 with the placeholder, and q3 alone because its
  // call failed.
  ASSERT_EQ(lines.size(), 30u + 2u + 2u + 1u);
  EXPECT_EQ(lines.back()["content"], "q3");
  EXPECT_EQ(lines[lines.size() - 2]["content"], "(No response from model)");
}

TEST_F(ChatProgram, KnowledgeChatWithALineThatDoesNotParse) {
  const fs::path file = vault() / "chats/knowledge.jsonl";
  // The second line is valid JSON but has no content or created_at, so it fails as a message and
  // not as text. The recording test covers a line that is not JSON at all.
  const std::string stored =
      "{\"id\":\"a\",\"role\":\"user\",\"content\":\"c\",\"created_at\":\"t\"}\n"
      "{\"id\":\"b\",\"role\":\"user\"}\n";
  write_file(file, stored);
  model_.push(reply("answer"));
  auto run = converse({
      {request(1, "get_knowledge_chat_messages"), answered(1)},
      {request(2, "chat_with_knowledge", {{"message", "q"}}), answered(2)},
  });
  // The line that does not read is passed over; the conversation around it stays usable.
  const json listed = run.answer(1)["ok"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["content"], "c");
  EXPECT_EQ(run.answer(2)["ok"]["content"], "answer");
  ASSERT_EQ(model_.request_count(), 1u);
  const json messages = json::parse(model_.requests().at(0).body)["messages"];
  // The system message, the readable stored line and the new question; the incomplete record adds
  // no empty turn.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1]["content"], "c");
  EXPECT_EQ(messages[2]["content"], "q");
  // Sending appends to the file and does not rewrite it, so the incomplete record stays on disk
  // exactly as it was.
  EXPECT_TRUE(read_file(file).starts_with(stored));
}

}  // namespace
}  // namespace vellumio::commands::chat
