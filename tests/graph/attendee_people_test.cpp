/*
 * Checks how meeting attendees are turned into person pages in the vault's people folder. An
 * attendee's address is matched with the pages and with the people index in the cache; an
 * addressless page of the same name can take the address too, and otherwise a new page is made
 * under a free slug. The tests compare the returned lists of created and updated slugs with the
 * files on disk, since a page must be neither duplicated nor rewritten without need. The first
 * tests cover the reading, writing and naming of pages that this rests on, and the later ones a
 * failing write and two threads adding to one page.
 */
#include "graph/attendee_people.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "graph/people_lookup.h"
#include "graph_fixture.h"
#include "util/time.h"
#include "vault/notes/person.h"

namespace vellumio::graph {
namespace {
namespace fs = std::filesystem;
using testing::GraphFixture;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

// Holds what a careless rewrite would lose: an unknown key, two spaces at a line's end, a second
// \"---\" inside the body and no final line break.
constexpr std::string_view kPageWithExtras =
    "---\n"
    "kind: person\n"
    "slug: ada\n"
    "schema_version: 1\n"
    "name: Ada\n"
    "emails:\n"
    "- ada@x.com\n"
    "created_at: 2025-01-01T00:00:00+00:00\n"
    "updated_at: 2025-01-01T00:00:00+00:00\n"
    "favourite_tea: earl grey\n"
    "---\n"
    "\n"
    "# Ada\n"
    "\n"
    "Met at the *conference*.  \n"
    "\n"
    "---\n"
    "trailing text without a final break";

// The search starts at 4, behind the opening \"---\\n\", and takes the first closing line, so a
// later \"---\" stays part of the body. Adding 5 skips \"\\n---\\n\" itself. A page without a
// closing line gives an empty string.
std::string body_after_block(const std::string& page) {
  size_t end = page.find("\n---\n", 4);
  return end == std::string::npos ? std::string() : page.substr(end + 5);
}

struct PeopleFolder : GraphFixture {
  FakeClock clock;
  PeopleFolder() {
    // Midnight on 2025-06-01, later than the January dates written into the pages, so a changed
    // updated_at shows that a page was rewritten.
    clock.set_wall(std::chrono::sys_days(std::chrono::year(2025) / 6 / 1));
    fs::create_directories(people_dir());
  }
  fs::path people_dir() const { return vault() / "people"; }
  // Builds the path from the slug alone; a page renamed on disk has to be read through its own
  // path instead.
  fs::path page(const std::string& slug) const { return people_dir() / (slug + ".md"); }
  // Throws on an unreadable page, which fails the test and lets callers use the frontmatter
  // directly in an expression.
  vault::PersonFrontmatter read(const std::string& slug) const {
    auto p = vault::read_person_frontmatter(page(slug));
    if (!p) throw std::runtime_error(p.error().message());
    return p->frontmatter;
  }
};

TEST(PersonPages, WriteBackKeepsBodyAndUnknownKeys) {
  PeopleFolder f;
  write_file(f.page("ada"), kPageWithExtras);
  auto read = vault::read_person_frontmatter(f.page("ada"));
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_TRUE(vault::write_person_page(f.page("ada"), read->frontmatter, read->body));
  const std::string written = read_file(f.page("ada"));
  // The body is compared byte for byte, with its trailing spaces and missing final break.
  EXPECT_EQ(body_after_block(written), body_after_block(std::string(kPageWithExtras)));
  EXPECT_EQ(f.read("ada"), read->frontmatter);
  // The unknown key must come back as the last line of the block, directly before the closing
  // line.
  EXPECT_NE(written.find("favourite_tea: earl grey\n---\n"), std::string::npos) << written;
}

TEST(PersonPages, CreatePersonFileLayout) {
  PeopleFolder f;
  ASSERT_TRUE(vault::create_person_file(f.people_dir(), "ada-lovelace", "Ada Lovelace",
                                        std::string_view("ada@x.com"), f.clock));
  // The whole file is compared, so key order, list style and date format are all fixed, and a page
  // without a body ends at the closing line.
  EXPECT_EQ(read_file(f.page("ada-lovelace")),
            "---\n"
            "kind: person\n"
            "slug: ada-lovelace\n"
            "schema_version: 1\n"
            "name: Ada Lovelace\n"
            "emails:\n"
            "- ada@x.com\n"
            "created_at: 2025-06-01T00:00:00+00:00\n"
            "updated_at: 2025-06-01T00:00:00+00:00\n"
            "---\n");
  ASSERT_TRUE(vault::create_person_file(f.people_dir(), "nobody", "Nobody", std::nullopt, f.clock));
  EXPECT_TRUE(f.read("nobody").emails.empty());
}

TEST(PersonPages, UniqueSlug) {
  PeopleFolder f;
  struct Case {
    std::string name;
    std::string expected;
    std::string then_take;  // created after the call
  };
  // The order matters, because each row relies on the files taken by earlier ones. \"Ada
  // Lovelace!\" gives the same slug as the row before and so gets -1. Names without a letter or
  // digit fall back to \"untitled\", and \"--\" gets -2 because the two before it are taken.
  const Case cases[] = {
      {"Ada Lovelace", "ada-lovelace", "ada-lovelace.md"},
      {"Ada Lovelace!", "ada-lovelace-1", ""},
      {"!!! ...", "untitled", "untitled.md"},
      {"?", "untitled-1", "untitled-1.md"},
      {"--", "untitled-2", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*vault::unique_person_slug(f.people_dir(), c.name), c.expected) << c.name;
    // The content is not a valid page, so the file name alone has to hold the slug.
    if (!c.then_take.empty()) write_file(f.people_dir() / c.then_take, "x");
  }
  // A page renamed outside the program still holds its slug: a new person does not share it.
  ASSERT_TRUE(vault::write_person_page(
      f.people_dir() / "Grace Hopper.md",
      vault::new_person_frontmatter("grace", "Grace Hopper", {}, "2025-01-01T00:00:00+00:00"), ""));
  // No grace.md exists; the slug is found to be taken only by reading it from inside \"Grace
  // Hopper.md\".
  EXPECT_EQ(*vault::unique_person_slug(f.people_dir(), "Grace"), "grace-1");
}

TEST(PeopleLookup, DisplayNameFromEmail) {
  // The part before the first @ is used, or the whole text without one. Dots, underscores, hyphens
  // and plus signs part the words, and each word gets one capital with the rest in lower case,
  // also beyond ASCII. Separators alone leave an empty name.
  const std::pair<std::string, std::string> cases[] = {
      {"jane.doe@x.com", "Jane Doe"},  {"JOHN_SMITH+work@x.com", "John Smith Work"},
      {"no-at-sign", "No At Sign"},    {"..@x.com", ""},
      {"émile.zola@fr", "Émile Zola"}, {"a@b@c", "A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(display_name_from_email(in), out) << in;
}

TEST(AttendeePeople, FindsUpdatesAndCreatesPages) {
  PeopleFolder f;
  // Ada's page lacks the address the index gives for her; Bob's page lists his address in
  // another case with spaces; the index names a page that is gone.
  write_file(f.page("ada"), kPageWithExtras);
  ASSERT_TRUE(
      vault::write_person_page(f.page("bob"),
                               vault::new_person_frontmatter("bob", "Bob", {" BOB@Example.com "},
                                                             "2025-01-01T00:00:00+00:00"),
                               ""));
  f.people({{"ada", "Ada", {"ada@x.com", "ada@work.com"}}, {"ghost", "Ghost", {"ghost@x.com"}}});

  // Addresses are trimmed and compared without regard to case. Ada is found through the index and
  // gains an address, while Bob's page already lists his. The ghost is known to the index but has
  // no page, and neither gets one nor counts as an error. The blank address is skipped, and the
  // last entry finds an address Ada already has.
  auto got = upsert_attendee_people(f.vault(), f.cache(),
                                    {{" Ada@Work.com ", "Ada L."},
                                     {"bob@example.com", std::nullopt},
                                     {"ghost@x.com", "Ghost"},
                                     {"  ", "Blank"},
                                     {" Jane.Doe@X.com ", std::nullopt},
                                     {"sam1@x.com", " Sam "},
                                     {"sam2@x.com", "Sam"},
                                     {"ada@x.com", std::nullopt}},
                                    f.clock);
  ASSERT_TRUE(got) << got.error().message();
  // Two different addresses named Sam are two people, so the second gets its own slug. The order
  // follows the attendee list.
  EXPECT_EQ(got->created, (std::vector<std::string>{"jane-doe", "sam", "sam-1"}));
  EXPECT_EQ(got->updated, (std::vector<std::string>{"ada"}));

  auto ada = f.read("ada");
  // The new address is appended behind the existing one, in its trimmed, lower-case form.
  EXPECT_EQ(ada.emails, (std::vector<std::string>{"ada@x.com", "ada@work.com"}));
  EXPECT_EQ(ada.updated_at, "2025-06-01T00:00:00+00:00");
  // The invitation said \"Ada L.\", but an existing page keeps its own name.
  EXPECT_EQ(ada.name, "Ada");
  EXPECT_EQ(body_after_block(read_file(f.page("ada"))),
            body_after_block(std::string(kPageWithExtras)));
  // The old date shows that Bob's page was not written again: a difference in case and spaces is
  // no new address.
  EXPECT_EQ(f.read("bob").updated_at, "2025-01-01T00:00:00+00:00");
  EXPECT_FALSE(fs::exists(f.page("ghost")));

  auto jane = f.read("jane-doe");
  // The invitation gave no name, so it was derived from the address.
  EXPECT_EQ(jane.name, "Jane Doe");
  EXPECT_EQ(jane.emails, (std::vector<std::string>{"jane.doe@x.com"}));
  EXPECT_EQ(f.read("sam").name, "Sam");
  EXPECT_EQ(f.read("sam-1").emails, (std::vector<std::string>{"sam2@x.com"}));
}

// A page an editor renamed after its title: the address the index gives its slug goes onto it.
TEST(AttendeePeople, AnAddressGoesOntoTheRenamedPageOfItsSlug) {
  PeopleFolder f;
  // The file name no longer matches the slug \"ada\" inside the page, so looking for ada.md would
  // miss it.
  const fs::path renamed = f.people_dir() / "Ada Lovelace.md";
  write_file(renamed, kPageWithExtras);
  f.people({{"ada", "Ada", {"ada@x.com", "ada@work.com"}}});
  auto got = upsert_attendee_people(f.vault(), f.cache(), {{"ada@work.com", "Ada L."}}, f.clock);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->updated, (std::vector<std::string>{"ada"}));
  EXPECT_TRUE(got->created.empty());
  // Writing to the path made from the slug would have left a second page here.
  EXPECT_FALSE(fs::exists(f.page("ada")));
  auto ada = vault::read_person_frontmatter(renamed);
  ASSERT_TRUE(ada);
  EXPECT_EQ(ada->frontmatter.emails, (std::vector<std::string>{"ada@x.com", "ada@work.com"}));
}

// A person named before any address was known (a speaker named after them, a page made by
// hand) is the attendee of that name, in whatever letter case or spacing the invitation writes
// it: the address goes onto their page instead of a second page "<slug>-1" appearing beside it.
// A page of that name that already lists other addresses may be someone else and stays apart.
TEST(AttendeePeople, AnAddresslessPageOfTheAttendeesNameGetsTheAddress) {
  PeopleFolder f;
  ASSERT_TRUE(vault::write_person_page(
      f.page("dana-scully"),
      vault::new_person_frontmatter("dana-scully", "Dana Scully", {}, "2025-01-01T00:00:00+00:00"),
      "Prefers mornings.\n"));
  // Jane's invitation carries no name, so the match has to come from the name derived from her
  // address, \"Jane Doe\".
  ASSERT_TRUE(vault::write_person_page(
      f.page("jane-doe"),
      vault::new_person_frontmatter("jane-doe", "Jane Doe", {}, "2025-01-01T00:00:00+00:00"), ""));
  ASSERT_TRUE(vault::write_person_page(
      f.page("sam"),
      vault::new_person_frontmatter("sam", "Sam", {"sam1@x.com"}, "2025-01-01T00:00:00+00:00"),
      ""));

  auto got = upsert_attendee_people(
      f.vault(), f.cache(),
      {{"dana@fbi.gov", " dana  SCULLY "}, {"Jane.Doe@x.com", std::nullopt}, {"sam2@x.com", "Sam"}},
      f.clock);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->updated, (std::vector<std::string>{"dana-scully", "jane-doe"}));
  EXPECT_EQ(got->created, (std::vector<std::string>{"sam-1"}));
  EXPECT_EQ(f.read("dana-scully").emails, (std::vector<std::string>{"dana@fbi.gov"}));
  EXPECT_EQ(f.read("dana-scully").name, "Dana Scully");
  // This page has been written twice by now, and still exactly one blank line stands between the
  // block and the body.
  EXPECT_EQ(body_after_block(read_file(f.page("dana-scully"))), "\nPrefers mornings.\n");
  EXPECT_EQ(f.read("jane-doe").emails, (std::vector<std::string>{"jane.doe@x.com"}));
  EXPECT_EQ(f.read("sam").emails, (std::vector<std::string>{"sam1@x.com"}));
  EXPECT_FALSE(fs::exists(f.page("dana-scully-1")));
  EXPECT_FALSE(fs::exists(f.page("jane-doe-1")));
}

// An address with letters beyond ASCII is the same address in any letter case: the page that
// lists it in capitals is the attendee's, and it does not get the address a second time.
TEST(AttendeePeople, AddressesMatchWhateverTheCaseOfTheirNonAsciiLetters) {
  PeopleFolder f;
  ASSERT_TRUE(vault::write_person_page(
      f.page("zoe"),
      vault::new_person_frontmatter("zoe", "Zoë", {"ZOË@Example.com"}, "2025-01-01T00:00:00+00:00"),
      ""));
  auto got = upsert_attendee_people(f.vault(), f.cache(), {{"zoë@example.com", "Zoë"}}, f.clock);
  ASSERT_TRUE(got) << got.error().message();
  // An empty result means that no page was created and none was updated.
  EXPECT_EQ(*got, UpsertedPeople{});
  // The address keeps the spelling it had on the page; letter case is ignored for comparing only.
  EXPECT_EQ(f.read("zoe").emails, (std::vector<std::string>{"ZOË@Example.com"}));
  // Counts the folder's entries, so a second page under any name would be noticed.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.people_dir()), fs::directory_iterator()), 1);
}

TEST(AttendeePeople, EmptyListCreatesThePeopleFolder) {
  // The plain fixture is used because PeopleFolder creates the folder itself and would hide what
  // is checked here.
  GraphFixture g;
  auto got = upsert_attendee_people(g.vault(), g.cache(), {});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, UpsertedPeople{});
  EXPECT_TRUE(fs::is_directory(g.vault() / "people"));

  // A file where the folder belongs: the folder's error, nothing else happens.
  GraphFixture blocked;
  write_file(blocked.vault() / "people", "not a folder");
  EXPECT_FALSE(upsert_attendee_people(blocked.vault(), blocked.cache(), {{"a@x.com", "A"}}));
}

// Files larger than the limit cannot be written (EFBIG, even for root) while this is alive.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process. Ignoring it makes the write fail with EFBIG instead, so
    // it has to happen before the limit is lowered.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit changes. A lowered hard limit could not be raised again without
    // privileges, and the destructor would fail to restore it.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit goes back first, so the signal's old action is never in force while the low limit
    // still applies. Both are settings of the whole process, so an object of this class should
    // live no longer than the call it surrounds.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(AttendeePeople, WriteFailureEndsTheRunAndKeepsEarlierPages) {
  PeopleFolder f;
  // Carol's page is too large to be written again under the limit below.
  ASSERT_TRUE(vault::write_person_page(
      f.page("carol"),
      vault::new_person_frontmatter("carol", "Carol", {}, "2025-01-01T00:00:00+00:00"),
      std::string(64 * 1024, 'x')));
  // Links the address to Carol's page, so the run has to rewrite a page of over 64 KiB while the
  // limit is 16 KiB.
  f.people({{"carol", "Carol", {"carol@x.com"}}});
  const std::string before = read_file(f.page("carol"));

  // Declared outside the block so that the checks run after the limit is lifted. It starts as a
  // success, so the failure seen below must come from the call.
  Result<UpsertedPeople> got = UpsertedPeople{};
  {
    FileSizeLimit limit(16 * 1024);
    got = upsert_attendee_people(
        f.vault(), f.cache(),
        {{"first@x.com", "First"}, {"carol@x.com", "Carol"}, {"last@x.com", "Last"}}, f.clock);
  }
  EXPECT_FALSE(got);
  EXPECT_TRUE(fs::exists(f.page("first")));
  // The failed write must leave the old page whole, neither cut short nor partly replaced.
  EXPECT_EQ(read_file(f.page("carol")), before);
  // The run stops at Carol, so the attendee after her is not reached, while the page made before
  // her stays.
  EXPECT_FALSE(fs::exists(f.page("last")));
}

TEST(AttendeePeople, ConcurrentAdditionsToOnePageAreBothKept) {
  PeopleFolder f;
  std::vector<testing::Person> index = {{"ada", "Ada", {"ada@x.com"}}};
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) {
    // The index gives Ada each address that either thread will add, so each call leads to her one
    // page rather than making a new one.
    index[0].emails.push_back(fmt::format("left{}@x.com", i));
    index[0].emails.push_back(fmt::format("right{}@x.com", i));
  }
  f.people(index);
  ASSERT_TRUE(
      vault::create_person_file(f.people_dir(), "ada", "Ada", std::string_view("ada@x.com")));

  // Each call reads the page, adds one address and writes it back. Unless those steps exclude each
  // other between threads, one side would write back a list that lacks the other's newest address.
  auto run = [&](std::string side) {
    for (int i = 0; i < kRounds; ++i) {
      auto got = upsert_attendee_people(f.vault(), f.cache(),
                                        {{fmt::format("{}{}@x.com", side, i), std::nullopt}});
      EXPECT_TRUE(got);
    }
  };
  std::thread left(run, "left");
  std::thread right(run, "right");
  left.join();
  right.join();
  // The first address plus 20 from each side makes 41; a lost update would leave fewer.
  EXPECT_EQ(f.read("ada").emails.size(), 1u + 2 * kRounds);
}

TEST(PeopleLookup, LookupPersonByEmail) {
  GraphFixture g;
  // No index has been written yet, which counts as \"not found\" rather than as an error.
  EXPECT_EQ(lookup_person_by_email(g.cache(), "ada@x.com"), std::nullopt);
  g.people({{"ada", "Ada", {"ada@x.com"}}});
  EXPECT_EQ(lookup_person_by_email(g.cache(), "ADA@X.com"), "ada");
  EXPECT_EQ(lookup_person_by_email(g.cache(), "bob@x.com"), std::nullopt);
  // Broken JSON gives the same answer as a missing index, even for an address that was found a
  // moment ago.
  write_file(g.cache() / "people-index.json", "{");
  EXPECT_EQ(lookup_person_by_email(g.cache(), "ada@x.com"), std::nullopt);
}

}  // namespace
}  // namespace vellumio::graph
