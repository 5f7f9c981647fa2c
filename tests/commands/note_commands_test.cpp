// The analytics the note commands report and the log line of a failed note creation, through
// the dispatcher with a recording sink.
#include "commands/vault/note_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/dispatch_fixture.h"
#include "db/meeting_database.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "util/log.h"

namespace vellumio::commands::pages {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using telemetry::RecordedAnalyticsEvent;

// Commands run one at a time against a real database in a temporary directory, and the sink
// gathers events across the whole test, so the single comparison at the end covers every call.
TEST(NoteCommandsAnalytics, CreatedAndDeletedNotesAreReported) {
  vellumio::testing::TempDir tmp;
  const fs::path scope = tmp.path();
  auto db = db::MeetingDatabase::init([scope]() -> Result<fs::path> { return scope; });
  ASSERT_TRUE(db);

  app::testing::AppFixture fx;
  register_note_commands(fx.registry);
  fx.app.manage(std::make_shared<db::MeetingDatabase>(*db));
  auto sink = std::make_shared<telemetry::RecordingAnalyticsSink>();
  fx.app.manage(std::make_shared<telemetry::TelemetryState>(sink));
  app::testing::Answers answers;
  size_t calls = 0;
  auto call = [&](std::string name, json args) {
    fx.call(answers, std::move(name), std::move(args));
    // Answers pile up over the test, so the wait is for the running total: the third call waits
    // for three answers, and the last one is its own.
    auto all = answers.wait_for(++calls);
    EXPECT_EQ(all.size(), calls);
    return all.back();
  };
  // A folder id of only spaces counts as the root, hence is_root true in the first event.
  EXPECT_TRUE(call("create_note", {{"folderId", "  "}, {"title", "Top"}}).ok);
  EXPECT_TRUE(call("create_note", {{"folderId", "projects"}, {"title", "Plan"}}).ok);
  EXPECT_TRUE(call("delete_note", {{"noteId", "plan"}}).ok);
  // Deleting a note that never existed still succeeds and is reported, which accounts for the
  // second note_deleted.
  EXPECT_TRUE(call("delete_note", {{"noteId", "never-was"}}).ok);
  EXPECT_FALSE(fs::exists(scope / "vault/folders/projects/plan.md"));

  // A refused creation reports nothing and logs the database's shape with the whole chain.
  log::CaptureSink logs;
  auto refused = call("create_note", {{"folderId", "../out"}, {"title", "X"}});
  EXPECT_FALSE(refused.ok);
  // The error text is itself a JSON string, so it is parsed before the comparison.
  EXPECT_EQ(json::parse(refused.text), "Failed to create note: invalid folder_id: ../out");
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "create_note failed for folder_id=\"../out\" title=\"X\": "
                            "invalid folder_id: ../out\ndb = "));
  EXPECT_TRUE(logs.contains(log::Level::error, "  notes cols: "));
  EXPECT_FALSE(call("create_note", {{"folderId", ""}, {"title", " # "}}).ok);

  // The whole list is compared, order included, so an event from either refused creation would
  // fail here as an extra entry.
  EXPECT_EQ(sink->events(), (std::vector<RecordedAnalyticsEvent>{
                                {"note_created", R"({"is_root":true})"},
                                {"note_created", R"({"is_root":false})"},
                                {"note_deleted", "{}"},
                                {"note_deleted", "{}"},
                            }));
}

}  // namespace
}  // namespace vellumio::commands::pages
