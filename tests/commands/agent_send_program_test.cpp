// agent_send through the real program and its headless shell: a loopback stand-in of an
// OpenAI-compatible provider ("custom" on 127.0.0.1) answers every model call from a script and
// records what it was sent; the cloud's connector list comes from a second stand-in; the vault
// is the program's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "commands/agent_program_settings.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"
#include "vault/action_items.h"
#include "vault/chat/chat.h"

namespace vellumio::commands::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::HttpStandIn;
using vellumio::testing::read_file;
using vellumio::testing::RecordedRequest;
using vellumio::testing::request;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

constexpr const char* kStatuses =
    R"({"toolkits":[{"toolkit":"GMAIL","display_name":"Gmail","auth":"oauth2",)"
    R"("provisioning":"managed","configured":true,"needs_user_api_key":false,)"
    R"("connected_account_id":"ca_1","status":"ACTIVE"},{"toolkit":"SLACK","display_name":"Slack",)"
    R"("auth":"oauth2","provisioning":"managed","configured":true,"needs_user_api_key":false,)"
    R"("connected_account_id":null,"status":"NOT_CONNECTED"}]})";

struct Call {
  std::string name;
  json arguments;
};

// One chat-completions answer: a text, or tool calls (ids c1, c2, ...).
ScriptedResponse answer_text(std::string text) {
  json message{{"role", "assistant"}, {"content", std::move(text)}};
  return ScriptedResponse::json(200, json{{"choices", {{{"message", message}}}}}.dump());
}
ScriptedResponse answer_calls(std::vector<Call> calls) {
  json list = json::array();
  for (size_t i = 0; i < calls.size(); ++i)
    list.push_back(
        {{"id", "c" + std::to_string(i + 1)},
         {"type", "function"},
         {"function", {{"name", calls[i].name}, {"arguments", calls[i].arguments.dump()}}}});
  json message{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", list}};
  return ScriptedResponse::json(200, json{{"choices", {{{"message", message}}}}}.dump());
}

// What a request body holds.
std::string system_text(const json& body) { return body["messages"][0]["content"]; }
std::string last_role(const json& body) { return body["messages"].back()["role"]; }
std::vector<std::string> tool_names(const json& body) {
  std::vector<std::string> names;
  for (const auto& t : body.value("tools", json::array())) names.push_back(t["function"]["name"]);
  return names;
}
// True when a message after the system prompt holds `text`.
bool mentions(const json& body, std::string_view text) {
  const json& messages = body["messages"];
  for (size_t i = 1; i < messages.size(); ++i)
    if (messages[i].dump().find(text) != std::string::npos) return true;
  return false;
}

// One open action item "a1" in the meeting folder `folder`.
void write_open_item(const fs::path& folder) {
  vault::ActionItemsFile items;
  vault::ActionItem item;
  item.id = "a1";
  item.text = "Send the deck";
  item.created_at = "2025-01-01T00:00:00+00:00";
  items.items = {item};
  ASSERT_TRUE(vault::write_action_items(folder, items));
}

auto permissions(size_t n) {
  return [n](const HeadlessRun& r) { return r.events("agent://permission").size() >= n; };
}
// The request id of the n-th permission request (0-based) the program announced.
std::string request_id(const HeadlessRun& r, size_t n) {
  auto events = r.events("agent://permission");
  return n < events.size() ? events[n]["payload"].value("request_id", "") : "";
}

class AgentSendProgram : public ::testing::Test {
 protected:
  AgentSendProgram() {
    model_.set_handler([this](const RecordedRequest& r) {
      std::lock_guard l(m_);
      json body = json::parse(r.body, nullptr, false);
      bodies_.push_back(body);
      return script_ ? script_(body) : ScriptedResponse::text(500, "no script");
    });
    cloud_.set_handler([this](const RecordedRequest& r) {
      std::lock_guard l(m_);
      if (r.path() != "/api/connectors/list") return ScriptedResponse::text(404, "no script");
      return cloud_down_ ? ScriptedResponse::text(500, "down")
                         : ScriptedResponse::json(200, kStatuses);
    });
    program_.set_env("VELLUMIO_API_URL", cloud_.url());
    program_.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    program_.mark_data_migrations_done();
    use_model("m1");
  }

  void use_model(const std::string& name,
                 const std::function<void(settings::AppSettings&)>& more = {}) {
    testing::write_chat_model_settings(program_, model_.url("/v1"), name, more);
  }
  void sign_in() {
    write_file(program_.data_home() / "com.vellumio.desktop" / "supabase-auth.json",
               R"({"vellumio_session":{"user_id":"user-1","access_token":"tok-1",)"
               R"("refresh_token":"ref-1"}})");
  }
  void script(std::function<ScriptedResponse(const json&)> s) {
    std::lock_guard l(m_);
    script_ = std::move(s);
  }
  std::vector<json> bodies() {
    std::lock_guard l(m_);
    return bodies_;
  }
  void clear_bodies() {
    std::lock_guard l(m_);
    bodies_.clear();
  }

  fs::path vault() const { return program_.scope() / "vault"; }
  fs::path conversation(const std::string& id) const {
    return vault() / "chats" / "knowledge" / (id + ".jsonl");
  }
  std::vector<json> lines_of(const std::string& id) const {
    std::vector<json> out;
    std::string text = read_file(conversation(id));
    for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      out.push_back(json::parse(text.substr(start, nl - start)));
    return out;
  }

  // One send, answered before the program ends.
  HeadlessRun send(json args, const std::string& run_id = "run-1") {
    args["runId"] = run_id;
    return program_.converse({{request(1, "agent_send", args), answered(1)}});
  }

  HttpStandIn model_;
  HttpStandIn cloud_;
  HeadlessProgram program_{VELLUMIO_BIN};

 private:
  std::mutex m_;
  std::function<ScriptedResponse(const json&)> script_;  // guarded by m_
  std::vector<json> bodies_;                             // guarded by m_
  bool cloud_down_ = false;                              // guarded by m_

 protected:
  void set_cloud_down(bool down) {
    std::lock_guard l(m_);
    cloud_down_ = down;
  }
};

// A new conversation whose first turn saves a memory; the second send finds it in its prompt.
TEST_F(AgentSendProgram, NewConversationStoresTheTurnAndTheMemoryReachesTheNextPrompt) {
  script([](const json& body) {
    if (last_role(body) == "tool") return answer_text("ok");
    if (body["messages"].back()["content"].get<std::string>().find("Remember") != std::string::npos)
      return answer_calls({{"memory", {{"action", "add"}, {"content", "  prefers tables  "}}}});
    return answer_text("Noted twice.");
  });
  auto first = send({{"message", "\n  Remember   that I\tprefer tables\nplease"}});
  ASSERT_EQ(first.status, 0) << first.err;
  const json result = first.answer(1)["ok"];
  ASSERT_TRUE(result.is_object()) << first.answer(1);
  const std::string id = result["conversation_id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("chat-[0-9]+-[0-9]+"))) << id;
  EXPECT_EQ(read_file(vault() / ".vellumio" / "agent-memory.md"), "- prefers tables\n");

  // The stored lines: meta with the title of the message, the user line, the answer with its
  // model, provider and steps.
  auto lines = lines_of(id);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["role"], "meta");
  EXPECT_EQ(lines[0]["id"], id);
  EXPECT_EQ(lines[0]["content"], "Remember that I prefer tables");
  EXPECT_EQ(lines[1]["role"], "user");
  EXPECT_EQ(lines[1]["content"], "\n  Remember   that I\tprefer tables\nplease");
  EXPECT_FALSE(lines[1].contains("model"));
  EXPECT_EQ(lines[2]["role"], "assistant");
  EXPECT_EQ(lines[2]["content"], "ok");
  EXPECT_EQ(lines[2]["model"], "m1");
  EXPECT_EQ(lines[2]["provider_id"], "custom");
  ASSERT_TRUE(lines[2]["steps"].is_array());
  std::vector<std::string> types;
  for (const auto& s : lines[2]["steps"]) types.push_back(s["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"tool_call", "tool_result"}));
  EXPECT_EQ(lines[2]["steps"][0]["name"], "memory");
  EXPECT_EQ(lines[2]["steps"][1]["ok"], true);

  // The answer is that line in its front-end form.
  EXPECT_EQ(result["message"]["id"], lines[2]["id"]);
  EXPECT_EQ(result["message"]["content"], "ok");
  EXPECT_EQ(result["message"]["model"], "m1");
  EXPECT_EQ(result["message"]["steps"].size(), 2u);
  EXPECT_FALSE(result["message"].contains("provider_id"));

  // Every step went out tagged with the run id before the reply.
  size_t reply_at = 0, last_step_at = 0, steps_seen = 0;
  for (size_t i = 0; i < first.lines.size(); ++i) {
    const json& l = first.lines[i];
    if (l.value("event", "") == "agent://step") {
      EXPECT_EQ(l["payload"]["run_id"], "run-1");
      last_step_at = i;
      ++steps_seen;
    }
    if (l.contains("id") && l["id"] == 1) reply_at = i;
  }
  EXPECT_EQ(steps_seen, 3u);  // the call, its result, and the done step
  EXPECT_LT(last_step_at, reply_at);

  // The next send in the same conversation: the memory closes the system prompt, and the
  // history holds the first turn.
  clear_bodies();
  auto second = send({{"message", "and now?"}, {"conversationId", id}}, "run-2");
  ASSERT_EQ(second.answer(1)["ok"]["conversation_id"], id) << second.answer(1);
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(
      system_text(sent[0]).ends_with("\n\n# What you know about the user\n- prefers tables"));
  const json& messages = sent[0]["messages"];
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_EQ(messages[2], (json{{"role", "assistant"}, {"content", "ok"}}));
  EXPECT_EQ(messages[3]["content"], "and now?");
  EXPECT_EQ(lines_of(id).size(), 5u);
  EXPECT_EQ(lines_of(id)[0]["content"], "Remember that I prefer tables");

  // A named conversation without a file is created under that id; a message of blank lines
  // titles it "New chat".
  auto named = send({{"message", " \n\t\n"}, {"conversationId", "my_chat-1"}}, "run-3");
  EXPECT_EQ(named.answer(1)["ok"]["conversation_id"], "my_chat-1") << named.answer(1);
  ASSERT_EQ(lines_of("my_chat-1").size(), 3u);
  EXPECT_EQ(lines_of("my_chat-1")[0]["content"], "New chat");

  // The result's fields in their order.
  bool ordered = false;
  for (const auto& line : first.raw_lines)
    if (line.starts_with(R"({"id":1,)"))
      ordered = line.find(R"("ok":{"conversation_id":")" + id + R"(","message":{"id":")") !=
                std::string::npos;
  EXPECT_TRUE(ordered);
}

// The prompt's closing sections and the image tools follow the model's name; a memory of white
// space adds nothing.
TEST_F(AgentSendProgram, PromptAndToolsFollowTheModel) {
  write_file(vault() / ".vellumio" / "agent-memory.md", " \n\t\n");
  script([](const json&) { return answer_text("fine"); });
  struct Case {
    std::string model;
    bool sections, images;
  };
  for (const Case& c : {Case{"GPT-4o-mini", true, true}, Case{"phi-4", false, false},
                        Case{"claude-opus-4", false, true}}) {
    SCOPED_TRACE(c.model);
    use_model(c.model);
    clear_bodies();
    auto run = send({{"message", "hello"}});
    ASSERT_FALSE(run.answer(1)["ok"].is_null()) << run.answer(1);
    auto sent = bodies();
    ASSERT_EQ(sent.size(), 1u);
    const std::string system = system_text(sent[0]);
    EXPECT_TRUE(system.starts_with("You are Vella, the assistant built into Vellumio."));
    EXPECT_THAT(system, HasSubstr("\n\nCurrent date and time: "));
    EXPECT_EQ(system.find("# Tool-use enforcement") != std::string::npos, c.sections);
    EXPECT_EQ(system.ends_with("ather than guessing."), c.sections);
    if (!c.sections) EXPECT_TRUE(system.ends_with("batch them."));
    EXPECT_EQ(system.find("# What you know about the user"), std::string::npos);
    const auto names = tool_names(sent[0]);
    const bool view = std::ranges::count(names, "view_image") == 1;
    const bool list = std::ranges::count(names, "list_images") == 1;
    EXPECT_EQ(view, c.images);
    EXPECT_EQ(list, c.images);
    EXPECT_EQ(sent[0]["model"], c.model);
    EXPECT_EQ(std::ranges::count(names, "memory"), 1);
    EXPECT_EQ(std::ranges::count(names, "connector_run"), 0);
  }
}

// Only the last 20 user and assistant lines go to the model; the file keeps them all.
TEST_F(AgentSendProgram, HistoryIsTheLastTwentyLines) {
  std::string file = vault::conversation_meta_line("long", "Long", "2025-01-01T00:00:00.000Z")
                         .serialize()
                         .value() +
                     "\n";
  for (int i = 0; i < 25; ++i) {
    vault::ChatMessage m{.id = "m" + std::to_string(i),
                         .role = i % 2 == 0 ? "user" : "assistant",
                         .content = "line " + std::to_string(i),
                         .created_at = "2025-01-01T00:00:01.000Z"};
    file += m.serialize().value() + "\n";
  }
  write_file(conversation("long"), file);
  script([](const json&) { return answer_text("fine"); });
  auto run = send({{"message", "next"}, {"conversationId", "long"}});
  ASSERT_FALSE(run.answer(1)["ok"].is_null()) << run.answer(1);
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 1u);
  const json& messages = sent[0]["messages"];
  ASSERT_EQ(messages.size(), 22u);  // system, 20 earlier lines, the new message
  EXPECT_EQ(messages[1]["content"], "line 5");
  EXPECT_EQ(messages[1]["role"], "assistant");
  EXPECT_EQ(messages[20]["content"], "line 24");
  EXPECT_EQ(messages[21], (json{{"role", "user"}, {"content", "next"}}));
  EXPECT_EQ(lines_of("long").size(), 28u);
}

// A gated call asks the user: approved it changes the meeting's action items, denied it does
// not.
TEST_F(AgentSendProgram, GatedCallWaitsForTheUsersAnswer) {
  const fs::path meeting = vault() / "folders" / "Work" / "m1";
  write_open_item(meeting);
  const std::string before = read_file(meeting / "action-items.yml");
  script([](const json& body) {
    if (last_role(body) == "tool") return answer_text("handled");
    return answer_calls({{"complete_action_item", {{"meeting_id", "m1"}, {"item_id", "a1"}}}});
  });

  for (bool approved : {false, true}) {
    SCOPED_TRACE(approved);
    auto run = program_.converse({
        {request(1, "agent_send", {{"message", "close it"}, {"runId", "run-g"}}), permissions(1)},
        {"", answered(2),
         [approved](const HeadlessRun& r) {
           return request(2, "agent_approve",
                          {{"requestId", request_id(r, 0)}, {"approved", approved}});
         }},
        {request(3, "agent_approve", {{"requestId", "nobody"}, {"approved", true}}), answered(1)},
    });
    ASSERT_EQ(run.status, 0) << run.err;
    const json asked = run.events("agent://permission").at(0)["payload"];
    EXPECT_EQ(asked["run_id"], "run-g");
    EXPECT_EQ(asked["name"], "complete_action_item");
    EXPECT_EQ(json::parse(asked["args"].get<std::string>()),
              (json{{"item_id", "a1"}, {"meeting_id", "m1"}}));
    EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(run.answer(3)["err"], "No pending approval for request nobody");
    EXPECT_EQ(run.answer(1)["ok"]["message"]["content"], "handled") << run.answer(1);
    const std::string after = read_file(meeting / "action-items.yml");
    if (approved) {
      EXPECT_THAT(after, HasSubstr("status: done"));
      EXPECT_THAT(after, HasSubstr("completed_by: assistant"));
    } else {
      EXPECT_EQ(after, before);
      const json steps = run.answer(1)["ok"]["message"]["steps"];
      EXPECT_EQ(steps[1]["preview"], "Denied by user.");
    }
  }
}

// The user's connected apps: an enabled, active toolkit gets the three meta-tools and its
// write actions ask first; a failed refresh keeps the statuses held; no entry, no meta-tools.
TEST_F(AgentSendProgram, ConnectedAppsBecomeMetaTools) {
  sign_in();
  use_model("m1", [](settings::AppSettings& s) {
    s.connectors_enabled_in_chat = {"slack", "gmail", "notion"};
  });
  script([](const json& body) {
    if (last_role(body) == "tool") return answer_text("sent?");
    if (mentions(body, "mail Bob"))
      return answer_calls(
          {{"connector_run", {{"action", "GMAIL_SEND_EMAIL"}, {"arguments", {{"to", "bob"}}}}}});
    return answer_text("fine");
  });
  auto meta_tools = [](const json& body) {
    std::vector<json> out;
    for (const auto& t : body["tools"])
      if (std::string(t["function"]["name"]).starts_with("connector_")) out.push_back(t);
    return out;
  };

  auto first = program_.converse({
      {request(1, "agent_send", {{"message", "mail Bob"}, {"runId", "run-c"}}), permissions(1)},
      {"", answered(2),
       [](const HeadlessRun& r) {
         return request(2, "agent_approve", {{"requestId", request_id(r, 0)}, {"approved", false}});
       }},
      {request(3, "agent_send", {{"message", "again"}, {"runId", "run-d"}}), answered(3)},
  });
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.answer(1)["ok"]["message"]["content"], "sent?") << first.answer(1);
  const json asked = first.events("agent://permission").at(0)["payload"];
  EXPECT_EQ(asked["name"], "GMAIL_SEND_EMAIL");
  EXPECT_EQ(asked["args"], R"({"to":"bob"})");
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 3u);
  auto tools = meta_tools(sent[0]);
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0]["function"]["name"], "connector_actions");
  EXPECT_EQ(tools[1]["function"]["name"], "connector_describe");
  EXPECT_EQ(tools[2]["function"]["name"], "connector_run");
  EXPECT_THAT(tools[0].dump(), HasSubstr("GMAIL"));
  for (const auto& t : tools) {
    EXPECT_THAT(t.dump(), ::testing::Not(HasSubstr("SLACK")));
    EXPECT_THAT(t.dump(), ::testing::Not(HasSubstr("NOTION")));
  }
  EXPECT_EQ(meta_tools(sent[2]), tools);

  // The cloud goes down between two sends: the statuses held from the first refresh still
  // count for the second.
  clear_bodies();
  auto down = program_.converse({
      {request(1, "agent_send", {{"message", "again"}, {"runId", "run-e"}}), answered(1)},
      {"", answered(2),
       [this](const HeadlessRun&) {
         set_cloud_down(true);
         return request(2, "agent_send", {{"message", "again"}, {"runId", "run-f"}});
       }},
  });
  EXPECT_FALSE(down.answer(1)["ok"].is_null()) << down.answer(1);
  EXPECT_FALSE(down.answer(2)["ok"].is_null()) << down.answer(2);
  sent = bodies();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(meta_tools(sent[0]).size(), 3u);
  EXPECT_EQ(meta_tools(sent[1]), meta_tools(sent[0]));

  // No entry for the active toolkit: no meta-tools, and nothing gated for them.
  set_cloud_down(false);
  use_model("m1", [](settings::AppSettings& s) { s.connectors_enabled_in_chat = {"slack"}; });
  clear_bodies();
  auto none = send({{"message", "again"}});
  EXPECT_FALSE(none.answer(1)["ok"].is_null()) << none.answer(1);
  sent = bodies();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(meta_tools(sent[0]).empty());
}

// Failures: a bad id creates nothing; a provider error leaves the user's line last; with the
// local agent switched on for chat, no model call is made.
TEST_F(AgentSendProgram, FailuresKeepWhatWasStored) {
  script([](const json&) { return ScriptedResponse::json(400, "bad model"); });
  auto bad_id = send({{"message", "hi"}, {"conversationId", "a.b"}});
  EXPECT_EQ(bad_id.answer(1)["err"], "invalid conversation id: a.b");
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(vault() / "chats" / "knowledge", ec) ||
              fs::is_empty(vault() / "chats" / "knowledge"));

  auto failed = send({{"message", "hi"}, {"conversationId", "c1"}});
  EXPECT_EQ(failed.answer(1)["err"], "API request failed with status 400 Bad Request: bad model");
  auto lines = lines_of("c1");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["role"], "user");
  EXPECT_EQ(lines[1]["content"], "hi");
  EXPECT_EQ(bodies().size(), 1u);

  // The local agent for chat: not found, then found and ready.
  clear_bodies();
  use_model("m1", [](settings::AppSettings& s) {
    s.harness.enabled = true;
    s.harness.enabled_for_chat = true;
    s.harness.backend_id = "codex";
  });
  auto no_binary = send({{"message", "via agent"}, {"conversationId", "c1"}});
  const std::string text =
      "This run didn't start because no coding agent was found on this computer. Install one "
      "and press Recheck in Settings \u2192 Advanced, or switch the local agent runtime off "
      "there to use the chosen language model.";
  EXPECT_EQ(no_binary.answer(1)["err"], text);
  auto steps = no_binary.events("agent://step");
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0]["payload"],
            (json{{"run_id", "run-1"}, {"step", {{"type", "error"}, {"message", text}}}}));

  const fs::path bin = program_.home() / "bin", shell = program_.home() / "login-shell";
  write_file(bin / "claude", "#!/bin/sh\nprintf '2.1.300'\n");
  fs::permissions(bin / "claude", fs::perms::owner_all);
  write_file(shell, "#!/bin/sh\nprintf '%s' '" + bin.string() + "'\n");
  fs::permissions(shell, fs::perms::owner_all);
  program_.set_env("SHELL", shell.string());
  use_model("m1", [](settings::AppSettings& s) {
    s.harness.enabled = true;
    s.harness.enabled_for_chat = true;
  });
  auto ready = send({{"message", "via agent again"}, {"conversationId", "c1"}});
  EXPECT_EQ(ready.answer(1)["err"],
            "The local agent harness is not available on this platform. Switch the local "
            "agent runtime off in Settings \u2192 Advanced to use the chosen language model.");
  EXPECT_TRUE(ready.events("agent://step").empty());
  EXPECT_TRUE(bodies().empty());
  lines = lines_of("c1");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2]["content"], "via agent");
  EXPECT_EQ(lines[3]["content"], "via agent again");
}

// Two runs under one run id: when the first ends, a cancel under that id still reaches the
// second, which then asks the model nothing more.
TEST_F(AgentSendProgram, CancelReachesTheNewerRunOfTheSameId) {
  write_open_item(vault() / "folders" / "m1");
  script([](const json& body) {
    if (last_role(body) == "tool") return answer_text("first is done");
    return answer_calls({{"complete_action_item", {{"meeting_id", "m1"}, {"item_id", "a1"}}}});
  });
  auto run = program_.converse({
      {request(1, "agent_send", {{"message", "first"}, {"runId", "same"}}), permissions(1)},
      {request(2, "agent_send", {{"message", "second"}, {"runId", "same"}}), permissions(2)},
      {"", answered(1),
       [](const HeadlessRun& r) {
         return request(3, "agent_approve", {{"requestId", request_id(r, 0)}, {"approved", false}});
       }},
      {request(4, "agent_cancel", {{"runId", "same"}}), answered(2)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"]["message"]["content"], "first is done") << run.answer(1);
  EXPECT_EQ(run.answer(4), (json{{"id", 4}, {"ok", nullptr}}));
  EXPECT_EQ(run.answer(2)["err"], "__cancelled__") << run.answer(2);
  // first, second, then first again with its tool result; nothing more for the second.
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(mentions(sent[2], "first"));
  EXPECT_EQ(last_role(sent[2]), "tool");
  // The cancelled run's conversation ends with its user line.
  const std::string first_id = run.answer(1)["ok"]["conversation_id"];
  size_t conversations = 0;
  for (const auto& e : fs::directory_iterator(vault() / "chats" / "knowledge")) {
    if (e.path().extension() != ".jsonl") continue;
    ++conversations;
    auto lines = lines_of(e.path().stem().string());
    if (e.path().stem() == first_id) {
      EXPECT_EQ(lines.back()["role"], "assistant");
    } else {
      EXPECT_EQ(lines.back()["role"], "user");
      EXPECT_EQ(lines.back()["content"], "second");
    }
  }
  EXPECT_EQ(conversations, 2u);
}

// A run the person stopped ends after they asked again in the same conversation: its late
// answer stays out of the file, where it would have stood as the newer question's answer. With
// nothing asked since, a stopped run keeps what it wrote.
TEST_F(AgentSendProgram, AStoppedRunsLateAnswerDoesNotFollowANewerQuestion) {
  write_open_item(vault() / "folders" / "m1");
  script([](const json& body) {
    std::string question;
    for (const auto& m : body["messages"])
      if (m["role"] == "user") question = m["content"];
    if (question == "second") return answer_text("the second answer");
    json call{{"id", "c1"},
              {"type", "function"},
              {"function",
               {{"name", "complete_action_item"},
                {"arguments", json{{"meeting_id", "m1"}, {"item_id", "a1"}}.dump()}}}};
    json message{{"role", "assistant"},
                 {"content", "Looking into the " + question},
                 {"tool_calls", json::array({call})}};
    return ScriptedResponse::json(200, json{{"choices", {{{"message", message}}}}}.dump());
  });
  auto run = program_.converse({
      {request(1, "agent_send", {{"message", "first"}, {"runId", "a"}, {"conversationId", "c1"}}),
       permissions(1)},
      {request(2, "agent_send", {{"message", "second"}, {"runId", "b"}, {"conversationId", "c1"}}),
       answered(2)},
      {request(3, "agent_cancel", {{"runId", "a"}}), answered(1)},
      {request(4, "agent_send", {{"message", "third"}, {"runId", "c"}, {"conversationId", "c2"}}),
       permissions(2)},
      {request(5, "agent_cancel", {{"runId", "c"}}), answered(4)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(2)["ok"]["message"]["content"], "the second answer") << run.answer(2);

  std::vector<std::pair<std::string, std::string>> c1;
  for (const auto& line : lines_of("c1")) c1.emplace_back(line["role"], line["content"]);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"meta", "first"}, {"user", "first"}, {"user", "second"}, {"assistant", "the second answer"}};
  EXPECT_EQ(c1, want);

  const auto c2 = lines_of("c2");
  ASSERT_EQ(c2.size(), 3u);
  EXPECT_EQ(c2[2]["role"], "assistant");
  EXPECT_EQ(c2[2]["content"], "Looking into the third");
}

}  // namespace
}  // namespace vellumio::commands::agent
