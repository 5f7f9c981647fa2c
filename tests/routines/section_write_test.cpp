/*
 * Checks where a routine's answer ends up: in a section of the meeting file, in a separate
 * document, in a note, or nowhere. The tests work on real files and a real database in a temporary
 * directory, with a fixed clock and a sink that records events. Most go through
 * `deliver_run_output`, which takes a claimed run and reports its work through the files, the
 * run's `delivered_to` value, events and the log. Others call the section writers directly to pin
 * exact text, refused paths and behaviour under concurrent writes. A run has to be claimed before
 * its `delivered_to` can be read back.
 */
#include "routines/section_write.h"

#include <gtest/gtest.h>

#include <thread>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "support/temp_dir.h"
#include "util/events.h"
#include "util/log.h"
#include "vault/markdown/meeting_updates.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
using llm::agent::AgentStep;

// `kAt` is the same instant as text, so the two have to change together. The weekday and date in
// the expected note titles depend on it as well.
constexpr int64_t kNow = 1'800'000'000;  // 2027-01-15T08:00:00Z
constexpr std::string_view kAt = "2027-01-15T08:00:00Z";
constexpr std::string_view kBlock = "---\ntitle: Weekly\n---\n\n";

// Builds the section as the writer is expected to render it: heading, marker comment, blank line,
// content. The id is fixed to `daily`, which matches the id that `routine()` sets.
std::string section(std::string_view heading, std::string_view run, std::string_view at,
                    std::string_view content) {
  return fmt::format("## {}\n<!-- vellumio:routine id=\"daily\" run=\"{}\" at=\"{}\" -->\n\n{}\n",
                     heading, run, at, content);
}

class SectionWriteTest : public ::testing::Test {
 protected:
  // The database asks for its root through a callback that reads `root_`, so `root_` has to be
  // constructed already. A failed `init` is not handled here; the result is dereferenced directly.
  SectionWriteTest()
      : db_(*db::MeetingDatabase::init([this]() -> Result<fs::path> { return root_.path(); })) {
    clock_.set_wall(Clock::Wall(std::chrono::seconds(kNow)));
  }

  fs::path folder(std::string_view id = "Work/Weekly") const {
    return root_.path() / "vault/folders" / id;
  }
  // `name` changes the file and not the folder: the text goes to the default meeting folder.
  void write_meeting(std::string_view text, std::string_view name = "index.md") {
    fs::create_directories(folder());
    vellumio::testing::write_file(folder() / name, std::string(text));
  }
  std::string meeting() const { return vellumio::testing::read_file(folder() / "index.md"); }

  // Only the display name varies. Tests that need another id set it afterwards, and the id is what
  // section markers and document file names are built from.
  Routine routine(std::string_view name = "Daily prep") const {
    Routine r;
    r.frontmatter.id = "daily";
    r.frontmatter.display_name = std::string(name);
    return r;
  }
  std::string claim() {
    // The result has two layers: the outer one tells whether the call worked, the inner one
    // whether a run was claimed. The time comes from the fixed clock.
    auto c = claim_run(db_, "daily", "meeting_ended", std::nullopt, clock_);
    EXPECT_TRUE(c && *c);
    return (*c)->run_id;
  }
  // Returns JSON text, so the comparisons in the tests also pin the order of the keys. An empty
  // result means that the run exists but has no recorded target.
  std::optional<std::string> delivered_to(std::string_view run_id) {
    auto run = read_routine_run(db_, run_id);
    EXPECT_TRUE(run && *run);
    if (!(*run)->delivered_to) return std::nullopt;
    return (*run)->delivered_to->to_json_text();
  }
  // The default context names the meeting that `folder()` points to. Passing an empty
  // `TriggerContext` stands for a run without a meeting.
  void deliver(const Routine& r, std::string_view run_id, std::string_view answer,
               TriggerContext context = {"Work/Weekly", std::nullopt, std::nullopt, {}}) {
    deliver_run_output(DeliveryServices{db_, events_, clock_}, r, run_id, answer, context);
  }

  // Declaration order matters: members are built from top to bottom and destroyed in reverse, so
  // the directory exists before the database opens and outlives it.
  vellumio::testing::TempDir root_;
  db::MeetingDatabase db_;
  FakeClock clock_;
  RecordingEventSink events_;
};

TEST_F(SectionWriteTest, SectionPlacement) {
  // Headings of level 1 and 2 both become level 3, so they sit below the section's own `##`
  // heading and cannot end it early. Lines inside the code fence look like headings but stay as
  // they are.
  const std::string answer = "# Plan\nDo it.\n```\n# kept\n## kept\n```\n## Steps";
  const std::string content = "### Plan\nDo it.\n```\n# kept\n## kept\n```\n### Steps";
  const std::string first = section("Daily prep", "run-1", kAt, content);
  // The time is `kAt` plus the 60 seconds that the second write adds.
  const std::string second = section("Renamed", "run-2", "2027-01-15T08:01:00Z", "Again.");
  struct Case {
    const char* what;
    std::string input, after_first, after_second;
  };
  // The section goes before Notes, or before Transcript when there are no Notes. In the last case
  // Notes ends the file and gains one more newline at its end, from the first write on; the second
  // write does not add another.
  const Case cases[] = {
      {"with notes and transcript",
       std::string(kBlock) + "## Summary\n\nSum.\n\n## Notes\n\nMine.\n\n## Transcript\n\nhi\n",
       std::string(kBlock) + "## Summary\n\nSum.\n\n" + first +
           "\n## Notes\n\nMine.\n\n## Transcript\n\nhi\n",
       std::string(kBlock) + "## Summary\n\nSum.\n\n" + second +
           "\n## Notes\n\nMine.\n\n## Transcript\n\nhi\n"},
      {"without notes", std::string(kBlock) + "## Summary\n\nSum.\n\n## Transcript\n\nhi\n",
       std::string(kBlock) + "## Summary\n\nSum.\n\n" + first + "\n## Transcript\n\nhi\n",
       std::string(kBlock) + "## Summary\n\nSum.\n\n" + second + "\n## Transcript\n\nhi\n"},
      {"notes only", std::string(kBlock) + "## Notes\n\nMine.\n",
       std::string(kBlock) + first + "\n## Notes\n\nMine.\n\n",
       std::string(kBlock) + second + "\n## Notes\n\nMine.\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resets the file for each case. The second write below, in contrast, needs the section left
    // by the first.
    write_meeting(c.input);
    ASSERT_TRUE(
        write_routine_section(folder(), "daily", "Daily prep", "run-1", answer, clock_.wall_now()));
    EXPECT_EQ(meeting(), c.after_first);
    // The marker, not the heading, identifies the section: a renamed routine replaces it.
    ASSERT_TRUE(write_routine_section(folder(), "daily", "Renamed", "run-2", "Again.",
                                      clock_.wall_now() + std::chrono::seconds(60)));
    EXPECT_EQ(meeting(), c.after_second);
  }
}

TEST_F(SectionWriteTest, HeadingsAndQuietAnswers) {
  // Names that match one of the meeting's own sections get a suffix, whatever their case, and keep
  // their spelling: `action ITEMS` becomes `action ITEMS (routine)`. Leading hashes go and runs of
  // spaces shrink to one; if nothing is left, the heading is `Routine`.
  const std::pair<std::string_view, std::string_view> headings[] = {
      {"Summary", "Summary (routine)"},
      {"  ## Daily   prep", "Daily prep"},
      {"###", "Routine"},
      {"action ITEMS", "action ITEMS (routine)"},
      {"Weekly brief", "Weekly brief"},
      {"", "Routine"},
  };
  for (const auto& [name, want] : headings) EXPECT_EQ(routine_heading(name), want) << name;

  // Case, outer spaces and closing punctuation are ignored, but the rest has to match as a whole.
  // `Nothing new to report, see below` starts like a quiet phrase and still counts as a real
  // answer.
  const std::pair<std::string_view, bool> answers[] = {
      {"Nothing new to report!!", true},
      {"  nothing.  ", true},
      {"No Updates.!", true},
      {"", true},
      {"Nothing new to report, see below", false},
      {"Nothing new yet", false},
  };
  for (const auto& [answer, quiet] : answers) EXPECT_EQ(is_quiet_answer(answer), quiet) << answer;
}

TEST_F(SectionWriteTest, QuietAnswersDeliverNothing) {
  write_meeting(std::string(kBlock) + "## Notes\n\nMine.\n");
  const std::string before = meeting();
  const std::string run = claim();
  // A quiet answer leaves no trace: the file stays byte for byte the same, no target is recorded
  // and no event is sent.
  deliver(routine(), run, "Nothing new to report!!");
  EXPECT_EQ(meeting(), before);
  EXPECT_EQ(delivered_to(run), std::nullopt);
  EXPECT_TRUE(events_.events().empty());

  // The same run can still be delivered, because the quiet answer recorded nothing for it.
  deliver(routine(), run, "Nothing new to report, see below");
  EXPECT_NE(meeting().find("Nothing new to report, see below"), std::string::npos);
  EXPECT_EQ(delivered_to(run),
            R"({"kind":"meeting_section","meeting_id":"Work/Weekly","section":"Daily prep"})");
  // The order is part of the check: the file change is announced before the result. Both events
  // belong to the second delivery, as the first sent none.
  ASSERT_EQ(events_.events().size(), 2u);
  EXPECT_EQ(events_.events()[0].name, "routines://meeting-section-written");
  EXPECT_EQ(events_.events()[0].payload, R"({"meeting_id":"Work/Weekly"})");
  EXPECT_EQ(events_.events()[1].name, "routines://result");
  EXPECT_EQ(events_.events()[1].payload,
            fmt::format(R"({{"run_id":"{}","routine_id":"daily","routine_name":"Daily prep",)"
                        R"("answer":"Nothing new to report, see below"}})",
                        run));

  Routine loud = routine();
  // With this off, the phrase that was held back above is written like other text.
  loud.frontmatter.delivery.quiet_when_empty = false;
  loud.frontmatter.delivery.notify = false;
  deliver(loud, run, "Nothing new to report!!");
  EXPECT_NE(meeting().find("\n\nNothing new to report!!\n"), std::string::npos) << meeting();
}

TEST_F(SectionWriteTest, DocumentTarget) {
  write_meeting(std::string(kBlock) + "## Notes\n\nMine.\n");
  const std::string before = meeting();
  Routine r = routine("Weekly sync");
  r.frontmatter.id = "weekly-sync";
  // Sends the answer to a file of its own beside the meeting file, named after the routine's id,
  // and leaves the meeting file untouched.
  r.frontmatter.delivery.meeting_doc = true;
  // The claimed run belongs to `daily` although the routine is `weekly-sync`; the target is
  // recorded under the run id passed to `deliver`.
  const std::string run = claim();
  deliver(r, run, "  # Plan\n\n| a | b |\n|---|---|\n| x | y |\n");
  const fs::path doc = folder() / ".routine-docs/weekly-sync.md";
  // The heading stays at level 1 here, unlike in a section. The table turns into a list: the first
  // cell becomes the bold label and the second is prefixed with its column header, so the row `x`,
  // `y` reads `**x** — b: y`.
  EXPECT_EQ(vellumio::testing::read_file(doc),
            fmt::format("---\nkind: meeting_doc\ndisplay_name: Weekly sync\nroutine: weekly-sync\n"
                        "run: {}\nupdated_at: {}\n---\n\n# Plan\n\n- **x** — b: y\n",
                        run, kAt));
  EXPECT_EQ(meeting(), before);
  EXPECT_EQ(delivered_to(run), R"({"kind":"meeting_doc","meeting_id":"Work/Weekly",)"
                               R"("file":"weekly-sync.md","title":"Weekly sync"})");
  EXPECT_EQ(events_.events().front().name, "routines://meeting-doc-written");

  // A second delivery writes to the same path, because the file name comes from the routine id and
  // not from the run.
  deliver(r, run, "Second.");
  EXPECT_NE(vellumio::testing::read_file(doc).find("\n\nSecond.\n"), std::string::npos);
}

TEST_F(SectionWriteTest, NoteFallbacks) {
  // The date of a note title is the local one: TZ decides, restored afterwards.
  const char* old_tz = getenv("TZ");
  // Copied into a string because the pointer from `getenv` may become invalid once `setenv`
  // changes the variable.
  const std::optional<std::string> saved_tz = old_tz ? std::optional(old_tz) : std::nullopt;
  // `tzset` makes the C library read the variable again. A null argument removes it, which
  // restores the state where it was not set at all.
  auto set_tz = [](const char* tz) {
    tz ? setenv("TZ", tz, 1) : unsetenv("TZ");
    tzset();
  };
  set_tz("UTC");
  fs::create_directories(folder());  // a meeting folder without a meeting file
  Routine r = routine("Digest");
  r.frontmatter.delivery.save_note_folder = "Inbox";
  struct Case {
    const char* what;
    std::optional<std::string> event_title;
    std::string answer;
    std::string title, body;
  };
  // One case uses a heading of 81 characters, which is too long for a title. It therefore stays in
  // the body and the date is used instead.
  const std::string long_heading(81, 'x');
  // The title comes from the event first, then from the answer's opening heading, then from the
  // date. The heading leaves the body even when the event title wins, as the third case shows.
  const Case cases[] = {
      {"event title", "  Design review ", "Body.", "Digest: Design review", "Body."},
      {"own title", std::nullopt, "# Weekly digest ##\n\nBody.", "Digest: Weekly digest", "Body."},
      {"own title loses to the event", "Sync", "# Weekly digest\nBody.", "Digest: Sync", "Body."},
      {"81-character heading", std::nullopt, "# " + long_heading + "\nBody.", "Digest: Fri 15 Jan",
       "# " + long_heading + "\nBody."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunNote note = run_note("Digest", c.event_title, c.answer, clock_.wall_now());
    EXPECT_EQ(note.title, c.title);
    EXPECT_EQ(note.body, c.body);
  }

  // POSIX zone names have the sign reversed, so `GMT+9` lies west of Greenwich. 08:00 UTC on
  // Friday is 23:00 on Thursday there.
  set_tz("Etc/GMT+9");  // nine hours behind UTC: still the day before
  EXPECT_EQ(run_note("Digest", std::nullopt, "x", clock_.wall_now()).title, "Digest: Thu 14 Jan");
  set_tz(saved_tz ? saved_tz->c_str() : nullptr);

  const std::string run = claim();
  log::CaptureSink logs;
  // The folder has no `index.md`, so the section cannot be written. The failure is logged as a
  // warning and the answer goes to the note folder set above.
  deliver(r, run, "# Weekly digest ##\n\nAll good.");
  EXPECT_TRUE(
      logs.contains(log::Level::warn, fmt::format("[routines] could not deliver daily into meeting "
                                                  "Work/Weekly: no meeting markdown file in {}",
                                                  folder().string())));
  auto target = delivered_to(run);
  ASSERT_TRUE(target);
  // The note id, which is also the file name, is the title in lower case with hyphens: `Digest:
  // Weekly digest` gives `digest-weekly-digest`.
  EXPECT_EQ(*target, R"({"kind":"note","note_id":"digest-weekly-digest","folder_id":"Inbox",)"
                     R"("title":"Digest: Weekly digest"})");
  const std::string note =
      vellumio::testing::read_file(root_.path() / "vault/folders/Inbox/digest-weekly-digest.md");
  EXPECT_NE(note.find("All good."), std::string::npos) << note;
  // The heading has moved into the title, so it must not be repeated in the text.
  EXPECT_EQ(note.find("# Weekly digest ##"), std::string::npos) << note;

  // No meeting id (a scheduled run) and no note folder: nowhere, but still announced.
  deliver(routine(), "no-target", "Something.", TriggerContext{});
  EXPECT_EQ(events_.events().back().name, "routines://result");
  // The delivery without a target leaves the earlier run's record alone.
  EXPECT_EQ(delivered_to(run), *target);
}

TEST_F(SectionWriteTest, AgentWroteItsOwnSection) {
  write_meeting(std::string(kBlock) + "## Notes\n\nMine.\n");
  const std::string before = meeting();
  const std::string run = claim();
  // Calls and results are paired by id: `c1` succeeded and `c2` failed. Just the successful one
  // counts, and its section name is trimmed to `follow-up`.
  const std::vector<RunStep> steps = {
      {.step = AgentStep{AgentStep::ToolCall{"c1", "write_meeting_section",
                                             R"({"section":"  follow-up ","content":"x"})"}}},
      {.step = AgentStep{AgentStep::ToolResult{"c1", "write_meeting_section", true, "ok"}}},
      {.step = AgentStep{AgentStep::ToolCall{"c2", "write_meeting_section",
                                             R"({"section":"Research","content":"y"})"}}},
      {.step = AgentStep{AgentStep::ToolResult{"c2", "write_meeting_section", false, "no"}}},
  };
  EXPECT_EQ(agent_written_section(steps), "follow-up");
  // The steps have to be stored first, because `deliver` is not given them and can learn about the
  // agent's own write only from the run's record.
  ASSERT_TRUE(record_run_outcome(db_, run, run_steps_to_json(steps), "Done.", {}));
  deliver(routine(), run, "Done.");
  EXPECT_EQ(meeting(), before);
  EXPECT_EQ(delivered_to(run),
            R"({"kind":"meeting_section","meeting_id":"Work/Weekly","section":"follow-up"})");

  // Only a failed call: the routine writes its own section.
  const std::vector<RunStep> failed(steps.begin() + 2, steps.end());
  EXPECT_EQ(agent_written_section(failed), std::nullopt);
}

TEST_F(SectionWriteTest, ToolSection) {
  write_meeting(std::string(kBlock) + "## Summary\n\nSum.\n\n## Notes\n\nMine.\n");
  // The name is matched without regard to case, and the heading is written in its fixed spelling,
  // `Prep`. It goes ahead of Summary, without a routine marker.
  ASSERT_TRUE(write_tool_section(folder(), "PREP", "Ask about budget."));
  EXPECT_EQ(meeting(), std::string(kBlock) +
                           "## Prep\n\nAsk about budget.\n\n## Summary\n\nSum.\n\n## Notes\n\n"
                           "Mine.\n\n");
  // Outer spaces in the name are ignored too, so this replaces the existing section instead of
  // adding a second one.
  ASSERT_TRUE(write_tool_section(folder(), " prep", "Changed."));
  EXPECT_EQ(meeting(), std::string(kBlock) +
                           "## Prep\n\nChanged.\n\n## Summary\n\nSum.\n\n## Notes\n\nMine.\n\n");

  auto bad = write_tool_section(folder(), "notes", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "`notes` is not a writable section (allowed: Prep, Follow-up, Research)");
  // Content made of blanks counts as empty, so an existing section cannot be wiped this way.
  auto empty = write_tool_section(folder(), "Research", " \n");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "refusing to write an empty Research section");
  // This folder was not created; the writer reports that instead of making a meeting file.
  auto none = write_tool_section(folder("Other"), "Research", "x");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().message().find("a routine cannot create one"), std::string::npos);

  // By meeting id, as the agent names it: one that leaves the folders directory is refused.
  ASSERT_TRUE(write_tool_section(root_.path(), "Work/Weekly", "research", "Look it up."));
  EXPECT_NE(meeting().find("## Research\n\nLook it up.\n\n## Notes"), std::string::npos);
  // `..` and `Work/../..` both lead from the folders directory to `vault`, so a real meeting file
  // is put there. Without it the write could fail merely for lack of a file, and the test would
  // not show that the id itself is refused.
  const fs::path outside = root_.path() / "vault/index.md";
  vellumio::testing::write_file(outside, std::string(kBlock) + "## Notes\n\nMine.\n");
  for (std::string_view id : {"..", "/etc", "Work/../..", "Work\\..\\.."}) {
    auto refused = write_tool_section(root_.path(), id, "Prep", "x");
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().message(), fmt::format("invalid folder_id: {}", id));
  }
  EXPECT_EQ(vellumio::testing::read_file(outside), std::string(kBlock) + "## Notes\n\nMine.\n");

  // Links: one on the way out of the folders tree, or a meeting file that is one, is refused;
  // a link that stays inside the tree works.
  const fs::path away = root_.path() / "away";
  const std::string away_text = std::string(kBlock) + "## Notes\n\nAway.\n";
  vellumio::testing::write_file(away / "m" / "index.md", away_text);
  // `Work/Away` is itself a link, `Out/m` passes through a linked parent, and `Work/Linked` is a
  // real folder whose meeting file is a link. `Alias` points back inside the tree.
  fs::create_directory_symlink(away / "m", folder("Work/Away"));
  fs::create_directory_symlink(away, folder("Out"));
  fs::create_directories(folder("Work/Linked"));
  fs::create_symlink(away / "m" / "index.md", folder("Work/Linked") / "index.md");
  fs::create_directory_symlink(folder(), folder("Alias"));
  // The trailing slash gets its own entry because POSIX then resolves the link, so the path looks
  // like an ordinary directory.
  for (std::string_view id : {"Work/Away", "Work/Away/", "Out/m", "Work/Linked"}) {
    auto refused = write_tool_section(root_.path(), id, "Prep", "x");
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().message(), fmt::format("invalid folder_id: {}", id));
  }
  EXPECT_EQ(vellumio::testing::read_file(away / "m" / "index.md"), away_text);
  ASSERT_TRUE(write_tool_section(root_.path(), "Alias", "Prep", "Ready."));
  EXPECT_NE(meeting().find("## Prep\n\nReady.\n"), std::string::npos) << meeting();
}

// A delivery and the meeting store's own section writer racing on one file: both changes
// survive every round, because both hold the session's meeting-file lock.
TEST_F(SectionWriteTest, ConcurrentWritersLoseNothing) {
  // The second writer is given just the session id, so the row has to exist and lead to this
  // folder before the threads start.
  db::MeetingSession s;
  s.id = "s1";
  s.kind = db::SessionKind::kMeeting;
  s.started_at = "2027-01-15 08:00:00";
  s.created_at = s.updated_at = s.started_at;
  s.folder_id = "Work/Weekly";
  ASSERT_TRUE(db_.insert_session(s));
  write_meeting("---\ntitle: Weekly\nsession_id: s1\n---\n\n## Notes\n\nMine.\n");
  // Many rounds, since a lost update shows up only with unlucky timing.
  for (int round = 0; round < 200; ++round) {
    const std::string run = fmt::format("run-{}", round);
    // The texts differ in each round, so what an earlier round left behind cannot satisfy the
    // checks below.
    const std::string summary = fmt::format("Summary {}", round);
    {
      // Leaving this block joins both threads, because `std::jthread` joins in its destructor. The
      // file is read after that, when both writes are done.
      std::jthread a([&] {
        EXPECT_TRUE(write_routine_section(folder(), "daily", "Daily prep", run, "Answer " + run,
                                          clock_.wall_now()));
      });
      std::jthread b([&] {
        EXPECT_TRUE(vault::markdown::splice_meeting_section(db_, "s1", "Summary", summary));
      });
    }
    const std::string text = meeting();
    ASSERT_NE(text.find("run=\"" + run + "\""), std::string::npos) << round << "\n" << text;
    // The newline closes the match, so `Summary 1` is not found inside `Summary 10`; the quotes
    // around the run id do the same above.
    ASSERT_NE(text.find(summary + "\n"), std::string::npos) << round << "\n" << text;
  }
}

}  // namespace
}  // namespace vellumio::routines
