// The quick note pickers over the notes index: title search and the recent list.
#include "vault/notes/note_search.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "util/wire_json.h"
#include "vault/search/search.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Builds an index entry for the tests. The path is made from s.slug rather than slug, because slug
// has been moved from by then. created_at is the same for every entry, so no expectation below can
// hinge on it.
cache::NoteSummary entry(std::string slug, std::string title, std::string folder,
                         std::string updated_at, cache::NoteKind kind = cache::NoteKind::User) {
  cache::NoteSummary s;
  s.slug = std::move(slug);
  s.path = "/v/folders/" + s.slug + ".md";
  s.title = std::move(title);
  s.folder = std::move(folder);
  s.created_at = "2025-01-01T00:00:00+00:00";
  s.updated_at = std::move(updated_at);
  s.note_kind = kind;
  return s;
}

// Keeps the rows in the order given and drops nothing, so comparing the result checks which notes
// were found, their order and any repeats at once.
std::vector<std::string> ids(const std::vector<NoteSearchResult>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.note_id);
  return out;
}

// The order here matters: it is not sorted by date, "weekly" and "rec" share an updated_at, and
// "odd" has one that is no date. The empty folder and the one ending in a slash are there for the
// folder name rules.
const std::vector<cache::NoteSummary> kEntries = {
    entry("weekly", "Weekly plan", "Projects/Alpha", "2025-03-01T00:00:00+00:00"),
    entry("ete", "Notes d'été", "", "2025-05-01T00:00:00+00:00"),
    entry("strasse", "Große Straße", "b", "2025-04-01T00:00:00+00:00", cache::NoteKind::Capture),
    entry("rec", "Planning call", "a/b/", "2025-03-01T00:00:00+00:00", cache::NoteKind::Recording),
    entry("odd", "Σίσυφος", "x", "March 2025"),
};

TEST(SearchNotes, MatchesTitlesIgnoringCase) {
  struct Case {
    std::string query;
    size_t limit;
    std::vector<std::string> want;
  };
  // Matches come back in index order, cut at the limit: "PLAN" finds "weekly" and "rec", and with
  // a limit of 1 just "weekly". White space around the query is dropped, and a query left empty
  // matches every entry, so "" with a limit of 2 gives the first two in the index and not the two
  // newest.
  for (const Case& c : std::vector<Case>{
           {"PLAN", 20, {"weekly", "rec"}},
           {"  plan\t", 20, {"weekly", "rec"}},
           {"PLAN", 1, {"weekly"}},
           {"ÉTÉ", 20, {"ete"}},
           {"GROSSE", 20, {}},  // lower-casing, not case folding: "ß" stays "ß"
           {"GROẞE", 20, {"strasse"}},
           {"ΣΊΣΥΦΟΣ", 20, {"odd"}},  // a final sigma lower-cases as "ς"
           {"", 2, {"weekly", "ete"}},
           {"   ", 20, {"weekly", "ete", "strasse", "rec", "odd"}},
           {"plan", 0, {}},
           {"slug-only", 20, {}},
       }) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(ids(search_note_entries(kEntries, c.query, c.limit)), c.want);
  }
}

TEST(SearchNotes, RowsCarryTheFolderAndAlwaysUserKind) {
  auto rows = search_note_entries(kEntries, "", 20);
  ASSERT_EQ(rows.size(), 5u);
  struct Want {
    std::string folder_id, folder_name;
  };
  // folder_id is the stored folder as it stands, except that an empty one becomes "notes".
  // folder_name is what follows the last slash, so "Projects/Alpha" gives "Alpha" and "a/b/" gives
  // an empty name.
  const std::vector<Want> want = {
      {"Projects/Alpha", "Alpha"}, {"notes", "notes"}, {"b", "b"}, {"a/b/", ""}, {"x", "x"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].note_id);
    EXPECT_EQ(rows[i].kind, "user");
    EXPECT_EQ(rows[i].folder_id, want[i].folder_id);
    EXPECT_EQ(rows[i].folder_name, want[i].folder_name);
  }
  // ordered_json keeps the order in which keys were added, so comparing the dumped text pins the
  // order of the fields as well as their values.
  nlohmann::ordered_json j = rows[0];
  EXPECT_EQ(j.dump(), R"({"note_id":"weekly","title":"Weekly plan","kind":"user",)"
                      R"("folder_id":"Projects/Alpha","folder_name":"Alpha",)"
                      R"("updated_at":"2025-03-01T00:00:00+00:00"})");
}

TEST(RecentNotes, NewestFirstAsTextStable) {
  // updated_at is compared as text and not parsed: "March 2025" beats the others because "M" sorts
  // after "2". "weekly" and "rec" tie, and so stay in index order.
  EXPECT_EQ(ids(recent_note_entries(kEntries, 8)),
            (std::vector<std::string>{"odd", "ete", "strasse", "weekly", "rec"}));
  // The limit applies after sorting: "odd" is last in the index and still comes first here.
  EXPECT_EQ(ids(recent_note_entries(kEntries, 2)), (std::vector<std::string>{"odd", "ete"}));
  EXPECT_TRUE(recent_note_entries(kEntries, 0).empty());
  EXPECT_TRUE(recent_note_entries({}, 8).empty());
}

TEST(NotePickers, ReadTheIndexFile) {
  TempDir cache_root;
  // No index: no rows.
  auto none = search_notes(cache_root.path(), cache_root.path() / "vault", "x", std::nullopt);
  // A missing index is a success with no rows, unlike the malformed one at the end of this test,
  // which is an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  cache::NotesIndex index;
  // Starting the seconds at 10 keeps them two digits wide, from 10 to 39, so their order as text
  // is their order in time and "n29" is the newest.
  for (int i = 0; i < 30; ++i) {
    index.notes.push_back(entry("n" + std::to_string(i), "Note " + std::to_string(i), "",
                                "2025-01-01T00:00:" + std::to_string(10 + i) + "+00:00"));
  }
  ASSERT_TRUE(cache::write_notes_index(cache_root.path(), index));
  EXPECT_EQ(
      search_notes(cache_root.path(), cache_root.path() / "vault", "note", std::nullopt)->size(),
      20u);
  // Thirty titles match, so the 20 above was the search's default limit and 25 shows that a given
  // limit may go past it. The recent list below has a default of its own, 8.
  EXPECT_EQ(search_notes(cache_root.path(), cache_root.path() / "vault", "note", 25)->size(), 25u);
  auto recent = list_recent_notes(cache_root.path(), std::nullopt);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 8u);
  EXPECT_EQ(recent->front().note_id, "n29");

  // The pickers keep the decoded index between calls; a replaced file is read again.
  index.notes.push_back(entry("late", "Latecomer", "", "2025-01-01T00:01:00+00:00"));
  ASSERT_TRUE(cache::write_notes_index(cache_root.path(), index));
  auto late =
      search_notes(cache_root.path(), cache_root.path() / "vault", "latecomer", std::nullopt);
  ASSERT_TRUE(late);
  ASSERT_EQ(late->size(), 1u);
  EXPECT_EQ(late->front().note_id, "late");
  // "00:01:00" sorts after the "00:00:39" of "n29", so the new entry heads the recent list, which
  // must also have noticed the replaced file.
  EXPECT_EQ(list_recent_notes(cache_root.path(), 1)->front().note_id, "late");

  // This is valid JSON of the wrong shape, a number where the list of notes belongs. Both pickers
  // must report it and not fall back on the index they decoded before.
  write_file(cache_root.path() / "notes-index.json", "{\"notes\": 3}");
  for (auto broken : {search_notes(cache_root.path(), cache_root.path() / "vault", "x", 1),
                      list_recent_notes(cache_root.path(), 1)}) {
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message().starts_with("notes view: ")) << broken.error().message();
  }
}

TEST(SearchNotes, FindsNotesByTheirTextWithTheWordsAroundTheMatch) {
  TempDir root;
  const fs::path vault = root.path() / "vault", cache_root = root.path() / "cache";
  // Puts the match in "Long read" 300 characters further on, so that its excerpt has to begin
  // partway through the text.
  const std::string lead(300, '.');
  struct Note {
    std::string rel, title, text;
    DocKind kind;
  };
  const std::vector<Note> notes = {
      {"notes/harbour.md", "Harbour", "# Harbour\n\nThe old pier stands on pilings of oak.\n",
       DocKind::Page},
      {"notes/long.md", "Long read", "# Long read\n\n" + lead + " here the pilings rot away\n",
       DocKind::Page},
      {"notes/Pilings plan.md", "Pilings plan", "# Pilings plan\n\nnothing else\n", DocKind::Page},
      {"folders/Clips/clip.md", "A clip", "---\nsource_url: x\n---\nClipped: pilings.\n",
       DocKind::Capture},
      {"notes/other.md", "Other", "# Other\n\nno such word\n", DocKind::Page},
  };
  cache::NotesIndex index;
  std::vector<VaultDocument> docs;
  // A note found by its text needs three things set up here: the file, its entry in the notes
  // index and its place in the list handed to the full-text index. All three use the same path.
  for (const Note& n : notes) {
    write_file(vault / n.rel, n.text);
    cache::NoteSummary s =
        entry(fs::path(n.rel).stem().string(), n.title, "", "2025-01-01T00:00:00+00:00");
    // Replaces the made-up path that entry() fills in with that of the file just written.
    s.path = vault / n.rel;
    index.notes.push_back(std::move(s));
    docs.push_back({vault / n.rel, n.kind});
  }
  // A transcript holding the word is no note.
  write_file(vault / "folders/m/transcript.jsonl", "{\"text\":\"pilings pilings\"}\n");
  ASSERT_TRUE(cache::write_notes_index(cache_root, index));
  auto fts = open_or_create(cache_root);
  ASSERT_TRUE(fts);
  ASSERT_TRUE(reindex_vault(*fts, vault, [&](const fs::path&) { return docs; }));

  auto rows = search_notes(cache_root, vault, " Pilings ", std::nullopt);
  ASSERT_TRUE(rows) << rows.error().full_message();
  // The title match first, as before, then the text matches best first, each note once.
  ASSERT_GE(rows->size(), 4u);
  // This note is third in the index but first in the rows, since its title holds the word. A title
  // match carries no excerpt.
  EXPECT_EQ((*rows)[0].note_id, "Pilings plan");
  EXPECT_FALSE((*rows)[0].excerpt);
  // Keyed by id because the order of the text matches depends on their ranking, which this test
  // does not pin down.
  std::map<std::string, std::string> excerpts;
  for (size_t i = 1; i < rows->size(); ++i) {
    ASSERT_TRUE((*rows)[i].excerpt) << (*rows)[i].note_id;
    excerpts[(*rows)[i].note_id] = *(*rows)[i].excerpt;
  }
  // One title match and three text matches. The looser check above guards the indexing, and this
  // one fails if a note is listed twice or the transcript gets in.
  EXPECT_EQ(rows->size(), 4u);
  EXPECT_EQ(excerpts.count("other"), 0u);
  EXPECT_EQ(excerpts["harbour"], "# Harbour\n\nThe old pier stands on pilings of oak.\n");
  EXPECT_TRUE(excerpts["long"].starts_with("\u2026")) << excerpts["long"];
  EXPECT_NE(excerpts["long"].find("pilings rot away"), std::string::npos) << excerpts["long"];
  EXPECT_EQ(excerpts["clip"], "Clipped: pilings.\n");  // the body, not the frontmatter
  nlohmann::ordered_json row = (*rows)[1];
  EXPECT_TRUE(row.contains("excerpt"));
  // A row without an excerpt leaves the key out of its JSON and does not write null.
  EXPECT_FALSE(nlohmann::ordered_json((*rows)[0]).contains("excerpt"));

  // The limit counts every row.
  EXPECT_EQ(search_notes(cache_root, vault, "pilings", 2)->size(), 2u);
}

// At most 40 characters before the word, from the first whole word there.
TEST(MatchExcerpt, StartsNearTheFirstWordTheQueryAsksFor) {
  // This is 63 characters long, so a word placed right after it starts at offset 63. Going back 40
  // gives offset 23, the space after "five", and the excerpt starts at "six".
  const std::string lead = "one two three four five six seven eight nine ten eleven twelve ";
  struct Case {
    std::string text, query, want;
  };
  // With "oak -pilings" the match is "oak" at offset 75. Going back 40 lands at 35, inside
  // "eight", so the excerpt starts at the next whole word, "nine". When no word is found, or the
  // query has only a filter such as "kind:note", the excerpt starts at the beginning of the text
  // and has no ellipsis.
  for (const Case& c : {
           Case{"short text with the word", "word", "short text with the word"},
           Case{"no match at all", "pilings", "no match at all"},
           Case{lead + "pilings here", "pilings",
                "\u2026six seven eight nine ten eleven twelve pilings here"},
           Case{lead + "Pilings", "other OR PILINGS",
                "\u2026six seven eight nine ten eleven twelve Pilings"},
           // An excluded word is not what the excerpt is about.
           Case{lead + "pilings and oak", "oak -pilings",
                "\u2026nine ten eleven twelve pilings and oak"},
           Case{lead + "x", "kind:note", lead + "x"},
       }) {
    EXPECT_EQ(match_excerpt(c.text, c.query, 200), c.want) << c.query;
  }
  // "six seven eight nine" is exactly 20 characters, so the leading ellipsis is not counted in the
  // limit. A small limit can end the excerpt before the match itself, and nothing marks that cut.
  EXPECT_EQ(match_excerpt(lead + "pilings " + lead, "pilings", 20), "\u2026six seven eight nine");
}

}  // namespace
}  // namespace vellumio::vault
