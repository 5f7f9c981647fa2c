/*
 * Checks the search across meeting files and the consistency report against real files in a
 * temporary vault. Each file-based test writes meetings or action items through GraphFixture, then
 * passes the vault path to cross_meeting_research or consistency_report; no index is written, so
 * the results come from the vault files alone. The snippet and topic tests call their text helpers
 * directly, without files. Search results are compared in order, while decision conflicts are
 * looked up by topic. The test of old commitments sets a fake clock first, because ages are
 * measured from its time.
 */
#include "graph/research.h"

#include <gtest/gtest.h>

#include <chrono>

#include "graph_fixture.h"
#include "util/text.h"
#include "util/time.h"

namespace vellumio::graph {
namespace {
using testing::GraphFixture;
using vault::ActionStatus;

// The texts go into single-quoted YAML, so they must not contain an apostrophe. The block ends
// with a line feed, which lets a caller append another key such as "intents:" and keeps the
// closing frontmatter mark on its own line.
std::string decisions(std::initializer_list<std::string> texts) {
  std::string out = "decisions:\n";
  for (const auto& t : texts) out += "- description: '" + t + "'\n";
  return out;
}

// Folds each result into "title/field/text", so one vector comparison checks order and content
// together. Session id and date are not part of it and need their own expectations.
std::vector<std::string> fields(const std::vector<CrossMeetingResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results)
    out.push_back(r.title + "/" + r.matched_field + "/" + r.matched_text);
  return out;
}

// Meetings come newest first: b (March), a (February), c (December). Within a meeting the title
// comes first, then decisions in file order, intents and the summary.
TEST(Research, TitleDecisionsIntentsAndSummaryInOrder) {
  GraphFixture g;
  g.meeting_file("a", "Budget review", "2025-02-01T10:00:00Z",
                 decisions({"Approve the  BUDGET", "Hire two people", "cut budget by 10%"}) +
                     "intents:\n- kind: follow_up\n  description: send budget sheet\n",
                 "## Summary\n\nWe talked about the budget first.\n");
  g.meeting_file("b", "Weekly sync", "2025-03-01T10:00:00Z", decisions({"approve the budget"}),
                 "## Summary\n\nNothing about money.\n");
  // Written as "meeting.md" instead of "index.md", and still expected among the results.
  g.meeting_file("c", "Old budget", "2024-12-01T10:00:00Z", "", "", "meeting.md");
  // Not meeting files: skipped without a word.
  g.meeting_file("d", "Broken", "2025-05-01T10:00:00Z", "decisions: [", "");
  // Has a title that would match the query, so it would show up if any Markdown file in a folder
  // counted as a meeting.
  vellumio::testing::write_file(g.folders() / "e" / "notes.md", "---\ntitle: budget\n---\n");

  auto r = cross_meeting_research(g.vault(), "BUDGET");
  EXPECT_EQ(r.query, "BUDGET");
  // Case is ignored for matching, but the matched text is returned as written, double space
  // included. "Hire two people" and the summary of b do not contain the query and are absent.
  EXPECT_EQ(fields(r.results), (std::vector<std::string>{
                                   "Weekly sync/decision/approve the budget",
                                   "Budget review/title/Budget review",
                                   "Budget review/decision/Approve the  BUDGET",
                                   "Budget review/decision/cut budget by 10%",
                                   "Budget review/intent/send budget sheet",
                                   "Budget review/summary/We talked about the budget first.",
                                   "Old budget/title/Old budget",
                               }));
  EXPECT_EQ(r.results[0].session_id, "s-b");
  EXPECT_EQ(r.results[0].date, "2025-03-01T10:00:00Z");
  // Topics are counted from matching decisions by their normalized text: "Approve the  BUDGET" and
  // "approve the budget" fall together as 2. The matching titles, intent and summary add no
  // topics.
  EXPECT_EQ(r.related_topics,
            (std::vector<TopicCount>{{"approve the budget", 2}, {"cut budget by 10%", 1}}));
}

// There are 13 possible matches: four in "New" and nine in "Old" (its title and eight decisions).
// Ten are kept, so the list ends at d5.
TEST(Research, EmptyQueryMatchesEverythingAndKeepsTen) {
  GraphFixture g;
  g.meeting_file("old", "Old", "2025-01-01T00:00:00Z",
                 decisions({"d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8"}));
  g.meeting_file("new", "New", "2025-02-01T00:00:00Z",
                 decisions({"x"}) + "intents:\n- kind: other\n  description: i\n",
                 "## Summary\n\nS\n");
  auto r = cross_meeting_research(g.vault(), "");
  EXPECT_EQ(
      fields(r.results),
      (std::vector<std::string>{"New/title/New", "New/decision/x", "New/intent/i", "New/summary/S",
                                "Old/title/Old", "Old/decision/d1", "Old/decision/d2",
                                "Old/decision/d3", "Old/decision/d4", "Old/decision/d5"}));
  // The ten kept results hold six different decisions, x and d1 to d5, so this pins a limit of
  // five topics.
  EXPECT_EQ(r.related_topics.size(), 5u);

  GraphFixture empty;
  EXPECT_TRUE(cross_meeting_research(empty.vault(), "x").results.empty());
}

// The window reaches 50 bytes to either side of the match. An edge that falls inside a word moves
// outward to white space, and where there is none it moves back to the start of a character. A
// mark shows that text was cut on that side.
TEST(Research, SummarySnippetWindows) {
  // Twenty signs of three bytes put "budget" at byte 60. The window starts at 60 - 50 = 10, inside
  // the fourth sign, and moves back to byte 9, which drops three signs and leaves 17.
  const std::string euro20 = [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "€";
    return s;
  }();
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // In the "İ" case the match is found at byte 121 of the lower-cased text, though it is written
  // at byte 81. The start, 121 - 50 = 71, is applied to the written text, falls inside a two-byte
  // character and moves back to 70, leaving five of them before the space.
  struct Case {
    std::string summary;
    std::string expected;
  };
  // In the second case "budget" is at byte 79. The start, 29, is the space after "summary" and
  // widens back to that word's first letter at 22; the end, 85 + 50 = 135, is already the space
  // after "long".
  const Case cases[] = {
      // Within the first 50 bytes and up to the end: no marks.
      {"We talked about the budget first.", "We talked about the budget first."},
      // Both edges widened to word boundaries.
      {"The first part of the summary talks about many unrelated things here, then the budget "
       "was approved by everyone in the room after a long and winding debate about numbers and "
       "more.",
       "...summary talks about many unrelated things here, then the budget was approved by "
       "everyone in the room after a long..."},
      // Near the end: only the leading mark.
      {"Many other points came up during the long meeting and at the very end we finally agreed "
       "on the BUDGET.",
       "...meeting and at the very end we finally agreed on the BUDGET."},
      // A start inside a three-byte character, no white space before it: the character's start.
      {euro20 + "budget", "..." + repeat("€", 17) + "budget"},
      // An end inside a character, no white space after it.
      {"budget" + euro20, "budget" + repeat("€", 16) + "..."},
      // Lower-casing makes "İ" one byte longer: offsets land off the written characters.
      {repeat("İ", 40) + " budget is here", "..." + repeat("İ", 5) + " budget is here"},
  };
  for (const auto& c : cases) {
    std::string got = summary_snippet(c.summary, "budget");
    EXPECT_EQ(got, c.expected) << c.summary;
    // An edge that split a multi-byte character would leave invalid UTF-8.
    EXPECT_TRUE(text::is_valid_utf8(got));
  }
}

// Decisions are grouped by this form: ends trimmed, runs of white space made one space, letters
// lower-cased. Both steps go beyond ASCII, as the accented capitals and the U+3000 space show.
TEST(Research, NormalizeTopic) {
  EXPECT_EQ(normalize_topic("  Ship  the\tBeta in MARCH "), "ship the beta in march");
  EXPECT_EQ(normalize_topic("ÉTÉ\u3000Plan"), "été plan");
  EXPECT_EQ(normalize_topic(""), "");
}

TEST(ConsistencyReport, DecisionGroupsAcrossMeetings) {
  GraphFixture g;
  g.meeting_file("a", "January", "2025-01-10T00:00:00Z",
                 decisions({"Ship  the Beta in March", "Unique decision"}));
  g.meeting_file("b", "February", "2025-02-10T00:00:00Z", decisions({"ship the beta in march"}));
  // Two equal decisions within a single meeting form a group too; a second meeting is not
  // required.
  g.meeting_file("c", "March", "2025-03-10T00:00:00Z", decisions({"Twice", "twice"}));

  auto report = consistency_report(g.vault());
  ASSERT_EQ(report.decision_conflicts.size(), 2u);
  // Keyed by topic so that the test does not depend on the order in which conflicts are reported.
  std::map<std::string, DecisionConflict> by_topic;
  for (auto& c : report.decision_conflicts) by_topic[c.topic] = c;
  const auto& beta = by_topic.at("ship the beta in march");
  EXPECT_EQ(beta.latest, (CrossMeetingResult{"s-b", "February", "2025-02-10T00:00:00Z", "decision",
                                             "ship the beta in march"}));
  ASSERT_EQ(beta.previous.size(), 1u);
  EXPECT_EQ(beta.previous[0].matched_text, "Ship  the Beta in March");
  EXPECT_EQ(beta.previous[0].title, "January");
  const auto& twice = by_topic.at("twice");
  // Both decisions have the same meeting date, so the one later in the file counts as the latest.
  EXPECT_EQ(twice.latest.matched_text, "twice");
  EXPECT_EQ(twice.previous[0].matched_text, "Twice");
  EXPECT_FALSE(by_topic.contains("unique decision"));
}

TEST(ConsistencyReport, StaleCommitments) {
  GraphFixture g;
  FakeClock clock;
  // A fixed noon in UTC, so the ages below come out the same on every run.
  const auto now = std::chrono::sys_days(std::chrono::year(2025) / 6 / 1) + std::chrono::hours(12);
  clock.set_wall(now);
  // Takes seconds because days and hours both convert to them without loss, so sums such as
  // days(30) + hours(23) can be passed directly.
  auto ago = [&](std::chrono::seconds d) { return time::format_rfc3339_utc_offset(now - d); };
  using std::chrono::days;
  using std::chrono::hours;
  g.action_items(
      "m",
      {
          {"a1", "exactly 31 days", "Jane Doe", ActionStatus::Open, ago(days(31))},
          {"a2", "30 days 23 hours", "Jane", ActionStatus::Open, ago(days(30) + hours(23))},
          {"a3", "date only", "Jane", ActionStatus::Open, "2020-01-01"},
          {"a4", "done long ago", "Jane", ActionStatus::Done, ago(days(400))},
          {"a5", "cancelled", "Jane", ActionStatus::Cancelled, ago(days(400))},
          {"a6", "a year", std::nullopt, ActionStatus::Open, ago(days(365) + hours(20)), "soon"},
          {"a7", "garbage", "Jane", ActionStatus::Open, "yesterday"},
      });
  auto report = consistency_report(g.vault(), clock);
  // Age is cut to whole days and must exceed 30: a1 has 31, while a2 at 30 days 23 hours counts as
  // 30 and stays out. The date without a time (a3) and the unreadable one (a7) are left out, not
  // treated as very old.
  ASSERT_EQ(report.stale_commitments.size(), 2u);
  const auto& first = report.stale_commitments[0];
  EXPECT_EQ(first.age_days, 31);
  EXPECT_EQ(first.commitment.id, 1);
  EXPECT_EQ(first.commitment.item_id, "a1");
  EXPECT_EQ(first.commitment.meeting_id, "m");
  EXPECT_EQ(first.commitment.person_slug, "jane-doe");
  EXPECT_EQ(first.commitment.person_name, "Jane Doe");
  EXPECT_EQ(first.commitment.meeting_title, std::nullopt);
  EXPECT_EQ(first.commitment.meeting_date, std::nullopt);
  const auto& second = report.stale_commitments[1];
  EXPECT_EQ(second.age_days, 365);
  // Ids number the reported entries, not the items in the file: a6 is the sixth item but the
  // second one reported. It also follows a1 although it is older.
  EXPECT_EQ(second.commitment.id, 2);
  EXPECT_EQ(second.commitment.person_slug, std::nullopt);
  // The due text is free-form and passed through as written.
  EXPECT_EQ(second.commitment.due_date, "soon");
  EXPECT_TRUE(report.decision_conflicts.empty());
}

}  // namespace
}  // namespace vellumio::graph
