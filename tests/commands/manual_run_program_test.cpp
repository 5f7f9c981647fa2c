// run_routine_now and test_run_routine through the built program: routine files under the
// vault's ".routines", runs in its meetings.db, and the routine agent talking to a loopback
// stand-in of an OpenAI-compatible provider.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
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
using vellumio::testing::read_file;
using vellumio::testing::RecordedRequest;
using vellumio::testing::request;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

ScriptedResponse model_turn(json message) {
  return ScriptedResponse::json(200, json{{"choices", {{{"message", message}}}}}.dump());
}

// The "routines://run" states announced for `run_id`, in order.
std::vector<std::string> run_states(const HeadlessRun& r, const std::string& run_id) {
  std::vector<std::string> out;
  for (const json& e : r.events("routines://run"))
    if (e["payload"]["run_id"] == run_id) out.push_back(e["payload"]["state"]);
  return out;
}

// True once every run of the table has ended.
bool runs_ended(const HeadlessRun& r, size_t n) {
  size_t ended = 0;
  for (const json& e : r.events("routines://run")) {
    const std::string state = e["payload"].value("state", "");
    if (state == "succeeded" || state == "failed" || state == "cancelled") ++ended;
  }
  return ended >= n;
}

class ManualRunProgram : public ::testing::Test {
 protected:
  ManualRunProgram() {
    model_.set_handler([this](const RecordedRequest& r) {
      // Held while a test needs the runs it started to stay live.
      std::unique_lock l(m_);
      released_.wait_for(l, std::chrono::seconds(20), [this] { return !hold_; });
      json body = json::parse(r.body, nullptr, false);
      bodies_.push_back(body);
      return script_ ? script_(body)
                     : model_turn({{"role", "assistant"}, {"content", "Nothing to do."}});
    });
    program_.set_env("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    program_.mark_data_migrations_done();
    agent::testing::write_chat_model_settings(program_, model_.url("/v1"), "m1");
  }

  fs::path vault() const { return program_.scope() / "vault"; }
  fs::path routine_file(std::string_view id) const {
    return vault() / ".routines" / std::string(id) / "routine.md";
  }
  void write_routine(std::string_view id, std::string_view more_yaml = "",
                     std::string_view body = "Say hello.") {
    write_file(routine_file(id),
               fmt::format(
                   "---\nid: {}\ndisplay_name: Routine {}\ntrigger:\n  kind: manual\n{}---\n\n{}\n",
                   id, id, more_yaml, body));
  }

  db::MeetingDatabase database() {
    return *db::MeetingDatabase::init([this]() -> Result<fs::path> { return program_.scope(); });
  }
  // (routine_id, trigger_kind, state) of every run, in id order.
  std::vector<json> runs() {
    db::MeetingDatabase db = database();
    auto conn = db.get_connection();
    auto st = conn->prepare(
        "SELECT routine_id, trigger_kind, state FROM routine_runs ORDER BY routine_id, queued_at");
    std::vector<json> out;
    while (st && *st->step())
      out.push_back({st->column_text(0), st->column_text(1), st->column_text(2)});
    return out;
  }

  HttpStandIn model_;
  HeadlessProgram program_{VELLUMIO_BIN};
  void hold_model(bool hold) {
    {
      std::lock_guard l(m_);
      hold_ = hold;
    }
    released_.notify_all();
  }

  std::mutex m_;
  std::condition_variable released_;
  bool hold_ = false;                                    // guarded by m_
  std::function<ScriptedResponse(const json&)> script_;  // guarded by m_
  std::vector<json> bodies_;                             // guarded by m_
};

// Refusals answer before any claim: no run row, nothing read outside ".routines".
TEST_F(ManualRunProgram, RefusalsLeaveNoRun) {
  write_routine("broken", "tools: [unclosed\n");
  write_routine("hook", "action:\n  kind: webhook\n  url: https://example.com/h\n", "");
  write_file(vault() / "x" / "routine.md",
             "---\nid: x\ndisplay_name: Outside\ntrigger:\n  kind: manual\n---\n\nGo.\n");

  auto run = program_.run(request(1, "run_routine_now", {{"id", "nope"}}) + "\n" +
                          request(2, "test_run_routine", {{"id", "broken"}}) + "\n" +
                          request(3, "run_routine_now", {{"id", "hook"}}) + "\n" +
                          request(4, "test_run_routine", {{"id", "hook"}}) + "\n" +
                          request(5, "run_routine_now", {{"id", "../x"}}) + "\n" +
                          request(6, "test_run_routine", {{"id", ".."}}) + "\n" +
                          request(7, "run_routine_now", {{"id", ""}}) + "\n" +
                          request(8, "run_routine_now", {{"id", "a\\b"}}) + "\n" +
                          request(9, "run_routine_now", json::object()) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["err"], "reading routine " + routine_file("nope").string());
  EXPECT_EQ(run.answer(2)["err"], "parsing routine " + routine_file("broken").string());
  for (int id : {3, 4})
    EXPECT_EQ(run.answer(id)["err"],
              "A webhook routine cannot be run by hand; send a test webhook instead.");
  EXPECT_EQ(run.answer(5)["err"], "invalid routine id: ../x");
  EXPECT_EQ(run.answer(6)["err"], "invalid routine id: ..");
  EXPECT_EQ(run.answer(7)["err"], "invalid routine id: ");
  EXPECT_EQ(run.answer(8)["err"], "invalid routine id: a\\b");
  EXPECT_EQ(run.answer(9)["err"],
            "invalid args `id` for command `run_routine_now`: command run_routine_now missing "
            "required key id");
  EXPECT_TRUE(runs().empty());
}

// A parked run holds the routine's claim: neither command starts another.
TEST_F(ManualRunProgram, LiveRunRefusesBothCommands) {
  write_routine("parked");
  {
    db::MeetingDatabase db = database();
    auto conn = db.get_connection();
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO routine_runs (id, routine_id, state, trigger_kind, queued_at) "
        "VALUES ('p1', 'parked', 'waiting_for_user', 'schedule', 1)"));
  }
  auto run = program_.run(request(1, "run_routine_now", {{"id", "parked"}}) + "\n" +
                          request(2, "test_run_routine", {{"id", "parked"}}) + "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], false);
  EXPECT_EQ(run.answer(2)["ok"], false);
  EXPECT_EQ(runs(), (std::vector<json>{{"parked", "schedule", "waiting_for_user"}}));
}

// A test run of an autonomous routine leaves its file untouched; a disabled routine runs when
// asked; both commands sent at once for one routine start one run. The model answers only once
// both race answers are in, so the first run is still live when the second claim comes.
TEST_F(ManualRunProgram, TestRunsDisabledRoutinesAndTheClaimRace) {
  write_routine("bold",
                "trust: autonomous\nautonomous_grants:\n- GMAIL_SEND_EMAIL\ntools:\n- "
                "GMAIL_SEND_EMAIL\ndelivery:\n  notify: true\n  save_note_folder: Routine notes\n");
  write_routine("off", "enabled: false\n");
  write_routine("race");
  const std::string bold_before = read_file(routine_file("bold"));

  hold_model(true);
  auto run = program_.converse({
      {request(1, "test_run_routine", {{"id", "bold"}}), answered(1)},
      {request(2, "run_routine_now", {{"id", "off"}}), answered(2)},
      {request(3, "run_routine_now", {{"id", "race"}}) + "\n" +
           request(4, "test_run_routine", {{"id", "race"}}),
       [this](const HeadlessRun& r) {
         if (r.answer(3).is_null() || r.answer(4).is_null()) return false;
         hold_model(false);
         return runs_ended(r, 3);
       }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.answer(1)["ok"], true);
  EXPECT_EQ(run.answer(2)["ok"], true);
  EXPECT_EQ(json({run.answer(3)["ok"], run.answer(4)["ok"]}).dump() == "[true,false]" ||
                json({run.answer(3)["ok"], run.answer(4)["ok"]}).dump() == "[false,true]",
            true)
      << run.answer(3) << run.answer(4);
  EXPECT_EQ(read_file(routine_file("bold")), bold_before);
  const std::vector<json> rows = runs();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "bold");
  EXPECT_EQ(rows[0][1], "test");
  EXPECT_EQ(rows[1][0], "off");
  EXPECT_EQ(rows[1][1], "manual");
  EXPECT_EQ(rows[2][0], "race");
  // The test run's answer stays in its row: delivered nowhere.
  db::MeetingDatabase db = database();
  auto conn = db.get_connection();
  auto st = conn->prepare(
      "SELECT state, answer, delivered_to IS NULL FROM routine_runs WHERE routine_id = 'bold'");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->column_text(0), "succeeded");
  EXPECT_EQ(st->column_text(1), "Nothing to do.");
  EXPECT_EQ(st->column_int64(2), 1);
}

// The whole road: the stand-in asks for a meeting section naming a fixture meeting (a run
// started by hand has no trigger meeting), then answers; the section lands in the meeting.
TEST_F(ManualRunProgram, RunNowWritesAMeetingSection) {
  const fs::path meeting = vault() / "folders" / "Work" / "Weekly";
  write_file(meeting / "index.md", "---\ntitle: Weekly\n---\n\n## Notes\n\nMine.\n");
  write_routine("prep", "delivery:\n  notify: false\n  into_meeting: false\n", "Write the prep.");
  {
    std::lock_guard l(m_);
    script_ = [](const json& body) {
      if (body["messages"].back()["role"] == "tool")
        return model_turn({{"role", "assistant"}, {"content", "Prep written."}});
      json call{{"id", "c1"},
                {"type", "function"},
                {"function",
                 {{"name", "write_meeting_section"},
                  {"arguments", json{{"meeting_id", "Work/Weekly"},
                                     {"section", "Prep"},
                                     {"content", "Ask about the budget."}}
                                    .dump()}}}};
      return model_turn({{"role", "assistant"}, {"content", nullptr}, {"tool_calls", {call}}});
    };
  }
  auto run = program_.converse({
      {request(1, "run_routine_now", {{"id", "prep"}}),
       [](const HeadlessRun& r) { return !r.answer(1).is_null() && runs_ended(r, 1); }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.answer(1)["ok"], true) << run.answer(1);
  const auto events = run.events("routines://run");
  ASSERT_FALSE(events.empty());
  const std::string run_id = events[0]["payload"]["run_id"];
  EXPECT_EQ(run_states(run, run_id), (std::vector<std::string>{"running", "succeeded"}));
  EXPECT_NE(read_file(meeting / "index.md").find("## Prep\n\nAsk about the budget."),
            std::string::npos)
      << read_file(meeting / "index.md");
  EXPECT_EQ(runs(), (std::vector<json>{{"prep", "manual", "succeeded"}}));
}

// A run whose routine has its notification on announces its answer once it is delivered; one
// with it off, or whose answer is a quiet one, announces nothing.
TEST_F(ManualRunProgram, ANotifyingRunAnnouncesItsResult) {
  write_routine("loud", "delivery:\n  notify: true\n");
  write_routine("mute", "delivery:\n  notify: false\n");
  {
    std::lock_guard l(m_);
    script_ = [](const json&) {
      return model_turn({{"role", "assistant"}, {"content", "Three meetings today."}});
    };
  }
  auto run = program_.converse({
      {request(1, "run_routine_now", {{"id", "loud"}}),
       [](const HeadlessRun& r) { return !r.answer(1).is_null() && runs_ended(r, 1); }},
      {request(2, "run_routine_now", {{"id", "mute"}}),
       [](const HeadlessRun& r) { return !r.answer(2).is_null() && runs_ended(r, 2); }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  const auto results = run.events("routines://result");
  ASSERT_EQ(results.size(), 1u);
  const json& payload = results[0]["payload"];
  EXPECT_EQ(payload["routine_id"], "loud");
  EXPECT_EQ(payload["routine_name"], "Routine loud");
  EXPECT_EQ(payload["answer"], "Three meetings today.");
  const auto states = run.events("routines://run");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(payload["run_id"], states[0]["payload"]["run_id"]);
}

// A test run is there to show its result: it announces the answer even when the routine keeps
// quiet (notification off, or an answer that says nothing), and still delivers it nowhere.
TEST_F(ManualRunProgram, ATestRunShowsItsResult) {
  write_routine("mute", "delivery:\n  notify: false\n  save_note_folder: Routine notes\n");
  {
    std::lock_guard l(m_);
    script_ = [](const json&) {
      return model_turn({{"role", "assistant"}, {"content", "Nothing new."}});
    };
  }
  auto run = program_.converse({
      {request(1, "test_run_routine", {{"id", "mute"}}),
       [](const HeadlessRun& r) { return !r.answer(1).is_null() && runs_ended(r, 1); }},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(run.answer(1)["ok"], true) << run.answer(1);
  const auto results = run.events("routines://result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["payload"]["routine_id"], "mute");
  EXPECT_EQ(results[0]["payload"]["answer"], "Nothing new.");
  EXPECT_FALSE(fs::exists(vault() / "folders" / "Routine notes"));
  db::MeetingDatabase db = database();
  auto conn = db.get_connection();
  auto st =
      conn->prepare("SELECT delivered_to IS NULL FROM routine_runs WHERE routine_id = 'mute'");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->column_int64(0), 1);
}

}  // namespace
}  // namespace vellumio::commands::routines
