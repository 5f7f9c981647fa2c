// The dictation history commands through the real program and its headless shell.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the built program four times on one data folder, sending commands as JSON lines, and checks
// the answers by id, the history database and the settings file. The first run covers queries and
// refusals on an empty history; the test then inserts three rows itself. The next run tries a
// retention period that is refused, and the last two set a limit of zero and list what survived
// it. Each run builds on the files the one before left, so their order matters.
TEST(HistoryCommandsProgram, QueriesUpdatesAndRefusals) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  auto first =
      program.run(R"({"id":1,"cmd":"get_history_entries"})"
                  "\n"
                  R"({"id":2,"cmd":"get_recent_history_entries","args":{"limit":0}})"
                  "\n"
                  R"({"id":3,"cmd":"get_audio_file_path","args":{"fileName":"../x"}})"
                  "\n"
                  R"({"id":4,"cmd":"get_audio_file_path","args":{"fileName":"vellumio-5.wav"}})"
                  "\n"
                  R"({"id":5,"cmd":"toggle_history_entry_saved","args":{"id":999}})"
                  "\n"
                  R"({"id":6,"cmd":"delete_history_entry","args":{"id":999}})"
                  "\n");
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.answer(1), json({{"id", 1}, {"ok", json::array()}}));
  EXPECT_EQ(first.answer(2), json({{"id", 2}, {"ok", json::array()}}));
  EXPECT_EQ(first.answer(3), json({{"id", 3}, {"err", "Invalid file path"}}));
  EXPECT_EQ(first.answer(4)["ok"], (program.scope() / "recordings" / "vellumio-5.wav").string());
  EXPECT_EQ(first.answer(5), json({{"id", 5}, {"err", "Query returned no rows"}}));
  // Deleting an id that has no row succeeds, while toggling the same id just above is an error.
  EXPECT_EQ(first.answer(6), json({{"id", 6}, {"ok", nullptr}}));
  EXPECT_EQ(first.events("history-updated").size(), 1u);
  {
    auto conn = db::Connection::open(program.scope() / "history.db");
    ASSERT_TRUE(conn);
    // The first run has already brought the schema to version 3, so the insert below can rely on
    // the table.
    EXPECT_EQ(*conn->user_version(), 3u);
    // Two unsaved entries and one saved one.
    ASSERT_TRUE(conn->execute_batch(
        "INSERT INTO transcription_history (file_name, timestamp, saved, title, "
        "transcription_text) VALUES ('a.wav', 10, 0, 't', 'a'), ('b.wav', 20, 1, 't', 'b'), "
        "('c.wav', 30, 0, 't', 'c');"));
  }
  const fs::path store = program.data_home() / "com.vellumio.desktop" / "settings_store.json";
  // Read before the refused command, so that the comparison after it shows a refusal leaves the
  // file unchanged.
  const std::string settings_before = vellumio::testing::read_file(store);

  // Asynchronous commands may finish in any order: one run each where order matters.
  auto refused =
      program.run(R"({"id":1,"cmd":"update_recording_retention_period","args":{"period":"Days3"}})"
                  "\n");
  ASSERT_EQ(refused.status, 0) << refused.err;
  EXPECT_EQ(refused.answer(1), json({{"id", 1}, {"err", "Invalid retention period: Days3"}}));
  EXPECT_EQ(settings_before, vellumio::testing::read_file(store));

  auto limited = program.run(R"({"id":2,"cmd":"update_history_limit","args":{"limit":0}})"
                             "\n");
  ASSERT_EQ(limited.status, 0) << limited.err;
  EXPECT_EQ(limited.answer(2), json({{"id", 2}, {"ok", nullptr}}));
  auto listed = program.run(R"({"id":3,"cmd":"get_history_entries"})"
                            "\n");
  const json rows = listed.answer(3)["ok"];
  ASSERT_EQ(rows.size(), 1u) << listed.answer(3);
  // A limit of 0 removes the unsaved a.wav and c.wav; the saved b.wav does not fall under it.
  EXPECT_EQ(rows[0]["file_name"], "b.wav");
  EXPECT_EQ(rows[0]["saved"], true);
  EXPECT_TRUE(rows[0]["post_processed_text"].is_null());
  const json settings = json::parse(vellumio::testing::read_file(store));
  EXPECT_EQ(settings["settings"]["history_limit"], 0);
  EXPECT_EQ(settings["settings"]["recording_retention_period"], "preserve_limit");
}

}  // namespace
}  // namespace vellumio::commands
