// The set-up step's order, its skip rules and the one-shot migration markers, run in process over
// a headless shell with start-up hooks in place of the migration bodies; then the built program
// preparing a vault, recovering a half-done folder move and indexing what was already there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_shell.h"
#include "app_handle/app.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "startup/hooks.h"
#include "startup/run.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/time.h"
#include "vault/search/search.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Puts the start-up hooks back as they were when the test ends.
class HooksGuard {
 public:
  HooksGuard() : saved_(startup_hooks()) {}
  ~HooksGuard() { startup_hooks() = saved_; }

 private:
  StartupHooks saved_;
};

class SetupSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto [k, sub] : {std::pair{"HOME", ""},
                          {"XDG_DATA_HOME", "data"},
                          {"XDG_STATE_HOME", "state"},
                          {"XDG_CONFIG_HOME", "config"}})
      setenv(k, (tmp / sub).c_str(), 1);
    unsetenv("VELLUMIO_LOG");
    portable::set_portable_data_dir(std::nullopt);
    vellumio::testing::write_file(tmp / "in", "");
  }

  // One start of the program to the end of set-up, over a fresh headless shell. The program
  // ends when its input does: at once, or, with `until`, once `until` holds (at most a minute),
  // as a person quits a while after the start rather than before its first work has begun.
  std::vector<json> start(const CliArgs& args = {}, std::function<bool()> until = {}) {
    int in_fd = -1;
    std::thread closer;
    if (until) {
      int fds[2];
      EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      in_fd = fds[0];
      closer = std::thread([w = fds[1], until] {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!until() && std::chrono::steady_clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(w);
      });
    } else {
      in_fd = ::open((tmp / "in").c_str(), O_RDONLY | O_CLOEXEC);
    }
    fs::path out = tmp / ("out" + std::to_string(starts++));
    int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    RunHooks hooks;
    hooks.shell = std::make_shared<app::HeadlessShell>(in_fd, out_fd);
    EXPECT_EQ(run(args, hooks), 0);
    if (closer.joinable()) closer.join();
    ::close(in_fd);
    ::close(out_fd);
    std::vector<json> lines;
    std::stringstream s(vellumio::testing::read_file(out));
    for (std::string l; std::getline(s, l);) lines.push_back(json::parse(l));
    return lines;
  }

  fs::path scope() const { return tmp / "data" / "com.vellumio.desktop" / "users" / "anon"; }
  fs::path vault() const { return scope() / "vault"; }
  fs::path marker(std::string_view name) const {
    return vault() / ".vellumio" / (std::string(name) + ".done");
  }

  static bool has(const std::vector<json>& lines, const json& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  vellumio::testing::TempDir tmp;
  int starts = 0;
  HooksGuard guard;
};

const json kShown = {{"shell", "window"}, {"label", "main"}, {"op", "show"}};
const json kScheme = {{"shell", "scheme"}, {"scheme", "vellumio"}};

TEST_F(SetupSequenceTest, TheTwentyThreeStepsRunInOrderAndTheHooksAtTheirPlaces) {
  std::mutex journal_m;  // the repository work runs on a start-up thread
  std::vector<std::string> journal, git_journal;
  StartupHooks& hooks = startup_hooks();
  hooks.on_setup_step = [&](int n, std::string_view name) {
    std::lock_guard lock(journal_m);
    journal.push_back(std::to_string(n) + " " + std::string(name));
  };
  auto note = [&](std::string what) {
    std::lock_guard lock(journal_m);
    journal.push_back("  " + what);
  };
  auto git_note = [&](std::string what) {
    std::lock_guard lock(journal_m);
    git_journal.push_back(what + " after " + journal.back());
  };
  std::vector<std::string> vault_journal;  // the legacy forms, on the start-up vault thread
  auto vault_note = [&](std::string what) {
    std::lock_guard lock(journal_m);
    vault_journal.push_back(what);
    journal.push_back("  " + what);
  };
  hooks.one_shot_migrations.clear();
  for (const auto& row : kOneShotMigrations)
    hooks.one_shot_migrations[std::string(row.marker)] = [&, m = std::string(row.marker)](
                                                             app::App&, auto db) -> Result<size_t> {
      EXPECT_NE(db, nullptr);
      note(m);
      return 0;
    };
  hooks.ensure_repo = [&](const fs::path&, const std::function<bool()>&) -> Status {
    git_note("ensure_repo");
    return {};
  };
  hooks.ensure_gitignore_rules = [&](const fs::path&) -> Status {
    git_note("gitignore");
    return {};
  };
  hooks.commit_vault_changes = [&](const fs::path&, const std::function<bool()>&) {
    git_note("commit");
  };
  hooks.cabinet_index_rename = [&](app::App&) -> Status {
    vault_note("index_rename");
    return {};
  };
  hooks.cabinet_folder_meta_fold = [&](app::App&) -> Status {
    vault_note("meta_fold");
    return {};
  };
  hooks.cabinet_sql_summary_to_disk = [&](app::App&, auto) -> Status {
    vault_note("sql_summary");
    return fail("summaries table locked");
  };
  hooks.meeting_asset_relativize = [&](app::App&, auto) -> Result<size_t> {
    vault_note("assets");
    return 2;
  };
  log::CaptureSink logs;
  // The program is quit once the start-up thread has made its first commit: an exit before it
  // begins the repository's work leaves that work to the next start, which is not this test.
  auto lines = start({}, [&] {
    std::lock_guard lock(journal_m);
    return git_journal.size() >= 3;
  });

  std::vector<std::string> expected = {"1 main_window",
                                       "2 apply_ui_zoom",
                                       "3 settings_and_log_level",
                                       "4 init_user_scope",
                                       "5 adopt_anonymous_data",
                                       "6 start_telemetry",
                                       "7 start_transcription_coordinator",
                                       "8 initialize_core_state",
                                       "9 prepare_vault",
                                       "10 pending_summary_drain",
                                       "11 one_shot_migrations"};
  for (const auto& row : kOneShotMigrations) expected.push_back("  " + std::string(row.marker));
  for (std::string s : {"12 shared_vault_state", "13 git_repository", "14 cabinet_index_rename",
                        "15 cabinet_folder_meta_fold", "16 sql_summaries_and_assets", "17 indexes",
                        "18 sync_queue_compaction", "19 media_retention_sweep",
                        "20 tray_visibility", "21 deep_links", "22 first_show", "23 done"})
    expected.push_back(s);
  // Steps 14 to 16 hand their walks of the vault to the start-up thread, which does them in
  // order once set-up is past step 16, while set-up goes on; they are done when the program has
  // ended.
  const std::vector<std::string> legacy = {"index_rename", "meta_fold", "sql_summary", "assets"};
  EXPECT_EQ(vault_journal, legacy);
  std::vector<std::string> steps;
  for (const std::string& line : journal) {
    if (!line.starts_with("  ") || !std::count(legacy.begin(), legacy.end(), line.substr(2)))
      steps.push_back(line);
    else
      EXPECT_GT(std::find(journal.begin(), journal.end(), line) - journal.begin(),
                std::find(journal.begin(), journal.end(), "16 sql_summaries_and_assets") -
                    journal.begin())
          << line;
  }
  EXPECT_EQ(steps, expected);
  // The repository, its rules and the first commit come in that order, on a start-up thread
  // from step 13 on, and are done when the program has ended.
  ASSERT_EQ(git_journal.size(), 3u);
  const std::string_view order[] = {"ensure_repo after ", "gitignore after ", "commit after "};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(git_journal[i].starts_with(order[i])) << git_journal[i];
    const std::string step = git_journal[i].substr(order[i].size());
    const auto at = std::find(journal.begin(), journal.end(), step);
    EXPECT_GE(at - journal.begin(),
              std::find(journal.begin(), journal.end(), "13 git_repository") - journal.begin())
        << git_journal[i];
  }

  EXPECT_TRUE(logs.contains(log::Level::info, "[phase1] re-rendered 0 meeting.md files"));
  EXPECT_TRUE(
      logs.contains(log::Level::info, "[phase9-t3] migrated 0 share links to share-links.json"));
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[sql-summary-migrate] failed: summaries table locked"));
  EXPECT_TRUE(
      logs.contains(log::Level::info, "[asset-relativize] rewrote asset paths in 2 session(s)"));
  // The index step ran: to its end, or stopped by the exit that follows set-up here.
  EXPECT_TRUE(logs.contains(log::Level::info, "[search] indexed ") ||
              logs.contains(log::Level::info, "[search] stopped at exit with "));
  for (const auto& row : kOneShotMigrations) EXPECT_TRUE(fs::exists(marker(row.marker)));
  EXPECT_TRUE(has(lines, kScheme));
  EXPECT_TRUE(has(lines, kShown));
}

// The window's first requests are answered while start-up still walks the vault: here the
// legacy forms' walk holds until the answer to the first request has been written (with a
// ceiling, so that a start-up that waits for the walk fails instead of hanging).
TEST_F(SetupSequenceTest, TheFirstRequestIsAnsweredWhileTheVaultIsStillWalked) {
  vellumio::testing::write_file(tmp / "in",
                                vellumio::testing::request_line(7, "get_onboarding_state"));
  std::atomic<bool> answered_meanwhile{false};
  startup_hooks().cabinet_index_rename = [&](app::App&) -> Status {
    for (int i = 0; i < 3000 && !answered_meanwhile; ++i) {
      std::stringstream out(vellumio::testing::read_file(tmp / "out0"));
      for (std::string l; std::getline(out, l);)
        if (auto line = json::parse(l, nullptr, false);
            line.is_object() && line.value("id", 0) == 7)
          answered_meanwhile = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  };
  auto lines = start();
  EXPECT_TRUE(answered_meanwhile);
  EXPECT_TRUE(has(lines, kShown));
}

TEST_F(SetupSequenceTest, AnUnresolvableScopeSkipsTheVaultStepsAndStillShowsTheWindow) {
  std::vector<std::string> ran;
  StartupHooks& hooks = startup_hooks();
  // The scope resolves for the core state (its databases live there) and not for the steps
  // after it, as when the data folder stops resolving.
  bool resolvable = true;
  hooks.on_setup_step = [&](int n, std::string_view) {
    if (n == 9) resolvable = false;
  };
  hooks.user_scope_dir = [&]() -> Result<fs::path> {
    if (!resolvable) return fail("home folder is not available");
    return portable::user_scope_dir();
  };
  hooks.one_shot_migrations.clear();
  for (const auto& row : kOneShotMigrations)
    hooks.one_shot_migrations[std::string(row.marker)] = [&](app::App&, auto) -> Result<size_t> {
      ran.push_back("migration");
      return 0;
    };
  hooks.ensure_repo = [&](const fs::path&, const std::function<bool()>&) -> Status {
    ran.push_back("git");
    return {};
  };
  log::CaptureSink logs;
  auto lines = start();

  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(fs::exists(vault() / ".vellumio"));
  EXPECT_FALSE(fs::exists(scope() / "cache" / "meetings-index.json"));
  EXPECT_FALSE(logs.contains("[search] indexed"));
  EXPECT_FALSE(logs.contains("[vault] seeded"));
  EXPECT_TRUE(has(lines, kScheme));
  EXPECT_TRUE(has(lines, kShown));
}

TEST_F(SetupSequenceTest, MarkersMeanDoneAndOnlySuccessWritesThem) {
  std::map<std::string, int> runs;
  bool transcript_fails = true;
  StartupHooks& hooks = startup_hooks();
  hooks.one_shot_migrations.clear();
  for (const auto& row : kOneShotMigrations)
    hooks.one_shot_migrations[std::string(row.marker)] = [&, m = std::string(row.marker)](
                                                             app::App&, auto) -> Result<size_t> {
      ++runs[m];
      if (m == "phase1_transcript_jsonl" && transcript_fails) return fail("session list locked");
      return 3;
    };
  // An empty marker from an earlier run counts as done.
  fs::create_directories(vault() / ".vellumio");
  vellumio::testing::write_file(marker("phase2_people"), "");

  {
    log::CaptureSink logs;
    start();
    EXPECT_TRUE(logs.contains(log::Level::error,
                              "[phase1] transcript.jsonl backfill failed: session list locked"));
    EXPECT_TRUE(
        logs.contains(log::Level::info, "[phase1] extracted action-items.yml for 3 meetings"));
  }
  EXPECT_EQ(runs["phase2_people"], 0);
  EXPECT_FALSE(fs::exists(marker("phase1_transcript_jsonl")));
  // The migrations after the failed one still ran and are marked.
  EXPECT_EQ(runs["phase9_share_links"], 1);
  std::string text = vellumio::testing::read_file(marker("phase1_md_frontmatter"));
  EXPECT_TRUE(text.ends_with("+00:00")) << text;
  EXPECT_TRUE(time::parse_rfc3339(text).has_value()) << text;

  // The next start runs only the failed one again; once it succeeds it is marked too.
  transcript_fails = false;
  start();
  EXPECT_EQ(runs["phase1_transcript_jsonl"], 2);
  EXPECT_EQ(runs["phase1_md_frontmatter"], 1);
  EXPECT_TRUE(fs::exists(marker("phase1_transcript_jsonl")));
  start();
  EXPECT_EQ(runs["phase1_transcript_jsonl"], 2);
}

TEST_F(SetupSequenceTest, WorkAfterAMarkerRunsOnlyOnceTheMarkerIsWritten) {
  bool fails = true;
  std::vector<bool> marked_when_called;
  StartupHooks& hooks = startup_hooks();
  hooks.one_shot_migrations.clear();
  hooks.one_shot_migrations["phase2_people"] = [&](app::App&, auto) -> Result<size_t> {
    if (fails) return fail("people folder in the way");
    return 0;
  };
  hooks.after_one_shot_marker.clear();
  hooks.after_one_shot_marker["phase2_people"] = [&](app::App&) {
    marked_when_called.push_back(fs::exists(marker("phase2_people")));
  };
  start();
  EXPECT_TRUE(marked_when_called.empty());
  fails = false;
  start();
  start();  // marked: neither the migration nor the work after it runs again
  EXPECT_EQ(marked_when_called, std::vector<bool>{true});
}

// A signed-in person who syncs, starting a version that finds their older database: the sync
// worker starts only once the one-shot migrations have carried the old sync records into the
// cache files. Started before, its own first "sync-state.json" made the migration find the file
// present and pass the person's records over for good.
TEST_F(SetupSequenceTest, SyncStartsOnlyOnceTheDataMigrationsAreDone) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);  // the sign-in is kept in its file
  vellumio::testing::write_file(
      tmp / "data" / "com.vellumio.desktop" / "supabase-auth.json",
      R"({"vellumio_session":{"user_id":"user-1","access_token":"tok-1","refresh_token":"r"}})");
  ASSERT_TRUE(settings::update_settings([](settings::AppSettings& a) -> Status {
    a.sync_enabled = true;
    return {};
  }));
  std::mutex m;
  std::vector<std::string> journal;
  auto note = [&](std::string what) {
    std::lock_guard lock(m);
    journal.push_back(std::move(what));
  };
  StartupHooks& hooks = startup_hooks();
  hooks.one_shot_migrations.clear();
  for (const auto& row : kOneShotMigrations)
    hooks.one_shot_migrations[std::string(row.marker)] = [&, m = std::string(row.marker)](
                                                             app::App&, auto) -> Result<size_t> {
      note(m);
      return 0;
    };
  hooks.start_sync_service = [&](app::App&, sync::SyncService&) { note("sync"); };
  start();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");

  std::vector<std::string> expected;
  for (const auto& row : kOneShotMigrations) expected.emplace_back(row.marker);
  expected.emplace_back("sync");
  EXPECT_EQ(journal, expected);
}

TEST_F(SetupSequenceTest, NoTrayHidesTheIconAndShowsTheWindow) {
  CliArgs args;
  args.no_tray = true;
  args.start_hidden = true;
  auto lines = start(args);
  // Whatever the core-state step made of the icon, the flag has the last word.
  std::optional<json> last;
  for (const json& l : lines)
    if (l.value("shell", "") == "tray" && l.value("op", "") == "visible") last = l;
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["value"], false);
  EXPECT_TRUE(has(lines, kShown));
}

TEST(FirstShow, TheWindowStaysHiddenOnlyForATrayUserWhoAskedToStartHidden) {
  struct Case {
    bool show_tray_icon, no_tray, setting, flag, onboarded, hidden;
  } cases[] = {
      {true, false, true, false, true, true},
      {true, false, false, true, true, true},
      {true, false, true, true, true, true},
      {true, false, false, false, true, false},
      {false, false, true, true, true, false},
      {true, true, true, true, true, false},
      {false, true, false, false, true, false},
      // Before onboarding is done the tray shows no icon to bring the window back from.
      {true, false, true, false, false, false},
      {true, false, false, true, false, false},
  };
  for (const Case& c : cases) {
    settings::AppSettings s;
    s.show_tray_icon = c.show_tray_icon;
    s.start_hidden = c.setting;
    SetupFlags flags;
    flags.no_tray = c.no_tray;
    flags.start_hidden = c.flag;
    EXPECT_EQ(keep_main_window_hidden(s, flags, c.onboarded), c.hidden)
        << c.show_tray_icon << c.no_tray << c.setting << c.flag << c.onboarded;
  }
}

// The built program on a fresh data folder.
TEST(SetupProgram, PreparesTheVaultRecoversAMoveAndIndexesWhatWasThere) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  fs::path vault = program.scope() / "vault";
  // A note written before the program ever ran, and a folder move that stopped after its copy.
  vellumio::testing::write_file(vault / "notes" / "quarterly.md",
                                "---\ntitle: Quarterly\n---\nThe zanzibar budget review.\n");
  fs::create_directories(vault / "folders" / "alpha");
  fs::path txn = vault / ".vellumio" / "rename-txn" / "5b1d2c3e-0000-4000-8000-000000000001";
  fs::create_directories(txn / "beta");
  vellumio::testing::write_file(txn / "manifest.json",
                                json({{"txn_id", "5b1d2c3e-0000-4000-8000-000000000001"},
                                      {"src", "folders/alpha"},
                                      {"dst", "folders/beta"},
                                      {"created_at", "2026-01-01T00:00:00Z"},
                                      {"stage", "copied"}})
                                    .dump());

  // An exit stops start-up's indexing where it is: the run lasts until a search, which waits
  // for that indexing, has answered.
  auto r = program.converse(
      {{vellumio::testing::request(1, "search_sessions", {{"query", "zanzibar"}}),
        [](const vellumio::testing::HeadlessRun& run) { return !run.answer(1).is_null(); }}});
  EXPECT_EQ(r.status, 0) << r.err;
  // The console is quiet under tests; the log file has every line.
  std::string log = vellumio::testing::read_file(program.home() / "state" / "com.vellumio.desktop" /
                                                 "logs" / "vellumio.log");
  EXPECT_NE(log.find("[vault] recovered 1 pending rename txns"), std::string::npos) << log;
  EXPECT_NE(log.find("[search] indexed "), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(txn));
  EXPECT_TRUE(fs::is_directory(vault / "folders" / "alpha"));
  EXPECT_TRUE(fs::is_directory(vault / ".vellumio"));
  EXPECT_TRUE(fs::exists(vault / "folders"));

  auto index = vault::open_or_create(program.scope() / "cache");
  ASSERT_TRUE(index) << index.error().full_message();
  auto hits = vault::search_index_query(*index, "zanzibar", 10);
  ASSERT_TRUE(hits) << hits.error().full_message();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_NE((*hits)[0].path.find("quarterly.md"), std::string::npos);
}

}  // namespace
}  // namespace vellumio::startup
