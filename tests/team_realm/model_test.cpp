// The strict readers of the team API's answers and the shared client's limits.
#include "sync/team_realm/model.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sync/team_realm/client.h"
#include "util/http/http.h"
#include "util/wire_json.h"

namespace vellumio::sync::team_realm {
namespace {

// Feeds literal JSON texts to the readers for folder lists, rosters and shares, and compares the
// result or the exact error message. A reader returns either a complete value or an error with its
// position, so a caller never gets part of a list. The later tests turn values back into JSON,
// where the member order counts, and check the time limits, addresses and escaping used for
// requests.
TEST(TeamFolderReaders, ReadTheListStrictly) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<SharedFolder> want;
    const char* error;  // empty: success
  };
  // Columns count from 1 and name the last character read when the error was found. In the
  // duplicate row the second "id" ends at column 26; in the missing s3_prefix row the folder's
  // closing brace is column 40.
  const Case cases[] = {
      {"permission absent reads as none, unknown members ignored",
       R"({"folders":[{"id":"1","folder_path":"Work","s3_prefix":"t/1/","x":[1]},)"
       R"({"permission":"editor","s3_prefix":"t/2","folder_path":"P","id":"2"}],"more":1})",
       {{"1", "Work", "t/1/", FolderPermission::none}, {"2", "P", "t/2", FolderPermission::editor}},
       ""},
      {"empty list", R"({"folders":[]})", {}, ""},
      {"a word in another case fails the whole list",
       R"({"folders":[{"id":"1","folder_path":"a","s3_prefix":"p","permission":"viewer"},)"
       R"({"id":"2","folder_path":"b","s3_prefix":"q","permission":"Editor"}]})",
       {},
       "unknown variant `Editor`, expected one of `viewer`, `editor`, `none` at line 1 column "
       "144"},
      {"null permission fails",
       R"({"folders":[{"id":"1","folder_path":"a","s3_prefix":"p","permission":null}]})",
       {},
       "invalid type: null, expected a string at line 1 column 73"},
      {"missing s3_prefix names it",
       R"({"folders":[{"id":"1","folder_path":"a"}]})",
       {},
       "missing field `s3_prefix` at line 1 column 40"},
      {"a member given twice",
       R"({"folders":[{"id":"1","id":"2","folder_path":"a","s3_prefix":"p"}]})",
       {},
       "duplicate field `id` at line 1 column 26"},
      {"folders missing", R"({"shared":[]})", {}, "missing field `folders` at line 1 column 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto folders = read_shared_folders_response(c.body);
    if (*c.error == '\0') {
      ASSERT_TRUE(folders) << folders.error().message();
      EXPECT_EQ(*folders, c.want);
    } else {
      // In the row with "Editor" the first folder is well formed, yet it is not handed out either.
      ASSERT_FALSE(folders);
      EXPECT_EQ(folders.error().message(), c.error);
    }
  }
}

TEST(TeamFolderReaders, RosterMembersWithoutEmailHaveNone) {
  auto members =
      read_roster_response(R"({"members":[{"user_id":"u1"},{"user_id":"u2","email":null},)"
                           R"({"email":"c@x","user_id":"u3"}]})");
  ASSERT_TRUE(members) << members.error().message();
  EXPECT_EQ(*members,
            (std::vector<TeamMember>{{"u1", std::nullopt}, {"u2", std::nullopt}, {"u3", "c@x"}}));
  // An ordered_json keeps the order in which members were added, so the dumped text also fixes
  // user_id before email. A plain json would sort them by name.
  nlohmann::ordered_json out = (*members)[0];
  EXPECT_EQ(out.dump(), R"({"user_id":"u1","email":null})");
  // Unlike email, user_id is required, and one member without it fails the roster.
  EXPECT_FALSE(read_roster_response(R"({"members":[{"email":"a"}]})"));
}

TEST(TeamFolderReaders, FoldersAreAnsweredInDeclaredOrder) {
  nlohmann::ordered_json out = SharedFolder{"1", "Work", "t/1", FolderPermission::viewer};
  EXPECT_EQ(out.dump(),
            R"({"id":"1","folder_path":"Work","s3_prefix":"t/1","permission":"viewer"})");
  // A share answer wraps a single folder in "folder", and an absent permission reads as none here
  // too.
  auto share = read_share_response(R"({"folder":{"id":"9","folder_path":"F","s3_prefix":"p"}})");
  ASSERT_TRUE(share);
  EXPECT_EQ(*share, (SharedFolder{"9", "F", "p", FolderPermission::none}));
}

TEST(TeamApiClient, OneSharedClientWithItsTimeLimits) {
  const http::ClientOptions& options = team_http_client().options();
  EXPECT_EQ(options.timeouts.connect, std::chrono::milliseconds(15000));
  EXPECT_EQ(options.timeouts.total, std::chrono::milliseconds(60000));
  // Equal addresses show that callers share one object instead of each building a client.
  EXPECT_EQ(&team_http_client(), &team_http_client());
}

TEST(TeamApiClient, AddressesAndPathSegments) {
  EXPECT_EQ(team_url("http://h:1/base", "/api/x"), "http://h:1/base/api/x");
  // However many slashes end the base, one is left at the join.
  EXPECT_EQ(team_url("http://h:1/base///", "/api/x"), "http://h:1/base/api/x");
  // A slash inside a segment must become %2F, or it would split the segment in two. The percent
  // sign is escaped as well, while ~ - . and _ stay.
  EXPECT_EQ(encode_path_segment("a/b c%~-._Z9"), "a%2Fb%20c%25~-._Z9");
  // Escaping goes byte by byte: the two UTF-8 bytes of one letter give %C3%A9.
  EXPECT_EQ(encode_path_segment("\xc3\xa9?#"), "%C3%A9%3F%23");
}

}  // namespace
}  // namespace vellumio::sync::team_realm
