// The people and commitments commands through the real program's headless shell.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <tuple>

#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {
using nlohmann::json;
using testing::write_file;

constexpr std::string_view kPeopleIndex = R"({
  "schema_version": 1,
  "rebuilt_at": "2025-01-01T00:00:00+00:00",
  "by_email": { "ada@x.com": "ada" },
  "by_slug": { "ada": { "name": "Ada", "has_voice": false } }
})";

// A meeting goes by two identifiers. The id s1 comes back as session_id in profiles and research
// results, while the folder name m1, the part of the path after folders/, comes back as the
// meeting_id of a commitment.
constexpr std::string_view kMeetingsIndex = R"({
  "schema_version": 1,
  "rebuilt_at": "2025-01-01T00:00:00+00:00",
  "vault_root": "/v",
  "meetings": [ { "id": "s1", "path": "/v/folders/m1", "title": "Kick-off",
    "started_at": "2025-01-02T10:00:00Z", "ended_at": "2025-01-02T10:00:00Z", "status": "",
    "attendee_emails": ["ada@x.com"], "attendee_count": 1, "tags": ["launch"],
    "action_item_count": 1 } ]
})";

// Start-up rebuilds the cache indexes from the vault, so the vault holds what they list.
constexpr std::string_view kPersonPage =
    "---\nkind: person\nslug: ada\nschema_version: 1\nname: Ada\nemails: [ada@x.com]\n"
    "created_at: 2025-01-01T00:00:00+00:00\nupdated_at: 2025-01-01T00:00:00+00:00\n---\n";

// The word "launch" stands once in the decision and once in the summary, and the transcript is
// empty, so the research request below expects exactly two results. The tag also reads launch but
// gives no result of its own; it shows up in the profile's top_topics.
constexpr std::string_view kMeetingFile =
    "---\ntitle: Kick-off\ntype: meeting\ndate: '2025-01-02T10:00:00Z'\nduration: '00:10:00'\n"
    "attendees:\n  - email: ada@x.com\n    name: Ada\ntags: [launch]\n"
    "modified_at: '2025-01-02T10:00:00Z'\nsession_id: s1\ndecisions:\n- description: Launch in "
    "May\n"
    "---\n\n## Summary\n\nWe agreed to launch.\n\n## Transcript\n";

// The assignee is a display name, not a slug or address, and the answer must still name the person
// as ada. The item has no due date, which the answer gives as null, and its 2020 creation date
// makes it stale on any present-day clock.
constexpr std::string_view kActionItems =
    "schema_version: 1\nitems:\n- id: a1\n  text: Book the venue\n  assignee: Ada\n  status: open\n"
    "  created_at: 2020-01-01T00:00:00+00:00\n";

// Two starts of one program object: the first leaves a database behind, the second answers nine
// requests over the fixtures written in between. Answers are looked up by request id, so the
// checks do not depend on the order in which they were printed.
TEST(GraphProgram, EveryCommandAnswers) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  // Both starts work on this one directory, with the indexes under cache and the meetings and
  // people under vault. That is why the database from the first start is there for the second.
  const auto scope = program.scope();
  // A first start makes the meetings database: a vault that has meeting files and no database
  // has its rows and indexes rebuilt from those files, which would replace the indexes below.
  ASSERT_EQ(program.run("").status, 0);
  write_file(scope / "cache" / "people-index.json", kPeopleIndex);
  write_file(scope / "cache" / "meetings-index.json", kMeetingsIndex);
  write_file(scope / "vault" / "folders" / "m1" / "index.md", kMeetingFile);
  write_file(scope / "vault" / "folders" / "m1" / "action-items.yml", kActionItems);
  write_file(scope / "vault" / "people" / "ada.md", kPersonPage);

  // One JSON object per line is one request. "AD" and "LAUNCH" are in capitals to show that
  // matching ignores case, requests 6 and 8 leave out args altogether, 4 asks for a slug that does
  // not exist, and 9 passes a limit below zero.
  auto run = program.run(R"({"id":1,"cmd":"list_people","args":{}})"
                         "\n"
                         R"({"id":2,"cmd":"search_people","args":{"query":"AD","limit":5}})"
                         "\n"
                         R"({"id":3,"cmd":"get_person_profile","args":{"slug":"ada"}})"
                         "\n"
                         R"({"id":4,"cmd":"get_person_profile","args":{"slug":"nobody"}})"
                         "\n"
                         R"({"id":5,"cmd":"get_open_commitments","args":{"personSlug":"ada"}})"
                         "\n"
                         R"({"id":6,"cmd":"rebuild_graph_cache"})"
                         "\n"
                         R"({"id":7,"cmd":"cross_meeting_research","args":{"query":"LAUNCH"}})"
                         "\n"
                         R"({"id":8,"cmd":"get_consistency_report"})"
                         "\n"
                         R"({"id":9,"cmd":"list_people","args":{"limit":-1}})"
                         "\n");
  // Stops here on a failed exit, with the program's error output as the message, since the checks
  // that follow would only repeat that failure.
  ASSERT_EQ(run.status, 0) << run.err;

  // The count and last_seen both derive from the single meeting Ada attended. Listing and
  // searching share this shape.
  const json ada = {{"slug", "ada"},
                    {"name", "Ada"},
                    {"meeting_count", 1},
                    {"last_seen", "2025-01-02T10:00:00Z"}};
  EXPECT_EQ(run.answer(1)["ok"], json::array({ada}));
  EXPECT_EQ(run.answer(2)["ok"], json::array({ada}));
  // Dumps are compared instead of values because nlohmann's == takes 1 and 1.0 as equal, while
  // their text differs. Objects of type json keep their keys sorted, so the order of keys is not
  // what this checks.
  EXPECT_EQ(run.answer(3)["ok"].dump(),
            json::parse(R"({"slug":"ada","name":"Ada","aliases":[],"meeting_count":1,
              "first_seen":"2025-01-02T10:00:00Z","last_seen":"2025-01-02T10:00:00Z",
              "top_topics":["launch"],"open_commitments":1,"recent_meetings":[{"session_id":"s1",
              "title":"Kick-off","date":"2025-01-02T10:00:00Z","role":"attendee"}]})")
                .dump());
  // An unknown slug is a successful answer holding null, not an err.
  EXPECT_EQ(run.answer(4), json({{"id", 4}, {"ok", nullptr}}));

  // Two ids again: id is a plain number, while item_id is the a1 written in action-items.yml. The
  // title and date belong to the meeting, and text, status and created_at to the item.
  const json commitment = {{"id", 1},
                           {"item_id", "a1"},
                           {"meeting_id", "m1"},
                           {"meeting_title", "Kick-off"},
                           {"meeting_date", "2025-01-02T10:00:00Z"},
                           {"person_slug", "ada"},
                           {"person_name", "Ada"},
                           {"text", "Book the venue"},
                           {"status", "open"},
                           {"due_date", nullptr},
                           {"commitment_type", "action_item"},
                           {"created_at", "2020-01-01T00:00:00+00:00"}};
  EXPECT_EQ(run.answer(5)["ok"], json::array({commitment}));
  // What the graph holds: Ada, her meeting, its open item and its one tag.
  EXPECT_EQ(run.answer(6)["ok"], json({{"people_count", 1},
                                       {"meeting_count", 1},
                                       {"commitment_count", 1},
                                       {"topic_count", 1},
                                       {"rebuild_ms", 0}}));

  const json research = run.answer(7)["ok"];
  EXPECT_EQ(research["query"], "LAUNCH");
  // Must be an ASSERT: research is const, and indexing a const json array past its end is
  // undefined behaviour. One meeting can give several results, here the decision first and the
  // summary second.
  ASSERT_EQ(research["results"].size(), 2u);
  EXPECT_EQ(research["results"][1]["matched_text"], "We agreed to launch.");
  EXPECT_EQ(research["results"][0], json({{"session_id", "s1"},
                                          {"title", "Kick-off"},
                                          {"date", "2025-01-02T10:00:00Z"},
                                          {"matched_field", "decision"},
                                          {"matched_text", "Launch in May"}}));
  // The topic is the whole text of the matching decision in lower case, "Launch in May" becoming
  // "launch in may", and not the meeting's tag.
  EXPECT_EQ(research["related_topics"], json::parse(R"([{"topic":"launch in may","count":1}])"));
  // As written: keys in their order, the count an integer.
  std::string research_line;
  // The raw text is needed because parsed objects lose the order of their keys. The comma in the
  // prefix keeps id 7 from matching an id such as 70, and if no line matches, the string stays
  // empty and the comparison below fails.
  for (const auto& raw : run.raw_lines)
    if (raw.starts_with(R"({"id":7,)")) research_line = raw;
  EXPECT_EQ(research_line,
            R"({"id":7,"ok":{"query":"LAUNCH","results":[{"session_id":"s1","title":"Kick-off",)"
            R"("date":"2025-01-02T10:00:00Z","matched_field":"decision","matched_text":"Launch in )"
            R"(May"},{"session_id":"s1","title":"Kick-off","date":"2025-01-02T10:00:00Z",)"
            R"("matched_field":"summary","matched_text":"We agreed to launch."}],)"
            R"("related_topics":[{"topic":"launch in may","count":1}]}})");

  const json report = run.answer(8)["ok"];
  // The vault holds a single decision, so there is nothing for it to conflict with.
  EXPECT_EQ(report["decision_conflicts"], json::array());
  ASSERT_EQ(report["stale_commitments"].size(), 1u);
  // The report leaves the meeting title null, although get_open_commitments gives "Kick-off" for
  // the same item.
  EXPECT_EQ(report["stale_commitments"][0]["commitment"]["meeting_title"], nullptr);
  // A lower bound, because the age grows by one each day. Counted from 2020-01-01, it passes 365
  // in January 2021.
  EXPECT_GT(report["stale_commitments"][0]["age_days"].get<int64_t>(), 365);

  // The refusal belongs to this one request: the exit status checked above is still 0 and the
  // other eight have their answers.
  ASSERT_TRUE(run.answer(9).contains("err")) << run.answer(9);
}

// Meeting folders are named after their titles: two meetings of one name in different folders
// each keep their own title and date on their open items.
TEST(GraphProgram, OpenCommitmentsCarryTheTitlesOfTheirOwnMeetings) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  const auto scope = program.scope();
  const auto folders = scope / "vault" / "folders";
  json rows = json::array();
  // Both places get a last folder called standup, so only the full path below folders tells the
  // two meetings apart. A lookup by the last folder name alone would give one item the other's
  // title or date.
  for (const auto& [place, session, date] :
       {std::tuple{"Work", "s-work", "2025-03-05T09:00:00Z"},
        std::tuple{"Home", "s-home", "2025-03-06T09:00:00Z"}}) {
    const std::string title = std::string(place) + " standup";
    write_file(folders / place / "standup" / "index.md",
               fmt::format("---\ntitle: {}\ntype: meeting\ndate: '{}'\nduration: '00:10:00'\n"
                           "modified_at: '{}'\nsession_id: {}\n---\n\n## Notes\n",
                           title, date, date, session));
    // The item ids become Work1 and Home1. Neither item has an assignee, so each must be listed
    // without belonging to a person.
    write_file(folders / place / "standup" / "action-items.yml",
               fmt::format("schema_version: 1\nitems:\n- id: {}1\n  text: {} task\n"
                           "  status: open\n  created_at: '{}'\n",
                           place, place, date));
    rows.push_back({{"id", session},
                    {"path", (folders / place / "standup").string()},
                    {"title", title},
                    {"started_at", date},
                    {"ended_at", date},
                    {"status", ""},
                    {"attendee_emails", json::array()},
                    {"attendee_count", 0},
                    {"tags", json::array()},
                    {"action_item_count", 1}});
  }
  // The root and the row paths are the real temporary vault here, so that a path minus its root
  // gives the ids expected below, such as Home/standup.
  write_file(scope / "cache" / "meetings-index.json",
             json({{"schema_version", 1},
                   {"rebuilt_at", "2025-01-01T00:00:00+00:00"},
                   {"vault_root", (scope / "vault").string()},
                   {"meetings", rows}})
                 .dump());

  // With no personSlug the request covers everyone's items, including those assigned to nobody.
  auto run = program.run(R"({"id":1,"cmd":"get_open_commitments","args":{}})"
                         "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const json listed = run.answer(1)["ok"];
  ASSERT_EQ(listed.size(), 2u) << run.answer(1);
  // Home, the later of the two meetings, comes first although the loop above writes Work first.
  EXPECT_EQ(listed[0]["item_id"], "Home1");
  EXPECT_EQ(listed[0]["meeting_id"], "Home/standup");
  EXPECT_EQ(listed[0]["meeting_title"], "Home standup");
  EXPECT_EQ(listed[0]["meeting_date"], "2025-03-06T09:00:00Z");
  EXPECT_EQ(listed[1]["item_id"], "Work1");
  EXPECT_EQ(listed[1]["meeting_id"], "Work/standup");
  EXPECT_EQ(listed[1]["meeting_title"], "Work standup");
  EXPECT_EQ(listed[1]["meeting_date"], "2025-03-05T09:00:00Z");
}

TEST(GraphProgram, BrokenIndexesGiveTheCommandsErrorTexts) {
  vellumio::testing::HeadlessProgram program(VELLUMIO_BIN);
  // Start-up rewrites a damaged index from the vault; a folder in its place stays unreadable.
  write_file(program.scope() / "cache" / "people-index.json" / "stray", "");
  // Four commands that depend on the people index, each of which has to report the failure under
  // its own text while the program still exits normally.
  auto run = program.run(R"({"id":1,"cmd":"list_people"})"
                         "\n"
                         R"({"id":2,"cmd":"search_people","args":{"query":""}})"
                         "\n"
                         R"({"id":3,"cmd":"get_person_profile","args":{"slug":"ada"}})"
                         "\n"
                         R"({"id":4,"cmd":"rebuild_graph_cache"})"
                         "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  // Only the beginnings are fixed. What follows the colon is the underlying cause, which this test
  // leaves open.
  const std::pair<int, std::string> expected[] = {{1, "Failed to list people: "},
                                                  {2, "Failed to search people: "},
                                                  {3, "Failed to get person profile: "},
                                                  {4, "Failed to rebuild graph cache: "}};
  for (const auto& [id, prefix] : expected) {
    const json answer = run.answer(id);
    ASSERT_TRUE(answer.contains("err")) << answer;
    EXPECT_TRUE(answer["err"].get<std::string>().starts_with(prefix)) << answer;
  }

  // A second program gets its own directory, so the unreadable meetings index is the only damage
  // in it and the error cannot come from the people index.
  vellumio::testing::HeadlessProgram second(VELLUMIO_BIN);
  write_file(second.scope() / "cache" / "meetings-index.json" / "stray", "");
  write_file(second.scope() / "vault" / "folders" / "m1" / "action-items.yml", kActionItems);
  auto open = second.run(R"({"id":1,"cmd":"get_open_commitments","args":{}})"
                         "\n");
  ASSERT_TRUE(open.answer(1).contains("err")) << open.answer(1);
  EXPECT_TRUE(
      open.answer(1)["err"].get<std::string>().starts_with("Failed to get open commitments: "));
}

}  // namespace
}  // namespace vellumio::commands
