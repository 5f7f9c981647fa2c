// A dictation history database that cannot be read, through the real program: it is set aside,
// the user is told, and every recording it held comes back listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/connection.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::request_line;
using vellumio::testing::write_file;

json first_line(const vellumio::testing::HeadlessRun& run, std::string_view shell) {
  for (const json& l : run.lines)
    if (l.value("shell", "") == shell) return l;
  return nullptr;
}

TEST(DamagedHistoryProgram, ASetAsideHistoryListsEveryRecordingItLeftWithoutAnEntry) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"empty", [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"random bytes", [](const fs::path& f) { write_file(f, std::string(5000, '\x01')); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessProgram program(VELLUMIO_BIN);
    program.mark_data_migrations_done();
    ASSERT_EQ(program.run(request_line(1, "get_app_settings")).status, 0);
    const fs::path recordings = program.scope() / "recordings";
    // Two dictations, a second one of the same second, a file of another name, and what is no
    // recording of a dictation: a link and a text file.
    write_file(recordings / "vellumio-1767000000.wav", "RIFF one");
    write_file(recordings / "vellumio-1767000000-2.wav", "RIFF two");
    write_file(recordings / "vellumio-1766000000.wav", "RIFF old");
    write_file(recordings / "notes.txt", "not audio");
    fs::create_symlink(recordings / "vellumio-1766000000.wav", recordings / "link.wav");
    {
      // The meetings database still has the dictation's own row, with its text.
      auto conn = db::Connection::open(program.scope() / "meetings.db");
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->execute_batch(
          "INSERT INTO sessions (id, kind, title, started_at, status, metadata) VALUES "
          "('dictation-1', 'dictation', 'D', '2026-01-01T10:00:00Z', 'completed', "
          "'{\"raw_text\":\"buy milk\",\"post_processed_text\":\"Buy milk.\","
          "\"history_file_name\":\"vellumio-1767000000.wav\"}');"));
    }
    const fs::path history = program.scope() / "history.db";
    for (const char* side : {"-wal", "-shm"}) fs::remove(fs::path(history.string() + side));
    c.damage(history);

    auto run = program.run(request_line(1, "get_history_entries"));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto events = run.events("database-set-aside");
    ASSERT_EQ(events.size(), 1u);
    const json notice = events[0]["payload"];
    EXPECT_EQ(notice["database"], "history");
    if (std::string_view(c.name) == "empty") EXPECT_EQ(notice["cause"], "empty file");
    EXPECT_TRUE(fs::exists(notice["setAsideAs"].get<std::string>()));
    EXPECT_EQ(
        notice["recordingsListed"],
        json({"vellumio-1766000000.wav", "vellumio-1767000000-2.wav", "vellumio-1767000000.wav"}));
    // The payload's text: its keys in this order, no meeting count for the history database.
    const std::string text = R"({"cause":)" + notice["cause"].dump() +
                             R"(,"database":"history","path":)" + notice["path"].dump() +
                             R"(,"recordingsListed":)" + notice["recordingsListed"].dump() +
                             R"(,"setAsideAs":)" + notice["setAsideAs"].dump() + "}";
    EXPECT_EQ(std::count_if(run.raw_lines.begin(), run.raw_lines.end(),
                            [&](const std::string& l) {
                              return l.find(R"("payload":)" + text) != std::string::npos;
                            }),
              1)
        << text;
    // Told where the user looks as well: the desktop's notification.
    const json told = first_line(run, "notify");
    ASSERT_TRUE(told.is_object()) << run.err;
    EXPECT_EQ(told["title"], "Dictation history could not be read");
    EXPECT_NE(told["body"].get<std::string>().find("3 recording(s) are listed again"),
              std::string::npos)
        << told;

    // Each with its time, saved, the kept text where the meetings database had it.
    const json entries = run.answer(1)["ok"];
    ASSERT_EQ(entries.size(), 3u) << run.answer(1);
    std::map<std::string, json> by_name;
    for (const json& e : entries) by_name[e["file_name"].get<std::string>()] = e;
    const json& kept = by_name["vellumio-1767000000.wav"];
    EXPECT_EQ(kept["timestamp"], 1767000000);
    EXPECT_EQ(kept["transcription_text"], "buy milk");
    EXPECT_EQ(kept["post_processed_text"], "Buy milk.");
    EXPECT_EQ(by_name["vellumio-1767000000-2.wav"]["transcription_text"], "");
    const json& old = by_name["vellumio-1766000000.wav"];
    EXPECT_EQ(old["timestamp"], 1766000000);
    EXPECT_EQ(entries.back(), old);  // the oldest last
    for (const json& e : entries) EXPECT_EQ(e["saved"], true) << e;

    // Each can be played and deleted like any other entry; the next start sets nothing aside
    // and lists nothing twice.
    const int64_t old_id = old["id"];
    auto again = program.run(
        request_line(1, "get_audio_file_path", {{"fileName", "vellumio-1766000000.wav"}}) +
        request_line(2, "delete_history_entry", {{"id", old_id}}));
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.answer(1)["ok"], (recordings / "vellumio-1766000000.wav").string());
    EXPECT_EQ(again.answer(2)["ok"], nullptr) << again.answer(2);
    EXPECT_TRUE(again.events("database-set-aside").empty());
    EXPECT_FALSE(fs::exists(recordings / "vellumio-1766000000.wav"));
    auto last = program.run(request_line(1, "get_history_entries"));
    EXPECT_EQ(last.answer(1)["ok"].size(), 2u) << last.answer(1);
    EXPECT_TRUE(fs::exists(recordings / "notes.txt"));
  }
}

}  // namespace
}  // namespace vellumio::commands
