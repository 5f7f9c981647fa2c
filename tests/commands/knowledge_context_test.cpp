// The knowledge chat's system message over real index files and a real full-text index built
// by the indexer over a small vault. Expected texts are whole and written out by hand.
#include "commands/chat/knowledge_context.h"

#include <gtest/gtest.h>

#include "graph/graph_fixture.h"
#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/cache/captures_index.h"
#include "vault/cache/notes_index.h"
#include "vault/search/search.h"
#include "vault/walk.h"

namespace vellumio::commands::chat {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::write_file;

// Checks the system message from the question to the finished text: the intent found in the
// question picks the sections, and these are filled from the JSON indexes, the action items and
// the full-text index. The fixture writes all of these to disk for each test, and most tests then
// compare the whole message, which starts with this constant. Smaller tests cover the word
// matching, the debug forms of the intents and the reader of the captures index.
const std::string kInstructions(kKnowledgeInstructions);

// The other tests build their expected texts from the same constant and would follow an edit of it
// unnoticed; this count fails when the length changes.
TEST(KnowledgeInstructions, AreTheFixedNineLines) {
  EXPECT_EQ(text::char_count(kKnowledgeInstructions), 475u);
}

// A match needs a neighbour on each side that is neither a letter nor a number, or the end of the
// text. In "was anna's point clear" the neighbours are a space and an apostrophe, so "anna" is
// found; in "annabelle" the next character is a letter, so it is not. A needle that is blank after
// trimming matches nothing.
TEST(WholeWord, CodePointsWithoutCaseFolding) {
  struct Case {
    std::string_view haystack, needle;
    bool found;
  };
  const Case cases[] = {
      {"what did annabelle say", "anna", false},
      {"was anna's point clear", "anna", true},
      {"anna", "anna", true},
      {"ask anna", " anna ", true},  // the needle is trimmed
      {"anna2 said", "anna", false},
      {"\u00e9anna", "anna", false},  // a letter before it
      {"\u2167anna", "anna", false},  // a letter number (Nl) before it
      {"anna\u00b2", "anna", false},  // an other number (No) after it
      {"\u00e9l\u00e8ve anna", "\u00e9l\u00e8ve", true},
      {"Anna", "anna", false},  // no case folding
      {"anything", "   ", false},
      {"an", "anna", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(contains_whole_word(c.haystack, c.needle), c.found)
        << c.haystack << " / " << c.needle;
}

// A scope folder with people, meetings, notes, captures, commitments and a full-text index.
class KnowledgeVault : public ::testing::Test {
 protected:
  // The JSON indexes are filled by hand and need not agree with the files: "loose" has a
  // transcript but no meeting entry, and "Loose idea" has a note entry but no file. The full-text
  // index comes last because it is built from the files on disk at that moment.
  void SetUp() override {
    g_.people({{"jo-smith", "Jo Smith", {"jo@x.com"}}, {"anna", "Anna", {"anna@x.com"}}});
    vault::cache::MeetingsIndex meetings;
    meetings.rebuilt_at = "2025-04-01T00:00:00+00:00";
    meetings.vault_root = g_.vault();
    // The item counts are plain numbers in the index, not taken from the action items written
    // below. The recap prints "Action items: 2" from here and leaves the line out for Retro's 0.
    meetings.meetings = {meeting(g_.vault(), "standup", "Standup", "2025-03-03T09:00:00Z",
                                 {"jo@x.com"}, {"budget"}, 2),
                         meeting(g_.vault(), "retro", "Retro", "2025-03-01T09:00:00Z",
                                 {"anna@x.com", "a@x", "b@x", "c@x", "d@x", "e@x"}, {}, 0)};
    ASSERT_TRUE(vault::cache::write_meetings_index(g_.cache(), meetings));

    vault::cache::NotesIndex notes;
    notes.rebuilt_at = "2025-04-01T00:00:00+00:00";
    // The older note is stored first, so a listing that puts "Loose idea" on top has sorted by
    // update time. Its empty folder is what appears as "(root)".
    notes.notes = {note("Budget plan", "Projects", "2025-03-02T10:00:00+00:00"),
                   note("Loose idea", "", "2025-03-04T10:00:00+00:00")};
    ASSERT_TRUE(vault::cache::write_notes_index(g_.cache(), notes));

    vault::cache::CapturesIndex captures;
    captures.rebuilt_at = "2025-04-01T00:00:00+00:00";
    vault::cache::CaptureEntry c;
    c.path = "folders/Inbox/rust.md";
    c.folder = "Inbox";
    c.title = "Rust at scale";
    c.source_type = "article";
    c.captured_at = "2024-05-01T10:00:00Z";
    captures.captures = {c};
    // The first entry is already copied into the list, so c can be reused. The two dates differ in
    // form: the first is cut to its day in the text, and this one is already only a day and must
    // come out whole.
    c.title = "Short";
    c.captured_at = "2024-05-01";
    captures.captures.push_back(c);
    ASSERT_TRUE(vault::cache::write_captures_index(g_.cache(), captures));

    // The second item has neither an assignee nor a due date, which brings out the "unassigned"
    // and "no due date" wording. It also must not count towards Jo Smith's commitments.
    g_.action_items("standup", {{"a1", "Send the budget", "Jo Smith", vault::ActionStatus::Open,
                                 "2025-03-03T10:00:00+00:00", "2025-03-10"},
                                {"a2", "Book a room", std::nullopt, vault::ActionStatus::Open,
                                 "2025-03-02T10:00:00+00:00"}});

    const std::string segment =
        R"({"i":0,"start_ms":0,"end_ms":900,"speaker":"You","text":"the budget is approved"})"
        "\n";
    // The same line twice gives this folder two equal hits against one in each of the others, so
    // the order of the groups can be told by their number of hits.
    write_file(g_.folders() / "standup/transcript.jsonl", segment + segment);
    write_file(g_.folders() / "retro/transcript.jsonl", segment);
    write_file(g_.folders() / "loose/transcript.jsonl", segment);
    // The text holds both "Jo Smith" and "the budget", so the one note serves the person, topic
    // and notes questions. Search results name it by its file, "budget-plan", and not by the title
    // in the notes index.
    write_file(g_.folders() / "Projects/budget-plan.md",
               "# Budget plan\n\nJo Smith owns the budget.\n");
    reindex();
  }

  // A failing ASSERT leaves only this helper, but it still counts as a fatal failure of SetUp, and
  // GoogleTest then does not run the test body.
  void reindex() {
    auto index = vault::open_or_create(g_.cache());
    ASSERT_TRUE(index);
    ASSERT_TRUE(vault::reindex_vault(*index, g_.vault(), vault::walk_vault_documents));
  }

  static vault::cache::MeetingSummary meeting(const fs::path& root, std::string id,
                                              std::string title, std::string at,
                                              std::vector<std::string> attendees,
                                              std::vector<std::string> tags, uint64_t items) {
    vault::cache::MeetingSummary s;
    s.id = id;
    s.path = root / "folders" / id;
    s.title = std::move(title);
    s.started_at = at;
    s.ended_at = at;
    // Must be counted before the next line moves the vector away.
    s.attendee_count = attendees.size();
    s.attendee_emails = std::move(attendees);
    s.tags = std::move(tags);
    s.action_item_count = items;
    return s;
  }
  static vault::cache::NoteSummary note(std::string title, std::string folder, std::string at) {
    vault::cache::NoteSummary n;
    // The slug and the path are made from the title before it is moved into n.title; likewise
    // created_at copies the time before updated_at takes it.
    n.slug = title;
    n.path = "folders/" + title + ".md";
    n.title = std::move(title);
    n.folder = std::move(folder);
    n.created_at = at;
    n.updated_at = std::move(at);
    return n;
  }

  // Takes the full path a question goes through, including the detection of its intent. Tests that
  // need a given intent call knowledge_sections instead, which returns the text without the
  // instructions.
  std::string context(std::string_view question) const {
    return knowledge_context_for(g_.vault(), g_.cache(), question);
  }

  // GoogleTest makes a new fixture object for each test, so a test may rewrite or delete index
  // files without disturbing the others.
  graph::testing::GraphFixture g_;
};

TEST_F(KnowledgeVault, IntentsOfTheExampleQuestions) {
  using namespace intent;
  struct Case {
    std::string_view question;
    KnowledgeIntent want;
  };
  // Fixed phrases win over names: "action items" and "what happened" decide although Anna is
  // named. A notes query is lower-cased and loses outer spaces and closing punctuation, so " Q2
  // plans ?.!" becomes "q2 plans" and "?!" leaves no query at all. A topic is only trimmed and
  // keeps its case. The curly apostrophe in one "what's new" does not match the phrase, so that
  // question is a topic.
  const Case cases[] = {
      {"What are my notes about the Budget?", Notes{"the budget"}},
      {"show my notes on ?!", Notes{std::nullopt}},
      {"list my notes", Notes{std::nullopt}},
      {"My notes on  Q2 plans ?.!", Notes{"q2 plans"}},
      {"Any action items for Anna this week?", Commitments{}},
      {"What happened with Anna?", RecentSummary{}},
      {"what\u2019s new", Topic{"what\u2019s new"}},
      {"what's new", RecentSummary{}},
      {"what did annabelle say", Topic{"what did annabelle say"}},
      {"was anna's point clear", Person{"anna", "Anna"}},
      {"Ask JO SMITH about it", Person{"jo-smith", "Jo Smith"}},
      // Both named: Jo was seen more recently and is listed first.
      {"did anna agree with jo smith", Person{"jo-smith", "Jo Smith"}},
      {"  \t ", Topic{""}},
      {"  Budget Review  ", Topic{"Budget Review"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_knowledge_intent(c.question, g_.cache()), c.want) << c.question;
  }
  // The slug is found with its "-" as spaces, even when the name does not occur.
  g_.people({{"jo-smith", "Joanna Smithers", {"jo@x.com"}}});
  // The people are read again on each call, so the new name is already in the answer.
  EXPECT_EQ(detect_knowledge_intent("tell me about jo smith", g_.cache()),
            KnowledgeIntent(Person{"jo-smith", "Joanna Smithers"}));
  // Without people, names are topics.
  EXPECT_EQ(detect_knowledge_intent("was anna's point clear", std::nullopt),
            KnowledgeIntent(Topic{"was anna's point clear"}));
}

// The chat writes this form to its debug log, as the next test checks for a person. A missing
// query and a given one must stay distinct there, hence None and Some.
TEST(KnowledgeIntentDebug, DebugForms) {
  using namespace intent;
  EXPECT_EQ(debug_text(Person{"jo-smith", "Jo Smith"}),
            "Person { slug: \"jo-smith\", name: \"Jo Smith\" }");
  EXPECT_EQ(debug_text(Notes{std::nullopt}), "Notes { query: None }");
  EXPECT_EQ(debug_text(Notes{"the budget"}), "Notes { query: Some(\"the budget\") }");
  EXPECT_EQ(debug_text(Topic{"x"}), "Topic { query: \"x\" }");
  EXPECT_EQ(debug_text(RecentSummary{}), "RecentSummary");
  EXPECT_EQ(debug_text(Commitments{}), "Commitments");
}

TEST_F(KnowledgeVault, PersonSections) {
  // Has to exist before the call below, since it can only hold what is logged during its lifetime.
  log::CaptureSink logs;
  EXPECT_EQ(context("What did Jo Smith decide?"),
            kInstructions +
                "## Profile: Jo Smith\n\n"
                "- Total meetings: 1\n"
                "- First seen: 2025-03-03T09:00:00Z\n"
                "- Last seen: 2025-03-03T09:00:00Z\n"
                "- Top topics: budget\n"
                "- Open commitments: 1\n"
                "\n### Meetings involving this person\n\n"
                "- \"Standup\" (2025-03-03T09:00:00Z) \u2014 role: attendee\n"
                "\n### Commitments assigned to Jo Smith\n\n"
                "- [action_item] Send the budget (from \"Standup\", due 2025-03-10)\n"
                "\n"
                "### Notes mentioning Jo Smith\n\n"
                "- **budget-plan**: # Budget plan\n\nJo Smith owns the budget.\n"
                "\n");
  EXPECT_TRUE(logs.contains(log::Level::debug,
                            "[knowledge-chat] intent: Person { slug: \"jo-smith\", name: \"Jo "
                            "Smith\" }"));
}

// Notes are looked up by the display name and not by the slug: "nobody" has no profile, yet "Jo
// Smith" still finds the budget note. With no matching note, as for "Zed", the notes heading is
// left out too.
TEST_F(KnowledgeVault, PersonWithoutAProfileStillShowsTheNotesMentioningThem) {
  EXPECT_EQ(knowledge_sections(g_.vault(), g_.cache(), intent::Person{"nobody", "Jo Smith"}),
            "## Profile: Jo Smith\n\nNo profile data found for this person yet.\n\n"
            "### Notes mentioning Jo Smith\n\n"
            "- **budget-plan**: # Budget plan\n\nJo Smith owns the budget.\n"
            "\n");
  // Nobody's notes: the profile note alone.
  EXPECT_EQ(knowledge_sections(g_.vault(), g_.cache(), intent::Person{"nobody", "Zed"}),
            "## Profile: Zed\n\nNo profile data found for this person yet.\n\n");
}

// Note hits do not join the meeting groups but follow in a section of their own. The tags line
// appears only where the index has tags, so Retro goes without one.
TEST_F(KnowledgeVault, TopicWithHitsGroupsTranscriptsByMeeting) {
  // Three equal transcript hits in three folders, two in "standup": it leads; "loose" is in no
  // index and sorts before "retro" on its key.
  EXPECT_EQ(context("budget"), kInstructions +
                                   "## Search Results for \"budget\"\n\n"
                                   "### Standup (2025-03-03T09:00:00Z)\n"
                                   "Tags: budget\n"
                                   "- the budget is approved\n"
                                   "- the budget is approved\n"
                                   "\n"
                                   "### loose (unknown date)\n"
                                   "- the budget is approved\n"
                                   "\n"
                                   "### Retro (2025-03-01T09:00:00Z)\n"
                                   "- the budget is approved\n"
                                   "\n"
                                   "### Related notes\n\n"
                                   "- **budget-plan**: # Budget plan\n\nJo Smith owns the budget.\n"
                                   "\n");
}

// The fallback is the short list, one line per meeting, without the tags and attendees that a
// recap shows.
TEST_F(KnowledgeVault, TopicWithoutHitsFallsBackToRecentMeetings) {
  EXPECT_EQ(context("zebra migration"), kInstructions +
                                            "## Search Results for \"zebra migration\"\n\n"
                                            "No meeting content matched this query.\n\n"
                                            "## Recent Meetings (2)\n\n"
                                            "- Standup (2025-03-03T09:00:00Z)\n"
                                            "- Retro (2025-03-01T09:00:00Z)\n"
                                            "\n");
}

TEST_F(KnowledgeVault, NotesWithAndWithoutAQuery) {
  EXPECT_EQ(context("What are my notes about the Budget?"),
            kInstructions +
                "## Notes about \"the budget\"\n\n"
                "### budget-plan\n# Budget plan\n\nJo Smith owns the budget.\n\n");
  // A query without a match says so and does not fall back to the list of all notes.
  EXPECT_EQ(context("my notes on zebras"),
            kInstructions + "## Notes about \"zebras\"\n\nNo note pages matched this query.\n\n");
  EXPECT_EQ(context("show my notes on ?!"),
            kInstructions +
                "## Notes (2 total)\n\n"
                "- **Loose idea** \u2014 in (root), updated 2025-03-04T10:00:00+00:00\n"
                "- **Budget plan** \u2014 in Projects, updated 2025-03-02T10:00:00+00:00\n"
                "\n");
}

// Attendees stop at five: Retro has six and e@x is missing from its line. Both captures show the
// same day, though one was stored with a time.
TEST_F(KnowledgeVault, RecentSummary) {
  EXPECT_EQ(context("Can I get a recap?"),
            kInstructions +
                "## Recent Meetings (2)\n\n"
                "### Standup (2025-03-03T09:00:00Z)\n"
                "Tags: budget\n"
                "Action items: 2\n"
                "Attendees: jo@x.com\n"
                "\n"
                "### Retro (2025-03-01T09:00:00Z)\n"
                "Attendees: anna@x.com, a@x, b@x, c@x, d@x\n"
                "\n"
                "## Recently Edited Notes (2)\n\n"
                "- **Loose idea** \u2014 in (root), updated 2025-03-04T10:00:00+00:00\n"
                "- **Budget plan** \u2014 in Projects, updated 2025-03-02T10:00:00+00:00\n"
                "\n"
                "## Recent Captures (2)\n\n"
                "- Rust at scale (article, 2024-05-01)\n"
                "- Short (article, 2024-05-01)\n"
                "\n");
}

TEST_F(KnowledgeVault, Commitments) {
  // Follows the commitments whether or not there are any, so it is shared by the three checks
  // below.
  const std::string recent =
      "## Recent Meetings (2)\n\n"
      "- Standup (2025-03-03T09:00:00Z)\n"
      "- Retro (2025-03-01T09:00:00Z)\n"
      "\n"
      "## Recent Captures (2)\n\n"
      "- Rust at scale (article, 2024-05-01)\n"
      "- Short (article, 2024-05-01)\n"
      "\n";
  EXPECT_EQ(context("What's pending?"),
            kInstructions +
                "## Open Commitments (2)\n\n"
                "- [action_item] Send the budget \u2014 assigned to Jo Smith, from \"Standup\", "
                "due 2025-03-10\n"
                "- [action_item] Book a room \u2014 assigned to unassigned, from \"Standup\", due "
                "no due date\n"
                "\n" +
                recent);

  // 70 open items: all counted, 50 listed.
  std::vector<graph::testing::Item> items;
  // These 68 and the two of "standup" make the 70 that the heading must count.
  for (int i = 0; i < 68; ++i)
    items.push_back({"r" + std::to_string(i), "Item " + std::to_string(i), std::nullopt});
  g_.action_items("retro", items);
  const std::string many = context("any todo left");
  EXPECT_NE(many.find("## Open Commitments (70)\n\n"), std::string::npos);
  size_t lines = 0;
  // The searched text starts with the line break before an item, so the first item is found
  // through the blank line under the heading. Moving on by one character keeps the break that ends
  // each item for the next match.
  for (size_t at = many.find("\n- [action_item] "); at != std::string::npos;
       at = many.find("\n- [action_item] ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 50u);
  EXPECT_TRUE(many.ends_with("\n\n" + recent));

  // The commitments are read from the meeting folders and disappear with them, while the recent
  // meetings come from the index, which still lists both.
  fs::remove_all(g_.folders() / "standup");
  fs::remove_all(g_.folders() / "retro");
  EXPECT_EQ(context("what's pending"),
            kInstructions + "## Open Commitments\n\nNo open commitments found.\n\n" + recent);
}

TEST_F(KnowledgeVault, MissingIndexesShortenTheText) {
  // When the scope itself is an error, the message is the instructions alone, even for a question
  // that would ask for notes.
  EXPECT_EQ(knowledge_context_in_scope(fail("no home"), "What are my notes about the Budget?"),
            kInstructions);
  // The full-text index stays in place, which is why "approved" still finds its transcripts
  // further down.
  for (auto file : {"meetings-index.json", "notes-index.json", "captures-index.json"})
    fs::remove(g_.cache() / file);
  EXPECT_EQ(context("show my notes"), kInstructions + "## Notes\n\nNo notes index found.\n\n");
  // Only the meetings section reports its missing index; the notes and captures sections of a
  // recap are dropped without a word.
  EXPECT_EQ(context("recap"), kInstructions + "## Recent Meetings\n\nNo meetings index found.\n\n");
  EXPECT_EQ(context("zebra"), kInstructions +
                                  "## Search Results for \"zebra\"\n\nNo meeting content matched "
                                  "this query.\n\n");
  // Without the meetings index every group shows its key and "unknown date".
  EXPECT_EQ(context("approved"), kInstructions +
                                     "## Search Results for \"approved\"\n\n"
                                     "### standup (unknown date)\n"
                                     "- the budget is approved\n"
                                     "- the budget is approved\n"
                                     "\n"
                                     "### loose (unknown date)\n"
                                     "- the budget is approved\n"
                                     "\n"
                                     "### retro (unknown date)\n"
                                     "- the budget is approved\n"
                                     "\n");
  // An empty notes index, and a broken captures index left out.
  vault::cache::NotesIndex empty;
  // An index without entries reads differently from an absent one: "No note pages in the vault
  // yet." instead of "No notes index found."
  empty.rebuilt_at = "2025-04-01T00:00:00+00:00";
  ASSERT_TRUE(vault::cache::write_notes_index(g_.cache(), empty));
  // Without rebuilt_at and captures the file cannot be read; the recap must come out as if it were
  // absent.
  write_file(g_.cache() / "captures-index.json", "{\"schema_version\":1}");
  EXPECT_EQ(context("show my notes"),
            kInstructions + "## Notes\n\nNo note pages in the vault yet.\n\n");
  EXPECT_EQ(context("recap"), kInstructions + "## Recent Meetings\n\nNo meetings index found.\n\n");
}

TEST(CapturesIndexReader, StrictFieldsAndAbsentFile) {
  vellumio::testing::TempDir cache;
  // An absent file is a successful read that holds nothing, as opposed to a malformed one, which
  // is an error.
  EXPECT_EQ(vault::cache::read_captures_index(cache.path()).value(), std::nullopt);
  // Left without its closing brace so that each case can add optional fields before closing it.
  const std::string entry = R"({"path":"folders/a.md","folder":"","title":"T","source_type":"web",)"
                            R"("captured_at":"2024-05-01T10:00:00Z","summarized":false)";
  struct Case {
    std::string text;
    bool ok;
  };
  // The version number is not compared, so 7 is accepted, and a space after the document does no
  // harm. A missing field, an optional field of the wrong type, a repeated key or a second value
  // after the document fails the whole read.
  const Case cases[] = {
      {R"({"schema_version":7,"rebuilt_at":"r","captures":[)" + entry + "}]}", true},
      {R"({"schema_version":1,"rebuilt_at":"r","captures":[)" + entry +
           R"(,"read":true,"duration_secs":5}]} )",
       true},
      {R"({"schema_version":1,"rebuilt_at":"r"})", false},
      {R"({"schema_version":1,"rebuilt_at":"r","captures":[{"path":"x"}]})", false},
      {R"({"schema_version":1,"rebuilt_at":"r","captures":[)" + entry + R"(,"read":"yes"}]})",
       false},
      {R"({"schema_version":1,"rebuilt_at":"r","captures":[]} [])", false},
      {R"({"schema_version":1,"schema_version":1,"rebuilt_at":"r","captures":[]})", false},
  };
  for (const Case& c : cases) {
    write_file(cache / "captures-index.json", c.text);
    auto read = vault::cache::read_captures_index(cache.path());
    EXPECT_EQ(bool(read), c.ok) << c.text;
    if (c.ok) {
      // The outer result says that the read worked, the inner optional that there was a file. Both
      // accepted cases hold one capture, so at(0) is valid.
      ASSERT_TRUE(*read);
      EXPECT_EQ((*read)->captures.at(0).captured_at, "2024-05-01T10:00:00Z");
    }
  }
}

}  // namespace
}  // namespace vellumio::commands::chat
