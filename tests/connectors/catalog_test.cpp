/*
 * Pins down the toolkit table and the lookups built on it. Exact slug lookup, lookup by tool
 * prefix, the read or write verdict and the search limits in force are each run through tables of
 * cases. The lookups hand back pointers into one shared table, so identity is compared as well as
 * content. Unknown or misspelt input has a fixed outcome per lookup: null, write, no access value
 * or no limits.
 */
#include "connectors/catalog.h"

#include <gtest/gtest.h>

#include <set>

namespace vellumio::connectors {
namespace {

TEST(ConnectorCatalog, TableHoldsTheFourToolkitsInOrder) {
  std::vector<std::string_view> slugs;
  for (const auto& t : toolkit_catalog()) {
    slugs.push_back(t.slug);
    ASSERT_FALSE(t.capabilities.empty());
    // The read capability comes first and has no keywords, so a listed read tool needs no matching
    // word to belong to it.
    EXPECT_EQ(t.capabilities[0].access, ToolAccess::kRead) << t.slug;
    EXPECT_TRUE(t.capabilities[0].keywords.empty()) << t.slug;
    std::set<std::string_view> seen;
    for (auto tool : t.read_tools) {
      // Compares addresses: the lookup must return the table's own element, and the loop must bind
      // by reference, since a copy of the entry would never match. It also shows that a listed
      // read tool carries its own toolkit's prefix.
      EXPECT_EQ(toolkit_for_tool_slug(tool), &t) << tool;
      // insert().second is false when the slug is already in the set, which starts afresh for each
      // toolkit.
      EXPECT_TRUE(seen.insert(tool).second) << "listed twice: " << tool;
    }
  }
  // Vector equality makes the order part of the check, not just membership.
  EXPECT_EQ(slugs, (std::vector<std::string_view>{"GMAIL", "OUTLOOK", "NOTION", "TAVILY"}));
  // The sizes are fixed here on purpose of comparison: adding or removing a read tool changes
  // which calls count as reads, and these numbers must change with it.
  EXPECT_EQ(toolkit_catalog("GMAIL")->read_tools.size(), 12u);
  EXPECT_EQ(toolkit_catalog("OUTLOOK")->read_tools.size(), 14u);
  EXPECT_EQ(toolkit_catalog("NOTION")->read_tools.size(), 25u);
  EXPECT_EQ(toolkit_catalog("TAVILY")->read_tools.size(), 5u);
  EXPECT_EQ(toolkit_catalog("TAVILY")->display_name, "Web search");
  EXPECT_EQ(toolkit_catalog("TAVILY")->never_granted,
            "see anything of yours \u2014 it only reads the public web");
  EXPECT_EQ(toolkit_catalog("GMAIL")->limits.size(), 2u);
  EXPECT_TRUE(toolkit_catalog("NOTION")->limits.empty());
}

TEST(ConnectorCatalog, ToolkitLookupIsExact) {
  EXPECT_NE(toolkit_catalog("NOTION"), nullptr);
  // No trimming and no case folding: "GMAIL " with its trailing space misses just as "gmail" does.
  for (std::string_view slug : {"gmail", "Gmail", "GMAIL ", "", "SLACK"})
    EXPECT_EQ(toolkit_catalog(slug), nullptr) << slug;
}

TEST(ConnectorCatalog, ToolkitOfAToolNeedsThePrefixAndItsUnderscore) {
  struct Case {
    std::string_view tool;
    const char* toolkit;  // null: no toolkit
  };
  for (const Case& c : std::initializer_list<Case>{
           {"OUTLOOK_LIST_MESSAGES", "OUTLOOK"},
           {"GMAIL_SEND_EMAIL", "GMAIL"},
           {"GMAIL_", "GMAIL"},
           {"TAVILY_SEARCH", "TAVILY"},
           {"NOTION_ANYTHING", "NOTION"},
           {"TAVILY", nullptr},
           {"NOTION", nullptr},
           {"GMAIL", nullptr},
           {"", nullptr},
           {"gmail_fetch_emails", nullptr},
           {"Gmail_FETCH_EMAILS", nullptr},
           {"SLACK_SEND_MESSAGE", nullptr},
           {"GMAILX_FETCH", nullptr},
       }) {
    // "GMAIL_" is enough to match, while "GMAIL" lacks the underscore and "GMAILX_FETCH" has an X
    // where the underscore must be.
    const ToolkitDef* t = toolkit_for_tool_slug(c.tool);
    if (c.toolkit) {
      // Ends the test on null, so the next line never dereferences a missing toolkit.
      ASSERT_NE(t, nullptr) << c.tool;
      EXPECT_EQ(t->slug, c.toolkit) << c.tool;
    } else {
      EXPECT_EQ(t, nullptr) << c.tool;
    }
  }
}

TEST(ConnectorCatalog, OnlyListedReadToolsOfAKnownToolkitRead) {
  struct Case {
    std::string_view toolkit, tool;
    // True for whatever is not a listed read tool of exactly that toolkit, so unknown names fall
    // on the write side.
    bool write;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"GMAIL", "GMAIL_FETCH_EMAILS", false},
           {"GMAIL", "GMAIL_SEND_EMAIL", true},
           {"gmail", "GMAIL_FETCH_EMAILS", true},  // unknown toolkit
           {"GMAIL", "OUTLOOK_GET_MESSAGE", true},
           {"GMAIL", "GMAIL_FETCH_EMAILS ", true},
           {"OUTLOOK", "OUTLOOK_GET_PROFILE", false},
           {"NOTION", "NOTION_GET_ABOUT_USER", false},
           {"NOTION", "NOTION_CREATE_PAGE", true},
           {"TAVILY", "TAVILY_GET_USAGE", false},
       })
    EXPECT_EQ(connector_catalog_entry(c.toolkit, c.tool), c.write) << c.toolkit << " " << c.tool;

  EXPECT_EQ(connector_tool_access("GMAIL_FETCH_EMAILS"), ToolAccess::kRead);
  EXPECT_EQ(connector_tool_access("GMAIL_SEND_EMAIL"), ToolAccess::kWrite);
  // A slug without a toolkit prefix gives no value at all, which callers can tell apart from
  // kWrite.
  EXPECT_EQ(connector_tool_access("create_note"), std::nullopt);
}

TEST(ConnectorCatalog, LimitsInForce) {
  using Limits = settings::ConnectorLimits;
  using Keys = std::vector<std::string>;
  const Limits none;
  // Turns Gmail's default off and its optional limit on, so the result is skip_personal alone.
  // Outlook ignores skip_personal and keeps recent_only.
  const Limits overridden = {{"GMAIL", {{"recent_only", false}, {"skip_personal", true}}},
                             {"OUTLOOK", {{"skip_personal", true}}}};
  const Limits unknown_key = {{"GMAIL", {{"archive_all", true}}}};
  // Stored keys must be upper case: this entry is ignored and the defaults hold, although the
  // toolkit argument itself is accepted in any letter case.
  const Limits lower_case_key = {{"gmail", {{"recent_only", false}, {"skip_personal", true}}}};
  // Only skip_personal is stored; recent_only joins it because it is on by default.
  const Limits both_on = {{"GMAIL", {{"skip_personal", true}}}};
  struct Case {
    const Limits* limits;
    std::string_view toolkit;
    // Compared in order, so recent_only must come before skip_personal.
    Keys on;
  };
  for (const Case& c : std::initializer_list<Case>{
           {&none, "GMAIL", {"recent_only"}},
           {&none, "OUTLOOK", {"recent_only"}},
           {&none, "NOTION", {}},
           {&none, "TAVILY", {}},
           {&none, "SLACK", {}},
           {&overridden, "gmail", {"skip_personal"}},
           {&overridden, "GMAIL", {"skip_personal"}},
           {&overridden, "OUTLOOK", {"recent_only"}},
           {&unknown_key, "GMAIL", {"recent_only"}},
           {&lower_case_key, "GMAIL", {"recent_only"}},
           {&both_on, "Gmail", {"recent_only", "skip_personal"}},
       })
    EXPECT_EQ(active_connector_limits(*c.limits, c.toolkit), c.on) << c.toolkit;
}

}  // namespace
}  // namespace vellumio::connectors
