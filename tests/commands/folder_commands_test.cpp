// The analytics the folder commands report, through the dispatcher with a recording sink.
#include "commands/vault/folder_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatch_fixture.h"
#include "db/meeting_database.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"

namespace vellumio::commands::pages {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using telemetry::RecordedAnalyticsEvent;

// Sends folder commands through the dispatcher of an in-process app and compares the analytics
// events that a recording sink collected. The database and the telemetry state are handed to the
// app before the first call, and each call waits for its answer before the next is sent, so the
// events come in a known order.
TEST(FolderCommandsAnalytics, CreatedAndDeletedFoldersAreReported) {
  vellumio::testing::TempDir tmp;
  const fs::path scope = tmp.path();
  auto db = db::MeetingDatabase::init([scope]() -> Result<fs::path> { return scope; });
  ASSERT_TRUE(db);
  db::MeetingSession session;
  session.id = "s1";
  session.started_at = "2026-01-01T00:00:00Z";
  session.folder_id = "meet";
  ASSERT_TRUE(db->insert_session(session));
  vellumio::testing::write_file(scope / "vault/folders/meet/index.md",
                                "---\ntitle: M\nkind: meeting\n---\n");

  app::testing::AppFixture fx;
  register_folder_commands(fx.registry);
  fx.app.manage(std::make_shared<db::MeetingDatabase>(*db));
  auto sink = std::make_shared<telemetry::RecordingAnalyticsSink>();
  fx.app.manage(std::make_shared<telemetry::TelemetryState>(sink));
  app::testing::Answers answers;
  size_t calls = 0;
  auto call = [&](std::string name, json args) {
    fx.call(answers, std::move(name), std::move(args));
    // The answers add up over the whole test, so the wait is for the running total and the newest
    // answer is the last one.
    auto all = answers.wait_for(++calls);
    ASSERT_EQ(all.size(), calls);
    EXPECT_TRUE(all.back().ok) << all.back().text;
  };
  call("create_folder", {{"name", "Top"}, {"icon", "  "}});
  call("create_folder", {{"name", "Child"}, {"parentId", "top"}, {"icon", " 📁 "}});
  call("create_folder", {{"name", "Second"}, {"parentId", ""}});
  call("delete_meeting_folder", {{"folderId", "meet"}});
  // The folder and its session are gone by now, yet the command succeeds again and reports
  // had_session as false.
  call("delete_meeting_folder", {{"folderId", "meet"}});
  // A refused creation reports nothing.
  fx.call(answers, "create_folder", json{{"name", ""}});
  ASSERT_FALSE(answers.wait_for(++calls).back().ok);

  // The full list is compared, so an event from the refused creation would fail the test. A blank
  // icon counts as none, while " 📁 " counts as one despite its spaces.
  EXPECT_EQ(sink->events(), (std::vector<RecordedAnalyticsEvent>{
                                {"folder_created", R"({"has_icon":false,"is_root":true})"},
                                {"folder_created", R"({"has_icon":true,"is_root":false})"},
                                {"folder_created", R"({"has_icon":false,"is_root":false})"},
                                {"meeting_deleted", R"({"had_session":true})"},
                                {"meeting_deleted", R"({"had_session":false})"},
                            }));
}

}  // namespace
}  // namespace vellumio::commands::pages
