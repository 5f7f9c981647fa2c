// The people tools on a fixture vault: search by name, slug and address, reading one page, and
// the slugs and links that must not lead out of the people folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp_core/people.h"
#include "mcp_core/tool_fixture.h"

namespace vellumio::mcp_core {
namespace {

using Json = nlohmann::json;
using testing::person_text;
using testing::ToolFixture;
using vellumio::testing::write_file;
namespace fs = std::filesystem;

class PeopleToolsTest : public ToolFixture {
 protected:
  // The slugs of a find_people result, sorted (the folder's listing order is the platform's).
  std::vector<std::string> found(std::string_view query_json) {
    std::vector<std::string> out;
    for (const auto& p : result("find_people", query_json)) out.push_back(p["slug"]);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(PeopleToolsTest, FindPeopleMatchesNameSlugAndAddressIgnoringCase) {
  struct Case {
    const char* args;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {R"({"query":"OPS"})", {"desk", "ops-lead"}},  // name DevOps Desk, slug, desk@Ops...
      {R"({"query":"lovelace"})", {"ada"}},
      {R"({"query":"HELP@EXAMPLE"})", {"desk"}},
      {R"({"query":""})", {"ada", "desk", "ops-lead"}},
      {R"({"query":" ada"})", {}},  // not trimmed
      {R"({"query":"nobody"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.args), c.want) << c.args;

  Json ada = result("find_people", R"({"query":"ada@"})");
  EXPECT_EQ(ada, json::parse(R"([{"slug":"ada","name":"Ada Lovelace","emails":["ada@example.com"],)"
                             R"("created_at":"2026-01-01T00:00:00+00:00",)"
                             R"("updated_at":"2026-01-02T00:00:00+00:00"}])")
                     .value());
  EXPECT_EQ(error("find_people", R"({"query":1})"), "missing required argument: query");
}

TEST_F(PeopleToolsTest, OnlyReadablePersonPagesDirectlyInTheFolderCount) {
  write_file(vault() / "people/b.MD", person_text("b", "B", "[]"));
  write_file(vault() / "people/notes.txt", person_text("txt", "T", "[]"));
  write_file(vault() / "people/.md", person_text("dot", "D", "[]"));
  write_file(vault() / "people/sub/deep.md", person_text("deep", "Deep", "[]"));
  write_file(vault() / "people/broken.md", "---\nslug: [\n---\n");
  write_file(vault() / "people/twin.md", person_text("ada", "Ada Twin", "[]"));
  fs::create_symlink(tmp_ / "outside/secrets.md", vault() / "people/secrets.md");
  EXPECT_EQ(found(R"({"query":""})"),
            (std::vector<std::string>{"ada", "ada", "desk", "ops-lead"}));  // not de-duplicated

  fs::remove_all(vault() / "people");
  EXPECT_EQ(result("find_people", R"({"query":""})"), Json::array());
}

TEST_F(PeopleToolsTest, LoadAllFromDiskGivesEveryReadablePageAndFailsOnAnUnlistableFolder) {
  write_file(vault() / "people/broken.md", "---\nslug: [\n---\n");
  auto people = person::load_all_from_disk(vault());
  ASSERT_TRUE(people.has_value()) << people.error().message();
  std::vector<std::string> slugs;
  for (const auto& p : *people) slugs.push_back(p.slug);
  std::sort(slugs.begin(), slugs.end());
  EXPECT_EQ(slugs, (std::vector<std::string>{"ada", "desk", "ops-lead"}));

  fs::remove_all(vault() / "people");
  auto none = person::load_all_from_disk(vault());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // A file where the folder should be: its metadata reads, its listing does not.
  write_file(vault() / "people", "not a folder");
  auto refused = person::load_all_from_disk(vault());
  ASSERT_FALSE(refused.has_value());
  // The message is all a client or a shell is shown: it names the folder and the reason.
  EXPECT_EQ(refused.error().message(),
            "listing " + (vault() / "people").string() + ": Not a directory");
  EXPECT_EQ(error("find_people", R"({"query":""})"),
            "listing " + (vault() / "people").string() + ": Not a directory");
}

TEST_F(PeopleToolsTest, ReadPersonReturnsTheRecordAndBody) {
  Json ada = result("read_person", R"({"slug":"ada"})");
  EXPECT_EQ(ada["body"], "Met at the retro.\n");
  EXPECT_EQ(ada["name"], "Ada Lovelace");
  EXPECT_EQ(ada.size(), 6u);

  // The record's slug is the page's own, not the one asked for.
  write_file(vault() / "people/alias.md", person_text("\"\"", "Nameless", "[]"));
  EXPECT_EQ(result("read_person", R"({"slug":"alias"})")["slug"], "");
}

// A page an editor renamed after its title keeps the slug find_people (and the window's People
// section) give for it, and read_person reads it by that slug.
TEST_F(PeopleToolsTest, ReadPersonFindsAPageRenamedOutsideTheProgramByItsSlug) {
  write_file(vault() / "people/Grace Hopper.md",
             person_text("grace-hopper", "Grace Hopper", "[]", "Wrote the first compiler.\n"));
  EXPECT_EQ(found(R"({"query":"grace"})"), (std::vector<std::string>{"grace-hopper"}));
  Json grace = result("read_person", R"({"slug":"grace-hopper"})");
  EXPECT_EQ(grace["name"], "Grace Hopper");
  EXPECT_EQ(grace["body"], "Wrote the first compiler.\n");

  // A link out of the folder is refused whichever way it is found.
  write_file(outside() / "hidden.md", person_text("hidden", "Hidden", "[]"));
  fs::create_symlink(outside() / "hidden.md", vault() / "people/elsewhere.md");
  EXPECT_EQ(error("read_person", R"({"slug":"hidden"})"), "person not found: hidden");
}

TEST_F(PeopleToolsTest, ReadPersonRefusesWhatLeavesThePeopleFolder) {
  // A page just outside the people folder that a path could reach.
  write_file(vault() / "secrets.md", person_text("secrets", "Secret", "[]"));
  write_file(vault() / "people/sub/alex.md", person_text("alex", "Alex", "[]"));
  fs::create_symlink(outside() / "secrets.md", vault() / "people/linked.md");
  for (std::string_view slug :
       {"../secrets", "sub/alex", "sub\\\\alex", "C:alex", "c:\\\\x", "nobody", "linked"}) {
    Json args = {{"slug", slug}};
    EXPECT_EQ(error("read_person", args.dump()), "person not found: " + std::string(slug)) << slug;
  }
  EXPECT_EQ(error("read_person", "{}"), "missing required argument: slug");
}

TEST_F(PeopleToolsTest, ReadPersonNamesTheSlugOnAPageThatDoesNotRead) {
  write_file(vault() / "people/broken.md", "---\nslug: [\n---\n");
  write_file(vault() / "people/bare.md", "no frontmatter\n");
  EXPECT_THAT(error("read_person", R"({"slug":"broken"})"),
              ::testing::StartsWith("reading person broken: parsing YAML frontmatter"));
  EXPECT_EQ(error("read_person", R"({"slug":"bare"})"),
            "reading person bare: missing leading --- frontmatter delimiter");
  // A folder where the page should be cannot be read as a file.
  fs::create_directories(vault() / "people/dir.md");
  EXPECT_THAT(error("read_person", R"({"slug":"dir"})"),
              ::testing::StartsWith("reading person dir: reading frontmatter file "));
}

}  // namespace
}  // namespace vellumio::mcp_core
