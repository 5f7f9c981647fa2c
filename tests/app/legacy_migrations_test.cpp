// The legacy prompt list becoming template files, and completed meetings of older versions
// getting their meeting files, each with its one-way marker.
#include "startup/legacy_migrations.h"

#include <gtest/gtest.h>

#include <memory>

#include "db/db_fixture.h"
#include "platform/secret_store/secret_store_fake.h"
#include "settings/store.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/templates/template_file.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using settings::LLMPrompt;

// The migration under test receives only a path resolver, so it reaches the prompts through the
// store that SetUp installs. Files go under scope(), while the settings file sits beside it in
// tmp_, so a test can wipe the scope without losing the settings.
class PromptMigrationTest : public ::testing::Test {
 protected:
  void SetUp() override { settings::use_settings_store(&store_); }
  // store_ is a member of the fixture and dies with it, so the installed pointer has to be cleared
  // first or it would dangle.
  void TearDown() override { settings::use_settings_store(nullptr); }

  fs::path scope() const { return tmp_.path() / "scope"; }
  ScopeResolver resolver() const {
    // The path is captured by value, so the resolver does not depend on the fixture object.
    return [p = scope()]() -> Result<fs::path> { return p; };
  }
  fs::path template_path(const std::string& id) const {
    return scope() / "vault/.templates" / (id + ".md");
  }
  // Replaces all three fields in one update, with nullopt clearing an optional one, so nothing
  // carries over from an earlier case. A failed ASSERT here ends only this helper, not the calling
  // test.
  void store(std::vector<LLMPrompt> prompts, std::optional<std::string> selected,
             std::optional<std::string> template_id) {
    ASSERT_TRUE(store_.update([&](settings::AppSettings& s) -> Status {
      s.post_process_prompts = std::move(prompts);
      s.post_process_selected_prompt_id = std::move(selected);
      s.dictation_processing_template_id = std::move(template_id);
      return {};
    }));
  }

  // Must stay above kv_ and store_: members are initialised in declaration order, kv_ builds its
  // file path from tmp_, and store_ takes kv_. Destruction runs in reverse, so the folder outlives
  // both.
  vellumio::testing::TempDir tmp_;
  std::shared_ptr<settings::KvStore> kv_ = std::make_shared<settings::KvStore>(
      tmp_.path() / "settings_store.json", settings::KvStore::Options{.background_save = false});
  settings::SettingsStore store_{kv_, std::make_shared<platform::FakeSecretStore>()};
};

LLMPrompt prompt(std::string id, std::string name, std::string text) {
  LLMPrompt p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.prompt = std::move(text);
  return p;
}

// Both cases start with prompts a and b and b selected. With no template id set, the selection
// becomes "migrated_b"; with "builtin_summary" already set, that value stays, yet the prompts are
// still written out and the old selection is still cleared.
TEST_F(PromptMigrationTest, EachPromptBecomesATemplateAndTheSelectionItsTemplateId) {
  struct Case {
    const char* name;
    std::optional<std::string> template_id;
    std::optional<std::string> want;
  } cases[] = {
      {"unset: the selected prompt's template", std::nullopt, "migrated_b"},
      {"already set: kept", "builtin_summary", "builtin_summary"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, files left by the first case could satisfy the second case's checks.
    fs::remove_all(scope());
    store({prompt("a", "Alpha", "Fix grammar."), prompt("b", "Beta", "Make it formal.")}, "b",
          c.template_id);
    log::CaptureSink logs;
    migrate_legacy_prompts(resolver());

    auto a = vault::read_template_file(template_path("migrated_a"));
    ASSERT_TRUE(a) << a.error().full_message();
    EXPECT_EQ(a->frontmatter.name, "Alpha");
    EXPECT_EQ(a->frontmatter.description, "Migrated from legacy prompt \"Alpha\"");
    EXPECT_EQ(a->frontmatter.schema_name, "text_output");
    EXPECT_EQ(a->frontmatter.session_kinds, "dictation");
    EXPECT_EQ(a->frontmatter.output_type, "freeform");
    EXPECT_EQ(a->frontmatter.sort_order, 100);
    EXPECT_FALSE(a->frontmatter.is_builtin);
    // The time of the run is not known here, so the two stamps are only compared with each other.
    EXPECT_EQ(a->frontmatter.created_at, a->frontmatter.updated_at);
    EXPECT_EQ(a->system_prompt, "Fix grammar.");
    EXPECT_EQ(a->default_prompt, "Fix grammar.");
    EXPECT_TRUE(fs::exists(template_path("migrated_b")));

    settings::AppSettings s = store_.get_settings();
    EXPECT_TRUE(s.post_process_prompts.empty());
    EXPECT_EQ(s.post_process_selected_prompt_id, std::nullopt);
    EXPECT_EQ(s.dictation_processing_template_id, c.want);
    EXPECT_TRUE(logs.contains(log::Level::info, "Migrated legacy prompts to processing templates"));
  }
}

// A prompt whose template cannot be written stays (with the selection naming it) for the next
// start; the others are migrated and leave the list.
TEST_F(PromptMigrationTest, AFailedWriteKeepsThatPromptForTheNextStart) {
  store({prompt("a", "Alpha", "x"), prompt("bad", "Broken", "y")}, "bad", std::nullopt);
  // Puts a non-empty directory where migrated_bad.md should go, so a regular file can neither be
  // written there nor renamed over it. Prompt a has its own path and is unaffected.
  fs::create_directories(template_path("migrated_bad") / "in-the-way");

  log::CaptureSink logs;
  migrate_legacy_prompts(resolver());
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "Failed to migrate legacy prompt 'Broken' to template: "));
  EXPECT_TRUE(fs::is_regular_file(template_path("migrated_a")));
  settings::AppSettings s = store_.get_settings();
  ASSERT_EQ(s.post_process_prompts.size(), 1u);
  EXPECT_EQ(s.post_process_prompts[0].id, "bad");
  EXPECT_EQ(s.post_process_selected_prompt_id, "bad");
  // Stays unset although a was migrated, because the selected prompt has no template yet.
  EXPECT_EQ(s.dictation_processing_template_id, std::nullopt);

  // With the obstacle gone, the second run finds only "bad" in the list. Its kept selection can
  // now turn into "migrated_bad".
  fs::remove_all(template_path("migrated_bad"));
  migrate_legacy_prompts(resolver());
  s = store_.get_settings();
  EXPECT_TRUE(s.post_process_prompts.empty());
  EXPECT_EQ(s.post_process_selected_prompt_id, std::nullopt);
  EXPECT_EQ(s.dictation_processing_template_id, "migrated_bad");
  EXPECT_TRUE(fs::is_regular_file(template_path("migrated_bad")));
}

// An id that would make the file name climb out of the templates folder is refused.
TEST_F(PromptMigrationTest, EmptyListDoesNothingAndPathIdsAreRefused) {
  log::CaptureSink logs;
  migrate_legacy_prompts(resolver());
  EXPECT_EQ(logs.count("legacy prompt"), 0u);
  // An empty list must not even create the scope folder.
  EXPECT_FALSE(fs::exists(scope()));

  store({prompt("../../escape", "Sly", "z")}, std::nullopt, std::nullopt);
  migrate_legacy_prompts(resolver());
  EXPECT_TRUE(logs.contains(log::Level::warn, "Failed to migrate legacy prompt 'Sly'"));
  EXPECT_FALSE(fs::exists(scope() / "escape.md"));
  EXPECT_FALSE(fs::exists(scope() / "vault/escape.md"));
}

class MarkdownMigrationTest : public db::testing::DbTest {
 protected:
  void SetUp() override { db_.emplace(init_db()); }
  ScopeResolver scope() const {
    return [p = root()]() -> Result<fs::path> { return p; };
  }
  // The defaults describe a row the migration picks up: a completed meeting that is not deleted.
  // Tests change one of these at a time to get a row it must skip.
  void add(std::string id, std::string started, db::SessionKind kind = db::SessionKind::kMeeting,
           std::string status = "completed", std::optional<std::string> deleted = std::nullopt) {
    db::MeetingSession s;
    s.id = std::move(id);
    s.kind = kind;
    s.title = "Meeting " + s.id;
    s.status = std::move(status);
    s.started_at = std::move(started);
    s.created_at = s.updated_at = s.started_at;
    s.deleted_at = std::move(deleted);
    ASSERT_TRUE(db_->insert_session(s)) << s.id;
  }
  // A NULL path comes back as "", which the tests read as "not migrated". The id is pasted into
  // the SQL, so it must not contain a quote.
  std::string file_path_of(const std::string& id) {
    auto conn = connect();
    return db::testing::query_text(
        conn, "SELECT coalesce(file_path, '') FROM sessions WHERE id = '" + id + "'");
  }
  // A failed read and an unset marker both come back as nullopt.
  std::optional<std::string> marker() {
    auto m = db_->get_setting(kMarkdownMigrationMarker);
    return m ? *m : std::nullopt;
  }

  std::optional<db::MeetingDatabase> db_;
};

// Of six rows only a, b and c qualify: "gone" is deleted, "dict" is a dictation and "live" is
// still recording. The first run migrates a and c and fails on b; the second counts just b, since
// a and c already have their paths, and then sets the marker.
TEST_F(MarkdownMigrationTest, AFailureLeavesNoMarkerAndTheNextStartRetriesOnlyIt) {
  add("a", "2026-01-01T10:00:00Z");
  add("b", "2026-01-02T10:00:00Z");
  add("c", "2026-01-03T10:00:00Z");
  add("gone", "2026-01-04T10:00:00Z", db::SessionKind::kMeeting, "completed",
      "2026-01-05T00:00:00Z");
  add("dict", "2026-01-04T10:00:00Z", db::SessionKind::kDictation);
  add("live", "2026-01-04T10:00:00Z", db::SessionKind::kMeeting, "recording");
  {
    auto conn = connect();
    // Aborts only an update of file_path on row b, so the failure comes when the path is recorded
    // and the other rows go through.
    db::testing::exec(conn,
                      "CREATE TRIGGER fail_b BEFORE UPDATE OF file_path ON sessions "
                      "WHEN NEW.id = 'b' BEGIN SELECT RAISE(ABORT, 'disk on fire'); END;");
  }

  log::CaptureSink logs;
  MarkdownMigrationTotals t = migrate_sessions_to_markdown(scope(), *db_);
  EXPECT_EQ(t.migrated, 2u);
  EXPECT_EQ(t.failed, 1u);
  EXPECT_TRUE(logs.contains(log::Level::info, "Migrating 3 existing sessions to markdown files"));
  EXPECT_TRUE(logs.contains(log::Level::warn, "Failed to migrate session 'b' to markdown: "));
  EXPECT_TRUE(logs.contains(log::Level::info, "Markdown migration complete: 2 migrated, 1 failed"));
  EXPECT_EQ(marker(), std::nullopt);
  for (const char* id : {"a", "c"}) {
    std::string rel = file_path_of(id);
    EXPECT_TRUE(rel.starts_with("meetings/")) << rel;
    EXPECT_TRUE(fs::is_regular_file(root() / rel)) << rel;
  }
  for (const char* id : {"b", "gone", "dict", "live"}) EXPECT_EQ(file_path_of(id), "") << id;

  {
    auto conn = connect();
    db::testing::exec(conn, "DROP TRIGGER fail_b");
  }
  // A fresh sink, so the line matched below can only come from the second run.
  log::CaptureSink again;
  t = migrate_sessions_to_markdown(scope(), *db_);
  EXPECT_EQ(t.migrated, 1u);
  EXPECT_EQ(t.failed, 0u);
  EXPECT_TRUE(again.contains("Migrating 1 existing sessions to markdown files"));
  EXPECT_NE(file_path_of("b"), "");
  EXPECT_EQ(marker(), "true");
  for (const char* id : {"gone", "dict", "live"}) EXPECT_EQ(file_path_of(id), "") << id;
  EXPECT_EQ(file_path_of("__knowledge__"), "");  // the knowledge chat's holder row
}

TEST_F(MarkdownMigrationTest, NoCandidateSetsTheMarkerAtOnceAndTheMarkerStopsIt) {
  log::CaptureSink logs;
  MarkdownMigrationTotals t = migrate_sessions_to_markdown(scope(), *db_);
  // Neither count can be negative, so a zero sum means both are zero.
  EXPECT_EQ(t.migrated + t.failed, 0u);
  EXPECT_EQ(marker(), "true");
  EXPECT_TRUE(logs.lines().empty());

  // This row would qualify by its defaults, so only the marker set by the first run can keep it
  // from being migrated.
  add("late", "2026-01-01T10:00:00Z");
  t = migrate_sessions_to_markdown(scope(), *db_);
  EXPECT_EQ(t.migrated + t.failed, 0u);
  EXPECT_EQ(file_path_of("late"), "");
  EXPECT_FALSE(fs::exists(root() / "meetings"));
}

}  // namespace
}  // namespace vellumio::startup
