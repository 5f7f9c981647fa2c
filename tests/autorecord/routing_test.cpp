/*
 * Checks how the folder for a recording is chosen: the mapping for the calendar account first,
 * then the default folder, then "Inbox", with blank values passed over at each step.
 */
#include "autorecord/routing.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vellumio::autorecord {
namespace {

TEST(RouteAutorecordFolder, Table) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Map folders;
    std::optional<std::string> key;
    std::optional<std::string> fallback;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"key in capitals with a trailing blank, padded value",
       {{"me@acme.io", "  Work/Clients  "}},
       "ME@ACME.IO ",
       "Home",
       "Work/Clients"},
      {"stored keys are not trimmed", {{" me@acme.io", "Work"}}, "me@acme.io", "Home", "Home"},
      {"blank mapping falls through to the default",
       {{"me@acme.io", "   "}},
       "me@acme.io",
       "  Home  ",
       "Home"},
      {"no mapping, blank default", {}, "me@acme.io", "   ", "Inbox"},
      {"no key, no default", {{"", "Empty key"}}, std::nullopt, std::nullopt, "Inbox"},
      {"blank key skips the mapping", {{"", "Empty key"}}, "  ", "Home", "Home"},
      {"another account", {{"you@acme.io", "Theirs"}}, "me@acme.io", std::nullopt, "Inbox"},
      // ASCII case only.
      {"non-ASCII capitals differ", {{"é@acme.io", "Accents"}}, "É@acme.io", std::nullopt, "Inbox"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        route_autorecord_folder(
            {.account_folders = c.folders, .calendar_key = c.key, .default_folder = c.fallback}),
        c.expected)
        << c.name;
  }
  // Ties the constant to the literal "Inbox" that the table expects when neither a mapping nor a
  // default applies.
  EXPECT_EQ(IMPROMPTU_FOLDER, "Inbox");
}

}  // namespace
}  // namespace vellumio::autorecord
