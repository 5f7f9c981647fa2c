/*
 * Exercises saving, copying, importing, exporting, enabling and deleting routines, first as plain
 * functions on a scratch vault and then through the command dispatcher. A routine is a routine.md
 * in a folder named by its id under .routines, so the tests judge results by what is on disk as
 * well as by the returned value. Snapshots of the vault before and after a call show that a
 * refusal wrote nothing. Deletion also needs a database and a secret store, because pending
 * deliveries and a signing secret belong to a routine too. The dispatcher tests replace
 * process-wide settings and have to undo that when they end.
 */
#include "commands/routines/routine_definition_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "app/dispatch_fixture.h"
#include "commands/routines/routine_file.h"
#include "commands/webhooks/secrets.h"
#include "connectors/service.h"
#include "db/meeting_database.h"
#include "platform/secret_store/secret_store_fake.h"
#include "portable/portable.h"
#include "routines/webhook/sign.h"
#include "settings/store.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
using namespace vellumio::routines;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Instructions are filled in because save_routine refuses an agent routine without them.
Routine agent(std::string id, std::string name = "Daily brief") {
  Routine r;
  r.frontmatter.id = std::move(id);
  r.frontmatter.display_name = std::move(name);
  r.instructions = "Brief me.";
  return r;
}

// The instructions are emptied again: a webhook routine is saved without any, which the limit test
// relies on.
Routine webhook(std::string id, std::optional<std::string> secret_ref = std::nullopt) {
  Routine r = agent(std::move(id), "Hook");
  r.frontmatter.action = WebhookAction{"https://example.com/h", std::move(secret_ref), {}};
  r.instructions = "";
  return r;
}

// Trust, tool and grant are set together, since a reset both lowers the trust and empties the
// grants, and the tests look at each.
Routine autonomous(Routine r) {
  r.frontmatter.trust = TrustMode::Autonomous;
  r.frontmatter.tools = {"GMAIL_SEND_EMAIL"};
  r.frontmatter.autonomous_grants = {"GMAIL_SEND_EMAIL"};
  return r;
}

// Works on a copy, so the routine passed in stays as it was and many variants can be made from one
// base.
Routine changed(Routine r, const std::function<void(Routine&)>& change) {
  change(r);
  return r;
}

// Every file and folder under `root`, path → content ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path& root) {
  // Contents are kept along with the paths, so an overwritten file shows up as well as a new or a
  // missing one.
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? read_file(e.path()) : "/";
  return out;
}

class RoutineDefinitions : public ::testing::Test {
 protected:
  // Writes the file directly, so a test can plant its starting state without relying on
  // save_routine, the function under test.
  void store(const Routine& r) { ASSERT_TRUE(write_routine_md(vault_.path(), r)); }
  // A failed load is reported and gives back a default Routine, so the caller can go on comparing
  // without dereferencing an error.
  Routine stored(std::string_view id) {
    auto r = load_routine(vault_.path(), id);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : Routine{};
  }
  TempDir vault_;
};

// A reset is due when the stored and the incoming routine are both autonomous and something that
// decides what the routine does has changed. Going from approval to autonomous is a request for
// autonomy in itself and is let through.
TEST(AutonomyReset, ComparesWhatTheRoutineDoes) {
  const Routine base = autonomous(agent("r"));
  // The same routine without autonomy. It serves as the stored side for a promotion and as the
  // incoming side for a save that asks for no autonomy.
  const Routine approval = changed(base, [](Routine& r) {
    r.frontmatter.trust = TrustMode::Approval;
    r.frontmatter.autonomous_grants.clear();
  });
  struct Row {
    const char* what;
    Routine stored;
    Routine incoming;
    bool reset;
  };
  // Space around the instructions is ignored, but the order of the tools is not: A_X, B_Y against
  // B_Y, A_X counts as a change. Widening the grants of an autonomous routine also resets it;
  // otherwise a plain save could extend what it may do unasked. Grants left over under approval,
  // such as OLD, are not compared.
  const Row rows[] = {
      {"unchanged", base, base, false},
      {"instructions padded", base,
       changed(base, [](Routine& r) { r.instructions = "\n  Brief me.\t\n"; }), false},
      {"a word changed", base, changed(base, [](Routine& r) { r.instructions = "Brief us."; }),
       true},
      {"a tool added", base,
       changed(base, [](Routine& r) { r.frontmatter.tools.push_back("GMAIL_FETCH_EMAILS"); }),
       true},
      {"tools reordered",
       changed(base,
               [](Routine& r) {
                 r.frontmatter.tools = {"A_X", "B_Y"};
               }),
       changed(base,
               [](Routine& r) {
                 r.frontmatter.tools = {"B_Y", "A_X"};
               }),
       true},
      {"sandbox", base,
       changed(base, [](Routine& r) { r.frontmatter.sandbox = SandboxMode::Unrestricted; }), true},
      {"grant widened while autonomous", base,
       changed(base, [](Routine& r) { r.frontmatter.autonomous_grants.push_back("NOTION_X"); }),
       true},
      {"approval to autonomous, nothing else", approval, base, false},
      {"approval to autonomous, other grants than before",
       changed(approval, [](Routine& r) { r.frontmatter.autonomous_grants = {"OLD"}; }), base,
       false},
      {"not asking for autonomy", base,
       changed(approval, [](Routine& r) { r.instructions = "Other."; }), false},
      {"other fields pass", base,
       changed(base,
               [](Routine& r) {
                 // Neither a new display name nor another model leads to a reset.
                 r.frontmatter.display_name = "Renamed";
                 r.frontmatter.model = "m";
               }),
       false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(autonomy_reset_needed(row.stored, row.incoming), row.reset) << row.what;
}

TEST_F(RoutineDefinitions, SaveAssignsFreshIdsOnlyForBlankOnes) {
  // This folder holds no routine.md, yet it occupies the id. The first blank save therefore gets
  // weekly-sync-1 and the second weekly-sync-2.
  fs::create_directories(vault_ / ".routines" / "weekly-sync");
  // Spaces and tabs count as a blank id, just like the empty string.
  for (auto [blank, expected] : {std::pair{"", "weekly-sync-1"}, {"  \t", "weekly-sync-2"}}) {
    auto saved = save_routine(vault_.path(), agent(blank, "Weekly sync"));
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_TRUE(saved->created);
    EXPECT_EQ(saved->routine.frontmatter.id, expected);
    EXPECT_EQ(stored(expected).frontmatter.display_name, "Weekly sync");
  }
  auto named = save_routine(vault_.path(), agent("my-own", "Weekly sync"));
  ASSERT_TRUE(named) << named.error().message();
  // The created flag tells that an id was assigned, not that the file is new: my-own did not exist
  // before, but the caller chose the name.
  EXPECT_FALSE(named->created);
  EXPECT_TRUE(fs::exists(vault_ / ".routines" / "my-own" / "routine.md"));
}

TEST_F(RoutineDefinitions, RefusalsTouchNoFile) {
  store(agent("keep"));
  const auto before = tree(vault_.path());
  // An id becomes a folder name under .routines, so dots and separators that would point elsewhere
  // are refused, the backslash included. The last row has a blank id and must fail before a folder
  // is made for a new one.
  const std::pair<Routine, std::string> rows[] = {
      {agent(".."), "invalid routine id: .."},
      {agent("."), "invalid routine id: ."},
      {agent("a/b"), "invalid routine id: a/b"},
      {agent("a\\b"), "invalid routine id: a\\b"},
      {agent("../keep"), "invalid routine id: ../keep"},
      {changed(agent("event"),
               [](Routine& r) {
                 r.frontmatter.trigger.kind = TriggerKind::EventUpcoming;
                 // One below the lowest lead time allowed, which is 1 minute.
                 r.frontmatter.trigger.lead_minutes = 0;
               }),
       "lead time must be between 1 minute and 24 hours (got 0)"},
      {changed(agent(""), [](Routine& r) { r.instructions = " "; }), "routine needs instructions"},
  };
  for (const auto& [routine, message] : rows) {
    auto saved = save_routine(vault_.path(), routine);
    ASSERT_FALSE(saved) << message;
    EXPECT_EQ(saved.error().message(), message);
    EXPECT_EQ(tree(vault_.path()), before) << message;
  }
  // The empty id is invalid for these three calls, whereas save_routine takes it as a request for
  // a new id.
  for (std::string id : {"", ".", "..", "a/b", "a\\b"}) {
    // The calls do not share one Result type, so each lambda reduces its call to the error. The
    // unary plus turns each lambda into a plain function pointer, which gives the braced list a
    // single element type.
    for (auto* result :
         {+[](const fs::path&v, std::string_view id) {
            return set_routine_enabled(v, id, false).error();
          },
          +[](const fs::path&v, std::string_view id) { return duplicate_routine(v, id).error(); },
          +[](const fs::path&v, std::string_view id) { return export_routine(v, id).error(); }}) {
      EXPECT_EQ(result(vault_.path(), id).message(), "invalid routine id: " + id);
    }
  }
  EXPECT_EQ(tree(vault_.path()), before);
}

TEST_F(RoutineDefinitions, SaveResetsAutonomyOnlyWhenWhatItDoesChanged) {
  store(autonomous(agent("auto")));
  // Padding is not a change, so the routine stays autonomous.
  auto padded = save_routine(vault_.path(), changed(autonomous(agent("auto")), [](Routine& r) {
                               r.instructions = "  Brief me.\n\n";
                             }));
  ASSERT_TRUE(padded);
  EXPECT_EQ(stored("auto").frontmatter.trust, TrustMode::Autonomous);

  // A reset does not refuse the save: the new instructions are written, while trust drops to
  // Approval and the grants are emptied.
  auto reworded = save_routine(vault_.path(), changed(autonomous(agent("auto")),
                                                      [](Routine& r) { r.instructions = "Go."; }));
  ASSERT_TRUE(reworded);
  EXPECT_EQ(stored("auto").frontmatter.trust, TrustMode::Approval);
  EXPECT_TRUE(stored("auto").frontmatter.autonomous_grants.empty());
  EXPECT_EQ(stored("auto").instructions, "Go.");

  // Now stored with approval: asking for autonomy with the grants keeps it.
  auto promoted = save_routine(vault_.path(), changed(autonomous(agent("auto")),
                                                      [](Routine& r) { r.instructions = "Go."; }));
  ASSERT_TRUE(promoted);
  // The very request that was reset above now passes, because the stored trust is Approval and
  // this save is a promotion.
  EXPECT_EQ(stored("auto").frontmatter.trust, TrustMode::Autonomous);
  EXPECT_EQ(stored("auto").frontmatter.autonomous_grants,
            std::vector<std::string>{"GMAIL_SEND_EMAIL"});
}

TEST_F(RoutineDefinitions, WebhookLimitHoldsForNewSavesOnly) {
  // The ids hook-00 to hook-19 put the vault exactly at the limit of 20.
  for (int i = 0; i < 20; ++i) store(webhook(fmt::format("hook-{:02}", i)));
  store(agent("plain"));
  const auto before = tree(vault_.path());
  const std::string limit = "You can have 20 webhook routines. Delete one to add another.";
  // The limit applies to a blank id and equally to a named one that is not stored yet.
  for (std::string id : {"", "new-hook"}) {
    auto refused = save_routine(vault_.path(), webhook(id));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), limit);
  }
  EXPECT_EQ(tree(vault_.path()), before);
  // Saving over one of the twenty adds no webhook, so it passes at the limit.
  EXPECT_TRUE(save_routine(vault_.path(), webhook("hook-03")));
  // A routine that loads under the id is never refused, even when it turns into a webhook.
  EXPECT_TRUE(save_routine(vault_.path(), webhook("plain")));
  // Copying and importing are not held to the limit: both succeed although it is already exceeded.
  auto copy = duplicate_routine(vault_.path(), "hook-04");
  ASSERT_TRUE(copy) << copy.error().message();
  auto text = export_routine(vault_.path(), "hook-05");
  ASSERT_TRUE(text);
  auto imported = import_routine(vault_.path(), *text);
  ASSERT_TRUE(imported) << imported.error().message();
  // Twenty hooks, plain, the copy and the import make 23, and by now each of them is a webhook.
  EXPECT_EQ(load_routines(vault_.path()).size(), 23u);
}

TEST_F(RoutineDefinitions, CopiesAreAdoptedAndNeverShareASecret) {
  // Given autonomy, a shortcut and an unrestricted sandbox, so that the copy shows which settings
  // are dropped and which are kept.
  Routine brief = autonomous(agent("daily-brief"));
  brief.frontmatter.shortcut = "ctrl+alt+b";
  brief.frontmatter.sandbox = SandboxMode::Unrestricted;
  store(brief);
  store(webhook("hook", "hook"));

  auto copy = duplicate_routine(vault_.path(), "daily-brief");
  ASSERT_TRUE(copy) << copy.error().message();
  const RoutineFrontmatter& fm = copy->frontmatter;
  EXPECT_EQ(fm.id, "daily-brief-copy");
  EXPECT_EQ(fm.display_name, "Daily brief copy");
  // The copy starts disabled and under approval, so autonomy granted to the original does not pass
  // to it. The shortcut is dropped as well, or two routines would claim the same keys.
  EXPECT_FALSE(fm.enabled);
  EXPECT_EQ(fm.trust, TrustMode::Approval);
  EXPECT_TRUE(fm.autonomous_grants.empty());
  EXPECT_FALSE(fm.shortcut);
  EXPECT_EQ(fm.sandbox, SandboxMode::Unrestricted);  // everything else as it was
  EXPECT_EQ(fm.tools, brief.frontmatter.tools);
  EXPECT_EQ(copy->instructions, brief.instructions);
  // What was returned equals what was written, and the original is untouched.
  EXPECT_EQ(stored("daily-brief-copy"), *copy);
  EXPECT_EQ(stored("daily-brief"), brief);
  // The name daily-brief-copy is taken by now, so the second copy gets a number behind it.
  EXPECT_EQ(duplicate_routine(vault_.path(), "daily-brief")->frontmatter.id, "daily-brief-copy-1");

  auto hook_copy = duplicate_routine(vault_.path(), "hook");
  ASSERT_TRUE(hook_copy);
  // Secrets are stored under the routine's id, so a copy must not keep pointing at the one that
  // belongs to the original.
  EXPECT_FALSE(hook_copy->frontmatter.webhook()->secret_ref);

  // A shared file naming another routine's secret, asking to run at once, under a taken id.
  const std::string shared =
      *routine_md_text(changed(webhook("hook", "hook"),
                               [](Routine& r) { r.frontmatter.display_name = "Daily brief"; })
                           .frontmatter,
                       "");
  // The new id comes from the display name and not from the file's own id, hook: "Daily brief"
  // gives daily-brief, which is taken, hence daily-brief-1.
  auto imported = import_routine(vault_.path(), shared);
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_TRUE(fs::exists(vault_ / ".routines" / "daily-brief-1" / "routine.md"));
  EXPECT_EQ(imported->frontmatter.id, "daily-brief-1");
  // Import does not adopt these from the file: the routine arrives disabled and without a secret
  // reference, whatever the text asked for.
  EXPECT_FALSE(imported->frontmatter.enabled);
  EXPECT_FALSE(imported->frontmatter.webhook()->secret_ref);
  // The routine whose id the file carried has not been overwritten.
  EXPECT_EQ(stored("hook").frontmatter.webhook()->secret_ref, "hook");
}

TEST_F(RoutineDefinitions, ImportRefusesWhatIsNotARoutine) {
  // The rows fail at three successive stages of reading: no opening delimiter, no closing one, and
  // YAML with an unclosed list between proper delimiters.
  const std::pair<std::string, std::string> rows[] = {
      {"just text", "That file is not a routine: missing leading --- frontmatter delimiter"},
      {"---\nid: x\n", "That file is not a routine: missing closing --- frontmatter delimiter"},
      {"---\nid: [\n---\n", "That file is not a routine: parsing YAML frontmatter"},
  };
  for (const auto& [text, message] : rows) {
    auto r = import_routine(vault_.path(), text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), message);
  }
  // Even the .routines folder must not appear.
  EXPECT_TRUE(tree(vault_.path()).empty());
}

TEST_F(RoutineDefinitions, EnableChangesOnlyTheFlag) {
  Routine r = autonomous(agent("auto"));
  store(r);
  auto off = set_routine_enabled(vault_.path(), "auto", false);
  ASSERT_TRUE(off);
  r.frontmatter.enabled = false;
  // Comparing the whole routine shows that trust and grants survive the switch.
  EXPECT_EQ(stored("auto"), r);
  auto missing = set_routine_enabled(vault_.path(), "none", true);
  ASSERT_FALSE(missing);
  // The message names the file that could not be read, and the failed call must not create a
  // folder for the unknown id.
  EXPECT_EQ(missing.error().message(),
            "reading routine " + (vault_ / ".routines" / "none" / "routine.md").string());
  EXPECT_FALSE(fs::exists(vault_ / ".routines" / "none"));
}

TEST_F(RoutineDefinitions, EnableRefusesAFileDeclaringAnIdOutsideItsFolder) {
  // The folder name odd is a valid id, but the file in it declares ../../escape. Joined to
  // .routines, that climbs out of the vault, so the declared id has to be checked before the file
  // is written back.
  write_file(vault_ / ".routines" / "odd" / "routine.md",
             "---\nid: ../../escape\ndisplay_name: Odd\ntrigger:\n  kind: manual\n---\n\nGo.\n");
  const auto before = tree(vault_.path());
  auto r = set_routine_enabled(vault_.path(), "odd", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid routine id: ../../escape");
  EXPECT_EQ(tree(vault_.path()), before);
}

TEST_F(RoutineDefinitions, ExportGivesTheBytesOrTheSystemsText) {
  // CRLF line ends, extra spaces and an unknown key are details that parsing and writing again
  // could lose, so equality shows that the export hands over the file's bytes.
  const std::string hand =
      "---\r\nid: hand\r\ndisplay_name:   Hand\r\nunknown: 1\r\n---\r\nGo. é\r\n";
  write_file(vault_ / ".routines" / "hand" / "routine.md", hand);
  EXPECT_EQ(export_routine(vault_.path(), "hand").value(), hand);
  // The message is just the system's text for a missing file, with no path in it and no causes
  // attached.
  EXPECT_EQ(export_routine(vault_.path(), "gone").error().message(), "No such file or directory");
  EXPECT_TRUE(export_routine(vault_.path(), "gone").error().causes().empty());
  // The byte e9 opens a three-byte UTF-8 sequence, but a line feed follows, so the file is not
  // valid UTF-8.
  write_file(vault_ / ".routines" / "latin" / "routine.md", "---\nid: \xe9\n---\n");
  EXPECT_EQ(export_routine(vault_.path(), "latin").error().message(),
            "stream did not contain valid UTF-8");
  TempDir outside;
  write_file(outside / "secret.md", "not yours");
  fs::create_directories(vault_ / ".routines" / "linked");
  // The id linked is valid in itself. The export has to refuse it by where the file really lies,
  // or a link could carry any readable file out of the vault folder's bounds.
  fs::create_symlink(outside / "secret.md", vault_ / ".routines" / "linked" / "routine.md");
  auto linked = export_routine(vault_.path(), "linked");
  ASSERT_FALSE(linked);
  EXPECT_NE(linked.error().message().find("lies outside"), std::string::npos);
}

// Adds what deletion touches beyond the vault: a database with deliveries and settings, and a fake
// secret store.
class RoutineDelete : public RoutineDefinitions {
 protected:
  // The lambda reaches scope_ through this, so scope_ must stay declared before db_: members are
  // built in the order of their declaration.
  RoutineDelete()
      : db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return scope_.path(); })) {}

  // Inserts the row with a fixed event, address and times, as the tests vary only id, routine and
  // state.
  void delivery(std::string_view id, std::string_view routine, std::string_view state) {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        conn->execute("INSERT INTO routine_deliveries (id, routine_id, event, url, payload, state, "
                      "attempt, next_attempt_at, created_at) VALUES (?1, ?2, 'meeting_ended', "
                      "'https://example.com/h', '{}', ?3, 0, 0, 0)",
                      id, routine, state));
  }
  // Sorted by id, so the result can be compared with a fixed list.
  std::vector<std::string> deliveries() {
    auto conn = db_.get_connection();
    auto st = conn->prepare("SELECT id FROM routine_deliveries ORDER BY id");
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->column_text(0));
    return out;
  }

  TempDir scope_;
  db::MeetingDatabase db_;
  platform::FakeSecretStore secrets_;
};

TEST_F(RoutineDelete, RemovesTheFolderPendingDeliveriesAndSecret) {
  store(webhook("hook", "hook"));
  store(agent("other"));
  // Two pending rows, a delivered one and a failed one for hook, plus a pending one for other: the
  // removal has to match on routine and state together.
  delivery("p1", "hook", "pending");
  delivery("p2", "hook", "pending");
  delivery("d1", "hook", "delivered");
  delivery("f1", "hook", "failed");
  delivery("o1", "other", "pending");
  ASSERT_TRUE(webhooks::store_webhook_secret(db_, secrets_, "hook", "s3cret"));
  ASSERT_TRUE(webhooks::store_webhook_secret(db_, secrets_, "other", "mine"));
  // The copy an earlier version kept in the clear goes with it too.
  ASSERT_TRUE(db_.set_setting("webhook_secret/hook", "older"));

  // An unknown id is answered with false and not with an error, and all five deliveries stay.
  EXPECT_EQ(delete_routine(vault_.path(), db_, secrets_, "missing").value(), false);
  EXPECT_EQ(deliveries().size(), 5u);

  EXPECT_EQ(delete_routine(vault_.path(), db_, secrets_, "hook").value(), true);
  EXPECT_FALSE(fs::exists(vault_ / ".routines" / "hook"));
  EXPECT_TRUE(fs::exists(vault_ / ".routines" / "other"));
  // p1 and p2 are gone. The finished d1 and f1 stay although their routine no longer exists, and
  // o1 belongs to another routine.
  EXPECT_EQ(deliveries(), (std::vector<std::string>{"d1", "f1", "o1"}));
  // One entry is left, the other routine's secret. Its slot name is asked from webhook_secret_slot
  // instead of being spelled out here.
  EXPECT_EQ(secrets_.entries(),
            (std::map<std::string, std::string>{
                {*vellumio::routines::webhook::webhook_secret_slot(db_, "other"), "mine"}}));
  EXPECT_EQ(db_.get_setting("webhook_secret/hook").value(), std::nullopt);
  EXPECT_EQ(delete_routine(vault_.path(), db_, secrets_, "hook").value(), false);
  // Under .routines the id ".." names the vault itself, so a recursive removal would take
  // everything in it.
  EXPECT_EQ(delete_routine(vault_.path(), db_, secrets_, "..").error().message(),
            "invalid routine id: ..");
  EXPECT_TRUE(fs::exists(vault_ / ".routines" / "other"));
}

TEST_F(RoutineDelete, ALinkInTheFolderPlaceGoesAloneAndAFailedDatabaseStillAnswersTrue) {
  TempDir elsewhere;
  write_file(elsewhere / "routine.md", "kept");
  fs::create_directories(vault_ / ".routines");
  // The link stands where a routine folder would be. Following it while deleting would remove
  // files outside the vault.
  fs::create_symlink(elsewhere.path(), vault_ / ".routines" / "linked");
  // Built with a scope function that fails, so the database cannot be used. Removing the entry
  // under .routines decides the answer, and cleanup that fails afterwards does not turn it into an
  // error.
  db::MeetingDatabase broken([]() -> Result<fs::path> { return fail("no scope here"); });
  EXPECT_EQ(delete_routine(vault_.path(), broken, secrets_, "linked").value(), true);
  // symlink_status looks at the link itself; a plain exists would follow it and miss a link left
  // dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault_ / ".routines" / "linked")));
  EXPECT_EQ(read_file(elsewhere / "routine.md"), "kept");
}

// The commands over the dispatcher, with a recording analytics sink and the connectors
// service's cached statuses: the events' properties and the toolkit list given to the view.
class RoutineDefinitionDispatch : public ::testing::Test {
 protected:
  // The user slug, the data directory and the settings store are process-wide and are set before
  // any command runs. They have to agree with scope(), which spells out the same data/users/anon
  // path.
  RoutineDefinitionDispatch() {
    portable::set_current_user_slug("anon");
    portable::set_portable_data_dir(tmp_.path() / "data");
    settings::use_settings_store(&store_);
    register_routine_definition_commands(fx_.registry);
    fx_.app.manage(std::make_shared<db::MeetingDatabase>(
        *db::MeetingDatabase::init([this]() -> Result<fs::path> { return scope(); })));
    fx_.app.manage(std::make_shared<telemetry::TelemetryState>(sink_));
  }
  // The settings pointer is cleared while store_ still exists, since a destructor's body runs
  // before the members are destroyed. The data directory is reset so that later tests do not
  // inherit the temporary one.
  ~RoutineDefinitionDispatch() override {
    settings::use_settings_store(nullptr);
    portable::set_portable_data_dir(std::nullopt);
  }

  fs::path scope() const { return tmp_.path() / "data" / "users" / "anon"; }
  // Sends one command and waits for its answer. The size check does not end the function, so a
  // missing answer returns false and null instead of reading got[0].
  std::pair<bool, nlohmann::json> call(std::string name, nlohmann::json args) {
    app::testing::Answers answers;
    fx_.call(answers, std::move(name), std::move(args));
    auto got = answers.wait_for(1);
    EXPECT_EQ(got.size(), 1u);
    if (got.empty()) return {false, nullptr};
    return {got[0].ok, nlohmann::json::parse(got[0].text)};
  }
  std::vector<std::string> event_names() const {
    std::vector<std::string> out;
    for (const auto& e : sink_->events()) out.push_back(e.name);
    return out;
  }

  TempDir tmp_;
  // Shared by the settings store and the test, and declared before store_ because that initializer
  // needs it.
  std::shared_ptr<platform::FakeSecretStore> secrets_ =
      std::make_shared<platform::FakeSecretStore>();
  settings::SettingsStore store_{std::make_shared<settings::KvStore>(tmp_ / "settings_store.json",
                                                                     [] {
                                                                       settings::KvStore::Options o;
                                                                       o.background_save = false;
                                                                       return o;
                                                                     }()),
                                 secrets_};
  app::testing::AppFixture fx_;
  // Held here as well as in the telemetry state, so the test can read the events afterwards.
  std::shared_ptr<telemetry::RecordingAnalyticsSink> sink_ =
      std::make_shared<telemetry::RecordingAnalyticsSink>();
};

TEST_F(RoutineDefinitionDispatch, EventsCarryTheRoutinePropertiesAfterTheEffect) {
  // With a blank id, saving derives mail-digest from the display name, and the later calls use
  // that id.
  const nlohmann::json fm = {{"id", ""},
                             {"display_name", "Mail digest"},
                             {"trigger", {{"kind", "manual"}}},
                             {"tools", {"GMAIL_FETCH_EMAILS"}}};
  auto [saved_ok, saved] = call("save_routine", {{"frontmatter", fm}, {"instructions", "Go."}});
  ASSERT_TRUE(saved_ok) << saved;
  // The toolkit is taken from the front of the tool name: GMAIL_FETCH_EMAILS needs GMAIL.
  EXPECT_EQ(saved["required_toolkits"], nlohmann::json::array({"GMAIL"}));
  EXPECT_EQ(saved["blocked_reason"], nullptr);  // no connection list known yet

  auto service = std::make_shared<connectors::ConnectorsService>(
      *connectors::build_connector_client(), [] { return std::string("http://127.0.0.1:1"); });
  connectors::ConnectorStatus notion;
  notion.toolkit = "NOTION";
  notion.status = "active";
  // Planted by hand, so no connection list has to be fetched. Now that a list is known and names
  // just NOTION, the routine that needs GMAIL is reported as blocked, which it was not while no
  // list existed.
  service->replace_statuses({notion});
  fx_.app.manage(service);
  auto [listed_ok, listed] = call("list_routines", nlohmann::json::object());
  ASSERT_TRUE(listed_ok) << listed;
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["blocked_reason"]["kind"], "disconnected");
  EXPECT_EQ(listed[0]["blocked_reason"]["toolkits"], nlohmann::json::array({"GMAIL"}));

  EXPECT_TRUE(call("set_routine_enabled", {{"id", "mail-digest"}, {"enabled", false}}).first);
  // This call and the next two change nothing: two fail and the delete answers false. None of them
  // may leave an event.
  EXPECT_FALSE(call("set_routine_enabled", {{"id", "none"}, {"enabled", true}}).first);
  EXPECT_FALSE(call("import_routine", {{"contents", "x"}}).first);
  EXPECT_EQ(call("delete_routine", {{"id", "none"}}).second, false);
  // Placed directly in the slot for user anon and this routine, so the deletion has a secret to
  // remove.
  ASSERT_TRUE(secrets_->set("webhook_secret/anon/mail-digest", "s3cret"));
  EXPECT_EQ(call("delete_routine", {{"id", "mail-digest"}}).second, true);
  // The routine's signing secret goes from the credential store the settings keep API keys in.
  EXPECT_TRUE(secrets_->entries().empty());

  const auto events = sink_->events();
  // One event each for the save, the successful switch and the successful delete, in the order of
  // the calls.
  ASSERT_EQ(event_names(), (std::vector<std::string>{"routine_created", "routine_enabled_toggled",
                                                     "routine_deleted"}));
  const auto created = nlohmann::json::parse(events[0].attributes_json);
  EXPECT_EQ(created["tool_count"], 1);
  EXPECT_EQ(created["enabled"], true);
  EXPECT_EQ(created["action"], "agent");
  // The event describes the routine by count, state and kind; the id is left out.
  EXPECT_FALSE(created.contains("id"));
  EXPECT_EQ(nlohmann::json::parse(events[1].attributes_json)["enabled"], false);
  // The deletion event carries no properties at all.
  EXPECT_EQ(events[2].attributes_json, "{}");
}

}  // namespace
}  // namespace vellumio::commands::routines
