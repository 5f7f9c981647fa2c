// The quick note pickers over the notes index: title search and the recent list.
#include "vault/notes/note_search.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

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

std::vector<std::string> ids(const std::vector<NoteSearchResult>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.note_id);
  return out;
}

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
  const std::vector<Want> want = {
      {"Projects/Alpha", "Alpha"}, {"notes", "notes"}, {"b", "b"}, {"a/b/", ""}, {"x", "x"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].note_id);
    EXPECT_EQ(rows[i].kind, "user");
    EXPECT_EQ(rows[i].folder_id, want[i].folder_id);
    EXPECT_EQ(rows[i].folder_name, want[i].folder_name);
  }
  nlohmann::ordered_json j = rows[0];
  EXPECT_EQ(j.dump(), R"({"note_id":"weekly","title":"Weekly plan","kind":"user",)"
                      R"("folder_id":"Projects/Alpha","folder_name":"Alpha",)"
                      R"("updated_at":"2025-03-01T00:00:00+00:00"})");
}

TEST(RecentNotes, NewestFirstAsTextStable) {
  EXPECT_EQ(ids(recent_note_entries(kEntries, 8)),
            (std::vector<std::string>{"odd", "ete", "strasse", "weekly", "rec"}));
  EXPECT_EQ(ids(recent_note_entries(kEntries, 2)), (std::vector<std::string>{"odd", "ete"}));
  EXPECT_TRUE(recent_note_entries(kEntries, 0).empty());
  EXPECT_TRUE(recent_note_entries({}, 8).empty());
}

TEST(NotePickers, ReadTheIndexFile) {
  TempDir cache_root;
  // No index: no rows.
  auto none = search_notes(cache_root.path(), "x", std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  cache::NotesIndex index;
  for (int i = 0; i < 30; ++i) {
    index.notes.push_back(entry("n" + std::to_string(i), "Note " + std::to_string(i), "",
                                "2025-01-01T00:00:" + std::to_string(10 + i) + "+00:00"));
  }
  ASSERT_TRUE(cache::write_notes_index(cache_root.path(), index));
  EXPECT_EQ(search_notes(cache_root.path(), "note", std::nullopt)->size(), 20u);
  EXPECT_EQ(search_notes(cache_root.path(), "note", 25)->size(), 25u);
  auto recent = list_recent_notes(cache_root.path(), std::nullopt);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 8u);
  EXPECT_EQ(recent->front().note_id, "n29");

  write_file(cache_root.path() / "notes-index.json", "{\"notes\": 3}");
  for (auto broken :
       {search_notes(cache_root.path(), "x", 1), list_recent_notes(cache_root.path(), 1)}) {
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message().starts_with("notes view: ")) << broken.error().message();
  }
}

}  // namespace
}  // namespace vellumio::vault
