// The agent conversation and run commands through the real program and its headless shell, on a
// fixture vault; runs to cancel and answer come from agent_send against a loopback stand-in of
// an OpenAI-compatible provider.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "commands/agent_program_settings.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::RecordedRequest;
using vellumio::testing::request;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

// Builds one line of a chat file. `extra` is raw JSON member text, so a test can store a value of
// the wrong type or fix the exact spelling of a member.
std::string line(std::string id, std::string role, std::string content, std::string created_at,
                 std::string extra = "") {
  // The chat files' own key order.
  nlohmann::ordered_json j{
      {"id", id}, {"role", role}, {"content", content}, {"created_at", created_at}};
  std::string text = j.dump();
  // Inserts before the closing brace, the last character of the dump: {"id":"a4",...} becomes
  // {"id":"a4",...,"steps":[...]}.
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return text + "\n";
}
// A conversation's title is kept in the `content` of a line whose role is "meta".
std::string meta(std::string id, std::string title, std::string created_at) {
  return line(std::move(id), "meta", std::move(title), std::move(created_at));
}

// googletest builds a new fixture for each test, so each one gets its own HeadlessProgram. Tests
// write chat files straight into the vault folder, run the program on them, and then compare its
// answers and the files left behind.
class AgentConversationsProgram : public ::testing::Test {
 protected:
  AgentConversationsProgram() { program_.mark_data_migrations_done(); }
  fs::path dir() const { return program_.scope() / "vault" / "chats" / "knowledge"; }
  fs::path file(const std::string& id) const { return dir() / (id + ".jsonl"); }
  HeadlessProgram program_{VELLUMIO_BIN};
};

TEST_F(AgentConversationsProgram, ListGetRenameAndDelete) {
  // No conversation yet.
  auto empty = program_.run(request(1, "list_agent_conversations") + "\n");
  // The chats folder has not been written yet, and listing must still succeed with an empty array.
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.answer(1), (json{{"id", 1}, {"ok", json::array()}}));

  // The keys are in alphabetical order here, while the expected answer below spells them in
  // another order. Parsed JSON compares equal either way, but the file check after the rename
  // needs this exact text.
  const std::string step =
      R"("steps":[{"args":"{}","id":"c1","name":"vault_info","type":"tool_call"}])";
  write_file(file("older"), meta("older", "Older", "2025-01-01T00:00:00.000Z") +
                                line("u1", "user", "first", "2025-01-02T00:00:00.000Z"));
  // The two tie files have no meta line and share one timestamp, so nothing in their content
  // decides which is listed first.
  write_file(file("tie_a"), line("u2", "user", "a", "2025-01-05T00:00:00.000Z"));
  write_file(file("tie_b"), line("u3", "user", "b", "2025-01-05T00:00:00.000Z"));
  // The second meta line, "Stray", carries the latest time in the file. It must affect neither the
  // title, the message count nor the update time. The last line has `steps` of the wrong type but
  // is otherwise a normal message.
  write_file(file("middle"), meta("middle", "Middle", "2025-02-01T00:00:00.000Z") +
                                 line("u4", "user", "q", "2025-02-02T00:00:00.000Z") +
                                 meta("middle", "Stray", "2025-02-09T00:00:00.000Z") +
                                 line("a4", "assistant", "r", "2025-02-03T00:00:00.000Z", step) +
                                 line("a5", "assistant", "s", "2025-02-04T00:00:00.000Z",
                                      R"("steps":"not a list")"));
  write_file(file("nometa"), line("u5", "user", "x", "2024-12-01T00:00:00.000Z") +
                                 line("a6", "assistant", "y", "2024-12-01T00:00:01.000Z"));
  // With no line at all there is no time to sort by; this conversation is expected last.
  write_file(file("empty"), "");
  write_file(file("doomed"), meta("doomed", "Doomed", "2023-01-01T00:00:00.000Z"));
  const std::string middle_before = read_file(file("middle"));
  const std::string older_before = read_file(file("older"));
  // Equal times keep the order in which the folder lists them.
  std::vector<std::string> folder_order;
  // Directory order is not specified, so the test reads the real order before the program runs. No
  // chat file is added or removed between this loop and the first list request.
  for (const auto& e : fs::directory_iterator(dir())) folder_order.push_back(e.path().stem());
  const auto tie_first = std::ranges::find_if(
      folder_order, [](const std::string& s) { return s == "tie_a" || s == "tie_b"; });
  ASSERT_NE(tie_first, folder_order.end());
  const std::string first_tie = *tie_first, second_tie = first_tie == "tie_a" ? "tie_b" : "tie_a";

  // Made of plain letters only, so its length is the one thing that can make the id invalid.
  const std::string long_id(65, 'x');
  // The order matters: the list and get requests come first because later steps rename "middle"
  // and delete "doomed", and answers 1 and 2 are checked against the files as written above.
  auto run = program_.converse({
      {request(1, "list_agent_conversations"), answered(1)},
      {request(2, "get_agent_conversation", {{"conversationId", "middle"}}), answered(2)},
      {request(3, "get_agent_conversation", {{"conversationId", "ghost"}}), answered(3)},
      {request(4, "get_agent_conversation", {{"conversationId", "a.b"}}), answered(4)},
      {request(5, "get_agent_conversation", {{"conversationId", long_id}}), answered(5)},
      {request(6, "rename_agent_conversation",
               {{"conversationId", "older"}, {"title", " \u3000 "}}),
       answered(6)},
      {request(7, "rename_agent_conversation",
               {{"conversationId", "older"}, {"title", " New title "}}),
       answered(7)},
      {request(8, "rename_agent_conversation", {{"conversationId", "nometa"}, {"title", "N"}}),
       answered(8)},
      {request(9, "rename_agent_conversation", {{"conversationId", "middle"}, {"title", "M"}}),
       answered(9)},
      {request(10, "rename_agent_conversation", {{"conversationId", "empty"}, {"title", "E"}}),
       answered(10)},
      {request(11, "rename_agent_conversation", {{"conversationId", "ghost"}, {"title", "G"}}),
       answered(11)},
      {request(12, "delete_agent_conversation", {{"conversationId", "ghost"}}), answered(12)},
      {request(13, "delete_agent_conversation", {{"conversationId", "doomed"}}), answered(13)},
      {request(14, "rename_agent_conversation", {{"conversationId", "a.b"}, {"title", "x"}}),
       answered(14)},
  });
  ASSERT_EQ(run.status, 0) << run.err;

  std::vector<std::string> listed;
  const json rows = run.answer(1)["ok"];
  for (const auto& row : rows) listed.push_back(row["id"]);
  // Newest activity first: middle 2025-02-04, the ties 2025-01-05, older 2025-01-02, nometa
  // 2024-12-01, doomed 2023-01-01, then empty. The time of "older" is that of its message, not of
  // its meta line.
  EXPECT_EQ(listed, (std::vector<std::string>{"middle", first_tie, second_tie, "older", "nometa",
                                              "doomed", "empty"}))
      << run.answer(1);
  // The first row whole, its fields in their order.
  bool ordered = false;
  // The raw output is searched because a parsed json object sorts its keys and would hide the
  // order sent. The row also shows how "Stray" is left out: updated_at is 2025-02-04 and not
  // 2025-02-09, and the count is 3 for u4, a4 and a5.
  for (const auto& l : run.raw_lines)
    if (l.starts_with(R"({"id":1,)"))
      ordered = l.find(R"({"id":"middle","title":"Middle","created_at":"2025-02-01T00:00:00.000Z",)"
                       R"("updated_at":"2025-02-04T00:00:00.000Z","message_count":3})") !=
                std::string::npos;
  EXPECT_TRUE(ordered);

  // The other lines in order; steps as stored, or null when they do not read as a list.
  const json got = run.answer(2)["ok"];
  // The file has five lines; both meta lines are left out, which leaves the three messages.
  ASSERT_EQ(got.size(), 3u) << run.answer(2);
  // The stored line has neither a model nor steps, and both are still present in the answer as
  // null.
  EXPECT_EQ(got[0], (json{{"id", "u4"},
                          {"role", "user"},
                          {"content", "q"},
                          {"model", nullptr},
                          {"created_at", "2025-02-02T00:00:00.000Z"},
                          {"steps", nullptr}}));
  EXPECT_EQ(got[1]["steps"],
            json::parse(R"([{"type":"tool_call","id":"c1","name":"vault_info","args":"{}"}])"));
  // An unreadable `steps` value costs only that field; the message itself is still returned.
  EXPECT_EQ(got[2]["steps"], nullptr);
  // A well-formed id without a file reads as an empty conversation, whereas an id of the wrong
  // form, as in the next two checks, is an error.
  EXPECT_EQ(run.answer(3), (json{{"id", 3}, {"ok", json::array()}}));
  EXPECT_EQ(run.answer(4)["err"], "invalid conversation id: a.b");
  EXPECT_EQ(run.answer(5)["err"], "invalid conversation id: " + long_id);

  // Renames.
  EXPECT_EQ(run.answer(6)["err"], "Title cannot be empty");
  // Title 6 is an ideographic space between two ordinary ones and counts as empty, so trimming
  // covers more than ASCII blanks. Title 7 loses its outer blanks and is stored as "New title".
  EXPECT_EQ(run.answer(7), (json{{"id", 7}, {"ok", nullptr}}));
  // Only the title changes: the meta line keeps its creation time and the message line stays the
  // same byte for byte.
  EXPECT_EQ(read_file(file("older")), meta("older", "New title", "2025-01-01T00:00:00.000Z") +
                                          line("u1", "user", "first", "2025-01-02T00:00:00.000Z"));
  EXPECT_NE(read_file(file("older")), older_before);
  // With no meta line to replace, the rename puts a new one at the top and takes its creation time
  // from the first message, 00:00:00 and not 00:00:01.
  EXPECT_EQ(read_file(file("nometa")),
            meta("nometa", "N", "2024-12-01T00:00:00.000Z") +
                line("u5", "user", "x", "2024-12-01T00:00:00.000Z") +
                line("a6", "assistant", "y", "2024-12-01T00:00:01.000Z"));
  // Both meta lines are gone and a single one stands first, with the creation time of the original
  // first line. The wrong `steps` value is written back unchanged, so a rename does not drop data
  // that the reader cannot use.
  EXPECT_EQ(
      read_file(file("middle")),
      meta("middle", "M", "2025-02-01T00:00:00.000Z") +
          line("u4", "user", "q", "2025-02-02T00:00:00.000Z") +
          line("a4", "assistant", "r", "2025-02-03T00:00:00.000Z", step) +
          line("a5", "assistant", "s", "2025-02-04T00:00:00.000Z", R"("steps":"not a list")"));
  EXPECT_NE(middle_before, read_file(file("middle")));
  const json empty_meta = json::parse(read_file(file("empty")));
  EXPECT_EQ(empty_meta["role"], "meta");
  EXPECT_EQ(empty_meta["content"], "E");
  // An empty file has no message to take a time from, so the value cannot be known beforehand and
  // only its form is checked: UTC with milliseconds.
  EXPECT_TRUE(std::regex_match(empty_meta["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_EQ(run.answer(11)["err"], "conversation ghost does not exist");
  // The failed rename must not leave a new file behind, or "ghost" would turn up in later lists.
  EXPECT_FALSE(fs::exists(file("ghost")));
  EXPECT_EQ(run.answer(14)["err"], "invalid conversation id: a.b");

  // Deletes.
  EXPECT_EQ(run.answer(12), (json{{"id", 12}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(13), (json{{"id", 13}, {"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(file("doomed")));
}

// A conversation whose file holds the fragment of an append a crash cut short: listed and
// opened with its other lines, and renamed with the fragment left where it stood.
TEST_F(AgentConversationsProgram, ALineACrashCutShortHidesNothingAndARenameKeepsIt) {
  // The text stops inside a string value, so it cannot be parsed as JSON.
  const std::string fragment = R"({"id":"a1","role":"assis)";
  // The fragment stands between two whole messages. A reader that gave up at the first bad line
  // would lose "after".
  write_file(file("torn"), meta("torn", "Torn", "2025-03-01T00:00:00.000Z") +
                               line("u1", "user", "before", "2025-03-01T00:00:01.000Z") + fragment +
                               "\n" + line("u2", "user", "after", "2025-03-01T00:00:03.000Z"));
  auto run = program_.converse({
      {request(1, "list_agent_conversations"), answered(1)},
      {request(2, "get_agent_conversation", {{"conversationId", "torn"}}), answered(2)},
      {request(3, "rename_agent_conversation", {{"conversationId", "torn"}, {"title", "Kept"}}),
       answered(3)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  const json rows = run.answer(1)["ok"];
  ASSERT_EQ(rows.size(), 1u) << run.answer(1);
  EXPECT_EQ(rows[0]["title"], "Torn");
  // Counts u1 and u2 only; the fragment is not a message.
  EXPECT_EQ(rows[0]["message_count"], 2);
  const json got = run.answer(2)["ok"];
  ASSERT_EQ(got.size(), 2u) << run.answer(2);
  EXPECT_EQ(got[0]["content"], "before");
  EXPECT_EQ(got[1]["content"], "after");
  EXPECT_EQ(run.answer(3), (json{{"id", 3}, {"ok", nullptr}}));
  // Only the first line differs from the file written above. A rename that wrote back just the
  // lines it could parse would lose the fragment and fail here.
  EXPECT_EQ(read_file(file("torn")), meta("torn", "Kept", "2025-03-01T00:00:00.000Z") +
                                         line("u1", "user", "before", "2025-03-01T00:00:01.000Z") +
                                         fragment + "\n" +
                                         line("u2", "user", "after", "2025-03-01T00:00:03.000Z"));
}

// One chat-completions answer with one gated call, or a text once a tool has answered.
ScriptedResponse gated_call_or_text(const RecordedRequest& r) {
  json body = json::parse(r.body);
  json message{{"role", "assistant"}};
  // The choice depends only on the last message of the request, not on a counter, so several runs
  // can share this handler. A run first gets the tool call; once its history ends with a tool
  // result, it gets the closing text.
  if (body["messages"].back()["role"] == "tool") {
    message["content"] = "stopped";
  } else {
    message["content"] = nullptr;
    // The outermost braces make an array with one call in it. `arguments` is a string holding
    // JSON, as the chat-completions format has it.
    message["tool_calls"] = {
        {{"id", "c1"},
         {"type", "function"},
         {"function", {{"name", "create_folder"}, {"arguments", R"({"name":"F"})"}}}}};
  }
  return ScriptedResponse::json(200, json{{"choices", {{{"message", message}}}}}.dump());
}

// Cancel refuses every waiting approval of its run id and leaves the others; an approval is
// answered once.
TEST_F(AgentConversationsProgram, CancelAndApprove) {
  HttpStandIn model;
  model.set_handler(gated_call_or_text);
  testing::write_chat_model_settings(program_, model.url("/v1"), "m1");
  // This address names no usable bus, so the program cannot reach the session bus of the desktop
  // the test runs on.
  program_.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");

  // A run that waits for approval has not answered its agent_send yet, so waiting for that answer
  // would block the test. These steps wait for the n-th permission event instead, counted over all
  // runs.
  auto asked = [](size_t n) {
    return [n](const HeadlessRun& r) { return r.events("agent://permission").size() >= n; };
  };
  // The request id the run `run_id` is waiting on (the n-th of that run).
  auto request_of = [](const HeadlessRun& r, const std::string& run_id) {
    // Returns the first request of that run, or an empty string if it has none. The test calls it
    // only for "y", which asks once.
    for (const auto& e : r.events("agent://permission"))
      if (e["payload"]["run_id"] == run_id) return e["payload"]["request_id"].get<std::string>();
    return std::string();
  };
  auto run = program_.converse({
      {request(1, "agent_cancel", {{"runId", "nobody"}}), answered(1)},
      // Two runs under one id, each waiting on an approval, and a third under another id.
      {request(2, "agent_send", {{"message", "one"}, {"runId", "x"}}), asked(1)},
      {request(3, "agent_send", {{"message", "two"}, {"runId", "x"}}), asked(2)},
      {request(4, "agent_send", {{"message", "three"}, {"runId", "y"}}), asked(3)},
      {request(5, "agent_cancel", {{"runId", "x"}}),
       [](const HeadlessRun& r) { return !r.answer(2).is_null() && !r.answer(3).is_null(); }},
      {"", answered(6),
       [&](const HeadlessRun& r) {
         // Request ids exist only once the program is running, so these requests are built from
         // the output so far. Event 0 belongs to "x", because its first run had asked before any
         // other was started.
         return request(6, "agent_approve",
                        {{"requestId", r.events("agent://permission")[0]["payload"]["request_id"]},
                         {"approved", true}});
       }},
      {"", answered(7),
       [&](const HeadlessRun& r) {
         // Cancelling "x" must leave this request open, so answering it succeeds.
         return request(7, "agent_approve",
                        {{"requestId", request_of(r, "y")}, {"approved", false}});
       }},
      {"", answered(8),
       [&](const HeadlessRun& r) {
         // The same id again, this time with approval: it must not overturn the refusal just
         // given.
         return request(8, "agent_approve",
                        {{"requestId", request_of(r, "y")}, {"approved", true}});
       }},
      {request(9, "list_agent_conversations"), answered(4)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  // Cancelling a run id that nobody uses is not an error.
  EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(5), (json{{"id", 5}, {"ok", nullptr}}));
  const auto permissions = run.events("agent://permission");
  // One request for each run: no run asks again after its call has been refused or cancelled.
  ASSERT_EQ(permissions.size(), 3u);
  // Both waiting calls of "x" were refused and left the table.
  EXPECT_EQ(run.answer(6)["err"], "No pending approval for request " +
                                      permissions[0]["payload"]["request_id"].get<std::string>());
  // A cancelled run may end in two ways, and the test accepts both: it finishes with the refused
  // call among its steps, or it stops with the cancel error.
  for (int id : {2, 3}) {
    const json a = run.answer(id);
    if (a.contains("ok")) {
      EXPECT_EQ(a["ok"]["message"]["steps"][1]["preview"], "Denied by user.") << a;
    } else {
      EXPECT_EQ(a["err"], "__cancelled__") << a;
    }
  }
  // The run of "y" still waited: the first answer reaches it, the second finds nothing.
  EXPECT_EQ(run.answer(7), (json{{"id", 7}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(8)["err"], "No pending approval for request " + request_of(run, "y"));
  EXPECT_EQ(run.answer(4)["ok"]["message"]["content"], "stopped") << run.answer(4);
  // All three runs asked to create folder F and none got a valid approval, so it must not exist,
  // not even after the late approval for "y".
  EXPECT_FALSE(fs::exists(program_.scope() / "vault" / "folders" / "F"));
}

}  // namespace
}  // namespace vellumio::commands::agent
