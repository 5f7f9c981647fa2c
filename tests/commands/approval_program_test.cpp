// resolve_routine_approval through the built program: parked runs seeded into its meetings.db,
// routine files under the vault's ".routines", and, for the conversation form, the routine agent
// talking to a loopback stand-in of an OpenAI-compatible provider.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/agent_program_settings.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::HttpStandIn;
using vellumio::testing::RecordedRequest;
using vellumio::testing::request;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

const std::string kDeclined =
    "The user declined update_note. Do not try it again \xE2\x80\x94 continue without it, and say "
    "what you could not do.";

json assistant_call(std::string_view id, std::string_view name, const json& args) {
  return {{"role", "assistant"},
          {"content", nullptr},
          {"tool_calls",
           {{{"id", id},
             {"type", "function"},
             {"function", {{"name", name}, {"arguments", args.dump()}}}}}}};
}
json tool_message(std::string_view id, std::string_view content) {
  return {{"role", "tool"}, {"tool_call_id", id}, {"content", content}};
}

// The conversation a run parked on `tool` holds; `marker` in the user message tells the
// stand-in which run is talking.
std::vector<json> parked(std::string_view marker, std::string_view tool, const json& args,
                         bool with_tool_message = true) {
  std::vector<json> out = {
      json{{"role", "system"}, {"content", "You run routines."}},
      json{{"role", "user"}, {"content", fmt::format("Brief me ({}).", marker)}},
      assistant_call("c1", tool, args)};
  if (with_tool_message) out.push_back(tool_message("c1", "The user declined this tool call."));
  return out;
}

std::string pending(std::string_view tool, const json& args,
                    std::optional<std::vector<json>> messages = std::nullopt,
                    uint32_t park_seq = 0) {
  json p{{"tool", tool}, {"args", args.dump()}, {"park_seq", park_seq}};
  if (messages) p["messages"] = *messages;
  return p.dump();
}

// The line the program wrote for the event `name` about `run_id`, as written.
std::vector<std::string> raw_events(const HeadlessRun& r, std::string_view name,
                                    std::string_view run_id) {
  std::vector<std::string> out;
  for (size_t i = 0; i < r.lines.size(); ++i) {
    const json& line = r.lines[i];
    if (line.value("event", "") == name && line["payload"].value("run_id", "") == run_id)
      out.push_back(r.raw_lines[i]);
  }
  return out;
}

class ApprovalProgram : public ::testing::Test {
 protected:
  ApprovalProgram()
      : db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return program_.scope(); })) {
    model_.set_handler([this](const RecordedRequest& r) {
      json body = json::parse(r.body, nullptr, false);
      std::lock_guard l(m_);
      bodies_.push_back(body);
      // A run that parks again asks for another approved tool.
      if (body.dump().find("(park)") != std::string::npos)
        return turn(assistant_call("c2", "update_note", {{"id", "x"}, {"body", "y"}}));
      return turn({{"role", "assistant"}, {"content", "Brief done."}});
    });
    program_.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    program_.mark_data_migrations_done();
    agent::testing::write_chat_model_settings(program_, model_.url("/v1"), "m1");
    write_file(vault() / ".routines" / "daily" / "routine.md",
               "---\nid: daily\ndisplay_name: Daily brief\ntrigger:\n  kind: manual\n"
               "trust: approval\n---\n\nBrief me.\n");
  }

  static ScriptedResponse turn(json message) {
    return ScriptedResponse::json(200, json{{"choices", {{{"message", message}}}}}.dump());
  }

  fs::path vault() const { return program_.scope() / "vault"; }

  // A run of `routine` in `state` (parked unless said otherwise) holding `pending_text`.
  void insert(std::string_view id, std::optional<std::string> pending_text,
              std::string_view state = "waiting_for_user", std::string_view routine = "daily",
              std::optional<std::string> steps = std::nullopt) {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    auto r = conn->execute(
        "INSERT INTO routine_runs (id, routine_id, state, claim_token, claim_expires_at, "
        "trigger_kind, pending_approval, queued_at, started_at, steps) "
        "VALUES (?1, ?2, ?3, 'tok', strftime('%s','now') + 600, 'manual', ?4, "
        "strftime('%s','now'), strftime('%s','now'), ?5)",
        id, routine, state, pending_text, steps);
    ASSERT_TRUE(r) << r.error().message();
  }

  // Every column of the run, by name.
  json row(std::string_view id) {
    auto conn = db_.get_connection();
    auto st = conn->prepare("SELECT * FROM routine_runs WHERE id = ?1");
    EXPECT_TRUE(st && st->bind_all(id) && *st->step()) << id;
    json out = json::object();
    for (int i = 0; i < st->column_count(); ++i)
      out[st->column_name(i)] = st->is_null(i) ? json(nullptr) : json(st->column_text(i));
    return out;
  }
  json trace(std::string_view id) { return json::parse(row(id)["steps"].get<std::string>()); }

  size_t model_requests() {
    std::lock_guard l(m_);
    return bodies_.size();
  }
  // The messages of the request whose user message carries `marker`.
  json messages_sent(std::string_view marker) {
    std::lock_guard l(m_);
    for (const json& b : bodies_)
      if (b.dump().find(fmt::format("({})", marker)) != std::string::npos) return b["messages"];
    return nullptr;
  }

  HttpStandIn model_;
  HeadlessProgram program_{VELLUMIO_BIN};
  db::MeetingDatabase db_;
  std::mutex m_;
  std::vector<json> bodies_;  // guarded by m_
};

// A run that is gone fails; one that is not waiting is left exactly as it is.
TEST_F(ApprovalProgram, OnlyAWaitingRunIsResolved) {
  insert("canary", std::nullopt, "queued");
  insert("running", pending("create_note", json::object()), "queued");
  insert("done", pending("create_note", json::object()), "succeeded");
  insert("stopped", pending("create_note", json::object()), "cancelled");

  // The program fails at its start whatever it finds queued or running; the running run is set
  // running once that repair is done, as one started since.
  std::map<std::string, json> before;
  auto repaired = [this](const HeadlessRun&) { return row("canary")["state"] == "failed"; };
  auto set_running = [&](const HeadlessRun&) {
    auto c = db_.get_connection();
    EXPECT_TRUE(c && c->execute_batch("UPDATE routine_runs SET state = 'running', error = NULL, "
                                      "finished_at = NULL WHERE id = 'running'"));
    for (auto id : {"running", "done", "stopped"}) before[id] = row(id);
    return request(2, "resolve_routine_approval", {{"runId", "running"}, {"approved", true}});
  };
  auto run = program_.converse({
      {request(1, "resolve_routine_approval", {{"runId", "nope"}, {"approved", true}}),
       [&](const HeadlessRun& r) { return answered(1)(r) && repaired(r); }},
      {"", answered(2), set_running},
      {request(3, "resolve_routine_approval", {{"runId", "done"}, {"approved", true}}),
       answered(3)},
      {request(4, "resolve_routine_approval", {{"runId", "stopped"}, {"approved", false}}),
       answered(4)},
      {request(5, "resolve_routine_approval", {{"runId", "done"}}), answered(5)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["err"], "That run no longer exists.");
  for (int id : {2, 3, 4}) {
    EXPECT_TRUE(run.answer(id).contains("ok")) << run.answer(id);
    EXPECT_TRUE(run.answer(id)["ok"].is_null()) << run.answer(id);
  }
  EXPECT_EQ(run.answer(5)["err"],
            "invalid args `approved` for command `resolve_routine_approval`: command "
            "resolve_routine_approval missing required key approved");
  for (auto id : {"running", "done", "stopped"}) EXPECT_EQ(row(id), before[id]) << id;
  EXPECT_TRUE(run.events("routines://approval-resolved").empty());
  EXPECT_TRUE(run.events("routines://run").empty());
}

TEST_F(ApprovalProgram, LegacyDenialCancelsTheRun) {
  insert("r1", pending("send_mail", {{"to", "a@b.c"}}));
  auto run = program_.converse({
      {request(1, "resolve_routine_approval", {{"runId", "r1"}, {"approved", false}}), answered(1)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.answer(1).contains("ok") && run.answer(1)["ok"].is_null()) << run.answer(1);
  const auto resolved = raw_events(run, "routines://approval-resolved", "r1");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_TRUE(resolved[0].starts_with(R"({"event":"routines://approval-resolved",)"));
  EXPECT_TRUE(resolved[0].ends_with(R"("payload":{"approved":false,"run_id":"r1"}})"))
      << resolved[0];
  const auto ended = raw_events(run, "routines://run", "r1");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(ended[0].ends_with(
      R"("payload":{"error":null,"routine_id":"daily","routine_name":"Daily brief",)"
      R"("run_id":"r1","state":"cancelled"}})"))
      << ended[0];
  // The resolution comes first.
  EXPECT_LT(std::find(run.raw_lines.begin(), run.raw_lines.end(), resolved[0]),
            std::find(run.raw_lines.begin(), run.raw_lines.end(), ended[0]));
  const json r = row("r1");
  EXPECT_EQ(r["state"], "cancelled");
  EXPECT_EQ(r["error"], "You declined send_mail.");
  EXPECT_FALSE(r["finished_at"].is_null());
  EXPECT_TRUE(r["claim_token"].is_null());
  EXPECT_TRUE(r["pending_approval"].is_null());
  EXPECT_EQ(r["had_write_decision"], "1");
  EXPECT_EQ(model_requests(), 0u);
}

// An approved read of the vault becomes the run's answer; the trace gains the call and its
// result, replacing a stored trace that does not read.
TEST_F(ApprovalProgram, LegacyApprovalRunsTheCall) {
  insert("r1", pending("list_meetings", json::object()));
  insert("r2", pending("list_meetings", json::object()), "waiting_for_user", "daily",
         "this is not json");
  auto run = program_.converse({
      {request(1, "resolve_routine_approval", {{"runId", "r1"}, {"approved", true}}), answered(1)},
      {request(2, "resolve_routine_approval", {{"runId", "r2"}, {"approved", true}}), answered(2)},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  for (auto id : {"r1", "r2"}) {
    const json r = row(id);
    EXPECT_EQ(r["state"], "succeeded") << r;
    EXPECT_TRUE(r["answer"].get<std::string>().starts_with("You approved list_meetings. ")) << r;
    EXPECT_EQ(r["tool_calls"], "1");
    EXPECT_EQ(r["writes"], "0");
    const json steps = trace(id);
    ASSERT_EQ(steps.size(), 2u) << steps;
    EXPECT_EQ(steps[0]["step"]["type"], "tool_call");
    EXPECT_EQ(steps[0]["step"]["id"], fmt::format("approved-{}", id));
    EXPECT_EQ(steps[0]["step"]["name"], "list_meetings");
    EXPECT_EQ(steps[0]["access"], "read");
    EXPECT_EQ(steps[1]["step"]["type"], "tool_result");
    EXPECT_EQ(steps[1]["step"]["ok"], true);
    EXPECT_EQ(raw_events(run, "routines://run", id).size(), 1u);
  }
  EXPECT_EQ(model_requests(), 0u);
}

// The conversation form: a denial reaches the model as the tool's result; an approval replaces
// the parked call's tool message or, without one, adds a user message; a loop that asks again
// parks again; a routine deleted meanwhile ends with the call's result.
TEST_F(ApprovalProgram, ConversationFormResumesTheAgent) {
  const json note_args{{"title", "Approved note"}};
  insert("deny", pending("update_note", {{"id", "x"}, {"body", "y"}},
                         parked("deny", "update_note", {{"id", "x"}, {"body", "y"}}), 1));
  insert("present", pending("create_note", note_args, parked("present", "create_note", note_args)));
  insert("absent",
         pending("create_note", note_args, parked("absent", "create_note", note_args, false)));
  insert("park", pending("update_note", {{"id", "x"}, {"body", "y"}},
                         parked("park", "update_note", {{"id", "x"}, {"body", "y"}}), 1));
  insert("orphan", pending("create_note", note_args, parked("orphan", "create_note", note_args)),
         "waiting_for_user", "deleted-routine");

  size_t requests_before_orphan = 0;
  auto run = program_.converse({
      {request(1, "resolve_routine_approval", {{"runId", "deny"}, {"approved", false}}),
       answered(1)},
      {request(2, "resolve_routine_approval", {{"runId", "present"}, {"approved", true}}),
       answered(2)},
      {request(3, "resolve_routine_approval", {{"runId", "absent"}, {"approved", true}}),
       answered(3)},
      {request(4, "resolve_routine_approval", {{"runId", "park"}, {"approved", false}}),
       answered(4)},
      {"", answered(5),
       [&](const HeadlessRun&) {
         requests_before_orphan = model_requests();
         return request(5, "resolve_routine_approval", {{"runId", "orphan"}, {"approved", true}});
       }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id = 1; id <= 5; ++id)
    EXPECT_TRUE(run.answer(id).contains("ok") && run.answer(id)["ok"].is_null()) << run.answer(id);

  // Denied: the model reads the decline text as the tool's answer.
  json sent = messages_sent("deny");
  ASSERT_TRUE(sent.is_array());
  EXPECT_EQ(sent[3], tool_message("c1", kDeclined));
  json r = row("deny");
  EXPECT_EQ(r["state"], "succeeded");
  EXPECT_EQ(r["answer"], "Brief done.");
  EXPECT_EQ(trace("deny")[1]["step"]["ok"], false);
  EXPECT_EQ(r["tool_calls"], "1");
  EXPECT_EQ(r["writes"], "0");

  // Approved, tool message present: its content is the call's result.
  sent = messages_sent("present");
  ASSERT_TRUE(sent.is_array());
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_TRUE(sent[3]["content"].get<std::string>().starts_with("Created note 'Approved note'"))
      << sent[3];
  EXPECT_EQ(row("present")["writes"], "1");
  EXPECT_EQ(row("present")["state"], "succeeded");

  // Approved, no tool message: a user message carries the result.
  sent = messages_sent("absent");
  ASSERT_TRUE(sent.is_array());
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3]["role"], "user");
  EXPECT_TRUE(sent[3]["content"].get<std::string>().starts_with(
      "Result of create_note: Created note 'Approved note'"))
      << sent[3];

  for (auto id : {"deny", "present", "absent"}) {
    EXPECT_EQ(raw_events(run, "routines://approval-resolved", id).size(), 1u) << id;
    const auto ended = raw_events(run, "routines://run", id);
    ASSERT_EQ(ended.size(), 1u) << id;
    EXPECT_TRUE(ended[0].ends_with(
        fmt::format(R"("payload":{{"error":null,"routine_id":"daily","routine_name":"Daily brief",)"
                    R"("run_id":"{}","state":"succeeded"}}}})",
                    id)))
        << ended[0];
  }

  // Parked anew: only the resolution is announced, and the park count has gone up.
  EXPECT_EQ(raw_events(run, "routines://approval-resolved", "park").size(), 1u);
  EXPECT_TRUE(raw_events(run, "routines://run", "park").empty());
  r = row("park");
  EXPECT_EQ(r["state"], "waiting_for_user");
  const json again = json::parse(r["pending_approval"].get<std::string>());
  EXPECT_EQ(again["tool"], "update_note");
  EXPECT_EQ(again["park_seq"], 2);

  // The routine file is gone: the call still ran, its result is the answer, no model turn.
  r = row("orphan");
  EXPECT_EQ(r["state"], "succeeded");
  EXPECT_TRUE(r["answer"].get<std::string>().starts_with("Created note 'Approved note'")) << r;
  EXPECT_EQ(model_requests(), requests_before_orphan);
  const auto orphan_end = raw_events(run, "routines://run", "orphan");
  ASSERT_EQ(orphan_end.size(), 1u);
  EXPECT_NE(orphan_end[0].find(R"("routine_name":"deleted-routine")"), std::string::npos);
}

// Two answers to one run sent back to back: the call runs once.
TEST_F(ApprovalProgram, TwoResolutionsRunTheCallOnce) {
  insert("r1", pending("create_note", {{"title", "Only once"}}));
  auto run = program_.converse({
      {request(1, "resolve_routine_approval", {{"runId", "r1"}, {"approved", true}}) + "\n" +
           request(2, "resolve_routine_approval", {{"runId", "r1"}, {"approved", true}}),
       [](const HeadlessRun& r) { return answered(1)(r) && answered(2)(r); }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id : {1, 2})
    EXPECT_TRUE(run.answer(id).contains("ok") && run.answer(id)["ok"].is_null()) << run.answer(id);
  const json r = row("r1");
  EXPECT_EQ(r["state"], "succeeded");
  EXPECT_EQ(r["tool_calls"], "1");
  EXPECT_EQ(trace("r1").size(), 2u);
  size_t notes = 0;
  for (const auto& e : fs::recursive_directory_iterator(vault()))
    if (e.is_regular_file() && e.path().extension() == ".md" &&
        vellumio::testing::read_file(e.path()).find("Only once") != std::string::npos)
      ++notes;
  EXPECT_EQ(notes, 1u);
  EXPECT_EQ(raw_events(run, "routines://approval-resolved", "r1").size(), 1u);
}

}  // namespace
}  // namespace vellumio::commands::routines
