#include "graph/people.h"

#include <gtest/gtest.h>

#include "graph_fixture.h"
#include "llm/agent/commitments/commitments.h"
#include "support/temp_dir.h"

namespace vellumio::graph {
namespace {
using testing::GraphFixture;
using vault::ActionStatus;

std::vector<std::string> slugs(const std::vector<PersonListEntry>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.slug);
  return out;
}

// Alice has two addresses; Jane is never in by_email under the address she attends with, so
// only the local-part fallback finds her in the list; Natalie matches "ali" by name only.
struct PeopleGraph : GraphFixture {
  PeopleGraph() {
    people({{"alice", "Alice Smith", {"alice@x.com", "alice@work.com"}},
            {"jane-doe", "Jane Doe", {"jane@y.com"}},
            {"natalie", "Natalie", {"nat@z.com"}},
            {"bob", "Bob", {}}});
    meetings({{"m1", "2025-01-02T10:00:00Z", {"Alice@X.com", "alice@work.com"}},
              {"m2", "2025-01-05T10:00:00Z", {"Jane.Doe@other.com"}},
              {"m3", "2025-01-03T10:00:00Z", {"alice@x.com", "nat@z.com"}}});
  }
};

TEST(PeopleList, AttendanceCountsEveryAddressAndFallsBackToTheLocalPart) {
  PeopleGraph g;
  auto list = collect_people(g.cache());
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(*list,
            (std::vector<PersonListEntry>{{"jane-doe", "Jane Doe", 1, "2025-01-05T10:00:00Z"},
                                          {"alice", "Alice Smith", 3, "2025-01-03T10:00:00Z"},
                                          {"natalie", "Natalie", 1, "2025-01-03T10:00:00Z"},
                                          {"bob", "Bob", 0, ""}}));

  // The profile counts the meeting with two of Alice's addresses once and knows no fallback.
  auto alice = build_person_profile(g.vault(), g.cache(), "alice");
  ASSERT_TRUE(alice && *alice);
  EXPECT_EQ((*alice)->meeting_count, 2);
  auto jane = build_person_profile(g.vault(), g.cache(), "jane-doe");
  ASSERT_TRUE(jane && *jane);
  EXPECT_EQ((*jane)->meeting_count, 0);
  EXPECT_EQ((*jane)->last_seen, "");
  EXPECT_TRUE((*jane)->recent_meetings.empty());
}

TEST(PeopleList, LimitsAndSearch) {
  PeopleGraph g;
  struct Case {
    std::string query;  // "<list>" for the people list
    std::optional<uint64_t> limit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"<list>", 0, {}},
      {"<list>", 2, {"jane-doe", "alice"}},
      {"", 0, {}},
      // Everyone: most meetings first, slugs ascending among equals.
      {"", std::nullopt, {"alice", "jane-doe", "natalie", "bob"}},
      // The query is lower-cased; slug or name may contain it.
      {"ALI", std::nullopt, {"alice", "natalie"}},
      {"ALI", 1, {"alice"}},
      {"doe", std::nullopt, {"jane-doe"}},
      {"smith", std::nullopt, {"alice"}},
      // Not trimmed.
      {" bob", std::nullopt, {}},
      {"zzz", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto got = c.query == "<list>" ? collect_people(g.cache(), c.limit)
                                   : search_people(g.cache(), c.query, c.limit);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(slugs(*got), c.expected) << "query '" << c.query << "'";
  }
}

TEST(PeopleList, MissingAndBrokenIndexes) {
  GraphFixture g;
  // No people index: empty answers, even when the meetings index is broken (it is not read).
  vellumio::testing::write_file(g.cache() / "meetings-index.json", "{ broken");
  EXPECT_EQ(collect_people(g.cache()).value(), std::vector<PersonListEntry>{});
  EXPECT_EQ(search_people(g.cache(), "").value(), std::vector<PersonListEntry>{});
  EXPECT_EQ(build_person_profile(g.vault(), g.cache(), "alice").value(), std::nullopt);

  // A people index but a broken meetings index: every question fails.
  g.people({{"alice", "Alice", {"alice@x.com"}}});
  EXPECT_FALSE(collect_people(g.cache()));
  EXPECT_FALSE(search_people(g.cache(), "a"));
  EXPECT_FALSE(build_person_profile(g.vault(), g.cache(), "alice"));

  // No meetings index: everyone listed, never seen.
  std::filesystem::remove(g.cache() / "meetings-index.json");
  EXPECT_EQ(collect_people(g.cache()).value(),
            (std::vector<PersonListEntry>{{"alice", "Alice", 0, ""}}));
  auto profile = build_person_profile(g.vault(), g.cache(), "alice").value();
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->meeting_count, 0);
  EXPECT_EQ(profile->first_seen, "");

  // A broken people index fails too.
  vellumio::testing::write_file(g.cache() / "people-index.json", "[]");
  EXPECT_FALSE(collect_people(g.cache()));
}

TEST(PersonProfile, RecentMeetingsTopicsAndOpenCommitments) {
  GraphFixture g;
  g.people(
      {{"alice", "Alice Smith", {"alice@x.com", "a@work.com"}}, {"bob", "Bob", {"bob@x.com"}}});
  // Twelve meetings out of date order; tag t<k> appears on k of them (t6 most).
  std::vector<testing::Row> rows;
  for (int i = 1; i <= 12; ++i) {
    std::vector<std::string> tags;
    for (int k = 1; k <= 6; ++k) {
      if (i <= k) tags.push_back(fmt::format("t{}", k));
    }
    rows.push_back({fmt::format("m{}", i),
                    fmt::format("2025-01-{:02}T09:00:00Z", (i * 5) % 12 + 1),
                    {i % 2 ? "alice@x.com" : "A@WORK.com"},
                    tags});
  }
  rows.push_back({"other", "2025-02-01T00:00:00Z", {"bob@x.com"}, {"t1"}});
  g.meetings(rows);

  g.action_items("m1", {{"a1", "by address", "ALICE@X.com"},
                        {"a2", "by name", "alice smith"},
                        {"a3", "by slug", "Alice"},
                        {"a4", "done", "alice", ActionStatus::Done},
                        {"a5", "cancelled", "alice", ActionStatus::Cancelled},
                        {"a6", "nobody's", std::nullopt}});
  // Items of a meeting Alice did not attend count too.
  g.action_items("elsewhere/other", {{"b1", "second address", "a@work.com"},
                                     {"b2", "bob's", "Bob"},
                                     {"b3", "partial name", "Alice S"}});

  auto got = build_person_profile(g.vault(), g.cache(), "alice");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(*got);
  const PersonSummary& p = **got;
  EXPECT_EQ(p.name, "Alice Smith");
  EXPECT_TRUE(p.aliases.empty());
  EXPECT_EQ(p.meeting_count, 12);
  EXPECT_EQ(p.last_seen, "2025-01-12T09:00:00Z");
  EXPECT_EQ(p.first_seen, "2025-01-01T09:00:00Z");
  ASSERT_EQ(p.recent_meetings.size(), 10u);
  EXPECT_EQ(p.recent_meetings.front().date, "2025-01-12T09:00:00Z");
  EXPECT_EQ(p.recent_meetings.back().date, "2025-01-03T09:00:00Z");
  EXPECT_EQ(p.recent_meetings.front(),
            (PersonMeetingRef{"m7", "Meeting m7", "2025-01-12T09:00:00Z", "attendee"}));
  EXPECT_EQ(p.top_topics, (std::vector<std::string>{"t6", "t5", "t4", "t3", "t2"}));
  EXPECT_EQ(p.open_commitments, 4);

  EXPECT_EQ(build_person_profile(g.vault(), g.cache(), "nobody").value(), std::nullopt);
  // The slug is compared exactly.
  EXPECT_EQ(build_person_profile(g.vault(), g.cache(), "Alice").value(), std::nullopt);
}

TEST(OpenCommitments, PersonSlugSortingAndMeetingRows) {
  GraphFixture g;
  g.meetings({{"s-1", "2025-03-01T10:00:00Z", {}, {}, "Planning", "team/2025-03-01-planning"}});
  g.action_items(
      "team/2025-03-01-planning",
      {{"a1", "first", "Jane", ActionStatus::Open, "2025-03-01T10:00:00+00:00", "Friday"},
       {"a2", "second", "Jane Doe", ActionStatus::Open, "2025-03-05T10:00:00+00:00"},
       {"a3", "finished", "Jane", ActionStatus::Done},
       {"a4", "third", std::nullopt, ActionStatus::Open, "2025-03-03T10:00:00+00:00"}});
  g.action_items("loose",
                 {{"x1", "no row", "jane", ActionStatus::Open, "2025-02-01T00:00:00+00:00"}});

  auto all = llm::agent::list_open_commitments(g.vault(), g.cache(), {});
  ASSERT_TRUE(all) << all.error().message();
  ASSERT_EQ(all->size(), 4u);
  std::vector<std::string> order;
  for (const auto& e : *all) order.push_back(e.item_id);
  EXPECT_EQ(order, (std::vector<std::string>{"a2", "a4", "a1", "x1"}));

  const auto& a1 = (*all)[2];
  EXPECT_EQ(a1.meeting_id, "2025-03-01-planning");
  EXPECT_EQ(a1.meeting_title, "Planning");
  EXPECT_EQ(a1.meeting_date, "2025-03-01T10:00:00Z");
  EXPECT_EQ(a1.person_slug, "jane");
  EXPECT_EQ(a1.person_name, "Jane");
  EXPECT_EQ(a1.due_date, "Friday");
  EXPECT_EQ((*all)[1].person_slug, std::nullopt);
  EXPECT_EQ((*all)[3].meeting_title, std::nullopt);
  EXPECT_EQ((*all)[3].meeting_date, std::nullopt);

  struct Case {
    std::string slug;
    std::vector<std::string> items;
  };
  for (const Case& c : {Case{"Jane", {}}, Case{"jane", {"a1", "x1"}}, Case{"jane-doe", {"a2"}}}) {
    llm::agent::CommitmentFilter options;
    options.person = c.slug;
    auto got = llm::agent::list_open_commitments(g.vault(), g.cache(), options);
    ASSERT_TRUE(got);
    std::vector<std::string> ids;
    for (const auto& e : *got) ids.push_back(e.item_id);
    EXPECT_EQ(ids, c.items) << c.slug;
  }

  // A broken meetings index fails; a missing one leaves the meeting fields null.
  vellumio::testing::write_file(g.cache() / "meetings-index.json", "nope");
  EXPECT_FALSE(llm::agent::list_open_commitments(g.vault(), g.cache(), {}));
  std::filesystem::remove(g.cache() / "meetings-index.json");
  auto bare = llm::agent::list_open_commitments(g.vault(), g.cache(), {});
  ASSERT_TRUE(bare);
  for (const auto& e : *bare) EXPECT_EQ(e.meeting_title, std::nullopt);
}

// The commitments a profile lists are the ones it counts: an item assigned by the person's full
// name or one of their addresses belongs to them even when that text does not slugify to their
// slug. A slug that is no person lists by the assignee's slug alone.
TEST(OpenCommitments, APersonsListHoldsTheItemsTheirProfileCounts) {
  GraphFixture g;
  g.people({{"alice", "Alice Smith", {"alice@x.com", "a@work.com"}}, {"bob", "Bob", {}}});
  g.meetings({{"m1", "2025-01-02T10:00:00Z", {"alice@x.com"}}});
  g.action_items(
      "m1", {{"a1", "by address", "ALICE@X.com", ActionStatus::Open, "2025-01-04T00:00:00+00:00"},
             {"a2", "by name", "alice smith", ActionStatus::Open, "2025-01-03T00:00:00+00:00"},
             {"a3", "by slug", "Alice", ActionStatus::Open, "2025-01-02T00:00:00+00:00"},
             {"a4", "done", "Alice Smith", ActionStatus::Done},
             {"a5", "partial name", "Alice S"},
             {"a6", "bob's", "Bob"}});

  auto ids = [&](std::optional<std::string> slug) {
    auto got = person_open_commitments(g.vault(), g.cache(), std::move(slug));
    EXPECT_TRUE(got) << got.error().message();
    std::vector<std::string> out;
    if (got) {
      for (const auto& e : *got) out.push_back(e.item_id);
    }
    return out;
  };
  auto profile = build_person_profile(g.vault(), g.cache(), "alice");
  ASSERT_TRUE(profile && *profile);
  EXPECT_EQ(ids("alice"), (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(static_cast<int64_t>(ids("alice").size()), (*profile)->open_commitments);
  EXPECT_EQ(ids("alice-smith"), (std::vector<std::string>{"a2"}));
  EXPECT_EQ(ids("bob"), (std::vector<std::string>{"a6"}));
  EXPECT_EQ(ids(std::nullopt).size(), 5u);

  // Without a readable people index the slug alone decides.
  vellumio::testing::write_file(g.cache() / "people-index.json", "nope");
  EXPECT_EQ(ids("alice"), (std::vector<std::string>{"a3"}));
  std::filesystem::remove(g.cache() / "people-index.json");
  EXPECT_EQ(ids("alice"), (std::vector<std::string>{"a3"}));
}

TEST(OpenCommitments, SlugifyName) {
  const std::pair<std::string, std::string> cases[] = {
      {"Jane.Doe", "jane-doe"},
      {"  Ada  Lovelace ", "ada-lovelace"},
      {"...", ""},
      {"", ""},
      {"ÉMILE Zola", "émile-zola"},
      {"a--b__c", "a-b-c"},
      {"Ⅻ o'clock", "ⅻ-o-clock"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(llm::agent::slugify_name(in), out) << in;
}

}  // namespace
}  // namespace vellumio::graph
