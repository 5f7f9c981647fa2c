// The routine scheduler of the real program: its first tick, 30 s after start, drains the
// webhook deliveries that are due, one to a receiver that fails and one to a receiver that
// accepts.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/http_stand_in.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HttpStandIn;
using vellumio::testing::ScriptedResponse;
using vellumio::testing::write_file;

TEST(RoutineSchedulerProgramTest, TheFirstTickDrainsDueDeliveries) {
  HttpStandIn failing;
  failing.set_fallback(ScriptedResponse::text(500, "down"));
  HttpStandIn accepting;
  accepting.set_fallback(ScriptedResponse::text(204, ""));
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  const fs::path root = program.scope();
  // The test opens its database under the program's own scope, so the rows inserted below are the
  // ones the program drains, and row() reads back what the program wrote.
  auto db = db::MeetingDatabase::init([root]() -> Result<fs::path> { return root; });
  ASSERT_TRUE(db);

  // The folder name, the id in the frontmatter and the routine_id of the delivery row all hold the
  // same word, which ties each delivery to its routine.
  for (const auto& [id, url] : {std::pair{std::string("down"), failing.url("/hook")},
                                std::pair{std::string("up"), accepting.url("/hook")}}) {
    write_file(root / "vault" / ".routines" / id / "routine.md",
               "---\nid: " + id + "\ndisplay_name: " + id +
                   "\nenabled: true\ntrigger:\n  kind: manual\naction:\n  kind: webhook\n  url: " +
                   url + "\n---\n");
  }
  // Taken in whole seconds before the program starts, so the first tick cannot come earlier than
  // booked + 30.
  const int64_t booked = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  {
    // This connection lives only inside the block and is gone before the program starts working on
    // the same database.
    auto conn = db->get_connection();
    ASSERT_TRUE(conn);
    for (const auto& [id, url] : {std::pair{std::string("down"), failing.url("/hook")},
                                  std::pair{std::string("up"), accepting.url("/hook")}}) {
      // ?1 fills both id and routine_id, and ?3 both times. With next_attempt_at equal to booked,
      // the row is already due when the first tick comes.
      ASSERT_TRUE(conn->execute(
          "INSERT INTO routine_deliveries (id, routine_id, event, url, payload, state, attempt, "
          "next_attempt_at, created_at) VALUES (?1, ?1, 'routine.run', ?2, '{}', 'pending', 0, "
          "?3, ?3)",
          id, url, booked));
    }
  }

  // Gives a null json when the connection, the query or the row is missing, so a caller that polls
  // can simply try again.
  auto row = [&db](std::string_view id) -> json {
    auto conn = db->get_connection();
    if (!conn) return nullptr;
    auto st = conn->prepare(
        "SELECT state, attempt, last_status, last_error, next_attempt_at, delivered_at "
        "FROM routine_deliveries WHERE id = ?1");
    if (!st || !st->bind_all(id)) return nullptr;
    auto found = st->step();
    if (!found || !*found) return nullptr;
    auto opt_int = [&](int c) {
      return st->is_null(c) ? json(nullptr) : json(st->column_int64(c));
    };
    return json{{"state", st->column_text(0)},
                {"attempt", st->column_int64(1)},
                {"last_status", opt_int(2)},
                {"last_error", st->is_null(3) ? json(nullptr) : json(st->column_text(3))},
                {"next_attempt_at", st->column_int64(4)},
                {"delivered_at", opt_int(5)}};
  };
  // is_object comes first because looking up a key in a const null json throws. An attempt of 1
  // shows that the failure was recorded, not merely that the request was sent.
  auto both_booked = [&](const vellumio::testing::HeadlessRun&) {
    const json down = row("down");
    const json up = row("up");
    return down.is_object() && up.is_object() && down["attempt"] == 1 && up["state"] == "delivered";
  };
  // The first tick comes 30 s after start; each step waits at most 20 s.
  std::vector<vellumio::testing::HeadlessProgram::Step> steps;
  // One step would give up at 20 s, before the tick at 30 s. Three steps with the same condition
  // wait up to 60 s together.
  for (int n = 1; n <= 3; ++n)
    steps.push_back(
        {vellumio::testing::request(n, "get_app_settings", json::object()), both_booked});
  auto run = program.converse(steps);
  ASSERT_EQ(run.status, 0) << run.err;

  const json down = row("down");
  EXPECT_EQ(down["state"], "pending") << down;
  EXPECT_EQ(down["attempt"], 1);
  EXPECT_EQ(down["last_status"], 500);
  EXPECT_EQ(down["last_error"], "HTTP 500");
  // A first failure books the retry 30 s after the attempt, so taking 30 off gives the time of the
  // attempt. With booked = 1000 and a tick at 1030, the row holds 1060 and booked_at is 1030.
  const int64_t booked_at = down["next_attempt_at"].get<int64_t>() - 30;
  EXPECT_GE(booked_at, booked + 30) << "booked before the first tick";
  EXPECT_LE(booked_at, booked + 120);
  // One request shows that the retry, though booked, was not sent within this run.
  EXPECT_EQ(failing.request_count(), 1u);

  const json up = row("up");
  EXPECT_EQ(up["state"], "delivered") << up;
  EXPECT_EQ(up["last_status"], 204);
  EXPECT_EQ(accepting.request_count(), 1u);
}

}  // namespace
}  // namespace vellumio::commands
