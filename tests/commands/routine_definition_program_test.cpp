// The routine list and editor's commands and the meeting documents listing through the built
// program: replies, the analytics events it reported (the analytics sink's debug lines name each
// one), and the vault files and meetings.db afterwards.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "db/meeting_database.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;
using vellumio::testing::request_line;
using vellumio::testing::write_file;

// update replaces whole top-level keys and does not merge nested objects: an extra with its own
// "trigger" leaves nothing of the manual one behind.
json agent_fm(std::string id, std::string name, json extra = json::object()) {
  json fm = {
      {"id", std::move(id)}, {"display_name", std::move(name)}, {"trigger", {{"kind", "manual"}}}};
  fm.update(extra);
  return fm;
}

// The action carries no secret_ref unless action_extra adds one. The merge happens on the action
// before it is nested, so extra keys join kind and url instead of replacing the whole action.
json webhook_fm(std::string id, json action_extra = json::object()) {
  json action = {{"kind", "webhook"}, {"url", "https://example.com/h"}};
  action.update(action_extra);
  return agent_fm(std::move(id), "Hook", {{"action", action}});
}

// Builds the arguments of save_routine. Tests that compare one save with the next rely on the
// default instructions staying the same.
json save(const json& fm, std::string instructions = "Brief me.") {
  return {{"frontmatter", fm}, {"instructions", std::move(instructions)}};
}

// The routine events in the order the program reported them.
std::vector<std::string> routine_events(const HeadlessRun& run) {
  // Reads the text that run() has extended with the log file. Only names beginning with routine_
  // match, so other analytics events don't disturb the expected lists.
  std::vector<std::string> out;
  static const std::regex line(R"(\[telemetry\] analytics event (routine_\w+) offered)");
  for (std::sregex_iterator it(run.err.begin(), run.err.end(), line), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

// Every file and folder under `root`, path → content ("/" for a folder).
std::map<std::string, std::string> tree(const fs::path& root) {
  // A missing root gives an empty map, as the directory iterator would throw on it. The map sorts
  // by path, so two snapshots compare equal whatever order the file system lists entries in.
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? read_file(e.path()) : "/";
  return out;
}

// Gives each test its own program and a direct connection to the same meetings database. Tests lay
// out files or rows first, call run() with a batch of requests, then inspect the answers, the
// events and what is left on disk.
class RoutineDefinitionProgram : public ::testing::Test {
 protected:
  RoutineDefinitionProgram()
      : db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return program_.scope(); })) {
    // Errors only in general, but debug for the telemetry target, because routine_events depends
    // on its debug lines.
    program_.set_env("VELLUMIO_LOG", "error,vellumio_app_lib::telemetry=debug");
    // A quiet console whoever runs the test: the events are read from the log file alone.
    program_.set_env("VELLUMIO_TEST", "1");
  }

  fs::path routines() const { return program_.scope() / "vault" / ".routines"; }
  std::string stored(std::string_view id) const {
    return read_file(routines() / std::string(id) / "routine.md");
  }

  // Sends all requests to one program run, numbered from 1 in the order given, so a later request
  // sees what earlier ones stored. A list_routines request is added at the end: after n requests
  // its answer is n + 1, for example answer 3 after two requests.
  HeadlessRun run(const std::vector<std::pair<std::string, json>>& requests) {
    std::string input;
    int id = 0;
    for (const auto& [cmd, args] : requests) input += request_line(++id, cmd, args);
    input += request_line(++id, "list_routines");
    // The events are read from this run's log file.
    const fs::path log =
        program_.home() / "state" / "com.vellumio.desktop" / "logs" / "vellumio.log";
    // An earlier run in the same test leaves its log behind, and its events would be counted
    // again. The error code overload keeps a missing file, as on the first run, from throwing.
    std::error_code ec;
    fs::remove(log, ec);
    HeadlessRun r = program_.run(input);
    EXPECT_EQ(r.status, 0) << r.err;
    // Joined to the captured error output so that routine_events and the failure messages have one
    // text to look at.
    if (fs::exists(log)) r.err += read_file(log);
    return r;
  }

  // Must stay declared before db_: members are built in declaration order, and the database asks
  // program_ for its folder.
  HeadlessProgram program_{VELLUMIO_BIN};
  db::MeetingDatabase db_;
};

TEST_F(RoutineDefinitionProgram, SaveAssignsIdsValidatesAndResetsAutonomy) {
  // An empty folder without a routine.md is enough to occupy the id, which is why the first save
  // below becomes weekly-sync-1.
  fs::create_directories(routines() / "weekly-sync");
  const json autonomous = {{"trust", "autonomous"},
                           {"tools", {"GMAIL_SEND_EMAIL"}},
                           {"autonomous_grants", {"GMAIL_SEND_EMAIL"}}};
  // Takes the frontmatter by value, so the variant it is built from stays unchanged.
  auto with = [](json fm, const json& extra) {
    fm.update(extra);
    return fm;
  };
  // Each variant adds one change to the one before: a second tool, then the open sandbox, then a
  // further grant. A drop in trust can thus be put down to that single change.
  const json base = agent_fm("auto", "Auto", autonomous);
  const json two_tools = with(base, {{"tools", {"GMAIL_SEND_EMAIL", "GMAIL_FETCH_EMAILS"}}});
  const json open = with(two_tools, {{"sandbox", "unrestricted"}});
  const json wider = with(open, {{"autonomous_grants", {"GMAIL_SEND_EMAIL", "NOTION_X"}}});
  // The order matters, since each save of "auto" is judged against what the previous one stored.
  // The numbers are the answer ids used below.
  const HeadlessRun r = run({
      {"save_routine", save(agent_fm("", "Weekly sync"))},            // 1
      {"save_routine", save(agent_fm("  ", "Weekly sync"))},          // 2
      {"save_routine", save(agent_fm("named-here", "Weekly sync"))},  // 3
      {"save_routine",
       save(agent_fm("event", "Event",
                     {{"trigger", {{"kind", "event_upcoming"}, {"lead_minutes", 0}}}}))},
      {"save_routine", save(base)},                       // 5
      {"save_routine", save(base, "\n  Brief me.\t\n")},  // 6
      {"save_routine", save(base, "Brief us.")},          // 7
      {"save_routine", save(base, "Brief us.")},          // 8
      {"save_routine", save(two_tools, "Brief us.")},     // 9
      {"save_routine", save(two_tools, "Brief us.")},     // 10
      {"save_routine", save(open, "Brief us.")},          // 11
      {"save_routine", save(open, "Brief us.")},          // 12
      {"save_routine", save(wider, "Brief us.")},         // 13
      {"save_routine", save(agent_fm("..", "Dots"))},     // 14
      {"save_routine", save(agent_fm("a/b", "Slash"))},   // 15
  });
  // An empty id and one of blanks both ask for an id made from the display name, with the first
  // free number added. An id that is sent, as in the third save, is kept even though no such
  // routine exists yet.
  EXPECT_EQ(r.answer(1)["ok"]["frontmatter"]["id"], "weekly-sync-1");
  EXPECT_EQ(r.answer(2)["ok"]["frontmatter"]["id"], "weekly-sync-2");
  EXPECT_EQ(r.answer(3)["ok"]["frontmatter"]["id"], "named-here");
  for (int id : {1, 2, 3}) {
    const json view = r.answer(id)["ok"];
    EXPECT_EQ(view["run_stats"], json({{"total", 0}, {"clean", 0}, {"median_ms", nullptr}}));
    EXPECT_EQ(view["instructions"], "Brief me.");
  }
  // The JSON reader accepts a lead time of 0, but saving refuses it and leaves no folder behind.
  EXPECT_EQ(r.answer(4)["err"], "lead time must be between 1 minute and 24 hours (got 0)");
  EXPECT_FALSE(fs::exists(routines() / "event"));

  auto trust = [&](int id) { return r.answer(id)["ok"]["frontmatter"]["trust"]; };
  auto grants = [&](int id) { return r.answer(id)["ok"]["frontmatter"]["autonomous_grants"]; };
  // A change that matters is stored as approval with the grants emptied, and sending the same
  // content again then restores autonomy. Save 7 turns "Brief me." into "Brief us." and gets
  // approval; save 8 repeats it and gets autonomous. Saves 9 and 10, then 11 and 12, do the same
  // for the tool and the sandbox.
  EXPECT_EQ(trust(5), "autonomous");  // new
  EXPECT_EQ(trust(6), "autonomous");  // white space only
  EXPECT_EQ(trust(7), "approval");    // a word
  EXPECT_EQ(grants(7), json::array());
  EXPECT_EQ(trust(8), "autonomous");   // approval to autonomous, nothing else changed
  EXPECT_EQ(trust(9), "approval");     // a tool
  EXPECT_EQ(trust(10), "autonomous");  // the same again, asking for autonomy
  EXPECT_EQ(trust(11), "approval");    // the sandbox
  EXPECT_EQ(trust(12), "autonomous");
  EXPECT_EQ(trust(13), "approval");  // a grant, while stored autonomous
  EXPECT_EQ(grants(13), json::array());
  // Save 13 was the last one accepted for this id, so the file must agree with its answer.
  EXPECT_NE(stored("auto").find("trust: approval\n"), std::string::npos);
  EXPECT_EQ(r.answer(14)["err"], "invalid routine id: ..");
  EXPECT_EQ(r.answer(15)["err"], "invalid routine id: a/b");
  // A refused id with a slash must not leave even its first part behind as a folder.
  EXPECT_FALSE(fs::exists(routines() / "a"));
  EXPECT_FALSE(fs::exists(program_.scope() / "vault" / "Dots"));

  const std::vector<std::string> events = routine_events(r);
  // Fifteen saves less the three refused ones, 4, 14 and 15. The closing list_routines reports no
  // routine event. The assertion is fatal because the lines below index into the list.
  ASSERT_EQ(events.size(), 12u) << r.err;
  EXPECT_EQ(events[0], "routine_created");
  EXPECT_EQ(events[1], "routine_created");
  EXPECT_EQ(events[2], "routine_updated");  // a new folder, but an id that was sent
  for (size_t i = 3; i < events.size(); ++i) EXPECT_EQ(events[i], "routine_updated") << i;
}

TEST_F(RoutineDefinitionProgram, TwentyWebhookRoutinesAtMostBySaving) {
  // The ids are padded to two digits but the display names are not: hook-04 is called "Hook 4".
  // The ids expected for the copy and the import depend on this difference.
  for (int i = 0; i < 20; ++i) {
    write_file(routines() / fmt::format("hook-{:02}", i) / "routine.md",
               fmt::format("---\nid: hook-{:02}\ndisplay_name: Hook {}\ntrigger:\n  kind: "
                           "meeting_ended\naction:\n  kind: webhook\n  url: https://example.com/"
                           "h\n  secret_ref: hook-{:02}\n---\n",
                           i, i, i));
  }
  const auto before = tree(routines());
  const std::string export_text = read_file(routines() / "hook-07" / "routine.md");
  // At the limit a new webhook routine is refused both with an empty id and with one that is sent.
  const HeadlessRun refused = run({{"save_routine", save(webhook_fm(""), "")},
                                   {"save_routine", save(webhook_fm("hook-new"), "")}});
  const std::string limit = "You can have 20 webhook routines. Delete one to add another.";
  EXPECT_EQ(refused.answer(1)["err"], limit);
  EXPECT_EQ(refused.answer(2)["err"], limit);
  EXPECT_EQ(tree(routines()), before);
  EXPECT_TRUE(routine_events(refused).empty());
  // Answer 3 is the listing that run() adds after the two saves.
  EXPECT_EQ(refused.answer(3)["ok"].size(), 20u);

  // The limit stops only new routines made by saving: updating one that exists, duplicating and
  // importing all still work with twenty in place.
  const HeadlessRun r = run({{"save_routine", save(webhook_fm("hook-03"), "")},
                             {"duplicate_routine", {{"id", "hook-04"}}},
                             {"import_routine", {{"contents", export_text}}}});
  EXPECT_EQ(r.answer(1)["ok"]["frontmatter"]["id"], "hook-03");
  // The new id comes from the copy's display name, "Hook 4 copy", and not from the source id,
  // which would have given hook-04-copy. The secret reference stays with the original.
  EXPECT_EQ(r.answer(2)["ok"]["frontmatter"]["id"], "hook-4-copy");
  EXPECT_EQ(r.answer(2)["ok"]["frontmatter"]["action"]["secret_ref"], nullptr);
  // "Hook 7" becomes hook-7, which is free because the exported routine is hook-07; no number has
  // to be added.
  EXPECT_EQ(r.answer(3)["ok"]["frontmatter"]["id"], "hook-7");
  EXPECT_EQ(r.answer(3)["ok"]["frontmatter"]["action"]["secret_ref"], nullptr);
  // Twenty plus the copy and the import; the save replaced an existing routine.
  EXPECT_EQ(r.answer(4)["ok"].size(), 22u);
  EXPECT_EQ(routine_events(r), (std::vector<std::string>{"routine_updated", "routine_duplicated",
                                                         "routine_imported"}));
}

TEST_F(RoutineDefinitionProgram, DeleteDropsPendingDeliveriesAndTheSecretOnly) {
  write_file(routines() / "hook" / "routine.md",
             "---\nid: hook\ndisplay_name: Hook\ntrigger:\n  kind: meeting_ended\naction:\n  "
             "kind: webhook\n  url: https://example.com/h\n  secret_ref: hook\n---\n");
  auto conn = db_.get_connection();
  ASSERT_TRUE(conn);
  // Two pending deliveries, one already delivered, a finished run and a stored secret, all tied to
  // the same routine. Only the pending rows and the secret may disappear with it.
  ASSERT_TRUE(conn->execute_batch(
      "INSERT INTO routine_deliveries (id, routine_id, event, url, payload, state, attempt, "
      "next_attempt_at, created_at) VALUES "
      "('p1', 'hook', 'meeting_ended', 'https://example.com/h', '{}', 'pending', 0, 9e9, 1),"
      "('p2', 'hook', 'meeting_ended', 'https://example.com/h', '{}', 'pending', 0, 9e9, 2),"
      "('d1', 'hook', 'meeting_ended', 'https://example.com/h', '{}', 'delivered', 1, 0, 3);"
      "INSERT INTO routine_runs (id, routine_id, queued_at, state, trigger_kind, finished_at) "
      "VALUES ('run-1', 'hook', 5, 'succeeded', 'manual', 6);"
      "INSERT INTO settings (key, value) VALUES ('webhook_secret/hook', 's3cret');"));

  // A well-formed id that doesn't exist answers false without an error, while an id that is no
  // valid folder name is an error. Only the one real deletion reports an event.
  const HeadlessRun r = run({{"delete_routine", {{"id", "nothing-here"}}},
                             {"delete_routine", {{"id", "hook"}}},
                             {"delete_routine", {{"id", ".."}}},
                             {"delete_routine", {{"id", ""}}}});
  EXPECT_EQ(r.answer(1)["ok"], false);
  EXPECT_EQ(r.answer(2)["ok"], true);
  EXPECT_EQ(r.answer(3)["err"], "invalid routine id: ..");
  EXPECT_EQ(r.answer(4)["err"], "invalid routine id: ");
  EXPECT_EQ(routine_events(r), std::vector<std::string>{"routine_deleted"});
  EXPECT_FALSE(fs::exists(routines() / "hook"));
  // Joined to the routines folder, ".." would mean the vault itself, so the vault must still be
  // there after that request.
  EXPECT_TRUE(fs::exists(program_.scope() / "vault"));

  // Collects the first column of each row. It opens a fresh connection after the program has
  // exited, so it reads what was really stored.
  auto ids = [&](std::string_view sql) {
    auto c = db_.get_connection();
    auto st = c->prepare(sql);
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->column_text(0));
    return out;
  };
  // The delivered row and the run stay as history after the routine is gone.
  EXPECT_EQ(ids("SELECT id FROM routine_deliveries ORDER BY id"), std::vector<std::string>{"d1"});
  EXPECT_EQ(ids("SELECT id FROM routine_runs"), std::vector<std::string>{"run-1"});
  EXPECT_TRUE(ids("SELECT key FROM settings WHERE key LIKE 'webhook_secret/%'").empty());
}

TEST_F(RoutineDefinitionProgram, DuplicateImportExportAndEnable) {
  // Carries autonomy, a grant and a shortcut, which a copy has to lose, next to a tool and an open
  // sandbox, which it keeps. It has no enabled key and so counts as enabled.
  const std::string brief =
      "---\nid: daily-brief\ndisplay_name: Daily brief\ntrigger:\n  kind: manual\n"
      "tools:\n- GMAIL_SEND_EMAIL\nsandbox: unrestricted\ntrust: autonomous\n"
      "autonomous_grants:\n- GMAIL_SEND_EMAIL\nshortcut: ctrl+alt+b\n---\n\nBrief me.\n";
  write_file(routines() / "daily-brief" / "routine.md", brief);
  // CRLF line ends, extra spaces, a YAML comment, an unknown key and a non-ASCII letter: parsing
  // and writing this anew would change it, so it shows whether export returns the file's own
  // bytes.
  const std::string hand =
      "---\r\nid: hand\r\ndisplay_name:   Hand\r\n# a note\r\nextra: 1\r\n"
      "trigger:\r\n  kind: manual\r\n---\r\nGo. \xc3\xa9\r\n";
  write_file(routines() / "hand" / "routine.md", hand);
  // Uses the id of a routine that already exists, to show that an import takes its id from the
  // display name and leaves the existing routine alone.
  const std::string shared =
      "---\nid: daily-brief\ndisplay_name: Shared hook\nenabled: true\ntrigger:\n  kind: "
      "meeting_ended\naction:\n  kind: webhook\n  url: https://example.com/theirs\n  secret_ref: "
      "daily-brief\n---\n";
  const std::string runner =
      "---\nid: x\ndisplay_name: Runner\nenabled: true\ntrigger:\n  kind: manual\n"
      "sandbox: unrestricted\n---\n\nDo it.\n";

  const HeadlessRun r = run({
      {"duplicate_routine", {{"id", "daily-brief"}}},                        // 1
      {"import_routine", {{"contents", shared}}},                            // 2
      {"import_routine", {{"contents", runner}}},                            // 3
      {"import_routine", {{"contents", "no delimiter here"}}},               // 4
      {"export_routine", {{"id", "hand"}}},                                  // 5
      {"export_routine", {{"id", "gone"}}},                                  // 6
      {"set_routine_enabled", {{"id", "daily-brief"}, {"enabled", false}}},  // 7
      {"set_routine_enabled", {{"id", "gone"}, {"enabled", true}}},          // 8
      {"duplicate_routine", {{"id", "a/b"}}},                                // 9
      {"export_routine", {{"id", ".."}}},                                    // 10
      {"set_routine_enabled", {{"id", ""}, {"enabled", true}}},              // 11
  });
  // The copy was made by request 1, before request 7 switched the source off, so its enabled:
  // false comes from duplicating.
  const json copy = r.answer(1)["ok"]["frontmatter"];
  EXPECT_EQ(copy["id"], "daily-brief-copy");
  EXPECT_EQ(copy["display_name"], "Daily brief copy");
  EXPECT_EQ(copy["enabled"], false);
  EXPECT_EQ(copy["trust"], "approval");
  EXPECT_EQ(copy["autonomous_grants"], json::array());
  EXPECT_EQ(copy["shortcut"], nullptr);
  EXPECT_EQ(copy["sandbox"], "unrestricted");
  EXPECT_EQ(copy["tools"], json::array({"GMAIL_SEND_EMAIL"}));
  // The blank line after the closing delimiter is not part of the instructions, but the final
  // newline is.
  EXPECT_EQ(r.answer(1)["ok"]["instructions"], "Brief me.\n");

  // The file said enabled and named a secret; the import switches it off and clears the reference,
  // yet keeps the url.
  const json imported = r.answer(2)["ok"]["frontmatter"];
  EXPECT_EQ(imported["id"], "shared-hook");
  EXPECT_EQ(imported["enabled"], false);
  EXPECT_EQ(imported["action"]["url"], "https://example.com/theirs");
  EXPECT_EQ(imported["action"]["secret_ref"], nullptr);
  EXPECT_EQ(r.answer(3)["ok"]["frontmatter"]["enabled"], false);
  // An import keeps the open sandbox; what holds the routine back is that it arrives disabled.
  EXPECT_EQ(r.answer(3)["ok"]["frontmatter"]["sandbox"], "unrestricted");
  EXPECT_EQ(r.answer(4)["err"],
            "That file is not a routine: missing leading --- frontmatter delimiter");
  EXPECT_EQ(r.answer(5)["ok"], hand);
  // A missing routine reads differently by command: export gives the system's message, while
  // set_routine_enabled names the file it tried to read.
  EXPECT_EQ(r.answer(6)["err"], "No such file or directory");
  EXPECT_EQ(r.answer(7)["ok"]["frontmatter"]["enabled"], false);
  EXPECT_EQ(r.answer(7)["ok"]["frontmatter"]["trust"], "autonomous");  // no reset
  EXPECT_EQ(r.answer(8)["err"], "reading routine " + (routines() / "gone" / "routine.md").string());
  EXPECT_EQ(r.answer(9)["err"], "invalid routine id: a/b");
  EXPECT_EQ(r.answer(10)["err"], "invalid routine id: ..");
  EXPECT_EQ(r.answer(11)["err"], "invalid routine id: ");

  // Neither exporting nor listing may rewrite a file edited by hand.
  EXPECT_EQ(read_file(routines() / "hand" / "routine.md"), hand);
  const std::string copy_file = read_file(routines() / "daily-brief-copy" / "routine.md");
  EXPECT_NE(copy_file.find("enabled: false\n"), std::string::npos);
  EXPECT_NE(copy_file.find("shortcut: null\n"), std::string::npos);
  const std::string shared_file = read_file(routines() / "shared-hook" / "routine.md");
  EXPECT_NE(shared_file.find("secret_ref: null\n"), std::string::npos);
  EXPECT_NE(shared_file.find("enabled: false\n"), std::string::npos);
  EXPECT_NE(read_file(routines() / "runner" / "routine.md").find("enabled: false\n"),
            std::string::npos);
  // Switching off rewrites the source file but leaves its trust and shortcut as they were.
  const std::string source = read_file(routines() / "daily-brief" / "routine.md");
  EXPECT_NE(source.find("enabled: false\n"), std::string::npos);
  EXPECT_NE(source.find("trust: autonomous\n"), std::string::npos);
  EXPECT_NE(source.find("shortcut: ctrl+alt+b\n"), std::string::npos);

  // Two imports succeed, hence two events. Exports and failed requests add none.
  EXPECT_EQ(routine_events(r),
            (std::vector<std::string>{"routine_duplicated", "routine_imported", "routine_imported",
                                      "routine_enabled_toggled"}))
      << r.err;
  // Answer 12 is the added listing: daily-brief, hand, daily-brief-copy, shared-hook and runner.
  EXPECT_EQ(r.answer(12)["ok"].size(), 5u);
}

TEST_F(RoutineDefinitionProgram, MeetingDocumentsListing) {
  const fs::path meeting = program_.scope() / "vault" / "folders" / "team" / "m1";
  const fs::path empty = program_.scope() / "vault" / "folders" / "team" / "m2";
  // This meeting exists but has no documents folder, and the last check makes sure that listing
  // doesn't create one.
  fs::create_directories(empty);
  const fs::path docs = meeting / ".routine-docs";
  write_file(docs / "prep.md",
             "---\nkind: meeting_doc\ndisplay_name: Prep\nroutine: prep\nrun: r1\n"
             "updated_at: 2025-01-01T00:00:00Z\n---\n\nPrep body.\n");
  write_file(docs / "follow-up.md",
             "---\nkind: meeting_doc\ndisplay_name: Follow-up\nroutine: follow\nrun: r2\n---\n"
             "Follow body.\n");
  // An empty display name makes the title fall back to the file name without its extension,
  // weekly-sync.
  write_file(docs / "weekly-sync.md", "---\ndisplay_name: ''\n---\nWeekly.\n");
  // This file and the next three must be left out of the listing: another extension, a bare ".md",
  // an upper-case extension, and a byte that is not valid UTF-8. Of seven files, three remain.
  write_file(docs / "notes.txt", "no");
  write_file(docs / ".md", "no");
  write_file(docs / "README.MD", "no");
  write_file(docs / "latin.md", "---\ndisplay_name: Caf\xe9\n---\n");
  const auto before = tree(program_.scope() / "vault" / "folders" / "team");

  const HeadlessRun r = run({{"list_meeting_docs", {{"folderId", "team/m1"}}},
                             {"list_meeting_docs", {{"folderId", "team/m2"}}},
                             {"list_meeting_docs", {{"folderId", "team/none"}}},
                             {"list_meeting_docs", {{"folderId", "../x"}}}});
  const json listed = r.answer(1)["ok"];
  ASSERT_EQ(listed.size(), 3u) << r.answer(1);
  // Absent updated_at is given as null, and the body loses its final newline, unlike a routine's
  // instructions.
  EXPECT_EQ(listed[0], json({{"file", "follow-up.md"},
                             {"title", "Follow-up"},
                             {"routine_id", "follow"},
                             {"run_id", "r2"},
                             {"updated_at", nullptr},
                             {"body", "Follow body."}}));
  EXPECT_EQ(listed[1]["title"], "Prep");
  EXPECT_EQ(listed[1]["updated_at"], "2025-01-01T00:00:00Z");
  EXPECT_EQ(listed[2]["title"], "weekly-sync");
  EXPECT_EQ(listed[2]["routine_id"], nullptr);
  // The keys in their order.
  std::string raw;
  // Parsed JSON objects compare without regard to key order, so the order is checked on the raw
  // reply line to request 1.
  for (const std::string& line : r.raw_lines)
    if (line.starts_with(R"({"id":1,)")) raw = line;
  EXPECT_NE(raw.find(R"({"file":"follow-up.md","title":"Follow-up","routine_id":"follow",)"
                     R"("run_id":"r2","updated_at":null,"body":"Follow body."})"),
            std::string::npos)
      << raw;
  // No documents folder and no such meeting both give an empty list; only a folder id that climbs
  // out with ".." is an error.
  EXPECT_EQ(r.answer(2)["ok"], json::array());
  EXPECT_EQ(r.answer(3)["ok"], json::array());
  EXPECT_EQ(r.answer(4)["err"], "invalid folder_id: ../x");
  // Listing is read-only: the skipped files must also still be there, byte for byte.
  EXPECT_EQ(tree(program_.scope() / "vault" / "folders" / "team"), before);
  EXPECT_FALSE(fs::exists(empty / ".routine-docs"));
}

}  // namespace
}  // namespace vellumio::commands::routines
