// What a grant amounts to: tools sorted into the catalogue's capabilities, leftovers under
// "Other changes", and the routines that use each capability.
#include "connectors/detail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/catalog.h"

namespace vellumio::connectors {
namespace {

// The four fields of a resolved capability that these tests compare, in a form that can be written
// as a braced list.
struct Expected {
  std::string label;
  ToolAccess access;
  std::vector<std::string> tools;
  std::vector<std::string> used_by;
};

// Keeps the order of the capabilities, so comparing the result also checks how they are sorted.
std::vector<Expected> simplified(const std::vector<ResolvedCapability>& caps) {
  std::vector<Expected> out;
  for (const auto& c : caps) out.push_back({c.label, c.access, c.tools, c.used_by});
  return out;
}

// The order inside tools and used_by counts too, because vectors compare element by element.
bool operator==(const Expected& a, const Expected& b) {
  return a.label == b.label && a.access == b.access && a.tools == b.tools && a.used_by == b.used_by;
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Expected. Without it a failed comparison would print raw bytes.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << e.label << "/" << tool_access_name(e.access) << " tools=";
  for (const auto& t : e.tools) *os << t << ",";
  *os << " used_by=";
  for (const auto& u : e.used_by) *os << u << ",";
}

TEST(ResolveCapabilities, ToolsGoToTheFirstCapabilityOfTheirAccessAndKeywords) {
  const ToolkitDef& gmail = *toolkit_catalog("GMAIL");
  // Taken from the catalogue rather than typed out, so this case follows the table when read tools
  // are added.
  const std::vector<std::string> reads(gmail.read_tools.begin(), gmail.read_tools.end());
  const std::string kRead = "Read threads, labels and contacts";
  struct Case {
    const char* name;
    std::vector<std::string> tools;
    // Keywords match anywhere in the slug, not as whole words: GMAIL_REMOVE_THREAD lands under
    // "Archive and move threads" through the MOVE inside REMOVE. Output follows capability order,
    // not input order: GMAIL_PATCH_SETTINGS is given first and comes out last. Capabilities that
    // receive no tool are left out.
    std::vector<Expected> expected;
  } cases[] = {
      {"the catalogue's read tools alone: one capability, catalogue order",
       reads,
       {{kRead, ToolAccess::kRead, reads, {}}}},
      {"a read tool holding a write keyword stays read",
       {"GMAIL_LIST_DRAFTS"},
       {{kRead, ToolAccess::kRead, {"GMAIL_LIST_DRAFTS"}, {}}}},
      {"LABEL and SEND: the first matching write capability",
       {"GMAIL_SEND_AND_LABEL"},
       {{"Apply and remove labels", ToolAccess::kWrite, {"GMAIL_SEND_AND_LABEL"}, {}}}},
      {"REMOVE holds MOVE",
       {"GMAIL_REMOVE_THREAD"},
       {{"Archive and move threads", ToolAccess::kWrite, {"GMAIL_REMOVE_THREAD"}, {}}}},
      {"a write tool without a keyword, last under Other changes",
       {"GMAIL_PATCH_SETTINGS", "GMAIL_FETCH_EMAILS", "GMAIL_SEND_EMAIL"},
       {{kRead, ToolAccess::kRead, {"GMAIL_FETCH_EMAILS"}, {}},
        {"Draft and send replies", ToolAccess::kWrite, {"GMAIL_SEND_EMAIL"}, {}},
        {"Other changes", ToolAccess::kWrite, {"GMAIL_PATCH_SETTINGS"}, {}}}},
      {"lower-case slugs are matched upper-cased and kept as received",
       {"gmail_send_email"},
       {{"Draft and send replies", ToolAccess::kWrite, {"gmail_send_email"}, {}}}},
      {"no tools: nothing", {}, {}},
  };
  // No routines are passed, so used_by is empty in each expected entry.
  for (const Case& c : cases)
    EXPECT_EQ(simplified(resolve_capabilities(gmail, c.tools, {})), c.expected) << c.name;
}

TEST(ResolveCapabilities, UsedByNamesEachRoutineOnceWhateverTheLetterCase) {
  const ToolkitDef& gmail = *toolkit_catalog("GMAIL");
  const std::vector<std::string> lower = {"gmail_fetch_emails"};
  // create_note belongs to no toolkit and must not disturb the match on the other tool.
  const std::vector<std::string> sender = {"create_note", "GMAIL_SEND_EMAIL"};
  const std::vector<std::string> unrelated = {"TAVILY_SEARCH"};
  // Two entries share the name "Zeta digest" but use different tools. The first, in lower case,
  // counts for reading; the second counts for sending, together with "Alpha". "Web" uses no Gmail
  // tool and appears nowhere.
  const std::vector<RoutineTools> routines = {
      {"Zeta digest", lower}, {"Alpha", sender}, {"Zeta digest", sender}, {"Web", unrelated}};
  const std::vector<std::string> tools = {"GMAIL_FETCH_EMAILS", "GMAIL_SEND_EMAIL"};
  auto caps = resolve_capabilities(gmail, tools, routines);
  // Must stop the test on a wrong size, since both elements are indexed next.
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].used_by, std::vector<std::string>({"Zeta digest"}));
  EXPECT_EQ(caps[1].used_by, std::vector<std::string>({"Alpha", "Zeta digest"}));
}

}  // namespace
}  // namespace vellumio::connectors
