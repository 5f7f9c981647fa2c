/*
 * Checks the session commands against real files and a real database in a temporary folder:
 * listing, renaming, reading and saving a meeting's body, and saving its notes. A meeting is
 * spread over a database row, an index.md in the folder the row points to, and an action item
 * sidecar beside it, and the tests look at all three after a command. Most tests call the command
 * functions directly through Scope, with a fake clock where a time is written. Two of them run
 * saves against renames on separate threads. The last one sends the same commands as request lines
 * to the built program and then reads the files it left.
 */
#include "commands/session/session_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands/meeting/session_commands.h"
#include "db/meeting_database.h"
#include "db/session_updates.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/log.h"
#include "vault/action_items.h"
#include "vault/markdown/meeting_updates.h"

namespace vellumio::commands::session {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// The old modified_at lets a test see that a rewrite replaced it. The session_id stays s1 whatever
// id the row has, so it is not what ties the file to its row here.
constexpr std::string_view kFrontmatter =
    "---\ntitle: Weekly Sync\ntype: meeting\ndate: 2024-05-01\nduration: 0s\n"
    "modified_at: '2024-05-01T10:00:00+00:00'\nsession_id: s1\n---\n";
// Has no blank line in front, so a body passed to meeting() brings its own trailing one.
constexpr std::string_view kTranscript = "## Transcript\n\n**You** (00:00)\nWe ship on Friday.\n";

// A user scope with its meetings database and helpers for rows, meeting files and sidecars.
struct Scope {
  // The order of the members matters: the database is opened inside tmp, so tmp is built first
  // and, being declared first, is removed after the database is gone.
  TempDir tmp;
  db::MeetingDatabase db;
  FakeClock clock;

  Scope() : db(init(tmp.path())) {
    // A fixed start of 2025-03-01, midnight UTC, which is the time now() spells out.
    clock.set_wall(std::chrono::sys_days(std::chrono::year(2025) / 3 / 1));
  }
  // Throws because a gtest ASSERT cannot be used in a function that returns a value. It is static
  // so that the program test can open a database in another root without a Scope.
  static db::MeetingDatabase init(const fs::path& root) {
    auto db = db::MeetingDatabase::init([root]() -> Result<fs::path> { return root; });
    if (!db) throw std::runtime_error("database");
    return *db;
  }
  fs::path folder(const std::string& id) const { return tmp / "vault" / "folders" / id; }
  // Takes the folder's name, which is the session id only until a rename moves the folder.
  fs::path file(const std::string& id) const { return folder(id) / "index.md"; }

  // Inserts a row and writes no file, so a folder_id given here may point to a folder that does
  // not exist. Tests of missing files rely on that.
  void add(const std::string& id, std::optional<std::string> folder_id,
           std::string status = "completed", std::string started_at = "2024-05-01T09:30:00Z",
           db::SessionKind kind = db::SessionKind::kMeeting, bool deleted = false) const {
    db::MeetingSession s;
    s.id = id;
    s.kind = kind;
    s.title = "Weekly Sync";
    s.started_at = started_at;
    s.status = std::move(status);
    s.created_at = s.updated_at = "2024-05-01 09:30:00";
    s.folder_id = std::move(folder_id);
    if (deleted) s.deleted_at = "2024-06-01 00:00:00";
    // A failure here is reported but ends this helper alone; the calling test runs on.
    ASSERT_TRUE(db.insert_session(s));
  }
  // A meeting in folder `id` with a meeting file of `body` between block and transcript.
  void meeting(const std::string& id, std::string_view body, std::string status = "completed") {
    // The id doubles as the folder name. A rename later changes the folder and leaves the id as it
    // is.
    add(id, id, std::move(status));
    write_file(file(id), std::string(kFrontmatter) + std::string(body) + std::string(kTranscript));
  }
  // Reads the sidecar afresh from disk on each call, so a test sees what the last save wrote. An
  // unreadable one throws, which gtest reports as a failure of the test.
  vault::ActionItemsFile sidecar(const std::string& id) const {
    auto f = vault::read_action_items(folder(id));
    if (!f) throw std::runtime_error(f.error().message());
    return *f;
  }
  // The clock's starting time as the sidecar spells it. It is a constant and does not follow
  // clock.advance(), which the re-save test uses to tell a kept time from a new one.
  std::string now() const { return "2025-03-01T00:00:00+00:00"; }
};

// Keeps the order of the list, so comparing the result checks the order as well as the members.
std::vector<std::string> ids(const std::vector<db::MeetingSession>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

// ---- Session list and title ------------------------------------------------------------------

TEST(SessionList, KindLimitOrderAndDeletedRows) {
  Scope s;
  // One second apart, so the order by start time is fixed: m000 starts at 00:00:00 and m100 at
  // 00:01:40. With 101 rows, one more than the default limit, a missing limit has something to
  // cut.
  for (int i = 0; i < 101; ++i) {
    s.add(fmt::format("m{:03}", i), std::nullopt, "completed",
          fmt::format("2024-01-01T00:{:02}:{:02}Z", i / 60, i % 60));
  }
  // The oldest row, which the default limit leaves out and a wide one brings in.
  s.add("rec", std::nullopt, "completed", "2023-01-01T00:00:00Z", db::SessionKind::kRecording);
  // Would come first by its start time if deleted rows were listed. It is a recording, so the
  // filter by kind is tested against it too.
  s.add("gone", std::nullopt, "completed", "2030-01-01T00:00:00Z", db::SessionKind::kRecording,
        true);

  auto all = list_sessions(s.db, std::nullopt, std::nullopt);
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 100u);
  // Newest first: the hundred rows run from m100 down to m001, and m000 falls off the end.
  EXPECT_EQ(all->front().id, "m100");
  EXPECT_EQ(all->back().id, "m001");
  // Zero is a limit like another and gives an empty list; it does not stand for "no limit".
  EXPECT_EQ(list_sessions(s.db, std::nullopt, 0)->size(), 0u);
  // Every live row (the knowledge chat's anchor row included), the deleted one never.
  auto wide = ids(*list_sessions(s.db, std::nullopt, 1000));
  // The 101 meetings and "rec" make 102. The bound is open upwards because the database holds a
  // row of its own besides these.
  EXPECT_GE(wide.size(), 102u);
  EXPECT_EQ(std::ranges::count(wide, "gone"), 0);
  EXPECT_EQ(std::ranges::count(wide, "rec"), 1);
  EXPECT_EQ(ids(*list_sessions(s.db, db::SessionKind::kRecording, std::nullopt)),
            std::vector<std::string>{"rec"});
  EXPECT_EQ(ids(*list_sessions(s.db, db::SessionKind::kVoiceMemo, 5)), std::vector<std::string>{});
}

TEST(SessionTitle, RefusalsChangeNothing) {
  Scope s;
  const std::string body = "## Notes\n\nMine\n\n";
  struct Case {
    std::string status;
    std::string title;
    std::string error;
  };
  // The blank title is tried on a completed meeting and the good title on busy ones, so each case
  // has one reason to be refused.
  const Case cases[] = {
      {"completed", " \t ", "Title cannot be empty"},
      {"finalizing", "New",
       "Cannot rename this meeting while it is still being recorded or processed (current status: "
       "finalizing)"},
      {"recording", "New",
       "Cannot rename this meeting while it is still being recorded or processed (current status: "
       "recording)"},
  };
  for (const auto& c : cases) {
    // The status is part of the id, which gives each case its own row and folder in the shared
    // scope.
    const std::string id = "weekly-sync-" + c.status;
    s.meeting(id, body, c.status);
    const std::string before = read_file(s.file(id));
    auto got = rename_session(s.db, id, c.title);
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error().message(), c.error);
    // The file is compared byte for byte: a refused rename may not even refresh modified_at.
    EXPECT_EQ(read_file(s.file(id)), before);
    EXPECT_EQ((*s.db.get_session(id))->title, "Weekly Sync");
    EXPECT_TRUE(fs::exists(s.folder(id)));
  }
  auto missing = rename_session(s.db, "nope", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Session 'nope' not found");
}

TEST(SessionTitle, FileRowAndFolderFollowTheTrimmedTitle) {
  Scope s;
  s.meeting("weekly-sync", "## Notes\n\nMine\n\n");
  auto got = rename_session(s.db, "weekly-sync", "  Budget Review  ");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(*got);
  // The spaces around the title are dropped before it is stored, and the folder name is made from
  // the trimmed title in lower case with a hyphen between the words.
  EXPECT_EQ((*got)->title, "Budget Review");
  EXPECT_EQ((*got)->folder_id, "budget-review");
  EXPECT_FALSE(fs::exists(s.folder("weekly-sync")));
  const std::string text = read_file(s.file("budget-review"));
  EXPECT_NE(text.find("title: Budget Review\n"), std::string::npos) << text;
  // The file was written with the Notes heading directly under the block. The rewrite puts one
  // blank line between them and leaves the text of the sections alone.
  EXPECT_NE(text.find("\n---\n\n## Notes\n\nMine\n\n## Transcript\n\n**You** (00:00)\n"),
            std::string::npos)
      << text;

  // Same slug: the folder stays where it is.
  ASSERT_TRUE(rename_session(s.db, "weekly-sync", "budget review!"));
  // The exclamation mark does not reach the folder name, so "budget review!" gives budget-review
  // again. The session is still addressed by its first id.
  EXPECT_TRUE(fs::exists(s.file("budget-review")));
  EXPECT_EQ((*s.db.get_session("weekly-sync"))->title, "budget review!");
}

// A rename makes the title the person's: processing, still running or run again later, keeps
// it. A refused one marks nothing.
TEST(SessionTitle, ARenameMarksTheTitleAsTheUsers) {
  Scope s;
  s.meeting("weekly-sync", "## Notes\n\nMine\n\n");
  ASSERT_FALSE(rename_session(s.db, "weekly-sync", "   "));
  // Looked at before the good rename, so the mark found afterwards can come from nothing else.
  EXPECT_FALSE(db::title_set_by_user((*s.db.get_session("weekly-sync"))->metadata));
  ASSERT_TRUE(rename_session(s.db, "weekly-sync", "Budget Review"));
  EXPECT_TRUE(db::title_set_by_user((*s.db.get_session("weekly-sync"))->metadata));
}

// A failed meeting is finished: nothing records or processes it, so it is renamed like a
// completed one, file, row and folder.
TEST(SessionTitle, AFailedMeetingIsRenamedLikeACompletedOne) {
  Scope s;
  s.meeting("weekly-sync", "## Notes\n\nMine\n\n", "failed");
  auto got = rename_session(s.db, "weekly-sync", "Budget Review");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->title, "Budget Review");
  // The rename must not turn a failed meeting into a completed one.
  EXPECT_EQ((*got)->status, "failed");
  EXPECT_EQ((*got)->folder_id, "budget-review");
  EXPECT_FALSE(fs::exists(s.folder("weekly-sync")));
  EXPECT_NE(read_file(s.file("budget-review")).find("title: Budget Review\n"), std::string::npos);
}

TEST(SessionTitle, FilesWithoutTranscriptInvalidYamlOrNoFile) {
  Scope s;
  // No transcript heading: one is added; the body stays.
  s.add("plain", "plain");
  write_file(s.file("plain"), std::string(kFrontmatter) + "\nJust notes.\n");
  ASSERT_TRUE(rename_session(s.db, "plain", "Plain Renamed"));
  const std::string plain = read_file(s.file("plain-renamed"));
  // The body's own blank line after the block is kept, and the added heading stands at the very
  // end with an empty transcript below it.
  EXPECT_TRUE(plain.ends_with("---\n\nJust notes.\n\n## Transcript\n\n\n")) << plain;
  // rename_session takes no clock, so the new time cannot be named here. It is enough that the old
  // one is gone.
  EXPECT_EQ(plain.find("modified_at: '2024-05-01T10:00:00+00:00'"), std::string::npos);

  // Invalid YAML: the file is left as it was, the error logged, the row renamed.
  s.add("broken", "broken");
  // The bracket opens a list that is never closed, so the block cannot be parsed and the title
  // cannot be written into it.
  const std::string broken = "---\ntitle: [unclosed\n---\n\nBody\n";
  write_file(s.file("broken"), broken);
  log::CaptureSink capture;
  auto got = rename_session(s.db, "broken", "Fixed");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)->title, "Fixed");
  EXPECT_TRUE(capture.contains("Failed to update .md with title: "));
  // The folder may or may not have moved with the row; the test accepts both places and insists on
  // the unchanged bytes.
  const fs::path broken_file = fs::exists(s.file("broken")) ? s.file("broken") : s.file("fixed");
  EXPECT_EQ(read_file(broken_file), broken);

  // No folder and no file: the database alone.
  s.add("loose", std::nullopt);
  // Without a folder there is nothing to rewrite or move, and the rename still succeeds.
  auto loose = rename_session(s.db, "loose", "Loose");
  ASSERT_TRUE(loose && *loose);
  EXPECT_EQ((*loose)->title, "Loose");
}

// ---- Meeting document body -------------------------------------------------------------------

// The page saves what the user typed over the body it started from; the back end writes its
// own sections (here the summary) in between. Whichever lands first, nothing either wrote is
// lost: a save over an older body is refused, and the page's merge (the user's Notes over the
// newer body) goes through.
TEST(MeetingBody, CompareAndSwapSavesKeepBothSidesInEitherOrder) {
  const std::string summary = "The team ships on Friday.";
  // Stands in for the page's edit: it puts new text under Notes and takes the rest of the given
  // body as it is. Which body it is given decides whether the summary survives.
  auto notes = [](std::string_view body, std::string_view text) {
    return vault::markdown::splice_section(body, "Notes", text);
  };
  // Compares with the exact message, so a save that failed for another reason does not count as
  // stale.
  auto stale = [](const Result<std::string>& r) {
    return !r && r.error().message() == kStaleMeetingBody;
  };
  struct Case {
    const char* name;
    bool user_first;  // the user's first save lands before the summary
  };
  // In the first case the base is the body as first read. In the second it is the body the first
  // save returned. Either way it is older than the summary when the edit arrives.
  for (const Case& c : {Case{"the summary lands while the user types", false},
                        Case{"the user's save lands first, the next one late", true}}) {
    SCOPED_TRACE(c.name);
    Scope s;
    s.meeting("m", "\n## Notes\n\nAgenda\n\n");
    // The base is what the page last saw. It is sent along with the save and must equal the
    // current body for the save to go through.
    std::string base = get_meeting_md_body(s.db, "m").value();
    if (c.user_first) {
      auto saved = save_meeting_md_body(s.db, "m", notes(base, "Agenda, mine"), base, s.clock);
      ASSERT_TRUE(saved) << saved.error().message();
      // The save returns the body as a fresh read would give it, which lets the page go on without
      // reading again.
      EXPECT_EQ(*saved, get_meeting_md_body(s.db, "m").value());
      base = *saved;  // the page's next base
    }
    // Automatic processing writes the summary.
    ASSERT_TRUE(vault::markdown::splice_meeting_section(s.db, "m", "Summary", summary));
    // The user's edit, typed over the body before the summary, arrives.
    const std::string typed = "Agenda, mine, and more";
    // The base has no Summary section and the file now has one, so the two differ and the save is
    // refused. Writing it would have dropped the summary.
    auto refused = save_meeting_md_body(s.db, "m", notes(base, typed), base, s.clock);
    ASSERT_TRUE(stale(refused)) << (refused ? *refused : refused.error().message());
    EXPECT_NE(read_file(s.file("m")).find(summary), std::string::npos);  // untouched
    // The page merges its Notes over the newer body and saves again.
    const std::string newer = get_meeting_md_body(s.db, "m").value();
    // Body and base now both come from the newest read, so the comparison holds and the summary is
    // carried along inside the new body.
    auto saved = save_meeting_md_body(s.db, "m", notes(newer, typed), newer, s.clock);
    ASSERT_TRUE(saved) << saved.error().message();
    const std::string text = read_file(s.file("m"));
    EXPECT_NE(text.find(summary), std::string::npos) << text;
    EXPECT_NE(text.find(typed), std::string::npos) << text;
    EXPECT_NE(text.find("We ship on Friday."), std::string::npos) << text;  // the transcript
  }
}

TEST(MeetingBody, MissingFileAndRoundTrip) {
  Scope s;
  s.add("new", "new");
  // A missing file reads as an empty body and not as an error, so a new meeting can be opened and
  // typed into.
  EXPECT_EQ(get_meeting_md_body(s.db, "new").value(), "");
  ASSERT_TRUE(save_meeting_md_body(s.db, "new", "word", std::nullopt, s.clock));
  // The save creates the file with the body between one newline in front and a blank line behind.
  // No block and no transcript heading are added.
  EXPECT_EQ(read_file(s.file("new")), "\nword\n\n");

  s.meeting("m", "\nOne line body\n\n");
  vault::ActionItemsFile file;
  vault::ActionItem item;
  // An id unlike the ones a save gives out, so the renumbering below can be seen.
  item.id = "x9";
  item.text = "Send deck";
  item.assignee = "Ada";
  item.created_at = "2024-05-01T00:00:00+00:00";
  file.items.push_back(item);
  ASSERT_TRUE(vault::write_action_items(s.folder("m"), file));
  const std::string before = read_file(s.file("m"));

  const std::string body = get_meeting_md_body(s.db, "m").value();
  // The checklist is not in index.md. Reading builds it from the sidecar and puts it after the
  // body, with the assignee written as (@Ada).
  EXPECT_EQ(body, "\nOne line body\n\n## Action Items\n\n- [ ] Send deck (@Ada)\n");
  ASSERT_TRUE(save_meeting_md_body(s.db, "m", body, std::nullopt, s.clock));
  // Saving takes the checklist out again before it writes, so a round trip leaves the file as it
  // was. Without that the section would be stored twice, in the file and in the sidecar.
  EXPECT_EQ(read_file(s.file("m")), before);
  auto saved = s.sidecar("m");
  ASSERT_EQ(saved.items.size(), 1u);
  // A save builds the items anew from the lines of the body and numbers them: x9 comes back as a1.
  // An id is therefore no lasting name for an item.
  EXPECT_EQ(saved.items[0].id, "a1");
  EXPECT_EQ(saved.items[0].text, "Send deck");
  EXPECT_EQ(saved.items[0].assignee, "Ada");
  EXPECT_EQ(saved.items[0].status, vault::ActionStatus::Open);
  // The creation time is the time of the save too; the 2024 date is not carried over.
  EXPECT_EQ(saved.items[0].created_at, s.now());
  EXPECT_EQ(saved.items[0].completed_at, std::nullopt);
  EXPECT_EQ(saved.body, std::nullopt);
}

TEST(MeetingBody, TickResaveUntick) {
  Scope s;
  s.meeting("m", "");
  // Has no other text, so the whole body goes to the sidecar and nothing stays in the file's body.
  const std::string ticked = "## Action Items\n\n- [x] Book room\n";
  ASSERT_TRUE(save_meeting_md_body(s.db, "m", ticked, std::nullopt, s.clock));
  auto first = s.sidecar("m").items.at(0);
  EXPECT_EQ(first.status, vault::ActionStatus::Done);
  // A tick that arrives through the body counts as made by the user.
  EXPECT_EQ(first.completed_by, "user");
  EXPECT_EQ(first.completed_at, s.now());

  // Moves the time between two equal saves, so a kept value and a fresh one differ by an hour.
  s.clock.advance(std::chrono::hours(1));
  ASSERT_TRUE(save_meeting_md_body(s.db, "m", ticked, std::nullopt, s.clock));
  auto second = s.sidecar("m").items.at(0);
  // The item was done before and still is, so it keeps the first completion time, 00:00. Its
  // created_at is written anew and reads 01:00.
  EXPECT_EQ(second.completed_at, s.now());
  EXPECT_EQ(second.created_at, "2025-03-01T01:00:00+00:00");
  // Two newlines come first because the separator before the section is written even after an
  // empty body.
  EXPECT_EQ(get_meeting_md_body(s.db, "m").value(), "\n\n## Action Items\n\n- [x] Book room\n");

  ASSERT_TRUE(save_meeting_md_body(s.db, "m", "## Action Items\n\n- [ ] Book room\n", std::nullopt,
                                   s.clock));
  auto third = s.sidecar("m").items.at(0);
  EXPECT_EQ(third.status, vault::ActionStatus::Open);
  // Unticking clears both completion fields, so an open item does not carry an old finisher along.
  EXPECT_EQ(third.completed_at, std::nullopt);
  EXPECT_EQ(third.completed_by, std::nullopt);
}

// Pins down which lines count as items. The section heading matches in any case and with a
// trailing space, and items above it are ignored. A multi-byte mark, a box without text and a line
// cut off after the bracket are skipped.
TEST(MeetingBody, CheckboxLines) {
  const std::string body =
      "Intro\n"
      "- [x] not in a section\n"
      "## action ITEMS \n"
      "- [X] Capital mark\n"
      "- [ ] Space mark\n"
      "- [-] Dash mark\n"
      "- [é] multi-byte mark\n"
      "- [x]\n"
      "- [\n"
      "  - [x] Indented (@Bo) and more words\n"
      "- [ ] Open paren (@Cy without close\n"
      "- [ ] Two (@first) then (@Dee)\n"
      "```\n"
      "- [x] fenced\n"
      "## Not a heading in a fence\n"
      "```\n"
      "- [ ] After the fence\n"
      "### Action Items\n"
      "- [ ] still in the section (level 3 is no heading here)\n"
      "## Next\n"
      "- [ ] outside again\n";
  // X or x means done; the other one-byte marks here mean open. The last complete (@name) is the
  // assignee and ends the text: "Two (@first) then (@Dee)" gives "Two (@first) then" for Dee, and
  // "and more words" after (@Bo) is dropped. An unclosed (@Cy stays in the text. Fenced lines give
  // no items, and a level-2 heading inside the fence does not end the section.
  EXPECT_EQ(parse_action_item_lines(body),
            (std::vector<ParsedActionItem>{
                {"Capital mark", true, std::nullopt},
                {"Space mark", false, std::nullopt},
                {"Dash mark", false, std::nullopt},
                {"Indented", true, "Bo"},
                {"Open paren (@Cy without close", false, std::nullopt},
                {"Two (@first) then", false, "Dee"},
                {"After the fence", false, std::nullopt},
                {"still in the section (level 3 is no heading here)", false, std::nullopt},
            }));
  // The cleaned body loses the section, fenced block included, and keeps the next one.
  EXPECT_EQ(clean_meeting_body(body),
            "Intro\n- [x] not in a section\n## Next\n- [ ] outside again");
}

TEST(MeetingBody, SectionsProseCrlfAndLaterHeadings) {
  Scope s;
  s.meeting("m", "");
  // No section: the sidecar is emptied.
  vault::ActionItemsFile old;
  old.body = "old prose";
  ASSERT_TRUE(vault::write_action_items(s.folder("m"), old));
  ASSERT_TRUE(save_meeting_md_body(s.db, "m", "Just text", std::nullopt, s.clock));
  // The body is the whole truth about the checklist: a body without the section means that there
  // are no items and no prose.
  EXPECT_TRUE(s.sidecar("m").items.empty());
  EXPECT_EQ(s.sidecar("m").body, std::nullopt);

  // Prose in the section: kept as the sidecar's body and shown instead of the checklist; CRLF
  // saved as LF; a later level-2 heading stays in the file; saving what get returns again and
  // again does not grow the file.
  const std::string edited =
      "Top\r\n\r\n## Action Items\r\n\r\nWe still need to decide.\r\n- [ ] Ask Bo\r\n```\r\n"
      "code\r\n```\r\n\r\n## Risks\r\n\r\nLate vendor\r\n";
  ASSERT_TRUE(save_meeting_md_body(s.db, "m", edited, std::nullopt, s.clock));
  const std::string text = read_file(s.file("m"));
  // The section is cut from the middle, and Top and Risks close up with one blank line between
  // them. The block above and the transcript below are as they were.
  EXPECT_EQ(text, std::string(kFrontmatter) + "\nTop\n\n## Risks\n\nLate vendor\n\n" +
                      std::string(kTranscript));
  auto sidecar = s.sidecar("m");
  // The section is kept whole, item lines and fence included, with its outer blank lines trimmed.
  EXPECT_EQ(sidecar.body, "We still need to decide.\n- [ ] Ask Bo\n```\ncode\n```");
  // The item line inside the prose is still read as an item, so the sidecar holds it twice, as
  // text and as an entry.
  ASSERT_EQ(sidecar.items.size(), 1u);
  const std::string shown = get_meeting_md_body(s.db, "m").value();
  // The section comes back at the end of the body, below Risks, wherever the user had typed it.
  EXPECT_EQ(shown,
            "\nTop\n\n## Risks\n\nLate vendor\n\n## Action Items\n\nWe still need to decide.\n"
            "- [ ] Ask Bo\n```\ncode\n```\n");
  // Each round saves exactly what the last read gave. An extra newline or a second copy of the
  // section would add up over the rounds and show in the comparisons below.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(save_meeting_md_body(s.db, "m", get_meeting_md_body(s.db, "m").value(),
                                     std::nullopt, s.clock));
  }
  EXPECT_EQ(read_file(s.file("m")), text);
  EXPECT_EQ(get_meeting_md_body(s.db, "m").value(), shown);
}

TEST(MeetingBody, SavingAnUnchangedPageKeepsDueDatesAndCancelledItems) {
  Scope s;
  s.meeting("m", "");
  vault::ActionItemsFile file;
  // add() returns references into the vector, and growing it would leave them dangling. "due" is
  // used again near the end of the test, after two more items have been added.
  file.items.reserve(3);  // the references below stay valid
  auto add = [&](std::string id, std::string text,
                 vault::ActionStatus status) -> vault::ActionItem& {
    vault::ActionItem item;
    item.id = std::move(id);
    item.text = std::move(text);
    item.status = status;
    item.created_at = "2024-05-01T00:00:00+00:00";
    file.items.push_back(std::move(item));
    return file.items.back();
  };
  auto& due = add("a1", "Send deck", vault::ActionStatus::Open);
  // The due date, the segment index and the extra key are set on the sidecar's item directly. They
  // have to outlast a save that rebuilds the list from text lines.
  due.due = "Friday";
  due.source_segment_index = 7;
  due.extra.push_back({"priority", yaml::Node::string("high")});
  add("a2", "Drop the idea", vault::ActionStatus::Cancelled);
  auto& done = add("a3", "Book room", vault::ActionStatus::Done);
  done.completed_at = "2024-05-02T00:00:00+00:00";
  done.completed_by = "Ada";
  ASSERT_TRUE(vault::write_action_items(s.folder("m"), file));

  // The body goes straight from the read into the save, as when a page is saved without an edit.
  ASSERT_TRUE(save_meeting_md_body(s.db, "m", get_meeting_md_body(s.db, "m").value(), std::nullopt,
                                   s.clock));
  auto saved = s.sidecar("m");
  ASSERT_EQ(saved.items.size(), 3u);
  EXPECT_EQ(saved.items[0].due, "Friday");
  EXPECT_EQ(saved.items[0].source_segment_index, 7u);
  // Compared with the item first written, through the reference into the test's own list.
  EXPECT_EQ(saved.items[0].extra, due.extra);
  EXPECT_EQ(saved.items[0].status, vault::ActionStatus::Open);
  // Cancelled is a third state beside open and done, and a save of the unchanged page must not
  // fold it into either of them.
  EXPECT_EQ(saved.items[1].status, vault::ActionStatus::Cancelled);
  EXPECT_EQ(saved.items[2].status, vault::ActionStatus::Done);
  // The item is still ticked, so its time and finisher stay. A newly ticked one would get the
  // current time and "user".
  EXPECT_EQ(saved.items[2].completed_at, "2024-05-02T00:00:00+00:00");
  EXPECT_EQ(saved.items[2].completed_by, "Ada");
  // Creation times are the exception: they are reset for each item, even for those that keep
  // everything else.
  for (const auto& item : saved.items) EXPECT_EQ(item.created_at, s.now());
}

// The page's editor writes an item's own punctuation as markdown escapes and its angle brackets
// as entities: the sidecar keeps the text the item had, and with it what it knew of the item.
TEST(MeetingBody, ItemsAsTheEditorWritesThemKeepTheirOwnText) {
  const std::string body =
      "## Action Items\n\n"
      "- [x] Check the \\[draft\\] budget in \\~2 days (@Ana\\_B)\n"
      "- [ ] Ask whether spend &gt; 10k &amp; &lt;5 days is fine\n"
      "- [ ] A backslash \\ before a letter \\d and a bare & stay\n";
  // A backslash before punctuation is removed, in the name as well, so Ana\_B becomes Ana_B. One
  // before a space or a letter is text and stays, as does an ampersand that starts no entity.
  EXPECT_EQ(parse_action_item_lines(body),
            (std::vector<ParsedActionItem>{
                {"Check the [draft] budget in ~2 days", true, "Ana_B"},
                {"Ask whether spend > 10k & <5 days is fine", false, std::nullopt},
                {"A backslash \\ before a letter \\d and a bare & stay", false, std::nullopt},
            }));

  Scope s;
  s.meeting("m", "");
  vault::ActionItemsFile file;
  vault::ActionItem item;
  item.id = "a1";
  // The text as the sidecar holds it, without escapes. The line in the body above differs from it
  // until it has been decoded.
  item.text = "Check the [draft] budget in ~2 days";
  item.assignee = "Ana_B";
  item.due = "Friday";
  item.status = vault::ActionStatus::Open;
  item.created_at = "2024-05-01T00:00:00+00:00";
  file.items.push_back(item);
  ASSERT_TRUE(vault::write_action_items(s.folder("m"), file));

  ASSERT_TRUE(save_meeting_md_body(s.db, "m", body, std::nullopt, s.clock));
  auto saved = s.sidecar("m");
  ASSERT_EQ(saved.items.size(), 3u);
  EXPECT_EQ(saved.items[0].text, "Check the [draft] budget in ~2 days");
  EXPECT_EQ(saved.items[0].assignee, "Ana_B");
  // The due date is not in the body. It survives because the decoded text is the same as the
  // stored one; compared with its escapes, the line would look like a new item and lose the date.
  EXPECT_EQ(saved.items[0].due, "Friday");
  // The tick in the body wins over the stored open state, while the rest of the item is kept.
  EXPECT_EQ(saved.items[0].status, vault::ActionStatus::Done);
  EXPECT_EQ(saved.items[1].text, "Ask whether spend > 10k & <5 days is fine");
  // Reading writes the plain text back, without the editor's escapes and entities.
  EXPECT_EQ(get_meeting_md_body(s.db, "m").value(),
            "\n\n## Action Items\n\n- [x] Check the [draft] budget in ~2 days (@Ana_B)\n"
            "- [ ] Ask whether spend > 10k & <5 days is fine\n"
            "- [ ] A backslash \\ before a letter \\d and a bare & stay\n");
}

TEST(MeetingBody, SaveRacingTitleRewritesLosesNeither) {
  Scope s;
  s.meeting("weekly-sync", "\nFirst\n\n");
  // Each round starts both writers together and uses a new body and another spelling of the title,
  // so a lost write shows at once and is not hidden by an equal value from the round before.
  for (int i = 0; i < 100; ++i) {
    const std::string body = fmt::format("Body number {}", i);
    // Same slug either way, so the folder never moves under the save.
    const std::string title = i % 2 ? "Weekly Sync" : "WEEKLY SYNC";
    std::thread save([&] {
      // EXPECT and not ASSERT, since an ASSERT would only leave the lambda. The lambdas hold
      // references to this round's body and title, so both threads are joined before the round
      // ends.
      EXPECT_TRUE(save_meeting_md_body(s.db, "weekly-sync", body, std::nullopt, s.clock));
    });
    std::thread rename([&] { EXPECT_TRUE(rename_session(s.db, "weekly-sync", title)); });
    save.join();
    rename.join();
    const std::string text = read_file(s.file("weekly-sync"));
    // Both commands rewrite the same file. If one wrote back a copy read before the other's
    // change, either this text or the title below would be the old one. The newlines keep "Body
    // number 1" from matching "Body number 10".
    ASSERT_NE(text.find("\n" + body + "\n"), std::string::npos) << i << text;
    ASSERT_NE(text.find("title: " + title + "\n"), std::string::npos) << i << text;
  }
}

// A new title moves the meeting's folder just as processing ends, while the meeting's page reads
// the file and the transcript again and the person's notes are saved: none of them finds the
// folder gone from where the row still points, and the save lands in the moved folder.
TEST(MeetingBody, ReadsAndSavesRacingAFolderMoveFindTheMeeting) {
  Scope s;
  s.meeting("weekly-sync", "\nFirst\n\n");
  // One segment, so a reader that found the folder gets exactly one line and one that missed it
  // does not.
  write_file(s.folder("weekly-sync") / "transcript.jsonl",
             R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"You","text":"We ship on Friday."})"
             "\n");
  std::atomic<bool> done = false;
  std::thread mover([&] {
    // Starts with "Budget Review", so the folder moves in the first round and in each one after
    // it, back and forth between two names.
    for (int i = 0; i < 150; ++i) {
      EXPECT_TRUE(rename_session(s.db, "weekly-sync", i % 2 ? "Weekly Sync" : "Budget Review"));
    }
    done = true;
  });
  int saves = 0;
  // Failures are collected as text because an ASSERT inside the loop would return while the mover
  // is still running, and destroying a joinable std::thread ends the process.
  std::string failure;  // the first wrong answer; the mover runs to its end either way
  while (!done && failure.empty()) {
    auto body = get_meeting_md_body(s.db, "weekly-sync");
    auto lines = meeting::get_meeting_transcript_segments(s.db, "weekly-sync");
    // Each saved body keeps the word "First", so a read that lacks it did not get the meeting's
    // file, whichever save came before. The number tells the last save from earlier ones.
    const std::string saved = fmt::format("First\n\nSaved {}", ++saves);
    auto written = save_meeting_md_body(s.db, "weekly-sync", saved, std::nullopt, s.clock);
    // The three results are judged after all three calls, and the first wrong one is kept for the
    // message.
    if (!body || body->find("First") == std::string::npos)
      failure = "body read as " + (body ? *body : body.error().message());
    else if (!lines || lines->size() != 1)
      failure = lines ? fmt::format("{} transcript lines", lines->size()) : lines.error().message();
    else if (!written)
      failure = "save: " + written.error().message();
  }
  // From here on nothing else touches the files, so the row and the folder can be compared.
  mover.join();
  ASSERT_EQ(failure, "") << "after " << saves << " rounds";
  const auto row = *s.db.get_session("weekly-sync");
  ASSERT_TRUE(row && row->folder_id);
  // The folder is taken from the row and not assumed. The newline after the number keeps "Saved 1"
  // from matching "Saved 12".
  EXPECT_NE(read_file(s.file(*row->folder_id)).find(fmt::format("Saved {}\n", saves)),
            std::string::npos);
  // The other name must be gone: a save that used the old path after a move would have made that
  // folder again.
  EXPECT_FALSE(
      fs::exists(s.folder(*row->folder_id == "weekly-sync" ? "budget-review" : "weekly-sync")));
}

TEST(SessionNotes, TrimmedNullAndMissingFile) {
  Scope s;
  s.meeting("m", "\n## Summary\n\nS\n\n");
  // The notes are trimmed, and their new section goes after the summary and before the transcript.
  auto got = update_session_notes(s.db, "m", std::string("  my notes  "));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->id, "m");
  EXPECT_NE(read_file(s.file("m")).find("## Summary\n\nS\n\n## Notes\n\nmy notes\n\n## Transcript"),
            std::string::npos)
      << read_file(s.file("m"));
  ASSERT_TRUE(update_session_notes(s.db, "m", std::nullopt));
  // No notes empties the section but keeps its heading, and the summary above it is left alone.
  EXPECT_NE(read_file(s.file("m")).find("## Summary\n\nS\n\n## Notes\n\n## Transcript"),
            std::string::npos)
      << read_file(s.file("m"));

  s.add("nofile", "nofile");
  log::CaptureSink capture;
  // Notes that reached no file are not answered as saved: the scratchpad would say "Saved".
  auto without = update_session_notes(s.db, "nofile", std::string("x"));
  // The row exists and the file does not, so the command fails; it does not create a file for the
  // notes.
  ASSERT_FALSE(without);
  EXPECT_TRUE(without.error().message().starts_with("Failed to update .md Notes section: "))
      << without.error().message();
  EXPECT_TRUE(capture.contains("Failed to update .md Notes section: "));
  auto missing = update_session_notes(s.db, "ghost", std::string("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Session 'ghost' not found");
}

// The scratchpad sends its whole text at every pause in the typing. A heading typed into it
// must not end the Notes section, or each save kept the text below that heading once more.
TEST(SessionNotes, HeadingsTypedIntoTheNotesSaveOnce) {
  Scope s;
  s.meeting("m", "\n## Summary\n\nS\n\n");
  std::string typed = "Agenda\n## Decisions\nShip it";
  // The text grows from save to save as it would under typing, and each save has to replace the
  // whole section written by the one before.
  for (const char* more : {"", " on Friday", " on Friday.\n##\tRisks\nNone"}) {
    ASSERT_TRUE(update_session_notes(s.db, "m", typed + more));
  }
  // Typed level-2 headings are stored one level deeper, since a level-2 heading would end the
  // Notes section. "Decisions" is there once after three saves, and a tab after the marks counts
  // like a space.
  EXPECT_NE(read_file(s.file("m"))
                .find("## Summary\n\nS\n\n## Notes\n\nAgenda\n### Decisions\nShip "
                      "it on Friday.\n###\tRisks\nNone\n\n## Transcript"),
            std::string::npos)
      << read_file(s.file("m"));
  // A line that starts with exactly two marks and a space gains one. Other levels, "##D" without a
  // space and an indented line inside the text stay as typed. The text is trimmed first, so " ##
  // first" does start with the marks and is changed.
  const struct {
    const char* typed;
    const char* stored;
  } cases[] = {
      {"  one  ", "one"},
      {"## A\n### B\n# C\n##D", "### A\n### B\n# C\n##D"},
      {" ## first", "### first"},
      {"a\n ## indented", "a\n ## indented"},
  };
  for (const auto& c : cases) EXPECT_EQ(notes_section_text(c.typed), c.stored) << c.typed;
}

// ---- Through the real program ----------------------------------------------------------------

using vellumio::testing::request_line;

// Runs the built program three times over one scope, so a later run finds on disk what an earlier
// one saved.
TEST(SessionProgram, EveryCommandAnswers) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  const fs::path root = program.scope();
  {
    // Opened in a block of its own, so the test's handle is gone before the program starts.
    auto db = Scope::init(root);
    db::MeetingSession m;
    m.id = "s1";
    m.title = "Weekly Sync";
    m.started_at = "2024-05-01T09:30:00Z";
    m.status = "completed";
    m.created_at = m.updated_at = "2024-05-01 09:30:00";
    m.folder_id = "weekly-sync";
    ASSERT_TRUE(db.insert_session(m));
    // The same struct is used again as a second row, so the folder is cleared and the deletion
    // time set.
    m.id = "gone";
    m.folder_id.reset();
    m.deleted_at = "2024-06-01 00:00:00";
    ASSERT_TRUE(db.insert_session(m));
  }
  write_file(root / "vault" / "folders" / "weekly-sync" / "index.md",
             std::string(kFrontmatter) + "\nHello\n\n" + std::string(kTranscript));

  auto run =
      program.run(request_line(1, "get_supported_session_kinds", json::object()) +
                  request_line(2, "list_sessions", {{"kind", nullptr}, {"limit", nullptr}}) +
                  request_line(3, "list_sessions", {{"kind", "recording"}}) +
                  request_line(4, "list_sessions", {{"limit", -1}}) +
                  request_line(5, "list_sessions", {{"kind", "podcast"}}) +
                  request_line(6, "get_session", {{"sessionId", "s1"}}) +
                  request_line(7, "get_session", {{"sessionId", "gone"}}) +
                  request_line(8, "get_meeting_md_body", {{"sessionId", "s1"}}) +
                  request_line(9, "save_meeting_md_body",
                               {{"sessionId", "s1"},
                                {"body", "Hello\n\n## Action Items\n\n- [ ] Ship it (@Ada)\n"}}));
  ASSERT_EQ(run.status, 0) << run.err;
  // Asynchronous commands answer in any order: the notes go in after the save has answered.
  auto notes = program.run(
      request_line(10, "update_session_notes", {{"sessionId", "s1"}, {"notes", " n "}}));
  ASSERT_EQ(notes.status, 0) << notes.err;
  // This request runs by itself, after the save and before the rename, while the folder still has
  // its old name.
  EXPECT_EQ(notes.answer(10)["ok"]["id"], "s1");
  // The second title is blank and is refused without a change, so it does not matter which of the
  // two is handled first.
  auto second = program.run(
      request_line(11, "update_session_title", {{"sessionId", "s1"}, {"title", " Renamed "}}) +
      request_line(12, "update_session_title", {{"sessionId", "s1"}, {"title", "  "}}));
  ASSERT_EQ(second.status, 0) << second.err;

  EXPECT_EQ(run.answer(1)["ok"],
            json::parse(R"(["meeting","dictation","voice_memo","recorded_import","recording"])"));
  std::vector<std::string> listed;
  const json all = run.answer(2)["ok"];
  // Collected and counted by id, since the database lists a row of its own as well.
  for (const auto& row : all) listed.push_back(row["id"]);
  EXPECT_EQ(std::ranges::count(listed, "s1"), 1) << run.answer(2);
  EXPECT_EQ(std::ranges::count(listed, "gone"), 0);
  EXPECT_EQ(run.answer(3)["ok"], json::array());
  // A negative limit and an unknown kind are errors; neither is quietly replaced by a default.
  EXPECT_TRUE(run.answer(4).contains("err")) << run.answer(4);
  EXPECT_TRUE(run.answer(5).contains("err")) << run.answer(5);
  EXPECT_EQ(run.answer(6)["ok"]["title"], "Weekly Sync");
  // A deleted session is answered with null under "ok", not with an error.
  EXPECT_EQ(run.answer(7), json({{"id", 7}, {"ok", nullptr}}));
  // The blank line that parts the body from the transcript in the file is not in the answer.
  EXPECT_EQ(run.answer(8)["ok"], "\nHello");
  // A save answers the body as it now reads: the base of the page's next save.
  EXPECT_EQ(run.answer(9),
            json({{"id", 9}, {"ok", "\nHello\n\n## Action Items\n\n- [ ] Ship it (@Ada)\n"}}));
  EXPECT_EQ(second.answer(11)["ok"]["title"], "Renamed");
  // The folder name follows the trimmed title in lower case, as with the direct calls.
  EXPECT_EQ(second.answer(11)["ok"]["folder_id"], "renamed");
  EXPECT_EQ(second.answer(12), json({{"id", 12}, {"err", "Title cannot be empty"}}));

  // Read from the new folder: all three runs worked on the same file, and the rename came last.
  const std::string text = read_file(root / "vault" / "folders" / "renamed" / "index.md");
  EXPECT_NE(text.find("title: Renamed\n"), std::string::npos) << text;
  // The checklist saved in the first run is not here, and the notes have been trimmed from " n "
  // to "n".
  EXPECT_NE(text.find("\nHello\n\n## Notes\n\nn\n\n## Transcript"), std::string::npos) << text;
  // The sidecar moved along with the folder and still holds the item from the first run.
  auto sidecar = vault::read_action_items(root / "vault" / "folders" / "renamed");
  ASSERT_TRUE(sidecar);
  ASSERT_EQ(sidecar->items.size(), 1u);
  EXPECT_EQ(sidecar->items[0].assignee, "Ada");
}

}  // namespace
}  // namespace vellumio::commands::session
