/*
 * Writes routines into a temporary vault, reads them back, and asks for free ids, checking both
 * the results and what is left on disk. Small builders make an acceptable routine and alter a copy
 * of it, so a table can pair each variation with an exact error text or with success. A refused
 * write is judged by comparing snapshots of the vault from before and after, an accepted one by
 * loading the routine and comparing it with the one written. The remaining tests fix the exact
 * bytes of a file, the error for a folder that cannot be created, and the numbering of ids already
 * taken.
 */
#include "commands/routines/routine_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_dir.h"

namespace vellumio::commands::routines {
namespace {

namespace fs = std::filesystem;
using namespace vellumio::routines;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Must stay acceptable to the writer as it stands: the cases below alter a field or two and expect
// the error to come from that change alone.
Routine agent_routine(std::string id) {
  Routine r;
  r.frontmatter.id = std::move(id);
  r.frontmatter.display_name = "Daily brief";
  r.instructions = "Brief me.\n";
  return r;
}

// Takes the routine by value, so the change touches only this copy and calls can be nested inside
// a table entry.
Routine changed(Routine r, const std::function<void(Routine&)>& change) {
  change(r);
  return r;
}

// Every snapshot of the files under `root`, path → content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The directory iterator throws on a missing root, so a missing folder counts as an empty tree.
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Directories are recorded too, with "/" as their content, so a new empty folder also makes
    // two snapshots differ.
    out[fs::relative(e.path(), root).string()] = e.is_regular_file() ? read_file(e.path()) : "/";
  }
  return out;
}

// The rules in their order, each broken with the later ones broken too where that shows which
// wins; a refusal leaves the vault as it was, an accepted edge case is written.
TEST(RoutineFileWriter, RulesInOrderLeaveTheDiskUntouched) {
  auto webhook = [](std::string url) {
    return changed(agent_routine("hook"), [url](Routine& r) {
      r.frontmatter.action = WebhookAction{url, std::nullopt, {}};
      r.instructions = "";
    });
  };
  auto event = [](std::optional<uint32_t> lead) {
    return changed(agent_routine("event"), [lead](Routine& r) {
      r.frontmatter.trigger.kind = TriggerKind::EventUpcoming;
      r.frontmatter.trigger.lead_minutes = lead;
    });
  };
  // A missing schedule and a blank one are separate inputs because they give different errors: "a
  // scheduled routine needs a schedule" and "empty schedule".
  auto scheduled = [](std::optional<std::string> schedule) {
    return changed(agent_routine("sched"), [schedule](Routine& r) {
      r.frontmatter.trigger.kind = TriggerKind::Schedule;
      r.frontmatter.schedule = schedule;
    });
  };
  struct Case {
    std::string name;
    Routine routine;
    std::string error;  // empty: written
  };
  const Case cases[] = {
      {"blank id wins over everything",
       changed(webhook("ftp://x"),
               [](Routine& r) {
                 r.frontmatter.id = "   ";
                 r.frontmatter.display_name = "";
                 r.frontmatter.tools = {"x"};
                 r.frontmatter.trust = TrustMode::Autonomous;
               }),
       "routine id is empty"},
      {"blank name",
       changed(agent_routine("n"), [](Routine& r) { r.frontmatter.display_name = " \t"; }),
       "routine needs a name"},
      {"http destination before tools",
       changed(webhook("http://example.com/h"), [](Routine& r) { r.frontmatter.tools = {"x"}; }),
       "destination must use https (http is allowed only on localhost)"},
      {"tools before model",
       changed(webhook("https://example.com/h"),
               [](Routine& r) {
                 // Both fields are set, and the expected message speaks of tools, which shows that
                 // the tools rule is checked before any rule on the model.
                 r.frontmatter.tools = {"x"};
                 r.frontmatter.model = "m";
               }),
       "a webhook routine has no tools to call"},
      {"webhook with approval",
       changed(webhook("https://example.com/h"),
               [](Routine& r) { r.frontmatter.trust = TrustMode::Approval; }),
       "sandbox and trust describe an agent run; a webhook routine must leave them at their "
       "defaults"},
      {"webhook on loopback http, no instructions", webhook("http://127.0.0.1:9/h"), ""},
      {"instructions of line breaks",
       changed(agent_routine("a"), [](Routine& r) { r.instructions = "\n\r\n\n"; }),
       "routine needs instructions"},
      {"lead 0", event(0), "lead time must be between 1 minute and 24 hours (got 0)"},
      {"lead 1441", event(1441), "lead time must be between 1 minute and 24 hours (got 1441)"},
      {"lead 1", event(1), ""},
      {"lead 1440", event(1440), ""},
      {"no schedule", scheduled(std::nullopt), "a scheduled routine needs a schedule"},
      {"blank schedule", scheduled("  "), "empty schedule"},
      {"malformed schedule", scheduled("0 9 * *"),
       "unrecognised schedule `0 9 * *` \u2014 expected 5-field cron, an @macro, `every 30m`, "
       "or an RFC3339 instant"},
      {"quiet start",
       changed(agent_routine("q"),
               [](Routine& r) {
                 // Both ends are malformed here; the message quotes 25:00, so the start is checked
                 // before the end.
                 r.frontmatter.trigger.quiet_hours = QuietHours{"25:00", "7"};
               }),
       R"(quiet hours must be HH:MM (got "25:00"))"},
      {"quiet end",
       changed(agent_routine("q"),
               [](Routine& r) {
                 // The start passes despite the spaces around its parts, so the message quotes the
                 // end, "7", which has no minutes.
                 r.frontmatter.trigger.quiet_hours = QuietHours{" 07 : 30 ", "7"};
               }),
       R"(quiet hours must be HH:MM (got "7"))"},
      {"shortcut on meeting_ended",
       changed(agent_routine("s"),
               [](Routine& r) {
                 r.frontmatter.trigger.kind = TriggerKind::MeetingEnded;
                 r.frontmatter.shortcut = "alt+1";
               }),
       "a shortcut is only meaningful on a manual routine"},
      {"shortcut on manual",
       changed(agent_routine("s"), [](Routine& r) { r.frontmatter.shortcut = "alt+1"; }), ""},
      {"autonomous without grants",
       changed(agent_routine("t"), [](Routine& r) { r.frontmatter.trust = TrustMode::Autonomous; }),
       "autonomous trust requires naming which tools the grant covers"},
      {"grants without autonomy",
       changed(agent_routine("t"),
               [](Routine& r) {
                 r.frontmatter.trust = TrustMode::Approval;
                 r.frontmatter.autonomous_grants = {"GMAIL_SEND_EMAIL"};
               }),
       "autonomous_grants is only valid when trust is autonomous"},
      {"autonomous with grants",
       changed(agent_routine("t"),
               [](Routine& r) {
                 r.frontmatter.trust = TrustMode::Autonomous;
                 r.frontmatter.autonomous_grants = {"GMAIL_SEND_EMAIL"};
               }),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh vault for each case, since several cases share an id such as "q" or "t" and would
    // otherwise see each other's files.
    TempDir vault;
    // An earlier version of the same routine, which a refusal must leave as it was.
    const fs::path file = routine_md_path(vault.path(), c.routine.frontmatter.id);
    write_file(file, "earlier");
    // Taken after the earlier file is in place, so truncating or replacing that file shows up as a
    // difference, as does any stray file or folder.
    const auto before = tree(vault.path());
    Status r = write_routine_md(vault.path(), c.routine);
    if (c.error.empty()) {
      // A failed ASSERT ends the whole test, so the cases after it in the table do not run; the
      // EXPECT checks let the loop go on.
      ASSERT_TRUE(r) << r.error().message();
      auto back = load_routine(vault.path(), c.routine.frontmatter.id);
      ASSERT_TRUE(back) << back.error().message();
      EXPECT_EQ(*back, c.routine);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_EQ(tree(vault.path()), before);
    }
  }
}

TEST(RoutineFileWriter, WrittenFileByteForByte) {
  TempDir vault;
  Routine r = agent_routine("daily-brief");
  r.frontmatter.trigger.kind = TriggerKind::Schedule;
  r.frontmatter.schedule = "0 9 * * 1-5";
  r.frontmatter.timezone = "Europe/Berlin";
  // The two times are quoted differently in the expected text. YAML 1.1 reads a bare 20:00 as a
  // base-60 integer, 20 * 60 + 0 = 1200, but a leading zero does not fit that form, so 07:00 stays
  // text without quotes.
  r.frontmatter.trigger.quiet_hours = QuietHours{"20:00", "07:00"};
  r.frontmatter.trigger.filters.calendars = {"me@example.com"};
  // A tool that is literally named null has to be quoted in the file, or YAML would read it back
  // as a null value instead of a string.
  r.frontmatter.tools = {"search_meetings", "null"};
  // The colon followed by a space would start a mapping in a plain YAML scalar, so the name is
  // expected in single quotes, where the double quotes need no escape.
  r.frontmatter.display_name = "Brief: \"today\"";
  r.frontmatter.shortcut = "";
  r.instructions = "Summarise yesterday.";
  ASSERT_TRUE(write_routine_md(vault.path(), r));
  EXPECT_EQ(read_file(vault / ".routines" / "daily-brief" / "routine.md"),
            R"(---
id: daily-brief
display_name: 'Brief: "today"'
enabled: true
trigger:
  kind: schedule
  lead_minutes: null
  filters:
    external_guests_only: false
    requires_conferencing_url: false
    title_matches: null
    calendars:
    - me@example.com
    skip_declined: false
  quiet_hours:
    start: '20:00'
    end: 07:00
  min_gap_minutes: null
action:
  kind: agent
schedule: 0 9 * * 1-5
timezone: Europe/Berlin
tools:
- search_meetings
- 'null'
sandbox: sandboxed
trust: read_only
autonomous_grants: []
model: null
delivery:
  notify: true
  save_note_folder: null
  quiet_when_empty: true
  into_meeting: true
  meeting_doc: false
on_failure: retry_twice_then_tell
shortcut: ''
---

Summarise yesterday.)");
  auto back = load_routine(vault.path(), "daily-brief");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, r);

  // A second write replaces the file whole.
  r.instructions = "\nShorter.";
  ASSERT_TRUE(write_routine_md(vault.path(), r));
  EXPECT_TRUE(read_file(vault / ".routines" / "daily-brief" / "routine.md")
                  .ends_with("shortcut: ''\n---\n\nShorter."));
}

TEST(RoutineFileWriter, FolderThatCannotBeMade) {
  TempDir vault;
  // A regular file takes the name of the parent folder, so creating the routine's folder below it
  // has to fail.
  write_file(vault / ".routines", "a file where the folder should be");
  Status r = write_routine_md(vault.path(), agent_routine("daily"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "creating routine dir " + (vault / ".routines" / "daily").string());
}

TEST(UniqueRoutineId, FirstFreeNumberedSlug) {
  TempDir vault;
  EXPECT_EQ(unique_routine_id(vault.path(), "Daily Brief"), "daily-brief");
  fs::create_directories(vault / ".routines" / "daily-brief");
  // Both daily-brief and daily-brief-1 are now taken, one by a folder and one by a file, so the
  // next answer is daily-brief-2.
  write_file(vault / ".routines" / "daily-brief-1", "a file counts too");
  EXPECT_EQ(unique_routine_id(vault.path(), "Daily Brief"), "daily-brief-2");
  // A name that leaves nothing usable for a slug falls back to untitled, and that fallback is
  // numbered like any other slug.
  EXPECT_EQ(unique_routine_id(vault.path(), "!!!"), "untitled");
  fs::create_directories(vault / ".routines" / "untitled");
  // A check that follows links would report this name as free, because its target does not exist;
  // the expected untitled-2 requires the link itself to count as taken.
  fs::create_symlink(vault / "nowhere", vault / ".routines" / "untitled-1");  // dangling
  EXPECT_EQ(unique_routine_id(vault.path(), "  "), "untitled-2");
}

}  // namespace
}  // namespace vellumio::commands::routines
