// A vault copied or restored without its meetings database: the meetings in it are listed from
// their meeting files at the start, and a meeting folder that still has no row gets it when it
// is opened.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::read_file;
using vellumio::testing::request;
using vellumio::testing::write_file;

std::string meeting_file(const std::string& session, const std::string& title) {
  return "---\ntitle: " + title + "\ntype: meeting\nsession_id: " + session +
         "\ndate: 2026-03-01T09:00:00Z\nduration: 00:30:00\nmodified_at: "
         "2026-03-01T10:00:00Z\n---\n\n"
         "## Summary\n\nShipped.\n";
}

TEST(VaultWithoutDatabase, MeetingsAreListedAndOpenFromTheirFiles) {
  HeadlessProgram program(VELLUMIO_BIN);
  program.mark_data_migrations_done();
  const fs::path folders = program.scope() / "vault" / "folders";
  write_file(folders / "Work" / "weekly" / "index.md", meeting_file("meeting-1", "Weekly"));
  write_file(folders / "Work" / "retro" / "index.md", meeting_file("meeting-2", "Retro"));
  ASSERT_FALSE(fs::exists(program.scope() / "meetings.db"));

  auto first = program.converse({
      {request(1, "get_meeting_sessions", {{"limit", 10}}), answered(1)},
      {request(2, "get_meeting_folder_session", {{"folderId", "Work/weekly"}}), answered(2)},
  });
  ASSERT_EQ(first.status, 0) << first.err;
  std::vector<std::string> ids;
  const json sessions = first.answer(1)["ok"];
  for (const auto& s : sessions) ids.push_back(s["id"]);
  EXPECT_THAT(ids, ::testing::IsSupersetOf({"meeting-1", "meeting-2"})) << first.answer(1);
  EXPECT_EQ(first.answer(2)["ok"], "meeting-1");

  // A folder restored later, beside a database that does not know it: opened, it gets its row.
  write_file(folders / "Work" / "late" / "index.md", meeting_file("meeting-3", "Late"));
  auto second = program.converse({
      {request(1, "get_meeting_folder_session", {{"folderId", "Work/late"}}), answered(1)},
      {request(2, "get_meeting_folder_session", {{"folderId", "Work/late"}}), answered(2)},
      {request(3, "get_meeting_folder_session", {{"folderId", "Work/none"}}), answered(3)},
  });
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.answer(1)["ok"], "meeting-3");
  EXPECT_EQ(second.answer(2)["ok"], "meeting-3");
  EXPECT_EQ(second.answer(3)["ok"], nullptr);
  // Said once: the second opening found the row.
  const std::string log =
      read_file(program.home() / "state/com.vellumio.desktop/logs/vellumio.log");
  const std::string said = "meeting folder Work/late had no database row";
  EXPECT_THAT(log, HasSubstr(said));
  EXPECT_EQ(log.find(said), log.rfind(said));
}

}  // namespace
}  // namespace vellumio::commands
