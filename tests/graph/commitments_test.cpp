// The open-commitment query that the assistant's tool, the knowledge chat and the people graph
// share: which items pass, how they are numbered, and which meeting row names them.
#include "llm/agent/commitments/commitments.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "graph_fixture.h"
#include "util/clock.h"

namespace vellumio::graph {
namespace {
using llm::agent::CommitmentEntry;
using llm::agent::CommitmentFilter;
using llm::agent::list_open_commitments;
using testing::GraphFixture;
using vault::ActionStatus;

std::vector<std::string> item_ids(const std::vector<CommitmentEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.item_id);
  return out;
}

// The age window, and the numbering of what passes it: ids count the kept items only.
TEST(OpenCommitments, AgeWindowAndNumbering) {
  GraphFixture g;
  FakeClock clock;
  clock.set_wall(std::chrono::sys_days{std::chrono::year{2025} / 3 / 10});
  g.action_items("m", {{"old", "13 days", "Ada", ActionStatus::Open, "2025-02-25T00:00:00+00:00"},
                       {"new", "4 days", "Ada", ActionStatus::Open, "2025-03-06T00:00:00+00:00"},
                       {"undated", "no date", "Ada", ActionStatus::Open, "next week"},
                       {"spaced", "space form", "Ada", ActionStatus::Open, "2025-03-07 08:00:00Z"},
                       {"lower", "lower case", "Ada", ActionStatus::Open, "2025-03-08t08:00:00z"},
                       {"future", "tomorrow", "Ada", ActionStatus::Open, "2025-03-11T00:00:00Z"}});
  struct Case {
    std::optional<int64_t> days;
    std::vector<std::string> items;  // in result order
  };
  const std::vector<std::string> all = {"undated", "future", "lower", "spaced", "new", "old"};
  const Case cases[] = {
      {std::nullopt, all},
      {7, {"undated", "future", "lower", "spaced", "new"}},
      {0, {"undated", "future"}},
      {-2, {"undated"}},  // a cutoff in the future
      // A cutoff beyond what can be represented sets no limit, and nothing overflows.
      {INT64_MAX, all},
      {INT64_MIN, all},
      {INT64_MAX / 86'400 + 1, all},
      // Far, but representable: every dated item is younger, or none is.
      {10'000'000'000'000, all},
      {-10'000'000'000'000, {"undated"}},
  };
  for (const Case& c : cases) {
    CommitmentFilter filter;
    filter.max_age_days = c.days;
    auto got = list_open_commitments(g.vault(), g.cache(), filter, clock);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(item_ids(*got), c.items) << (c.days ? std::to_string(*c.days) : "none");
    // Numbered 1..n in file order among the kept items.
    std::vector<int64_t> ids;
    for (const auto& e : *got) ids.push_back(e.id);
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int64_t>(i) + 1);
  }
}

// Meeting folders are named after their titles, so one name can stand in several folders;
// each item takes the title and date of the index row of its own folder.
TEST(OpenCommitments, MeetingRowsAreMatchedByTheWholeFolderPath) {
  GraphFixture g;
  g.meetings({{"s-other", "2025-03-04T09:00:00Z", {}, {}, "Elsewhere", "Other/standup"},
              {"s-home", "2025-03-02T09:00:00Z", {}, {}, "Home standup", "Home/standup"},
              {"s-work", "2025-03-01T09:00:00Z", {}, {}, "Work standup", "Work/standup"}});
  g.action_items("Work/standup",
                 {{"w1", "work item", "Ada", ActionStatus::Open, "2025-03-01T10:00:00+00:00"}});
  g.action_items("Home/standup",
                 {{"h1", "home item", "Ada", ActionStatus::Open, "2025-03-02T10:00:00+00:00"}});
  g.action_items("standup",
                 {{"t1", "top item", "Ada", ActionStatus::Open, "2025-03-03T10:00:00+00:00"}});

  auto got = list_open_commitments(g.vault(), g.cache(), {});
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(item_ids(*got), (std::vector<std::string>{"t1", "h1", "w1"}));
  // The name is shared, so each meeting goes by its folder id.
  EXPECT_EQ((*got)[0].meeting_id, "standup");
  EXPECT_EQ((*got)[1].meeting_id, "Home/standup");
  EXPECT_EQ((*got)[2].meeting_id, "Work/standup");
  EXPECT_EQ((*got)[0].meeting_title, std::nullopt);  // no row names the top-level folder
  EXPECT_EQ((*got)[0].meeting_date, std::nullopt);
  EXPECT_EQ((*got)[1].meeting_title, "Home standup");
  EXPECT_EQ((*got)[1].meeting_date, "2025-03-02T09:00:00Z");
  EXPECT_EQ((*got)[2].meeting_title, "Work standup");
  EXPECT_EQ((*got)[2].meeting_date, "2025-03-01T09:00:00Z");
}

// The person is a slug and is compared with the slug of each assignee.
TEST(OpenCommitments, PersonIsComparedWithTheAssigneesSlug) {
  GraphFixture g;
  g.action_items("m", {{"plain", "t", "Alice Smith"},
                       {"spaced", "t", " Alice  Smith! "},
                       {"other", "t", "Alice"},
                       {"nobody", "t", std::nullopt}});
  struct Case {
    std::string person;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"alice-smith", {"plain", "spaced"}}, {"Alice Smith", {}}, {"alice", {"other"}}, {"", {}}};
  for (const Case& c : cases) {
    CommitmentFilter filter;
    filter.person = c.person;
    auto got = list_open_commitments(g.vault(), g.cache(), filter);
    ASSERT_TRUE(got);
    EXPECT_EQ(item_ids(*got), c.items) << "'" << c.person << "'";
  }
}

}  // namespace
}  // namespace vellumio::graph
