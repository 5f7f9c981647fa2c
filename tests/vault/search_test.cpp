#include "vault/search/search.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xapian.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/cache/index_gate.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A vault and a cache root in one temporary folder; the document walk lists what the test
// registers, standing in for the real walk.
class SearchFixture : public ::testing::Test {
 protected:
  fs::path vault() const { return tmp_ / "vault"; }
  fs::path cache() const { return tmp_ / "cache"; }

  void add_file(const std::string& rel, std::string_view content) {
    write_file(vault() / rel, content);
  }
  void add_doc(const std::string& rel, std::string_view content, DocKind kind) {
    add_file(rel, content);
    docs_.push_back({vault() / rel, kind});
  }
  DocumentWalk walk() const {
    return [docs = docs_](const fs::path&) { return docs; };
  }

  SearchIndex open() {
    auto index = open_or_create(cache());
    EXPECT_TRUE(index) << index.error().full_message();
    return std::move(*index);
  }
  size_t rebuild(SearchIndex& index) {
    auto count = reindex_vault(index, vault(), walk());
    EXPECT_TRUE(count) << count.error().full_message();
    return count.value_or(0);
  }
  std::vector<SearchHit> query(SearchIndex& index, std::string_view q, size_t limit = 100) {
    auto hits = search_index_query(index, q, limit);
    EXPECT_TRUE(hits) << hits.error().full_message();
    return hits.value_or(std::vector<SearchHit>{});
  }
  // "kind path snippet" of each hit, sorted, for comparing sets.
  std::vector<std::string> hit_set(SearchIndex& index, std::string_view q) {
    std::vector<std::string> out;
    for (const auto& h : query(index, q)) out.push_back(h.kind + " " + h.path + " " + h.snippet);
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir tmp_;
  std::vector<VaultDocument> docs_;
};

TEST_F(SearchFixture, RebuildIndexesSegmentsFramesAndNotesAsThePartsSay) {
  add_file("folders/Work/standup/transcript.jsonl",
           "{\"text\":\"alpha budget\"}\n"
           "\n"
           "   \n"
           "not json\n"
           "{\"text\":\"trailing\"} x\n"
           "{\"speaker\":\"A\"}\n"
           "{\"text\":42}\n"
           "{\"text\":\"\"}\n"
           "[\"text\"]\n"
           "  {\"text\":\"beta review\"}  \r\n");
  add_file("folders/Work/standup/screen-context.jsonl",
           "{\"lines\":[{\"text\":\"slide one\"},{\"text\":7},\"bare\",{\"text\":\"slide two\"}]}\n"
           "{\"lines\":\"not an array\"}\n"
           "{\"lines\":[{\"t\":\"x\"}]}\n"
           "{\"frame\":1}\n");
  add_file("folders/Work/standup/transcript.cleaned.jsonl", "{\"text\":\"cleaned words\"}\n");
  add_file("folders/Work/other/Transcript.jsonl", "{\"text\":\"wrong case\"}\n");
  add_file("folders/.hidden/deep/transcript.jsonl", "{\"text\":\"hidden gamma\"}\n");
  add_file("elsewhere/transcript.jsonl", "{\"text\":\"outside delta\"}\n");
  add_doc("folders/Work/standup/index.md", "---\nkind: meeting\n---\nmeeting words\n",
          DocKind::Meeting);
  add_doc("people/ann.md", "---\nkind: person\n---\nAnn person\n", DocKind::Person);
  add_doc("notes/plan.md", "---\ntitle: Plan\n---\nplan epsilon\n", DocKind::Page);
  add_doc("notes/blank.md", " \n\t\n", DocKind::Page);
  add_doc("notes/front.md", "---\ntitle: Only frontmatter\n---\n", DocKind::Page);
  add_doc("folders/Web/clip.md", "captured zeta\n", DocKind::Capture);
  add_doc("folders/Work/rec-1/index.md", "---\nkind: recording\n---\nrecorded eta\n",
          DocKind::Recording);

  SearchIndex index = open();
  EXPECT_EQ(rebuild(index), 8u);
  EXPECT_EQ(index.document_count(), 8u);

  const std::string t = "folders/Work/standup/transcript.jsonl";
  EXPECT_EQ(hit_set(index, "kind:transcript"),
            (std::vector<std::string>{
                "transcript folders/.hidden/deep/transcript.jsonl hidden gamma",
                "transcript " + t + " alpha budget", "transcript " + t + " beta review"}));
  EXPECT_EQ(hit_set(index, "kind:screen"),
            (std::vector<std::string>{
                "screen folders/Work/standup/screen-context.jsonl slide one\nslide two"}));
  EXPECT_EQ(hit_set(index, "kind:note"),
            (std::vector<std::string>{"note notes/front.md ---\ntitle: Only frontmatter\n---\n",
                                      "note notes/plan.md ---\ntitle: Plan\n---\nplan epsilon\n"}));
  EXPECT_EQ(hit_set(index, "kind:capture"),
            (std::vector<std::string>{"capture folders/Web/clip.md captured zeta\n"}));
  EXPECT_EQ(
      hit_set(index, "kind:recording"),
      (std::vector<std::string>{
          "recording folders/Work/rec-1/index.md ---\nkind: recording\n---\nrecorded eta\n"}));
  for (const char* absent : {"cleaned", "wrong", "outside", "meeting", "person", "trailing"})
    EXPECT_TRUE(query(index, absent).empty()) << absent;
}

TEST_F(SearchFixture, UnreadableFilesAreSkippedWithAWarning) {
  add_file("folders/m1/transcript.jsonl", "{\"text\":\"bad \xff byte\"}\n");
  add_file("folders/m2/transcript.jsonl", "{\"text\":\"good words\"}\n");
  fs::create_directories(vault() / "folders/m3/screen-context.jsonl");  // a folder by that name
  docs_.push_back({vault() / "notes/missing.md", DocKind::Page});
  add_doc("notes/bad.md", "caf\xe9\n", DocKind::Page);

  log::CaptureSink sink;
  SearchIndex index = open();
  EXPECT_EQ(rebuild(index), 1u);
  EXPECT_EQ(hit_set(index, "good"),
            (std::vector<std::string>{"transcript folders/m2/transcript.jsonl good words"}));
  for (const char* file : {"folders/m1/transcript.jsonl", "folders/m3/screen-context.jsonl",
                           "notes/missing.md", "notes/bad.md"})
    EXPECT_TRUE(
        sink.contains(log::Level::warn, "[search] skipping " + (vault() / file).string() + ": "))
        << file;
}

TEST_F(SearchFixture, EmptyVaultCommitsAnEmptyIndex) {
  fs::create_directories(vault());
  SearchIndex index = open();
  EXPECT_EQ(rebuild(index), 0u);
  EXPECT_TRUE(query(index, "anything").empty());

  // Notes alone, without a "folders" directory, are still indexed.
  add_doc("notes/a.md", "lonely note\n", DocKind::Page);
  EXPECT_EQ(rebuild(index), 1u);
  EXPECT_EQ(query(index, "lonely").size(), 1u);
}

TEST_F(SearchFixture, QueriesFollowTheSyntaxAndNeverFail) {
  add_file("folders/m/transcript.jsonl",
           "{\"text\":\"The Budget is due\"}\n"
           "{\"text\":\"budget review tomorrow\"}\n"
           "{\"text\":\"review of the plan\"}\n"
           "{\"text\":\"plan the budget review\"}\n");
  add_doc("notes/note.md", "note about budget\n", DocKind::Page);
  add_doc("notes/other.md", "unrelated words\n", DocKind::Page);
  SearchIndex index = open();
  ASSERT_EQ(rebuild(index), 6u);

  struct Case {
    const char* query;
    std::vector<std::string> snippets;  // sorted
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"   \t ", {}},
      {"!!! ,,, ...", {}},
      {"BUDGET",
       {"The Budget is due", "budget review tomorrow", "note about budget\n",
        "plan the budget review"}},
      {"due tomorrow", {"The Budget is due", "budget review tomorrow"}},
      {"+budget -review", {"The Budget is due", "note about budget\n"}},
      {"budget AND review", {"budget review tomorrow", "plan the budget review"}},
      {"budget AND",
       {"The Budget is due", "budget review tomorrow", "note about budget\n",
        "plan the budget review"}},
      {"NOT budget", {}},
      {"\"budget review\"", {"budget review tomorrow", "plan the budget review"}},
      {"\"review budget\"", {}},
      {"\"budget review", {"budget review tomorrow", "plan the budget review"}},
      {"(due OR (tomorrow", {"The Budget is due", "budget review tomorrow"}},
      {"due) )) unrelated", {"The Budget is due", "unrelated words\n"}},
      {"kind:note", {"note about budget\n", "unrelated words\n"}},
      {"kind:note AND budget", {"note about budget\n"}},
      {"note", {"note about budget\n"}},  // the word, never the kind
      {"transcript", {}},
      {"path:notes/other.md", {"unrelated words\n"}},
      {"path:\"notes/other.md\" OR due", {"The Budget is due", "unrelated words\n"}},
      {"kind:(note OR capture) -budget", {"unrelated words\n"}},
      {"text:due", {"The Budget is due"}},
      {"nofield:due", {}},
      {"kind: due", {"The Budget is due"}},
      {"+ - AND OR NOT ( ) \"", {}},
  };
  for (const Case& c : cases) {
    auto hits = search_index_query(index, c.query, 10);
    ASSERT_TRUE(hits) << c.query << ": " << hits.error().full_message();
    std::vector<std::string> snippets;
    for (const auto& h : *hits) snippets.push_back(h.snippet);
    std::sort(snippets.begin(), snippets.end());
    EXPECT_EQ(snippets, c.snippets) << "query: " << c.query;
  }

  // Best first, at most `limit`, fewer when fewer match; a limit of 0 gives nothing.
  auto hits = query(index, "budget review", 3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_GE(hits[0].score, hits[1].score);
  EXPECT_GE(hits[1].score, hits[2].score);
  EXPECT_EQ(query(index, "due tomorrow", 5).size(), 2u);
  EXPECT_TRUE(query(index, "budget", 0).empty());
  // Deeply nested groups are read without exhausting anything.
  EXPECT_EQ(query(index, std::string(100000, '(') + "due").size(), 1u);
}

TEST_F(SearchFixture, SnippetsArePlainPrefixesOfTwoHundredCharacters) {
  std::string long_text;
  for (int i = 0; i < 100; ++i) long_text += "é日";  // 300 characters, 2 and 3 bytes each
  long_text = "wörd " + long_text;
  add_file("folders/m/transcript.jsonl",
           "{\"text\":\"short  line\\nkept as is\"}\n{\"text\":\"" + long_text + "\"}\n");
  add_doc("notes/n.md", "---\ntitle: T\n---\n# Heading\nfindme\n", DocKind::Page);
  SearchIndex index = open();
  rebuild(index);

  auto short_hit = query(index, "short");
  ASSERT_EQ(short_hit.size(), 1u);
  EXPECT_EQ(short_hit[0].snippet, "short  line\nkept as is");
  auto long_hit = query(index, "wörd");
  ASSERT_EQ(long_hit.size(), 1u);
  // 5 characters of "wörd " and 195 of the rest.
  std::string want = "wörd ";
  for (int i = 0; i < 195; ++i) want += i % 2 == 0 ? "é" : "日";
  EXPECT_EQ(long_hit[0].snippet, want);
  auto note = query(index, "findme");
  ASSERT_EQ(note.size(), 1u);
  EXPECT_EQ(note[0].snippet, "---\ntitle: T\n---\n# Heading\nfindme\n");
  EXPECT_EQ(note[0].kind, "note");
  EXPECT_EQ(note[0].path, "notes/n.md");
}

// A data folder moved elsewhere: until a rebuild reads its files again, a hit's text comes from
// the vault beside the cache, not from the place the index recorded (which is gone).
TEST_F(SearchFixture, AMovedDataFolderStillShowsItsHitsText) {
  add_doc("notes/n.md", "# Heading\nfindme here\n", DocKind::Page);
  {
    SearchIndex index = open();
    rebuild(index);
    ASSERT_EQ(query(index, "findme").at(0).snippet, "# Heading\nfindme here\n");
  }
  const fs::path moved = tmp_ / "elsewhere";
  fs::create_directories(moved);
  fs::rename(vault(), moved / "vault");
  fs::rename(cache(), moved / "cache");
  auto index = open_or_create(moved / "cache");
  ASSERT_TRUE(index) << index.error().full_message();
  auto hits = search_index_query(*index, "findme", 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->at(0).snippet, "# Heading\nfindme here\n");
}

// Generations of earlier layouts stored what a hit shows: "kind NUL snippet" in a second value
// slot with the path in the order key ("path NUL four bytes of place"), or, earlier still,
// "kind NUL path NUL snippet" as the document data. An index of either layout, or of both
// (patched incrementally), shows the hits the current one shows, read as it is stored.
TEST_F(SearchFixture, DocumentsStoredInTheEarlierFormsShowTheSameHits) {
  add_file("folders/m/transcript.jsonl",
           "{\"text\":\"alpha one\"}\n{\"text\":\"alpha two\"}\n{\"text\":\"beta\"}\n");
  add_doc("notes/n.md", "alpha note\n", DocKind::Page);
  SearchIndex index = open();
  ASSERT_EQ(rebuild(index), 4u);
  const std::vector<SearchHit> before = query(index, "alpha");
  ASSERT_EQ(before.size(), 3u);
  // Document number, kind, path, place in the file and text.
  struct Stored {
    Xapian::docid id;
    std::string kind, path;
    uint32_t seq;
    std::string text;
  };
  const std::vector<Stored> docs = {{1, "transcript", "folders/m/transcript.jsonl", 0, "alpha one"},
                                    {2, "transcript", "folders/m/transcript.jsonl", 1, "alpha two"},
                                    {3, "transcript", "folders/m/transcript.jsonl", 2, "beta"},
                                    {4, "note", "notes/n.md", 0, "alpha note\n"}};
  enum class Form { slot, data };
  const std::vector<std::pair<std::string, std::vector<Form>>> layouts = {
      {"hit slot", {Form::slot, Form::slot, Form::slot, Form::slot}},
      {"document data", {Form::data, Form::data, Form::data, Form::data}},
      {"both", {Form::data, Form::slot, Form::slot, Form::data}},
  };
  std::string record = read_file(cache() / kSearchIndexDirName / "CURRENT");
  const std::string generation = record.substr(record.find('\n') + 1);
  const fs::path gen_dir =
      cache() / kSearchIndexDirName / ("gen-" + generation.substr(0, generation.size() - 1));
  const fs::path pristine = cache() / "pristine";
  fs::copy(gen_dir, pristine);
  for (const auto& [name, forms] : layouts) {
    fs::remove_all(gen_dir);
    fs::copy(pristine, gen_dir);
    try {
      Xapian::WritableDatabase db(gen_dir.string());
      db.set_metadata("vellumio-layout", "");
      for (size_t k = 0; k < docs.size(); ++k) {
        const Stored& s = docs[k];
        Xapian::Document doc = db.get_document(s.id);
        std::string order = s.path + '\0';
        for (int shift = 24; shift >= 0; shift -= 8) order.push_back(char((s.seq >> shift) & 0xff));
        doc.add_value(0, order);
        if (forms[k] == Form::slot) {
          doc.add_value(1, s.kind + '\0' + s.text);
        } else {
          doc.set_data(s.kind + '\0' + s.path + '\0' + s.text);
        }
        db.replace_document(s.id, doc);
      }
      db.commit();
    } catch (const Xapian::Error& e) {
      FAIL() << e.get_description();
    }
    SearchIndex reopened = open();
    EXPECT_EQ(query(reopened, "alpha"), before) << name;
    // The stored text is what shows, even once the file says otherwise.
    add_file("folders/m/transcript.jsonl", "{\"text\":\"changed\"}\n");
    EXPECT_EQ(query(reopened, "alpha"), before) << name;
    add_file("folders/m/transcript.jsonl",
             "{\"text\":\"alpha one\"}\n{\"text\":\"alpha two\"}\n{\"text\":\"beta\"}\n");
  }
  // An index of an earlier layout has a manifest of an earlier version: the next rebuild reads
  // every file again and writes the current layout, with the same hits.
  {
    const fs::path manifest = gen_dir / "vellumio-manifest.json";
    std::string text = read_file(manifest);
    const size_t at = text.find("\"version\":2");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, 11, "\"version\":1");
    write_file(manifest, text);
    SearchIndex reopened = open();
    EXPECT_EQ(rebuild(reopened), 4u);
    EXPECT_EQ(query(reopened, "alpha"), before);
    record = read_file(cache() / kSearchIndexDirName / "CURRENT");
    EXPECT_NE(record.substr(record.find('\n') + 1), generation);
    const std::string now = record.substr(record.find('\n') + 1);
    Xapian::Database db(
        (cache() / kSearchIndexDirName / ("gen-" + now.substr(0, now.size() - 1))).string());
    for (const Stored& s : docs) {
      EXPECT_EQ(db.get_document(s.id).get_value(1), "") << s.id;
      EXPECT_EQ(db.get_document(s.id).get_data(), "") << s.id;
    }
  }
}

// A hit shows the text of its own segment, read from its file, whether or not every line of
// the file made a document (blank lines, lines that are not JSON objects, empty texts, screen
// frames joined from several lines), and the same text as the index was built from.
TEST_F(SearchFixture, HitsShowTheirOwnSegmentsTextReadFromTheFile) {
  const std::string long_text = std::string(250, 'y') + " kiwi";
  struct Case {
    std::string name, path, content;
    std::vector<std::string> want;  // snippets of the hits for "kiwi", best first
  };
  const std::vector<Case> cases = {
      {"every line a document",
       "folders/a/transcript.jsonl",
       "{\"text\":\"one kiwi\"}\n{\"text\":\"two\"}\n{\"text\":\"three kiwi\"}\n",
       {"one kiwi", "three kiwi"}},
      {"lines that make no document",
       "folders/b/transcript.jsonl",
       "\n{\"text\":\"\"}\nnot json\n  \n[\"kiwi\"]\n{\"text\":7}\n{\"text\":\"four kiwi\"}\n"
       "{\"speaker\":\"x\"}\n{\"text\":\"five kiwi\"}",
       {"four kiwi", "five kiwi"}},
      {"a long segment",
       "folders/c/transcript.jsonl",
       "{\"text\":\"" + long_text + "\"}\n",
       {std::string(200, 'y')}},
      {"screen frames",
       "folders/d/screen-context.jsonl",
       "{\"lines\":[{\"text\":\"kiwi top\"},{\"text\":\"bottom\"}]}\n\n"
       "{\"lines\":[]}\n{\"lines\":[{\"text\":\"kiwi again\"}]}\n",
       {"kiwi top\nbottom", "kiwi again"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(vault());
    fs::remove_all(cache());
    add_file(c.path, c.content);
    SearchIndex index = open();
    rebuild(index);
    std::vector<std::string> got;
    for (const SearchHit& hit : query(index, "kiwi")) got.push_back(hit.snippet);
    std::vector<std::string> want = c.want, sorted_got = got;
    std::sort(want.begin(), want.end());
    std::sort(sorted_got.begin(), sorted_got.end());
    EXPECT_EQ(sorted_got, want) << c.name;
  }
}

TEST_F(SearchFixture, LongPathsAreFoundByTheirShortenedTerm) {
  std::string rel = "folders";
  for (int i = 0; i < 6; ++i) rel += "/" + std::string(60, static_cast<char>('a' + i));
  add_doc(rel + "/long.md", "deep note\n", DocKind::Page);
  add_doc(rel + "/long2.md", "deep other\n", DocKind::Page);  // same long prefix
  SearchIndex index = open();
  ASSERT_EQ(rebuild(index), 2u);
  auto hits = query(index, "path:\"" + rel + "/long.md\"");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path, rel + "/long.md");
  EXPECT_TRUE(query(index, "kind:" + std::string(400, 'k')).empty());
}

TEST_F(SearchFixture, OpeningCreatesRepairsAndDiscards) {
  add_doc("notes/a.md", "kept words\n", DocKind::Page);
  const fs::path dir = cache() / "fts.idx";
  {
    // An existing but empty folder gets a new index without the discard warning.
    fs::create_directories(dir);
    log::CaptureSink sink;
    SearchIndex index = open();
    EXPECT_FALSE(sink.contains("unusable"));
    EXPECT_EQ(index.directory(), dir);
    EXPECT_TRUE(fs::exists(dir / "CURRENT"));
    rebuild(index);
  }

  struct Damage {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Damage> damages = {
      {"garbage commit record", [&] { write_file(dir / "CURRENT", "garbage"); }},
      {"record of a later format", [&] { write_file(dir / "CURRENT", "vellumio-fts 9\n1\n"); }},
      {"record naming a missing generation",
       [&] { write_file(dir / "CURRENT", "vellumio-fts 1\n77\n"); }},
      {"generation with garbage files",
       [&] {
         for (const auto& e : fs::directory_iterator(dir))
           if (e.path().filename().string().starts_with("gen-"))
             for (const auto& f : fs::directory_iterator(e.path())) write_file(f.path(), "junk");
       }},
      {"another program's index",
       [&] {
         fs::remove_all(dir);
         write_file(dir / "meta.json", "{}");
         write_file(dir / "0a1b.store", "segment");
       }},
  };
  // Folders set aside so far: an unusable index is moved, never emptied.
  auto set_aside = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(cache()))
      if (e.path().filename().string().starts_with("fts.idx.unusable-")) out.push_back(e.path());
    return out;
  };
  size_t aside_before = 0;
  for (const Damage& damage : damages) {
    {
      SearchIndex index = open();
      rebuild(index);
      ASSERT_EQ(query(index, "kept").size(), 1u) << damage.name;
    }
    damage.apply();
    log::CaptureSink sink;
    SearchIndex index = open();
    EXPECT_TRUE(
        sink.contains(log::Level::warn, "[search] index at " + dir.string() + " is unusable ("))
        << damage.name;
    EXPECT_TRUE(sink.contains("); discarding and recreating")) << damage.name;
    EXPECT_TRUE(query(index, "kept").empty()) << damage.name;
    EXPECT_FALSE(fs::exists(dir / "meta.json"));
    auto aside = set_aside();
    EXPECT_EQ(aside.size(), aside_before + 1) << damage.name;
    aside_before = aside.size();
    EXPECT_EQ(rebuild(index), 1u) << damage.name;
    EXPECT_EQ(query(index, "kept").size(), 1u) << damage.name;
  }

  // The other program's files are all still there, in the folder set aside.
  size_t kept = 0;
  for (const fs::path& folder : set_aside())
    if (fs::exists(folder / "meta.json") && fs::exists(folder / "0a1b.store")) ++kept;
  EXPECT_EQ(kept, 1u);

  // Deleting the folder under a running program is repaired by the next open and rebuild.
  SearchIndex held = open();
  fs::remove_all(dir);
  EXPECT_TRUE(query(held, "kept").empty());
  SearchIndex reopened = open();
  EXPECT_EQ(rebuild(reopened), 1u);
  EXPECT_EQ(query(held, "kept").size(), 1u);
}

// A link in place of the index folder is refused whatever it points at; opening, rebuilding or
// setting aside never reaches the files behind it.
TEST_F(SearchFixture, ALinkInPlaceOfTheFolderIsRefused) {
  TempDir outside;
  write_file(outside / "keep.txt", "the user's file");
  write_file(outside / "CURRENT", "garbage");  // would read as a damaged index
  fs::create_directories(cache());
  fs::create_symlink(outside.path(), cache() / "fts.idx");
  auto index = open_or_create(cache());
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().message(), "the full-text index folder " +
                                         (cache() / "fts.idx").string() +
                                         " is a link; remove it or point the cache elsewhere");
  EXPECT_EQ(read_file(outside / "keep.txt"), "the user's file");
  EXPECT_EQ(read_file(outside / "CURRENT"), "garbage");
  EXPECT_FALSE(fs::exists(outside / "writer.lock"));
  EXPECT_TRUE(fs::is_symlink(cache() / "fts.idx"));
}

TEST_F(SearchFixture, AFileInPlaceOfTheFolderIsAnError) {
  write_file(cache() / "fts.idx", "a file");
  auto index = open_or_create(cache());
  ASSERT_FALSE(index);
  EXPECT_TRUE(index.error().full_message().starts_with("creating fts index dir " +
                                                       (cache() / "fts.idx").string() + ": "))
      << index.error().full_message();
}

TEST_F(SearchFixture, OneRebuildAtATimeAndReadersSeeWholeCommits) {
  add_file("folders/m/transcript.jsonl", "{\"text\":\"old content\"}\n");
  SearchIndex index = open();
  ASSERT_EQ(rebuild(index), 1u);
  add_file("folders/m/transcript.jsonl", "{\"text\":\"new content\"}\n");

  // The first rebuild stops inside its walk until the test lets it go on.
  std::promise<void> inside, release;
  auto released = release.get_future().share();
  DocumentWalk blocking = [&](const fs::path&) {
    inside.set_value();
    released.wait();
    return std::vector<VaultDocument>{};
  };
  std::future<Result<size_t>> first = std::async(std::launch::async, [&] {
    SearchIndex own = open();
    return reindex_vault(own, vault(), blocking);
  });
  inside.get_future().wait();

  SearchIndex second_handle = open();
  auto second = reindex_vault(second_handle, vault(), walk());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().full_message().starts_with("creating index writer: "))
      << second.error().full_message();
  EXPECT_EQ(query(index, "old").size(), 1u);
  EXPECT_TRUE(query(index, "new").empty());
  EXPECT_EQ(query(second_handle, "old").size(), 1u);

  release.set_value();
  auto committed = first.get();
  ASSERT_TRUE(committed) << committed.error().full_message();
  EXPECT_EQ(*committed, 1u);
  EXPECT_TRUE(query(index, "old").empty());
  EXPECT_EQ(query(index, "new").size(), 1u);
  // The writer is free again.
  EXPECT_EQ(rebuild(second_handle), 1u);
}

TEST_F(SearchFixture, ARebuildThatDiesLeavesThePreviousIndexSearchable) {
  add_file("folders/m/transcript.jsonl", "{\"text\":\"old content\"}\n");
  {
    SearchIndex index = open();
    ASSERT_EQ(rebuild(index), 1u);
  }
  add_file("folders/m/transcript.jsonl", "{\"text\":\"new content\"}\n");

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process dies in the middle of the rebuild, after the first pass was written.
    auto index = open_or_create(cache());
    if (!index) _exit(2);
    DocumentWalk dying = [](const fs::path&) -> std::vector<VaultDocument> { _exit(0); };
    (void)reindex_vault(*index, vault(), dying);
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  log::CaptureSink sink;
  SearchIndex index = open();
  EXPECT_FALSE(sink.contains("unusable"));
  EXPECT_EQ(query(index, "old").size(), 1u);
  EXPECT_TRUE(query(index, "new").empty());
  // The next rebuild takes the lock the dead one held and clears its half-written generation.
  EXPECT_EQ(rebuild(index), 1u);
  EXPECT_EQ(query(index, "new").size(), 1u);
  size_t generations = 0;
  for (const auto& e : fs::directory_iterator(cache() / "fts.idx"))
    generations += e.path().filename().string().starts_with("gen-");
  EXPECT_EQ(generations, 1u);  // the one before the live one is removed at the switch
}

TEST_F(SearchFixture, TheReplacedGenerationIsRemovedAtTheSwitch) {
  auto generations = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache() / "fts.idx"))
      if (e.path().filename().string().starts_with("gen-"))
        names.push_back(e.path().filename().string());
    return names;
  };
  add_file("folders/m/transcript.jsonl", "{\"text\":\"old content\"}\n");
  SearchIndex reader = open();
  ASSERT_EQ(rebuild(reader), 1u);
  ASSERT_EQ(query(reader, "old").size(), 1u);  // the reader now holds this generation open
  const std::vector<std::string> before = generations();
  ASSERT_EQ(before.size(), 1u);

  add_file("folders/m/transcript.jsonl", "{\"text\":\"new content\"}\n");
  for (ReindexMode mode : {ReindexMode::incremental, ReindexMode::full}) {
    SearchIndex writer = open();
    ASSERT_TRUE(reindex_vault(writer, vault(), walk(), mode));
    add_file("folders/m/transcript.jsonl", "{\"text\":\"new content again\"}\n");
    const std::vector<std::string> after = generations();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after, before);
  }
  // The reader moves on to the live generation at its next query.
  EXPECT_TRUE(query(reader, "old").empty());
  EXPECT_EQ(query(reader, "new").size(), 1u);
}

// Start-up holds the index for its rebuild before it begins: a search opening the index then
// must not take the writer lock to create an empty index, or start-up's rebuild would fail on it.
TEST_F(SearchFixture, OpeningWhileStartUpHoldsTheIndexCreatesNothing) {
  add_file("folders/m/transcript.jsonl", "{\"text\":\"held index\"}\n");
  cache::hold_index(cache(), kSearchIndexDirName);
  SearchIndex reader = open();
  EXPECT_FALSE(fs::exists(cache() / kSearchIndexDirName / "CURRENT"));
  EXPECT_EQ(reader.document_count(), 0u);
  std::thread start_up([&] {
    cache::claim_indexes(cache());
    SearchIndex writer = open();
    EXPECT_EQ(rebuild(writer), 1u);
    cache::release_index(cache(), kSearchIndexDirName);
  });
  EXPECT_EQ(query(reader, "held").size(), 1u);  // waits for start-up's rebuild
  start_up.join();
}

TEST_F(SearchFixture, TheSharedHandleIsKeptUntilItsFolderGoes) {
  add_file("folders/m/transcript.jsonl", "{\"text\":\"kept handle\"}\n");
  auto first = shared_index(cache());
  ASSERT_TRUE(first) << first.error().full_message();
  ASSERT_EQ(rebuild(**first), 1u);
  auto again = shared_index(cache());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());  // one handle for the process
  EXPECT_EQ(query(**again, "kept").size(), 1u);

  // A folder removed (or set aside and recreated) under the kept handle: a new handle on the
  // new, empty index; the old one stays usable by whoever still holds it.
  fs::remove_all(cache() / "fts.idx");
  auto fresh = shared_index(cache());
  ASSERT_TRUE(fresh) << fresh.error().full_message();
  EXPECT_NE(fresh->get(), first->get());
  EXPECT_EQ((*fresh)->document_count(), 0u);
  EXPECT_TRUE(query(**fresh, "kept").empty());
  EXPECT_EQ(rebuild(**fresh), 1u);
  EXPECT_EQ(query(**fresh, "kept").size(), 1u);
}

}  // namespace
}  // namespace vellumio::vault
