// The vault walk, document kinds and the derived JSON indexes of the cache root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/cache/captures_index.h"
#include "vault/cache/folders_index.h"
#include "vault/cache/index_file.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/notes_index.h"
#include "vault/cache/people_index.h"
#include "vault/cache/rebuild.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folder_ops.h"
#include "vault/folders/folder_tree.h"
#include "vault/notes/notes.h"
#include "vault/search/search.h"
#include "vault/walk.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using namespace cache;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// ---- Fixture vault -------------------------------------------------------------------------

constexpr std::string_view kStandup =
    "---\n"
    "title: Weekly standup\n"
    "type: meeting\n"
    "date: 2024-05-01T09:00:00Z\n"
    "duration: 00:30:00\n"
    "status: completed\n"
    "folder: Work\n"
    "attendees:\n"
    "  - email: ada@example.com\n"
    "    name: Ada Lovelace\n"
    "  - email: bob@example.com\n"
    "calendar:\n"
    "  provider: google\n"
    "  event_id: evt-1\n"
    "audio:\n"
    "  primary: s1.wav\n"
    "  primary_duration_seconds: 1800\n"
    "  mic: s1-mic.wav\n"
    "tags: [standup, team]\n"
    "modified_at: 2024-05-01T10:00:00Z\n"
    "session_id: s1\n"
    "---\n\n## Summary\nShort.\n";

// The second meeting of the fixture, with the fields the first one has left out. It names a video
// and no audio, which the golden index turns into recording_mode "video_only". It has no
// session_id, so its id is "", and its empty modified_at yields no key at all. Its duration of
// 01:00:00 gives no duration_seconds either: that key appears for the standup, whose audio block
// states 1800 seconds.
constexpr std::string_view kReview =
    "---\n"
    "title: Client review\n"
    "type: meeting\n"
    "date: 2024-06-02\n"
    "duration: 01:00:00\n"
    "video:\n"
    "  primary: s2.mp4\n"
    "modified_at: ''\n"
    "---\n\nLegacy meeting file.\n";

// One item is open and one is done, and the golden meetings index expects action_item_count 2, so
// the count covers items whatever their status.
constexpr std::string_view kActionItems =
    "schema_version: 1\n"
    "items:\n"
    "  - id: a1\n"
    "    text: Send the notes\n"
    "    status: open\n"
    "    created_at: 2024-05-01T10:00:00Z\n"
    "  - id: a2\n"
    "    text: Book the room\n"
    "    status: done\n"
    "    created_at: 2024-05-01T10:00:00Z\n";

// The first two addresses differ only in case. The golden people index has two keys in by_email,
// not three, which shows that addresses are folded to lower case before they become keys.
constexpr std::string_view kPerson =
    "---\n"
    "kind: person\n"
    "slug: ada-lovelace\n"
    "schema_version: 1\n"
    "name: Ada Lovelace\n"
    "emails: [Ada@Example.com, ada@example.com, ada@analytical.org]\n"
    "created_at: 2024-01-01T00:00:00+00:00\n"
    "updated_at: 2024-01-01T00:00:00+00:00\n"
    "---\n\nMathematician.\n";

constexpr std::string_view kCapture =
    "---\n"
    "kind: capture\n"
    "display_name: An article\n"
    "source_url: https://www.example.com/a/?utm_source=x&id=3#frag\n"
    "source_type: web\n"
    "captured_at: 2024-05-02T08:00:00Z\n"
    "author: Someone\n"
    "read_at: 2024-05-03T08:00:00Z\n"
    "---\n\nThe text.\n";

// The word "shown" in the body is what the full-text test at the end of the file searches for, and
// it expects exactly one hit. Using that word in another document of the fixture would break that
// test.
constexpr std::string_view kRecording =
    "---\n"
    "kind: recording\n"
    "display_name: Demo recording\n"
    "recorded_at: 2024-07-01T10:00:00Z\n"
    "media: audio\n"
    "session_id: r1\n"
    "---\n\n## Doc\nWhat was shown.\n";

// Sets a time in Unix seconds on a file or directory that must already exist, since
// last_write_time throws otherwise.
void set_mtime(const fs::path& p, int64_t unix_seconds) {
  // The time is built on the system clock and then converted, because the file clock may count
  // from another epoch and a raw number of seconds would mean a different date there. Whole
  // seconds also keep a fraction out of the updated_at texts in the golden files.
  auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  fs::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

// A small vault: meetings at two depths (one legacy), a folder page, a note page with two dots
// in its name, a note at the top of the tree, a capture, a recording note, a page in the
// legacy "notes" folder, a person page, and hidden entries that the walk never sees.
struct FixtureVault {
  // This member has to stay first: root and cache below are initialised from it, and members are
  // initialised in the order they are declared.
  TempDir dir;
  fs::path root = dir / "vault";
  fs::path cache = dir / "cache";

  // Builds the vault on disk only; no index exists until a test builds one, and the cache folder
  // itself is not made here. Many expectations below are exact lists or golden texts, so a file
  // added here changes several tests at once.
  FixtureVault() {
    fs::path work = root / "folders/Work";
    // Position 1 puts Work ahead of Archive in the folder tree, where names alone would give the
    // opposite order. The folder list of the notes index goes by id instead, so Archive comes
    // first there.
    write_file(work / "index.md",
               "---\nkind: folder\ndisplay_name: Work Stuff\nposition: 1\n---\n");
    write_file(work / "2024-05-01-standup/index.md", kStandup);
    write_file(work / "2024-05-01-standup/action-items.yml", kActionItems);
    write_file(work / "2024-05-01-standup/transcript.jsonl", "");
    // A page without frontmatter inside a meeting's directory. The walk is expected to call it a
    // Meeting because of where it lies, yet it adds no entry of its own to the meetings index or
    // the notes index.
    write_file(work / "2024-05-01-standup/extra.md", "Scratch.\n");
    // A plain directory inside a meeting. It is missing from both the golden folder tree and the
    // golden folder list, so directories below a meeting do not count as folders.
    fs::create_directories(work / "2024-05-01-standup/stems");
    // Lies three levels below the folders root to show how meeting counts add up: Acme has 1,
    // Clients has the same 1 from below, and Work has 2 with its own standup.
    write_file(work / "Clients/Acme/2024-06-02-review/meeting.md", kReview);
    // The slug must lose just the last extension, giving "plan.v2" and not "plan". With no
    // display_name, the title comes from the heading in the body.
    write_file(work / "Clients/plan.v2.md", "---\nkind: page\n---\n\n## Plan for Q3\n");
    write_file(work / "Clients/article.md", kCapture);
    write_file(work / "rec-2024-07-01-demo-ab12/index.md", kRecording);
    // The icon of a folder that has no index.md, only the sidecar. The golden folders index keeps
    // it as a plain string, while the notes index stores it as an object of kind "emoji".
    write_file(root / "folders/Archive/.folder.yml", "icon: \"📦\"\n");
    write_file(root / "folders/top-note.md", "# Top note\n");
    write_file(root / "folders/.hidden/secret.md", "# Secret\n");
    write_file(root / "folders/.dot.md", "# Dot\n");
    // The extension is matched by case: this file is absent from the walk's expected list and from
    // the golden notes index.
    write_file(root / "folders/Work/UPPER.MD", "# Upper\n");
    write_file(root / "notes/legacy.md", "---\ndisplay_name: Legacy note\n---\nbody\n");
    write_file(root / "people/ada-lovelace.md", kPerson);
    // A text file and a subdirectory beside the person page. Neither may produce a person, so the
    // golden people index holds one slug.
    write_file(root / "people/readme.txt", "not a page\n");
    fs::create_directories(root / "people/photos");

    // The times are set after all the writing, because a later write would reset them. They fix
    // the order of the golden notes index, which runs from the newest updated_at to the oldest:
    // the recording of July, the article, the plan, the legacy note of March and the top note of
    // January.
    set_mtime(work / "Clients/plan.v2.md", 1'714'554'000);                 // 2024-05-01T09:00:00Z
    set_mtime(work / "Clients/article.md", 1'714'640'400);                 // 2024-05-02T09:00:00Z
    set_mtime(work / "rec-2024-07-01-demo-ab12/index.md", 1'719'824'400);  // 2024-07-01T09:00Z
    set_mtime(root / "folders/top-note.md", 1'704'067'200);                // 2024-01-01T00:00:00Z
    set_mtime(root / "notes/legacy.md", 1'709'251'200);                    // 2024-03-01T00:00:00Z
  }
};

// Works on the path texts alone, so a symbolic link keeps its own name and is not resolved to its
// target, and ".." parts are not folded away. The result uses forward slashes, as the expected
// lists do.
std::string rel(const fs::path& root, const fs::path& p) {
  return p.lexically_relative(root).generic_string();
}

// The written file with the build time, the creation times (which the file system sets) and
// the temporary vault root replaced by placeholders.
std::string masked(const fs::path& file, const fs::path& vault_root) {
  // The text is read once and changed in memory; the file stays as written, so a test can mask it
  // and still use it afterwards.
  std::string text = read_file(file);
  // The key is captured and put back through $1, so a missing or renamed time key still shows up
  // as a difference; only its value is hidden.
  text = std::regex_replace(text, std::regex(R"re("(rebuilt_at|created_at)": "[^"]*")re"),
                            R"("$1": "<time>")");
  // A folder entry of the notes index records its directory's time, which the test cannot set.
  if (file.filename() == "notes-index.json")
    text = std::regex_replace(text, std::regex(R"re("modified_at": "[^"]*")re"),
                              R"("modified_at": "<time>")");
  // A literal search, not a regular expression, since a path may contain characters with a special
  // meaning there. The loop ends because the placeholder does not contain the root, so each pass
  // leaves one occurrence fewer. It needs a root that is not empty: an empty one would be found
  // again at position 0 forever.
  std::string root = vault_root.string();
  for (size_t at; (at = text.find(root)) != std::string::npos;)
    text.replace(at, root.size(), "<vault>");
  return text;
}

// ---- Walk and kinds ------------------------------------------------------------------------

TEST(VaultWalk, ListsEveryDocumentWithItsKindSkippingHiddenEntries) {
  // Compares the walk's paths and kinds with a full list, so both a missing document and an extra
  // one fail.
  FixtureVault v;
  auto docs = walk_vault_documents(v.root);
  // A set, because the order within a directory is up to the file system. A set also merges
  // duplicates, which is why the number of documents is checked separately below.
  std::set<std::pair<std::string, DocKind>> found;
  for (const auto& d : docs) found.emplace(rel(v.root, d.path), d.kind);
  std::set<std::pair<std::string, DocKind>> expected = {
      {"folders/Work/index.md", DocKind::Page},
      {"folders/Work/2024-05-01-standup/index.md", DocKind::Meeting},
      {"folders/Work/2024-05-01-standup/extra.md", DocKind::Meeting},
      {"folders/Work/Clients/Acme/2024-06-02-review/meeting.md", DocKind::Meeting},
      {"folders/Work/Clients/plan.v2.md", DocKind::Page},
      {"folders/Work/Clients/article.md", DocKind::Capture},
      {"folders/Work/rec-2024-07-01-demo-ab12/index.md", DocKind::Recording},
      {"folders/top-note.md", DocKind::Page},
      {"notes/legacy.md", DocKind::Page},
      {"people/ada-lovelace.md", DocKind::Person},
  };
  EXPECT_EQ(found, expected);
  // Catches a document listed twice, which the set comparison cannot see. It is an ASSERT because
  // the next lines index from the end of the list.
  ASSERT_EQ(docs.size(), expected.size());
  // Top-level folders in the order folders, notes, people.
  EXPECT_EQ(rel(v.root, docs[docs.size() - 2].path), "notes/legacy.md");
  EXPECT_EQ(rel(v.root, docs.back().path), "people/ada-lovelace.md");
}

TEST(VaultWalk, LegacyMeetingFileOnlyWhenAlone) {
  TempDir dir;
  write_file(dir / "folders/a/meeting.md", "x");
  write_file(dir / "folders/a/index.md", "x");
  write_file(dir / "folders/b/meeting.md", "x");
  auto docs = walk_vault_documents(dir.path());
  std::vector<std::string> names;
  for (const auto& d : docs) names.push_back(rel(dir.path(), d.path));
  // Whether "a" or "b" is visited first depends on the file system, so the names are sorted before
  // they are compared in order.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("folders/a/index.md", "folders/b/meeting.md"));
  for (const auto& d : docs) EXPECT_EQ(d.kind, DocKind::Meeting);
}

// The linked directory and the linked file point at a real page that would be listed if links were
// followed. The "notes" link points at the same directory, and there the page does appear, under
// the link's name and not the target's.
TEST(VaultWalk, LinksBelowTopFoldersAreNeitherDocumentsNorFollowed) {
  TempDir dir;
  write_file(dir / "outside/page.md", "x");
  write_file(dir / "vault/folders/real.md", "x");
  fs::create_directory_symlink(dir / "outside", dir / "vault/folders/linked-dir");
  fs::create_symlink(dir / "outside/page.md", dir / "vault/folders/linked.md");
  // A top-level folder that is itself a link is followed.
  fs::create_directory_symlink(dir / "outside", dir / "vault/notes");
  // No sorting is needed here: each top-level folder yields one document, and the walk goes
  // through folders before notes.
  auto docs = walk_vault_documents(dir / "vault");
  std::vector<std::string> names;
  for (const auto& d : docs) names.push_back(rel(dir / "vault", d.path));
  EXPECT_THAT(names, ElementsAre("folders/real.md", "notes/page.md"));
}

// Asked of one file, the walk's rules give what the whole walk lists: every file of a vault with
// hidden entries, links, a legacy meeting file and odd names is listed by one exactly when it is
// listed by the other, with the same kind.
TEST(VaultWalk, OneFileIsListedExactlyWhenTheWholeWalkListsIt) {
  // Extends the fixture with awkward entries, then asks the two ways of listing about the same
  // files and compares the answers. Neither side is a hand-written list, so the test holds the two
  // to each other, while the first walk test holds the walk to fixed values.
  FixtureVault v;
  // Lies inside the vault root but not under one of the top-level folders the walk visits, so it
  // can be reached only through the links made below.
  write_file(v.root / "outside/page.md", "x");
  write_file(v.root / "folders/a/meeting.md", "x");
  write_file(v.root / "folders/a/index.md", "x");
  write_file(v.root / "folders/b/meeting.md", "x");
  write_file(v.root / "folders/.hidden/page.md", "x");
  write_file(v.root / "folders/c/.dot.md", "x");
  write_file(v.root / "folders/c/UPPER.MD", "x");
  // A name that is nothing but the extension. The standard library treats a leading dot as part of
  // the name, so path::extension gives an empty string for it.
  write_file(v.root / "folders/c/.md", "x");
  write_file(v.root / "elsewhere/stray.md", "x");
  write_file(v.root / "top.md", "x");
  fs::create_directory_symlink(v.root / "outside", v.root / "folders/linked-dir");
  fs::create_symlink(v.root / "outside/page.md", v.root / "folders/linked.md");
  std::set<std::pair<std::string, DocKind>> walked;
  for (const auto& d : walk_vault_documents(v.root)) walked.emplace(rel(v.root, d.path), d.kind);
  std::set<std::pair<std::string, DocKind>> one_by_one;
  std::vector<fs::path> files;
  // By default the iterator does not descend into linked directories. is_directory follows a link,
  // so a linked directory counts as a directory; the is_symlink part of the condition is what puts
  // the link itself among the candidates. Real directories are left out.
  for (auto it = fs::recursive_directory_iterator(v.root); it != fs::recursive_directory_iterator();
       ++it)
    if (!it->is_directory() || it->is_symlink()) files.push_back(it->path());
  files.push_back(v.root / "folders/linked-dir/page.md");  // through a link below a top folder
  files.push_back(v.root / "folders/gone.md");             // no such file
  // The same page spelled with a "..". Its plain spelling is among the candidates already, so
  // refusing this one passes, and so does answering with the normal path; an answer that kept the
  // ".." would add a path the walk does not have.
  files.push_back(v.root / "folders/../folders/top-note.md");
  for (const fs::path& file : files) {
    if (auto doc = walked_document(v.root, file))
      one_by_one.emplace(rel(v.root, doc->path), doc->kind);
  }
  // The comparison works both ways: a file accepted alone but not walked fails, and so does one
  // walked but refused alone.
  EXPECT_EQ(one_by_one, walked);
}

// The kind comes from the frontmatter where that names a known one, and from the file's name and
// place where it does not. Each case has its own directory, so that the files of one cannot
// influence another.
TEST(DocKind, DetectFolderKindTable) {
  TempDir dir;
  const fs::path root = dir.path();
  struct Case {
    const char* path;
    const char* text;
    DocKind kind;
  };
  // Some rows worth noting: "Folder" with a capital is not recognised, so index.md falls back to
  // Meeting. A list as the kind is not taken as text, so a note.md with [meeting] is a Page. A
  // YAML tag before the value is ignored. Frontmatter that does not parse leaves a page a Page. In
  // people, a page without a kind is a Person, but one in a subfolder that says "page" stays a
  // Page.
  const Case cases[] = {
      {"folders/a/index.md", "---\nkind: folder\n---\n", DocKind::Page},
      {"folders/b/index.md", "---\nkind: Folder\n---\n", DocKind::Meeting},
      {"folders/c/index.md", "no frontmatter", DocKind::Meeting},
      {"folders/d/note.md", "---\nkind: !tagged capture\n---\n", DocKind::Capture},
      {"folders/e/note.md", "---\nkind: recording\n---\n", DocKind::Recording},
      {"folders/f/note.md", "---\nkind: person\n---\n", DocKind::Person},
      {"folders/g/note.md", "---\nkind: [meeting]\n---\n", DocKind::Page},
      {"folders/h/note.md", "---\nkind: 'meeting'\n---\n", DocKind::Meeting},
      {"people/someone.md", "# no kind\n", DocKind::Person},
      {"people/sub/other.md", "---\nkind: page\n---\n", DocKind::Page},
      {"folders/i/meeting.yml", "title: x\n", DocKind::Meeting},
      {"folders/j/notes.md", "---\nbroken: [\n---\n", DocKind::Page},
  };
  // All files are written before the first one is classified, so each answer is given with the
  // whole tree in place.
  for (const Case& c : cases) write_file(root / c.path, c.text);
  // An empty transcript is enough: its presence alone makes the plain draft.md beside it a
  // Meeting, whatever either file contains.
  write_file(root / "folders/k/transcript.jsonl", "");
  write_file(root / "folders/k/draft.md", "plain");
  for (const Case& c : cases) {
    EXPECT_EQ(detect_folder_kind(root, root / c.path), c.kind) << c.path;
  }
  EXPECT_EQ(detect_folder_kind(root, root / "folders/k/draft.md"), DocKind::Meeting);
  // A relative path with no folder in it and a path to a file that does not exist both answer
  // Page; neither is an error. For a missing index.md the fallback is Meeting, as the test of
  // changed files shows at its end.
  EXPECT_EQ(detect_folder_kind(root, "loose.md"), DocKind::Page);
  EXPECT_EQ(detect_folder_kind(root, root / "folders/missing/none.md"), DocKind::Page);
}

// Covers the two questions asked about a directory rather than a file. A directory that does not
// exist answers false.
TEST(DocKind, MeetingAndRecordingDirectories) {
  TempDir dir;
  write_file(dir / "yml/meeting.yml", "");
  // The directory also has a meeting.yml, and that decides: it stays a meeting directory although
  // its page says it is a folder. The meeting.yml is empty, so its presence is what counts.
  write_file(dir / "yml/index.md", "---\nkind: folder\n---\n");
  write_file(dir / "plain/index.md", "---\ntitle: x\n---\n");
  write_file(dir / "plain/transcript.jsonl", "");
  // Without an index.md or a meeting.yml, a transcript does not make a meeting directory, although
  // a page lying beside a transcript is still classified as Meeting.
  write_file(dir / "only-transcript/transcript.jsonl", "");
  write_file(dir / "rec/index.md", "---\nkind: recording\n---\n");
  write_file(dir / "folder/index.md", "---\nkind: folder\n---\n");
  EXPECT_TRUE(is_meeting_dir(dir / "yml"));
  EXPECT_TRUE(is_meeting_dir(dir / "plain"));
  EXPECT_FALSE(is_meeting_dir(dir / "only-transcript"));
  EXPECT_FALSE(is_meeting_dir(dir / "rec"));
  EXPECT_FALSE(is_meeting_dir(dir / "folder"));
  EXPECT_FALSE(is_meeting_dir(dir / "absent"));
  EXPECT_TRUE(is_recording_dir(dir / "rec"));
  EXPECT_FALSE(is_recording_dir(dir / "plain"));
}

// The kind a page's frontmatter names is read again whenever the file changes: rewritten in
// place (a later time), replaced through a rename, or removed.
TEST(DocKind, AChangedFileIsClassifiedAgain) {
  // Goes through the ways a file can change under a reader that may keep earlier answers. Each
  // step uses the same path, so an answer left from the step before would show up as the wrong
  // kind.
  TempDir dir;
  const fs::path root = dir.path();
  const fs::path page = root / "folders" / "x" / "index.md";
  write_file(page, "---\nkind: folder\n---\n");
  EXPECT_EQ(detect_folder_kind(root, page), DocKind::Page);
  // Nothing has changed since the call above, so an answer kept from it has to agree with one read
  // from the file.
  EXPECT_EQ(detect_folder_kind(root, page), DocKind::Page);
  write_file(page, "---\nkind: person\n---\n");
  // "folder" and "person" have the same length, so the file's size does not change, and two quick
  // writes can fall on the same time stamp. Moving the time two seconds ahead makes the change
  // visible.
  fs::last_write_time(page, fs::last_write_time(page) + std::chrono::seconds(2));
  EXPECT_EQ(detect_folder_kind(root, page), DocKind::Person);
  write_file(root / "folders" / "x" / "next.md", "---\nkind: recording\n---\n");
  // The file that takes this place was written before the page's time was pushed ahead, so its own
  // time is normally the earlier one. Looking only for a newer time would miss the replacement.
  fs::rename(root / "folders" / "x" / "next.md", page);
  EXPECT_EQ(detect_folder_kind(root, page), DocKind::Recording);
  fs::remove(page);
  EXPECT_EQ(detect_folder_kind(root, page), DocKind::Meeting);  // by its name alone
}

TEST(DocKind, DocumentFolderId) {
  // No such directory has to exist: the folder id is worked out from the path. The id is the part
  // between "folders" and the file name, and "" stands both for the top of the tree and for a file
  // outside it, so a caller cannot tell those two apart by the id.
  const fs::path root = "/v";
  EXPECT_EQ(folder_id_of_file(root, "/v/folders/A/B/n.md"), "A/B");
  EXPECT_EQ(folder_id_of_file(root, "/v/folders/n.md"), "");
  EXPECT_EQ(folder_id_of_file(root, "/v/n.md"), "");
  EXPECT_EQ(folder_id_of_file(root, "/elsewhere/folders/A/n.md"), "");
  EXPECT_EQ(folder_id_of_file(root, "n.md"), "");
}

// ---- Golden index files --------------------------------------------------------------------

// Stopped (an exit early in start-up), the rebuild writes no index from the stop on, and still
// tells each index's waiters that it is over.
TEST(CacheIndexes, AStopSkipsTheIndexesLeftAndReleasesTheirWaiters) {
  // The rebuild is stopped after its first index. The callback has to be called for all the
  // indexes all the same, because a reader waiting for a skipped one would otherwise never be let
  // go.
  FixtureVault v;
  int asked = 0;
  std::vector<std::string> over;
  // The stop function answers false the first time (asked is 0) and true from the second time on
  // (asked is 1 or more). Exactly one index file is expected, so the rebuild may ask only once
  // before or during its first index.
  rebuild_cache_indexes(
      v.root, v.cache, [&](std::string_view file) { over.emplace_back(file); },
      [&] { return asked++ >= 1; });
  // The callback must name the files in the order of cache_index_files, since two vectors are
  // compared. It also makes all[0] the one index that was finished before the stop.
  const std::vector<std::string> all(cache_index_files().begin(), cache_index_files().end());
  EXPECT_EQ(over, all);
  EXPECT_TRUE(fs::exists(v.cache / all[0]));
  for (size_t i = 1; i < all.size(); ++i) EXPECT_FALSE(fs::exists(v.cache / all[i])) << all[i];
}

// Fixes the exact text of the index files: key order, indentation, and which keys are left out
// when a value is absent. A change of format has to be made here as well, and the readers of these
// files need to accept it.
TEST(CacheIndexes, RebuildWritesGoldenFiles) {
  FixtureVault v;
  rebuild_cache_indexes(v.root, v.cache);

  // Meetings run from the latest started_at to the earliest. In the standup, attendee_names stays
  // in step with attendee_emails, so Bob, who has no name, gets a null and is not dropped. The
  // path is that of the meeting's directory, not of its index.md, and the legacy file gives the
  // same form.
  EXPECT_EQ(masked(v.cache / "meetings-index.json", v.root), R"({
  "schema_version": 1,
  "rebuilt_at": "<time>",
  "vault_root": "<vault>",
  "meetings": [
    {
      "id": "",
      "path": "<vault>/folders/Work/Clients/Acme/2024-06-02-review",
      "title": "Client review",
      "started_at": "2024-06-02",
      "ended_at": "2024-06-02",
      "status": "",
      "attendee_emails": [],
      "attendee_count": 0,
      "tags": [],
      "action_item_count": 0,
      "video_path": "s2.mp4",
      "recording_mode": "video_only"
    },
    {
      "id": "s1",
      "path": "<vault>/folders/Work/2024-05-01-standup",
      "title": "Weekly standup",
      "started_at": "2024-05-01T09:00:00Z",
      "ended_at": "2024-05-01T09:00:00Z",
      "status": "completed",
      "folder": "Work",
      "calendar_event_id": "evt-1",
      "calendar_provider": "google",
      "attendee_emails": [
        "ada@example.com",
        "bob@example.com"
      ],
      "attendee_count": 2,
      "tags": [
        "standup",
        "team"
      ],
      "action_item_count": 2,
      "audio_path": "s1.wav",
      "mic_audio_path": "s1-mic.wav",
      "duration_seconds": 1800,
      "recording_mode": "audio_only",
      "attendee_names": [
        "Ada Lovelace",
        null
      ],
      "modified_at": "2024-05-01T10:00:00Z"
    }
  ]
})");

  // The keys of by_email are in sorted order, analytical.org before example.com, while the page
  // lists them the other way round. A sorted order keeps the file the same from one rebuild to the
  // next.
  EXPECT_EQ(masked(v.cache / "people-index.json", v.root), R"({
  "schema_version": 1,
  "rebuilt_at": "<time>",
  "by_email": {
    "ada@analytical.org": "ada-lovelace",
    "ada@example.com": "ada-lovelace"
  },
  "by_slug": {
    "ada-lovelace": {
      "name": "Ada Lovelace",
      "has_voice": false
    }
  }
})");

  // Meeting and recording directories do not appear as nodes; meetings only add to the counts and
  // the recording adds nothing. Children are written as an empty list where there are none, while
  // position and icon are left out when absent.
  EXPECT_EQ(masked(v.cache / "folders-index.json", v.root), R"({
  "schema_version": 1,
  "rebuilt_at": "<time>",
  "tree": [
    {
      "name": "Work Stuff",
      "path": "Work",
      "position": 1,
      "meeting_count": 2,
      "children": [
        {
          "name": "Clients",
          "path": "Work/Clients",
          "meeting_count": 1,
          "children": [
            {
              "name": "Acme",
              "path": "Work/Clients/Acme",
              "meeting_count": 1,
              "children": []
            }
          ]
        }
      ]
    },
    {
      "name": "Archive",
      "path": "Archive",
      "icon": "📦",
      "meeting_count": 0,
      "children": []
    }
  ]
})");

  // Notes that lie directly in a top-level folder have no folder key, and plain notes have no
  // note_kind. The folder list, unlike the tree in folders-index.json, is flat, sorted by id, and
  // includes the directories of meetings and recordings. The recording's entry has no name.
  // Meetings are missing from the notes themselves.
  EXPECT_EQ(masked(v.cache / "notes-index.json", v.root), R"({
  "schema_version": 2,
  "rebuilt_at": "<time>",
  "notes": [
    {
      "slug": "rec-2024-07-01-demo-ab12",
      "path": "<vault>/folders/Work/rec-2024-07-01-demo-ab12/index.md",
      "title": "Demo recording",
      "folder": "Work",
      "created_at": "<time>",
      "updated_at": "2024-07-01T09:00:00+00:00",
      "note_kind": "recording"
    },
    {
      "slug": "article",
      "path": "<vault>/folders/Work/Clients/article.md",
      "title": "An article",
      "folder": "Work/Clients",
      "created_at": "<time>",
      "updated_at": "2024-05-02T09:00:00+00:00",
      "note_kind": "capture"
    },
    {
      "slug": "plan.v2",
      "path": "<vault>/folders/Work/Clients/plan.v2.md",
      "title": "Plan for Q3",
      "folder": "Work/Clients",
      "created_at": "<time>",
      "updated_at": "2024-05-01T09:00:00+00:00"
    },
    {
      "slug": "legacy",
      "path": "<vault>/notes/legacy.md",
      "title": "Legacy note",
      "created_at": "<time>",
      "updated_at": "2024-03-01T00:00:00+00:00"
    },
    {
      "slug": "top-note",
      "path": "<vault>/folders/top-note.md",
      "title": "Top note",
      "created_at": "<time>",
      "updated_at": "2024-01-01T00:00:00+00:00"
    }
  ],
  "folders": [
    {
      "id": "Archive",
      "name": "Archive",
      "icon": {
        "kind": "emoji",
        "value": "📦"
      },
      "modified_at": "<time>"
    },
    {
      "id": "Work",
      "name": "Work Stuff",
      "position": 1,
      "modified_at": "<time>"
    },
    {
      "id": "Work/2024-05-01-standup",
      "name": "Weekly standup",
      "kind": "meeting",
      "modified_at": "<time>"
    },
    {
      "id": "Work/Clients",
      "name": "Clients",
      "modified_at": "<time>"
    },
    {
      "id": "Work/Clients/Acme",
      "name": "Acme",
      "modified_at": "<time>"
    },
    {
      "id": "Work/Clients/Acme/2024-06-02-review",
      "name": "Client review",
      "kind": "meeting",
      "modified_at": "<time>"
    },
    {
      "id": "Work/rec-2024-07-01-demo-ab12",
      "kind": "recording",
      "modified_at": "<time>"
    }
  ]
})");

  // Captures are not part of the start-up rebuild; the refresher writes them.
  EXPECT_FALSE(fs::exists(v.cache / "captures-index.json"));
  // A capture is therefore in two indexes, this one and the notes index above. Here its path is
  // relative to the vault, while the notes index stores the whole path.
  ASSERT_TRUE(write_captures_index(v.cache, build_captures_index(v.root)));
  EXPECT_EQ(masked(v.cache / "captures-index.json", v.root), R"({
  "schema_version": 1,
  "rebuilt_at": "<time>",
  "captures": [
    {
      "path": "folders/Work/Clients/article.md",
      "folder": "Work/Clients",
      "title": "An article",
      "source_url": "https://www.example.com/a/?utm_source=x&id=3#frag",
      "normalized_url": "example.com/a?id=3",
      "source_type": "web",
      "captured_at": "2024-05-02T08:00:00Z",
      "summarized": false,
      "read": true,
      "author": "Someone"
    }
  ]
})");
}

// The vault folder does not exist, and the build still succeeds with a time. The fraction depends
// on the clock at that moment, so the pattern allows none or three, six or nine digits, and
// nothing in between.
TEST(CacheIndexes, RebuiltAtIsTheBuildTimeInOffsetForm) {
  TempDir dir;
  auto index = build_notes_index(dir / "vault");
  ASSERT_TRUE(index);
  EXPECT_TRUE(std::regex_match(
      index->rebuilt_at,
      std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
      << index->rebuilt_at;
}

TEST(CacheIndexes, IndexTimeShowsOnlyTheNeededFractionDigits) {
  using std::chrono::nanoseconds;
  using std::chrono::system_clock;
  // The same second as the plan page of the fixture. Keeping it fixed means that the cases differ
  // only in their nanoseconds.
  const int64_t base = 1'714'554'000;  // 2024-05-01T09:00:00Z
  struct Case {
    int64_t nanos;
    const char* text;
  };
  // The fraction grows in groups of three digits. 120'000'000 ns is .120 and keeps its last zero,
  // 123'456'000 ns needs six digits, a single nanosecond needs all nine, and 0 ns leaves out the
  // point as well.
  for (const Case& c :
       {Case{0, "2024-05-01T09:00:00+00:00"}, Case{120'000'000, "2024-05-01T09:00:00.120+00:00"},
        Case{123'456'000, "2024-05-01T09:00:00.123456+00:00"},
        Case{1, "2024-05-01T09:00:00.000000001+00:00"}}) {
    EXPECT_EQ(format_index_time(from_timespec(base, c.nanos)), c.text);
  }
  // One second before the epoch must go back to the previous day, month and year, so dividing a
  // negative count into days has to round down and not towards zero.
  EXPECT_EQ(format_index_time(from_timespec(-1, 0)), "1969-12-31T23:59:59+00:00");
}

// ---- Unreadable documents ------------------------------------------------------------------

TEST(CacheIndexes, UnreadableDocumentsAreSkippedWithAWarningWhileOthersAreIndexed) {
  // Each broken document stands beside good ones from the fixture, so the test shows both that the
  // bad one is reported and that the build goes on.
  FixtureVault v;
  // Root cannot be denied reading, so a folder stands where a file should be.
  fs::create_directories(v.root / "folders/Broken/2024-01-01-x/index.md");
  // The frontmatter is opened and never closed. This is a parse failure, while the directory above
  // is a read failure, and the two log lines differ accordingly.
  write_file(v.root / "folders/Broken/2024-01-02-y/index.md",
             "---\ntitle: No end\ntype: meeting\n");
  fs::create_directories(v.root / "people/ghost.md");
  // Its kind is readable but the rest is not complete enough for a capture. The captures index
  // skips it with a warning, while the notes index still lists it, which is why six notes are
  // expected below.
  write_file(v.root / "folders/bad-capture.md", "---\nkind: capture\nsource_type: web\n---\n");
  // The byte E9 is a Latin-1 letter. In UTF-8 it would have to be followed by two continuation
  // bytes, and a line break follows, so the file is not valid text.
  write_file(v.root / "folders/latin1.md", "caf\xE9\n");

  // Made before the builds so that it collects their messages; the fixture above was already
  // complete and adds none.
  log::CaptureSink sink;
  auto meetings = build_meetings_index(v.root);
  auto people = build_people_index(v.root);
  // This builder returns the index itself and not a Result, so a bad capture can only be left out;
  // it cannot fail the whole build.
  CapturesIndex captures = build_captures_index(v.root);
  auto notes = build_notes_index(v.root);

  ASSERT_TRUE(meetings && people && notes);
  // The two meetings of the fixture. Both documents in "Broken" are left out, and neither makes
  // the build fail.
  EXPECT_EQ(meetings->meetings.size(), 2u);
  // Compared only up to the colon, because the reason that follows comes from the system and its
  // wording varies. The parse failure below is the program's own text and is compared in full.
  EXPECT_TRUE(sink.contains(log::Level::warn,
                            "[meetings_index] read " +
                                (v.root / "folders/Broken/2024-01-01-x/index.md").string() + ": "));
  EXPECT_TRUE(sink.contains(log::Level::warn,
                            "[meetings_index] parse " +
                                (v.root / "folders/Broken/2024-01-02-y/index.md").string() +
                                ": missing closing --- frontmatter delimiter"));

  EXPECT_EQ(people->by_slug.size(), 1u);
  EXPECT_TRUE(sink.contains(
      log::Level::warn, "[people_index] skipping " + (v.root / "people/ghost.md").string() + ": "));

  ASSERT_EQ(captures.captures.size(), 1u);
  EXPECT_EQ(captures.captures[0].title, "An article");
  // The reader's outermost message: the YAML reader's complaint behind it is not logged.
  const std::string skip_line =
      "[captures_index] skip " + (v.root / "folders/bad-capture.md").string() + ": ";
  // The pair fixes where the message ends: the first line wants the outer message, and the second
  // rules out the same message followed by a colon and a deeper cause.
  EXPECT_TRUE(sink.contains(log::Level::warn, skip_line + "parsing YAML frontmatter"));
  EXPECT_FALSE(sink.contains(skip_line + "parsing YAML frontmatter: "));

  // The notes index leaves an unreadable note out without a message.
  EXPECT_EQ(notes->notes.size(), 6u);  // the fixture's five and the broken capture
  for (const auto& n : notes->notes) EXPECT_NE(n.slug, "latin1");
  EXPECT_FALSE(sink.contains("latin1"));
}

// ---- Meetings index ------------------------------------------------------------------------

TEST(MeetingsIndex, SkipsOtherDocumentKindsSilentlyAndSortsByDateText) {
  TempDir dir;
  // The extra text goes straight after the opening delimiter, so a case can put in a key of its
  // own; it has to bring its own line break.
  auto meeting = [](const char* date, const char* extra = "") {
    return fmt::format(
        "---\n{}title: T {}\ntype: meeting\ndate: {}\nduration: '0'\nmodified_at: ''\n---\n", extra,
        date, date);
  };
  const fs::path f = dir / "folders";
  write_file(f / "a/index.md", meeting("2024-05-01T10:00:00Z"));
  write_file(f / "b/index.md", meeting("2024-05-01"));
  write_file(f / "c/index.md", meeting("2024-04-30T23:00:00Z"));
  // "type: meeting" keeps this document in the index although its kind is an unknown word. It
  // accounts for the second "2024-05-01" in the expected dates.
  write_file(f / "d/index.md", meeting("2024-05-01", "kind: other\n"));
  write_file(f / "e/index.md", "---\nkind: recording\ndisplay_name: r\n---\n");
  write_file(f / "g/index.md", "---\nkind: page\n---\n");
  write_file(f / "h/index.md", meeting("2024-01-01"));
  // Were this file read as well, its date of 2030 would be the first in the list and the count
  // would be six.
  write_file(f / "h/meeting.md", meeting("2030-01-01"));  // index.md wins
  log::CaptureSink sink;
  auto index = build_meetings_index(dir.path());
  ASSERT_TRUE(index);
  std::vector<std::string> dates;
  for (const auto& m : index->meetings) dates.push_back(m.started_at);
  // Equal texts keep walk order, which the file system decides: compare the multiset.
  ASSERT_EQ(dates.size(), 5u);
  // The dates are compared as text, in descending order. "2024-05-01" is the beginning of
  // "2024-05-01T10:00:00Z" and so the smaller of the two, which puts the meeting with a time of
  // day before the ones with just a date.
  EXPECT_THAT(dates, ElementsAre("2024-05-01T10:00:00Z", "2024-05-01", "2024-05-01",
                                 "2024-04-30T23:00:00Z", "2024-01-01"));
  // The recording in "e" and the page in "g" are left out without a log line; warnings are kept
  // for documents that cannot be read.
  EXPECT_TRUE(sink.lines().empty());
}

TEST(MeetingsIndex, EmptyWithoutFoldersAndPathsMustBeText) {
  TempDir dir;
  // Neither the vault nor its folders directory exists. That counts as a vault without meetings
  // and not as a failure.
  auto index = build_meetings_index(dir / "vault");
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->meetings.empty());
  ASSERT_TRUE(write_meetings_index(dir / "cache", *index));
  // The empty list is still written out, so a reader that requires the key finds it in the index
  // of an empty vault too.
  EXPECT_THAT(read_file(dir / "cache/meetings-index.json"), HasSubstr("\"meetings\": []"));
}

// JSON text has to be valid Unicode, and a path on disk need not be. The byte FF does not occur in
// UTF-8, so serialising must return an error and not write a damaged path. The indexes are filled
// by hand, so no file with such a name is needed.
TEST(CacheIndexes, PathsThatAreNotUtf8FailSerialisation) {
  MeetingsIndex meetings;
  meetings.vault_root = "/v/\xff";
  NotesIndex notes;
  notes.notes.push_back({"a", "/v/\xff.md", "A", "", "", "", NoteKind::User});
  const std::pair<Result<std::string>, const char*> cases[] = {
      {serialize_meetings_index(meetings), "serializing meetings-index"},
      {serialize_notes_index(notes), "serialize notes-index"},
  };
  // full_message puts the context before the cause. The context differs between the two indexes,
  // and the cause after the colon is the same.
  for (const auto& [text, context] : cases) {
    ASSERT_FALSE(text) << context;
    EXPECT_EQ(text.error().full_message(),
              std::string(context) + ": path contains invalid UTF-8 characters");
  }
}

// The function answers with a bare file name only if a file of that name lies in the given
// directory, and with nullopt in the other cases tried here.
TEST(MeetingsIndex, RelativeAssetName) {
  TempDir dir;
  write_file(dir / "audio.wav", "");
  EXPECT_EQ(relative_asset_name((dir / "audio.wav").string(), dir.path()), "audio.wav");
  // A path from another system, with backslashes. Its last part is audio.wav, which does exist in
  // this directory, so the name is found although the rest of the path means nothing here.
  EXPECT_EQ(relative_asset_name("C:\\old\\place\\audio.wav", dir.path()), "audio.wav");
  // Already a bare name, so there is nothing to make relative: the answer is nullopt even though
  // the file exists.
  EXPECT_EQ(relative_asset_name("audio.wav", dir.path()), std::nullopt);
  EXPECT_EQ(relative_asset_name("/elsewhere/missing.wav", dir.path()), std::nullopt);
  EXPECT_EQ(relative_asset_name("", dir.path()), std::nullopt);
  // The last part is "..", which would exist in any directory; it must not be taken for the name
  // of a file.
  EXPECT_EQ(relative_asset_name("/a/..", dir.path()), std::nullopt);
}

// ---- People index --------------------------------------------------------------------------

TEST(PeopleIndex, LaterPagesWinAndAddressesAreLowerCased) {
  TempDir dir;
  auto page = [](const char* slug, const char* name, const char* emails) {
    return fmt::format(
        "---\nslug: {}\nschema_version: 1\nname: {}\nemails: {}\ncreated_at: x\nupdated_at: "
        "x\n---\n",
        slug, name, emails);
  };
  // Three addresses that need care: one in capitals, an empty one, which is kept as the key "",
  // and one starting with a letter outside ASCII, which has to be lower-cased too.
  write_file(dir / "people/one.md", page("same", "One", "[ONE@X.org, '', ÄBC@x.org]"));
  // The extension is in capitals, so the page is not read and its slug "upper" does not appear:
  // by_slug has just one entry.
  write_file(dir / "people/notes.MD", page("upper", "Upper", "[]"));
  auto index = build_people_index(dir.path());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->by_slug.size(), 1u);
  EXPECT_EQ(index->by_email.at("one@x.org"), "same");
  EXPECT_EQ(index->by_email.at(""), "same");
  EXPECT_EQ(index->by_email.at("äbc@x.org"), "same");
  // The look-up folds its argument in the same way as the keys, so a caller may pass an address in
  // any case.
  ASSERT_NE(index->slug_for_email("One@X.ORG"), nullptr);

  // A second page with the same slug replaces the first one's summary.
  write_file(dir / "people/two.md", page("same", "Two", "[one@x.org]"));
  index = build_people_index(dir.path());
  ASSERT_TRUE(index);
  ASSERT_EQ(index->by_slug.size(), 1u);
  // The page read last wins, and the order in which a directory lists its files is not fixed, so
  // either name is right. What must hold is that there is one entry and that it comes whole from
  // one of the pages.
  EXPECT_THAT(index->by_slug.at("same").name, ::testing::AnyOf("One", "Two"));
}

// A folder that is missing and one that cannot be listed are kept apart: the first is a vault
// without people, the second is an error, so that it is not mistaken for an empty index.
TEST(PeopleIndex, MissingFolderGivesEmptyMapsAndUnlistableFolderFails) {
  TempDir dir;
  auto empty = build_people_index(dir.path());
  ASSERT_TRUE(empty);
  ASSERT_TRUE(write_people_index(dir / "cache", *empty));
  EXPECT_THAT(read_file(dir / "cache/people-index.json"),
              HasSubstr("\"by_email\": {},\n  \"by_slug\": {}\n}"));
  // Nothing has created "people" up to here, so the name is still free for a file.
  write_file(dir / "people", "a file, not a folder");
  EXPECT_FALSE(build_people_index(dir.path()));
}

TEST(PeopleIndex, ReaderRequiresItsKeysAndIgnoresOthers) {
  TempDir dir;
  // No file is a success holding nullopt. The last check of this test is the counterpart: a file
  // that is there but does not parse is an error.
  EXPECT_EQ(read_people_index(dir.path()).value(), std::nullopt);
  // The version is 7 and there is an unknown key. Both are accepted and the version is handed on
  // as read, so the reader itself does not refuse a version it does not know.
  const char* good =
      R"({"schema_version": 7, "rebuilt_at": "t", "extra": 1, "by_email": {"a@x": "a"},)"
      R"( "by_slug": {"a": {"name": "A", "has_voice": true}}})";
  auto index = parse_people_index(good);
  ASSERT_TRUE(index) << index.error().full_message();
  EXPECT_EQ(index->schema_version, 7u);
  EXPECT_TRUE(index->by_slug.at("a").has_voice);
  // The refusals: by_slug is missing, text follows the closing brace, and a person lacks
  // has_voice. None of them is filled in with a default.
  EXPECT_FALSE(parse_people_index(R"({"schema_version": 1, "rebuilt_at": "t", "by_email": {}})"));
  EXPECT_FALSE(parse_people_index(
      R"({"schema_version": 1, "rebuilt_at": "t", "by_email": {}, "by_slug": {}} x)"));
  EXPECT_FALSE(parse_people_index(
      R"({"schema_version": 1, "rebuilt_at": "t", "by_email": {}, "by_slug": {"a": {"name": "A"}}})"));
  write_file(dir / "people-index.json", "{");
  EXPECT_FALSE(read_people_index(dir.path()));
}

// ---- Captures index ------------------------------------------------------------------------

TEST(CapturesIndex, PathAndFolderOfANote) {
  // Works on paths alone, with no files behind them. The folder is the part between "folders" and
  // the file name, so it is empty for a page directly in folders and for one in notes. A note
  // outside the root keeps its whole path.
  const fs::path root = "/v";
  struct Case {
    const char* note;
    const char* path;
    const char* folder;
  };
  for (const Case& c : {Case{"/v/folders/page.md", "folders/page.md", ""},
                        Case{"/v/folders/A/B/page.md", "folders/A/B/page.md", "A/B"},
                        Case{"/v/notes/page.md", "notes/page.md", ""},
                        Case{"/other/folders/x.md", "/other/folders/x.md", ""}}) {
    CaptureEntry e = capture_entry_path_fields(root, c.note);
    EXPECT_EQ(e.path, c.path) << c.note;
    EXPECT_EQ(e.folder, c.folder) << c.note;
  }
}

TEST(CapturesIndex, SortsByCapturedAtAndLeavesOutAbsentKeys) {
  TempDir dir;
  auto capture = [](const char* title, const char* at, const char* url) {
    // The url argument is a whole line with its own line break, or empty, so that a capture can
    // lack the source_url key altogether.
    return fmt::format(
        "---\nkind: capture\ndisplay_name: {}\n{}source_type: web\ncaptured_at: '{}'\n---\n", title,
        url, at);
  };
  write_file(dir / "folders/a.md",
             capture("Old", "2024-01-01T00:00:00Z", "source_url: not a url\n"));
  // An empty captured_at is smaller than any date as text, so in descending order this capture
  // comes last.
  write_file(dir / "folders/b.md", capture("Empty", "", ""));
  write_file(dir / "folders/c.md", capture("New", "2024-06-01T00:00:00Z", ""));
  CapturesIndex index = build_captures_index(dir.path());
  ASSERT_EQ(index.captures.size(), 3u);
  EXPECT_EQ(index.captures[0].title, "New");
  EXPECT_EQ(index.captures[1].title, "Old");
  EXPECT_EQ(index.captures[2].title, "Empty");
  EXPECT_EQ(index.captures[1].source_url, "not a url");
  // A source_url that cannot be read as an address is kept as written, and just the normalised
  // form is absent. Its key is then missing from the text below and does not appear as null.
  EXPECT_EQ(index.captures[1].normalized_url, std::nullopt);
  auto text = serialize_captures_index(index);
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("normalized_url")));
  EXPECT_THAT(*text, ::testing::Not(HasSubstr("author")));
  // The two flags are written even when false, unlike the optional keys, so a page need not guess
  // at their default.
  EXPECT_THAT(*text, HasSubstr("\"summarized\": false,\n      \"read\": false"));
}

// The captures list and one capture's detail as the pages get them: compact, keys in the file's
// order, absent ones left out.
TEST(CapturesIndex, EntriesAreWrittenInTheFormThePagesRead) {
  // Every optional field is set here. The duration is 2^64 - 1, the largest unsigned 64-bit
  // number; passing it through a double or a signed type on the way would change its digits.
  const CaptureEntry full{"folders/Research/a.md",
                          "Research",
                          "A \"quoted\" title \xC3\xA9",
                          "https://Example.com/a?b=1",
                          "https://example.com/a?b=1",
                          "video",
                          "2024-06-01T00:00:00Z",
                          true,
                          true,
                          "Ana",
                          18446744073709551615u,
                          "a.pdf"};
  // Only the fields written in any case are set. The empty folder and the empty captured_at still
  // appear in the expected text as "", since empty is not the same as absent.
  CaptureEntry bare;
  bare.path = "notes/b.md";
  bare.title = "B";
  bare.source_type = "web";
  bare.captured_at = "";
  const std::string full_text =
      R"({"path":"folders/Research/a.md","folder":"Research","title":"A \"quoted\" title )"
      "\xC3\xA9"
      R"(","source_url":"https://Example.com/a?b=1","normalized_url":"https://example.com/a?b=1",)"
      R"("source_type":"video","captured_at":"2024-06-01T00:00:00Z","summarized":true,)"
      R"("read":true,"author":"Ana","duration_secs":18446744073709551615,"original":"a.pdf"})";
  const std::string bare_text =
      R"({"path":"notes/b.md","folder":"","title":"B","source_type":"web","captured_at":"",)"
      R"("summarized":false,"read":false})";
  EXPECT_EQ(capture_entry_json(full), full_text);
  EXPECT_EQ(capture_entry_json(bare), bare_text);
  EXPECT_EQ(capture_entries_json({full, bare}), "[" + full_text + "," + bare_text + "]");
  EXPECT_EQ(capture_entries_json({}), "[]");
}

// Builds the expected result from the vault after each step, so the patching code is held to what
// the builder does and not to a second hand-written list.
TEST(CapturesIndex, PatchedEntriesMatchAWholeRebuild) {
  TempDir dir;
  const auto vault = dir.path() / "vault";
  const auto cache = dir.path() / "cache";
  auto capture = [](const char* title, const char* at) {
    return fmt::format(
        "---\nkind: capture\ndisplay_name: {}\nsource_url: https://example.com/{}\n"
        "source_type: web\ncaptured_at: '{}'\n---\n",
        title, title, at);
  };
  write_file(vault / "folders/Inbox/old.md", capture("Old", "2024-01-01T00:00:00Z"));
  write_file(vault / "folders/Inbox/page.md", "---\nkind: page\n---\n");

  // No stored index: the first refresh indexes the whole vault.
  ASSERT_TRUE(refresh_captures_index_entries(cache, vault, {vault / "folders/Inbox/old.md"}));
  // The refresh was given one file and still wrote an index. This differs from the notes index,
  // whose refresh writes nothing when there is no stored index.
  ASSERT_TRUE(read_captures_index(cache).value());

  struct Step {
    const char* what;
    std::string file;  // relative to the vault
    std::string text;  // empty: the file is removed
  };
  // The steps build on each other: the vault and the stored index carry over from one to the next,
  // so their order matters. Sub/mid.md, for example, is a capture in one step and has to leave the
  // index two steps later, when it becomes a page.
  const Step steps[] = {
      {"a capture made", "folders/Inbox/new.md", capture("New", "2024-06-01T00:00:00Z")},
      {"marked read", "folders/Inbox/new.md",
       capture("New", "2024-06-01T00:00:00Z") + "read_at: x\n"},
      {"an older one in a sub-folder", "folders/Inbox/Sub/mid.md",
       capture("Mid", "2024-03-01T00:00:00Z")},
      {"a page is no capture", "folders/Inbox/page.md", "---\nkind: page\nicon: x\n---\n"},
      {"a capture that became a page", "folders/Inbox/Sub/mid.md", "---\nkind: page\n---\n"},
      {"a hidden capture", "folders/Inbox/.hidden.md", capture("Hidden", "2024-07-01T00:00:00Z")},
      {"outside the walked folders", "elsewhere/stray.md",
       capture("Stray", "2024-07-01T00:00:00Z")},
      {"in the legacy notes folder", "notes/legacy.md", capture("Legacy", "2023-01-01T00:00:00Z")},
      {"removed", "folders/Inbox/old.md", ""},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const auto file = vault / step.file;
    // An empty text means removal, so this table cannot express a file that exists and is empty.
    if (!step.text.empty())
      write_file(file, step.text);
    else
      fs::remove(file);
    ASSERT_TRUE(refresh_captures_index_entries(cache, vault, {file}));
    auto patched = read_captures_index(cache).value();
    ASSERT_TRUE(patched);
    CapturesIndex rebuilt = build_captures_index(vault);
    // Only the entries are compared, since the two build times differ. They are vectors, so a
    // patched entry must also land in the place the full sort would give it.
    EXPECT_EQ(patched->captures, rebuilt.captures);
  }
  // A stored index that does not read is replaced by a whole one.
  write_file(cache / kCapturesIndexFile, "{ not json");
  // Only one file is named, and the result must still hold the other captures, which can only come
  // from reading the whole vault again.
  ASSERT_TRUE(refresh_captures_index_entries(cache, vault, {vault / "folders/Inbox/new.md"}));
  EXPECT_EQ(read_captures_index(cache).value()->captures, build_captures_index(vault).captures);
}

// ---- Notes index ---------------------------------------------------------------------------

TEST(NotesIndex, TitleFromDisplayNameOrFirstBodyLine) {
  struct Case {
    const char* text;
    std::optional<std::string> title;
  };
  // The display name is used as written, spaces included, unless it is blank. An icon of the wrong
  // type also costs the page its display_name, so the body decides. Frontmatter that does not
  // parse counts as body, hence the title "---". A heading mark is removed only at the very start
  // of a line: "  # Title" loses its spaces and keeps the mark.
  const Case cases[] = {
      {"---\ndisplay_name: ' Spaced '\n---\nbody", " Spaced "},
      {"---\ndisplay_name: '   '\n---\n\n## Agenda\n", "Agenda"},
      {"---\ndisplay_name: x\nicon: 5\n---\nFrom body\n", "From body"},
      {"# Title\r\nrest", "Title"},
      {"  # Title\n", "# Title"},
      {"---\nbroken: [\n---\n#\n\nsecond", "---"},
      {"---\nkind: page\n---\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_note_title(c.text), c.title) << c.text;
}

TEST(NotesIndex, EmptyBodyTakesTheSlugAndFolderPagesAreLeftOut) {
  TempDir dir;
  write_file(dir / "folders/A/index.md", "---\nkind: folder\n---\n");
  write_file(dir / "folders/A/empty-note.md", "---\nkind: page\n---\n");
  auto index = build_notes_index(dir.path());
  ASSERT_TRUE(index);
  ASSERT_EQ(index->notes.size(), 1u);
  // read_note_title finds nothing in a page with an empty body, and the index then falls back to
  // the file's name without its extension. A note in the index therefore has a title to show.
  EXPECT_EQ(index->notes[0].title, "empty-note");
  EXPECT_EQ(index->notes[0].folder, "A");
}

TEST(NotesIndex, ReaderAcceptsMissingOptionalKeysAndRefusesBrokenFiles) {
  TempDir dir;
  EXPECT_EQ(read_notes_index(dir.path()).value(), std::nullopt);

  NotesIndex index;
  index.rebuilt_at = "2024-01-01T00:00:00+00:00";
  // The fields are given by position, and the page's chrome is left at its default, so this entry
  // also shows that an entry without chrome survives the round trip.
  index.notes.push_back({"a", "/v/folders/a.md", "A", "", "c", "u", NoteKind::User});
  index.notes.push_back({"r", "/v/folders/X/r/index.md", "R", "X", "c", "u", NoteKind::Recording});
  ASSERT_TRUE(write_notes_index(dir.path(), index));
  auto read = read_notes_index(dir.path());
  // Two things can be missing: the Result may hold an error, and the optional inside it may be
  // empty because there is no file. Both have to be ruled out before the double dereference below.
  ASSERT_TRUE(read && *read) << (read ? "" : read.error().full_message());
  EXPECT_EQ(**read, index);

  auto minimal = parse_notes_index(
      R"({"notes": [{"slug": "s", "path": "p", "title": "t", "created_at": "", "updated_at": "",)"
      R"( "other": 1}], "rebuilt_at": "x", "schema_version": 1})");
  ASSERT_TRUE(minimal) << minimal.error().full_message();
  // An absent note_kind reads as User and an absent folder as "". This mirrors the writer, which
  // leaves out both keys in these cases; the two have to change together.
  EXPECT_EQ(minimal->notes[0].note_kind, NoteKind::User);
  EXPECT_EQ(minimal->notes[0].folder, "");

  // The refusals: notes is missing, a key occurs twice in one entry, and a slug is a number. An
  // entry that breaks the rules fails the whole file and is not skipped.
  EXPECT_FALSE(parse_notes_index(R"({"schema_version": 1, "rebuilt_at": "x"})"));
  EXPECT_FALSE(parse_notes_index(
      R"({"schema_version": 1, "rebuilt_at": "x", "notes": [{"slug": "s", "slug": "t"}]})"));
  EXPECT_FALSE(parse_notes_index(
      R"({"schema_version": 1, "rebuilt_at": "x", "notes": [{"slug": 1, "path": "p", "title": "t", "created_at": "", "updated_at": ""}]})"));
}

// The shared read decodes a file once and answers that copy again, until the file changes: a
// rewrite through a rename, an edit in place, a removal, or another cache root.
TEST(NotesIndex, TheSharedReadFollowsEveryChangeOfTheFile) {
  TempDir dir;
  const auto cache = dir.path() / "cache";
  const auto other = dir.path() / "other";
  // A missing file is a success holding a null pointer, so callers need to check both the Result
  // and the pointer.
  EXPECT_EQ(read_notes_index_shared(cache).value(), nullptr);

  NotesIndex index;
  index.rebuilt_at = "2024-01-01T00:00:00+00:00";
  index.notes.push_back({"a", "/v/folders/a.md", "A", "", "c", "u", NoteKind::User});
  ASSERT_TRUE(write_notes_index(cache, index));
  auto first = read_notes_index_shared(cache).value();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, index);
  // Compares the pointers, not the contents: equal contents alone would also pass if the file were
  // decoded a second time.
  EXPECT_EQ(read_notes_index_shared(cache).value(), first);  // the same decoded copy

  index.notes.push_back({"b", "/v/folders/b.md", "B", "", "c", "u", NoteKind::User});
  ASSERT_TRUE(write_notes_index(cache, index));  // replaced through a rename
  auto second = read_notes_index_shared(cache).value();
  ASSERT_NE(second, nullptr);
  // The new copy is a separate object. The pointer in "first" still holds the earlier index, so a
  // reader in the middle of its work is not disturbed by a rewrite.
  EXPECT_EQ(*second, index);

  // Edited in place, same length: the modification time tells.
  const auto file = cache / kNotesIndexFile;
  std::string text = read_text_file(file).value();
  // The quotes and the capital pick out the title; the slug is a small "b". Three characters
  // replace three, so the size of the file tells nothing.
  text.replace(text.find("\"B\""), 3, "\"C\"");
  {
    // Opened for reading and writing, the file is not cut to zero length and stays the same file,
    // unlike in a replacement through a rename. The block closes the stream before the time is set
    // below; a write flushed later would overwrite that time.
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.write(text.data(), std::streamsize(text.size()));
  }
  // The edit may fall on the same time stamp as the write before it, so the time is moved ahead by
  // hand.
  std::filesystem::last_write_time(
      file, std::filesystem::last_write_time(file) + std::chrono::seconds(2));
  auto third = read_notes_index_shared(cache).value();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->notes.back().title, "C");

  ASSERT_TRUE(write_notes_index(other, NotesIndex{1, "x", {}}));
  // Reading the other root and then the first one again must give each its own notes: none here
  // and two there. A copy kept without regard to its root would answer the second read with the
  // first one's index.
  EXPECT_TRUE(read_notes_index_shared(other).value()->notes.empty());
  EXPECT_EQ(read_notes_index_shared(cache).value()->notes.size(), 2u);

  std::filesystem::remove(file);
  EXPECT_EQ(read_notes_index_shared(cache).value(), nullptr);
}

// The stored index lists the notes a whole rebuild of the vault would, each once.
void expect_stored_index_as_rebuilt(const std::filesystem::path& cache,
                                    const std::filesystem::path& vault) {
  // The ASSERT leaves only this helper, not the test that called it, so after a failure the steps
  // that follow still run.
  auto patched = read_notes_index(cache).value();
  ASSERT_TRUE(patched);
  auto rebuilt = build_notes_index(vault).value();
  // Path, title and folder are compared without regard to order; the times are not part of the
  // comparison.
  std::set<std::string> got, want;
  for (const auto& n : patched->notes) got.insert(n.path + " " + n.title + " " + n.folder);
  for (const auto& n : rebuilt.notes) want.insert(n.path + " " + n.title + " " + n.folder);
  EXPECT_EQ(got, want);
  // A set merges equal entries, so a note that patching added twice would pass above and is caught
  // here.
  EXPECT_EQ(patched->notes.size(), rebuilt.notes.size());
}

// Patching the entries of the files the program wrote gives what a whole rebuild would: for a
// page made, renamed and removed, a recording, and files that are no notes.
TEST(NotesIndex, PatchedEntriesMatchAWholeRebuild) {
  // The counterpart of the captures test, for the notes index: each step changes one file, patches
  // the index with that path, and compares it with a fresh build.
  TempDir dir;
  const auto vault = dir.path() / "vault";
  const auto cache = dir.path() / "cache";
  write_file(vault / "folders/Inbox/index.md", "---\nkind: folder\n---\n");
  write_file(vault / "folders/Inbox/old.md", "---\nkind: page\ndisplay_name: Old\n---\n");

  // No stored index: nothing is written (the first build lists everything).
  ASSERT_TRUE(refresh_notes_index_entries(cache, vault, {vault / "folders/Inbox/old.md"}));
  // With no stored index there is nothing to patch, and an index holding just the named file would
  // look complete while lacking the rest of the vault. The test therefore writes the first one
  // itself.
  EXPECT_FALSE(std::filesystem::exists(cache / kNotesIndexFile));
  ASSERT_TRUE(write_notes_index(cache, build_notes_index(vault).value()));

  struct Step {
    const char* what;
    std::string file;  // relative to the vault
    const char* text;  // nullptr: the file is removed
  };
  const Step steps[] = {
      {"a page made", "folders/Inbox/roadmap.md", "---\nkind: page\ndisplay_name: Roadmap\n---\n"},
      {"renamed", "folders/Inbox/roadmap.md", "---\nkind: page\ndisplay_name: Plan\n---\nbody\n"},
      {"a page in a sub-folder", "folders/Inbox/Sub/deep.md", "# Deep\n"},
      {"a recording", "folders/Inbox/2024-05-01-rec/index.md",
       "---\nkind: recording\n---\n# Rec\n"},
      {"a folder's own page", "folders/Work/index.md", "---\nkind: folder\n---\n"},
      {"outside the walked folders", "elsewhere/stray.md", "# Stray\n"},
      {"a hidden file", "folders/Inbox/.hidden.md", "# Hidden\n"},
      {"not markdown", "folders/Inbox/notes.txt", "plain"},
      {"removed", "folders/Inbox/old.md", nullptr},
      {"a page removed again", "folders/Inbox/roadmap.md", nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const auto file = vault / step.file;
    // A null pointer means removal. The refresh is told only the path in both cases and has to
    // find out for itself whether the file is still there.
    if (step.text)
      write_file(file, step.text);
    else
      std::filesystem::remove(file);
    ASSERT_TRUE(refresh_notes_index_entries(cache, vault, {file}));
    expect_stored_index_as_rebuilt(cache, vault);
  }
}

// A folder renamed, moved or removed by the program: patching its old and new place gives what a
// whole rebuild would, for the pages, recordings and hidden files below it, while a sibling
// whose name only begins like it keeps its entries.
TEST(NotesIndex, PatchedFolderMovesMatchAWholeRebuild) {
  TempDir dir;
  const auto vault = dir.path() / "vault";
  const auto cache = dir.path() / "cache";
  const auto folders = vault / "folders";
  write_file(folders / "Work/plan.md", "# Plan\n");
  write_file(folders / "Work/Deep/inner.md", "# Inner\n");
  write_file(folders / "Work/2024-05-01-rec/index.md", "---\nkind: recording\n---\n# Rec\n");
  write_file(folders / "Work/.hidden/secret.md", "# Hidden\n");
  // "Workshop" begins with "Work", so comparing paths as plain text would take this page away
  // together with the renamed folder. The comparison must stop at a path separator.
  write_file(folders / "Workshop/tools.md", "# Tools\n");
  // The folder must exist before the steps run, since a rename into it does not create the parent
  // directory.
  write_file(folders / "Archive/index.md", "---\nkind: folder\n---\n");
  ASSERT_TRUE(write_notes_index(cache, build_notes_index(vault).value()));

  struct Step {
    const char* what;
    const char* from;  // relative to the folders
    const char* to;    // nullptr: removed
  };
  // Each step starts from where the last one left the folders: Work becomes Job, Job goes into
  // Archive, Deep is then taken out of it, and what is left of Job is removed. The third path ends
  // in a separator, which gives it an empty last element; it must still match the notes stored
  // below it.
  const Step steps[] = {
      {"renamed", "Work", "Job"},
      {"moved into another folder", "Job", "Archive/Job"},
      {"moved with a trailing separator", "Archive/Job/Deep/", "Deep"},
      {"removed", "Archive/Job", nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The old place comes first and the new one, if there is one, is added to it, so a move is a
    // single refresh: entries below the first path go, and those below the second are read from
    // the files.
    std::vector<std::filesystem::path> paths = {folders / step.from};
    if (step.to) {
      std::filesystem::rename(folders / step.from, folders / step.to);
      paths.push_back(folders / step.to);
    } else {
      std::filesystem::remove_all(folders / step.from);
    }
    ASSERT_TRUE(refresh_notes_index_entries(cache, vault, paths));
    expect_stored_index_as_rebuilt(cache, vault);
  }
}

// ---- Folder tree ---------------------------------------------------------------------------

// ---- The folder listing and page chrome from the notes index -------------------------------

// Every directory below `root`, and `root`, set to a time long past, as in a vault left alone.
void age_dirs(const fs::path& root) {
  // Needed before a build whose folder entries are to be used: the listing reads a folder again if
  // it changed shortly before the index was written, and a test's folders have just been made.
  // Call it after the last write, because adding or removing an entry sets the directory's time
  // again. The files keep their times.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory()) set_mtime(e.path(), 1'700'000'000);
  // The iterator gives what lies below the root and not the root itself, so it is aged separately.
  set_mtime(root, 1'700'000'000);
}

// Replaces `from` by `to` in the stored notes index, leaving the vault as it is.
void edit_stored_index(const fs::path& cache, std::string_view from, std::string_view to) {
  // Lets a test tell the two sources apart: the new text exists only in the index, so a listing
  // that shows it took it from there. Only the first occurrence is replaced, so the search text
  // has to be specific enough.
  std::string text = read_file(cache / kNotesIndexFile);
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  write_file(cache / kNotesIndexFile, text);
}

TEST(FolderListing, TakesUnchangedFoldersFromTheNotesIndexAndReadsChangedOnesFromTheirFiles) {
  FixtureVault v;
  // The listing functions take the directory that holds both "vault" and "cache", not the vault
  // itself, since they need the files and the index.
  const fs::path scope = v.dir.path();
  const fs::path root = v.root / "folders";
  write_file(root / "Work/index.md",
             "---\nkind: folder\ndisplay_name: Work Stuff\nposition: 1\nicon:\n  kind: lucide\n"
             "  name: briefcase\n  tint: blue\ncover:\n  kind: gallery\n  id: aurora\n"
             "cover_position: 0.25\n---\n");
  // The order matters: the page is written first, then the directories are aged, and then the
  // index records their times. Ageing after the rebuild would make the folders differ from what
  // the index recorded.
  age_dirs(root);
  rebuild_cache_indexes(v.root, v.cache);

  // The same records as a walk that reads every folder's files, chrome included.
  const std::vector<Folder> walked = collect_folders(root, root);
  EXPECT_EQ(list_folders(scope), walked);
  auto work =
      std::find_if(walked.begin(), walked.end(), [](const Folder& f) { return f.id == "Work"; });
  ASSERT_NE(work, walked.end());
  // Checked one by one as well, because the comparison above would also pass if both ways of
  // listing lost the icon or the cover.
  EXPECT_EQ(work->icon, IconValue(IconValue::Lucide{"briefcase", IconTint::Blue}));
  EXPECT_EQ(work->cover, CoverValue(CoverValue::Gallery{"aurora"}));
  EXPECT_EQ(work->cover_position, 0.25);
  EXPECT_EQ(work->position, 1);

  // Lists afresh on each call, so a check after a change does not see an earlier answer.
  auto names = [&] {
    std::map<std::string, std::string> out;
    for (const Folder& f : list_folders(scope)) out[f.id] = f.name;
    return out;
  };
  // What the index says of an unchanged folder is what the listing shows: its files are not read.
  edit_stored_index(v.cache, R"("name": "Clients")", R"("name": "Kept clients")");
  EXPECT_EQ(names()["Work/Clients"], "Kept clients");

  // A page written into a folder changes its directory, which is read again; a folder made since
  // is listed and one removed is gone.
  write_file(root / "Work/Clients/index.md", "---\nkind: folder\ndisplay_name: Customers\n---\n");
  // The new folder has no page, so it is listed under its directory's name. It is not in the
  // stored index at all, and the listing has to find it on disk.
  fs::create_directories(root / "Later");
  fs::remove_all(root / "Archive");
  const auto now = names();
  EXPECT_EQ(now.at("Work/Clients"), "Customers");
  EXPECT_EQ(now.at("Later"), "Later");
  EXPECT_FALSE(now.contains("Archive"));
  EXPECT_EQ(list_folders(scope), collect_folders(root, root));

  // A folder changed just before the index was written is read again by every listing.
  rebuild_cache_indexes(v.root, v.cache);
  // "Later" was made moments ago and has not been aged, so its entry is not relied on and the
  // edited name must not appear. With "Clients" above, which was aged, the same kind of edit did
  // show.
  edit_stored_index(v.cache, R"("name": "Later")", R"("name": "Kept later")");
  EXPECT_EQ(names().at("Later"), "Later");

  // An index of the older form keeps no folders: each folder is read from its files.
  NotesIndex older = read_notes_index(v.cache).value().value();
  // Both changes are needed to imitate the older form: the version number, and the absent folder
  // list, which is not the same as an empty one.
  older.schema_version = 1;
  older.folders.reset();
  ASSERT_TRUE(write_notes_index(v.cache, older));
  EXPECT_EQ(list_folders(scope), collect_folders(root, root));
}

// Each level of the tree, as the tree reads it folder by folder, against the whole listing:
// the same records in the same order, and a folder said to hold folders exactly when the
// listing has one below it.
void expect_levels_match_the_listing(const fs::path& scope) {
  // This call comes first, so a stored index has already been decoded by the time the levels are
  // read. The case of an index that nobody has decoded yet is tested separately at the end of the
  // next test.
  const std::vector<Folder> all = list_folders(scope);
  std::vector<std::string> parents = {""};
  // Only regular folders are opened as parents; folders of other kinds have no level of their own
  // to show.
  for (const Folder& f : all)
    if (f.kind == FolderKind::Regular) parents.push_back(f.id);
  for (const std::string& parent : parents) {
    SCOPED_TRACE("level of '" + parent + "'");
    std::vector<Folder> want;
    // The top level is asked for with "", while a top-level folder has no parent id, so the
    // missing value is mapped to "" for the comparison.
    for (const Folder& f : all)
      if (f.parent_id.value_or("") == parent) want.push_back(f);
    auto level = list_folder_level(scope, parent);
    ASSERT_TRUE(level) << level.error().message();
    std::vector<Folder> got;
    for (const TreeFolder& t : *level) {
      got.push_back(t.folder);
      // Looks for one folder whose parent is this one. A folder without a parent holds no value
      // and so is not equal to any id.
      const bool below = std::any_of(all.begin(), all.end(),
                                     [&](const Folder& f) { return f.parent_id == t.folder.id; });
      EXPECT_EQ(t.has_children, below) << t.folder.id;
    }
    EXPECT_EQ(got, want);
  }
}

TEST(FolderListing, EachLevelHoldsTheWholeListingsRecordsOfThatLevel) {
  FixtureVault v;
  const fs::path scope = v.dir.path();
  const fs::path root = v.root / "folders";
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The steps run in order on one vault. Between the rebuilds the stored index grows more and more
  // out of date, and that is the point: the levels must agree with the listing although the index
  // still describes the earlier state.
  const Step steps[] = {
      {"no index yet", [] {}},
      {"an index of the vault left alone",
       [&] {
         age_dirs(root);
         rebuild_cache_indexes(v.root, v.cache);
       }},
      {"a folder made inside a folder the index holds as empty",
       [&] { fs::create_directories(root / "Archive/2023"); }},
      {"a page written into a folder",
       [&] {
         write_file(root / "Work/Clients/index.md",
                    "---\nkind: folder\ndisplay_name: Customers\n---\n");
       }},
      {"a recording as a folder's only folder",
       [&] {
         fs::remove_all(root / "Archive/2023");
         write_file(root / "Archive/rec-2024-08-01-x/index.md", kRecording);
       }},
      {"a folder removed", [&] { fs::remove_all(root / "Work/Clients"); }},
      {"a rebuilt index",
       [&] {
         age_dirs(root);
         rebuild_cache_indexes(v.root, v.cache);
       }},
      {"an index of the older form",
       [&] {
         NotesIndex older = read_notes_index(v.cache).value().value();
         older.schema_version = 1;
         older.folders.reset();
         ASSERT_TRUE(write_notes_index(v.cache, older));
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    expect_levels_match_the_listing(scope);
  }

  // Right after the program wrote the index, its level reads it as decoded by that write: a
  // folder that holds only a recording holds nothing to show.
  age_dirs(root);
  rebuild_cache_indexes(v.root, v.cache);
  // Makes sure that the next check runs with a decoded index. Without one the answer for Archive
  // would be true, as shown further down, and the check would fail for a reason hard to see.
  ASSERT_NE(decoded_notes_index(v.cache), nullptr);
  // Tells apart a folder that is absent and one that has no children: an empty optional is not
  // equal to false, so a missing Archive fails the check.
  auto has_children = [](const std::vector<TreeFolder>& level, std::string_view id) {
    for (const TreeFolder& t : level)
      if (t.folder.id == id) return std::optional<bool>(t.has_children);
    return std::optional<bool>();
  };
  EXPECT_EQ(has_children(list_folder_level(scope, "").value(), "Archive"), false);

  // An index another program wrote, before anything has decoded it: the top level is read from
  // its folders' files, the same records, and a folder that holds only a recording is said to
  // hold a folder (nothing is read to tell).
  const std::string text = read_file(v.cache / kNotesIndexFile);
  // Written beside the index and then renamed onto it. The text is the same but the file is
  // another one, so the copy decoded by the rebuild no longer belongs to it.
  write_file(v.cache / "other-writer.tmp", text);
  fs::rename(v.cache / "other-writer.tmp", v.cache / kNotesIndexFile);
  ASSERT_EQ(decoded_notes_index(v.cache), nullptr);
  const std::vector<TreeFolder> fresh = list_folder_level(scope, "").value();
  std::vector<Folder> top_records, listed_top;
  for (const TreeFolder& t : fresh) top_records.push_back(t.folder);
  for (const Folder& f : list_folders(scope))
    if (!f.parent_id) listed_top.push_back(f);
  EXPECT_EQ(top_records, listed_top);
  // The same vault gave false above. The answer may say there is something where there is nothing
  // to show, but only while no decoded index is at hand.
  EXPECT_EQ(has_children(fresh, "Archive"), true);

  // What the index says of an unchanged folder is what its level shows, as in the listing.
  age_dirs(root);
  rebuild_cache_indexes(v.root, v.cache);
  edit_stored_index(v.cache, R"("name": "Archive")", R"("name": "Kept archive")");
  // Lists everything for the sake of its side effect: the edit above left the file without a
  // decoded copy, and the level below uses the index only if there is one.
  ASSERT_FALSE(list_folders(scope).empty());  // which decodes the index
  auto top = list_folder_level(scope, "").value();
  auto archive = std::find_if(top.begin(), top.end(),
                              [](const TreeFolder& t) { return t.folder.id == "Archive"; });
  ASSERT_NE(archive, top.end());
  EXPECT_EQ(archive->folder.name, "Kept archive");

  // Nothing below a meeting or recording folder, nor in a folder that is not there; an id that
  // leaves the folders root is refused.
  for (const char* id : {"Work/2024-05-01-standup", "Work/rec-2024-07-01-demo-ab12", "Nowhere"}) {
    SCOPED_TRACE(id);
    auto level = list_folder_level(scope, id);
    // These ids succeed with an empty level; only an id that climbs out of the folders root, as in
    // the last check, is an error.
    ASSERT_TRUE(level);
    EXPECT_TRUE(level->empty());
  }
  EXPECT_FALSE(list_folder_level(scope, "../cache"));
}

TEST(NotesIndex, AListingTakesAPagesChromeFromItsEntryWhileTheFileIsUnchanged) {
  TempDir dir;
  const auto vault = dir.path() / "vault";
  const auto cache = dir.path() / "cache";
  const auto page = vault / "folders/Inbox/plan.md";
  auto page_with_icon = [](std::string_view emoji) {
    return fmt::format(
        "---\nicon:\n  kind: emoji\n  value: {}\ncover:\n  kind: url\n  href: "
        "https://x.test/c.png\n"
        "cover_position: 0.7\n---\n# Plan\n",
        emoji);
  };
  write_file(page, page_with_icon("🚀"));
  // Set before the index is built, so the entry records a time well in the past that still matches
  // the file when it is listed.
  set_mtime(page, 1'700'000'000);
  ASSERT_TRUE(write_notes_index(cache, build_notes_index(vault).value()));
  // The emptiness check comes before front(), which may not be called on an empty vector. EXPECT
  // does not end the lambda, so the default note is returned and the checks on it fail in the
  // ordinary way.
  auto listed = [&] {
    auto notes = list_notes_in_folder(dir.path(), "Inbox").value();
    EXPECT_EQ(notes.size(), 1u);
    return notes.empty() ? Note{} : notes.front();
  };
  Note first = listed();
  EXPECT_EQ(first.icon, IconValue(IconValue::Emoji{"🚀"}));
  EXPECT_EQ(first.cover, CoverValue(CoverValue::Url{"https://x.test/c.png"}));
  EXPECT_EQ(first.cover_position, 0.7);

  // The file's own time does not change here, so its entry still counts as current and the edited
  // icon has to appear.
  edit_stored_index(cache, "🚀", "🛶");  // only the index says so
  EXPECT_EQ(listed().icon, IconValue(IconValue::Emoji{"🛶"}));

  write_file(page, page_with_icon("⛵"));  // the file changed since the index read it
  EXPECT_EQ(listed().icon, IconValue(IconValue::Emoji{"⛵"}));

  // An index of the older form keeps no chrome: the file's is read.
  set_mtime(page, 1'700'000'000);
  NotesIndex older = build_notes_index(vault).value();
  older.schema_version = 1;
  older.notes.front().chrome = KeptChrome();
  ASSERT_TRUE(write_notes_index(cache, older));
  EXPECT_EQ(listed().icon, IconValue(IconValue::Emoji{"⛵"}));
}

TEST(NotesIndex, ChromeAndFoldersReadBackAsWrittenAndEveryWriteIsTold) {
  TempDir dir;
  const auto cache = dir.path() / "cache";
  NotesIndex index;
  index.rebuilt_at = "2024-01-01T00:00:00+00:00";
  NoteSummary note{"a", "/v/folders/a.md", "A", "", "c", "u", NoteKind::User};
  // Between them, the entries use different kinds of icon and cover, a cover position and a
  // negative position, and some leave all of it out. An equal index after reading shows that none
  // of these is lost or confused with an absent value.
  note.chrome = KeptChrome(PageChrome{IconValue(IconValue::Image{"assets/i.png"}),
                                      CoverValue(CoverValue::Gallery{"dune"}), 0.3, std::nullopt});
  index.notes.push_back(note);
  index.notes.push_back({"b", "/v/folders/b.md", "B", "", "c", "u", NoteKind::Capture});
  index.folders.emplace();
  index.folders->push_back(
      {"Work", "Work Stuff", FolderEntryKind::Regular,
       KeptChrome(PageChrome{IconValue(IconValue::Emoji{"🛠"}), std::nullopt, std::nullopt, -2}),
       "2024-01-01T00:00:00+00:00"});
  index.folders->push_back({"Work/2024-standup", "Standup", FolderEntryKind::Meeting, {}, ""});
  index.folders->push_back({"Work/rec", "", FolderEntryKind::Recording, {}, "t"});

  // A listener (the window's re-read) finds the index it was told of already decoded, as the
  // file reads: a listing right after a write costs no decoding of the whole file.
  std::vector<fs::path> told;
  std::vector<bool> decoded_as_read;
  // The returned handle keeps the listener registered, so it has to be held for as long as calls
  // are wanted; resetting it below ends them. The lambda refers to the two vectors above, which
  // are declared first and so outlive the handle.
  auto listening = listen_for_notes_index_writes([&](const fs::path& c) {
    told.push_back(c);
    auto decoded = decoded_notes_index(c);
    decoded_as_read.push_back(decoded && *decoded == read_notes_index(c).value().value());
  });
  ASSERT_TRUE(write_notes_index(cache, index));
  EXPECT_EQ(read_notes_index(cache).value().value(), index);
  // Checked right after the write with no waiting, so listeners have to be called before
  // write_notes_index returns.
  EXPECT_EQ(told, std::vector<fs::path>{cache});
  EXPECT_EQ(decoded_as_read, std::vector<bool>{true});
  // An empty list of paths changes no entry, and the index is written and told of all the same:
  // the count goes from 1 to 2.
  ASSERT_TRUE(refresh_notes_index_entries(cache, dir.path() / "v", {}));
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(read_notes_index(cache).value()->folders, index.folders);  // a patch keeps them
  EXPECT_EQ(decoded_as_read, (std::vector<bool>{true, true}));
  listening.reset();
  ASSERT_TRUE(write_notes_index(cache, index));
  // The write above succeeded, but the listener was gone by then, so the count stays at 2.
  EXPECT_EQ(told.size(), 2u);
}

// Two threads writing the index at once (a rebuild and a patch): the decoded copy kept is always
// that of the file as it stands, never the other writer's index under this file's version.
TEST(NotesIndex, TwoWritersLeaveTheCopyOfTheFileAsItStands) {
  TempDir dir;
  const auto cache = dir.path() / "cache";
  auto index_of = [](const char* slug, int n) {
    NotesIndex index;
    index.rebuilt_at = "2024-01-01T00:00:00+00:00";
    for (int i = 0; i < n; ++i)
      index.notes.push_back({slug, "/v/folders/a.md", std::to_string(i), "", "c", "u"});
    return index;
  };
  // The two indexes differ in slug and in length, 3 notes against 40, so a copy that belongs to
  // the other writer's file cannot pass as equal.
  const NotesIndex a = index_of("a", 3), b = index_of("b", 40);
  int mismatched = 0;
  // Atomic because both writers may set it at the same time. The threads only raise this flag, and
  // the check is made in the test's own thread after they have ended.
  std::atomic<bool> failed{false};
  auto write_many = [&](const NotesIndex& index) {
    for (int i = 0; i < 25; ++i)
      if (!write_notes_index(cache, index)) failed = true;
  };
  for (int round = 0; round < 4; ++round) {
    // A thread copies its arguments unless they are wrapped, so std::cref hands over the index
    // itself. Both indexes outlive the threads, which are joined in the same round.
    std::thread one(write_many, std::cref(a)), two(write_many, std::cref(b));
    // A reader beside them keeps only copies of files that stood still while it read.
    for (int i = 0; i < 50; ++i) (void)read_notes_index_shared(cache);
    one.join();
    two.join();
    // Both writers have ended, so the file no longer changes between fetching the decoded copy and
    // reading the file. Having no copy at all also counts as a mismatch.
    auto decoded = decoded_notes_index(cache);
    if (!decoded || *decoded != read_notes_index(cache).value().value()) ++mismatched;
  }
  EXPECT_FALSE(failed);
  EXPECT_EQ(mismatched, 0);
}

// The expected order is c (position 1), b (position 2), then the folders without a position by the
// bytes of their names: "B" before "a", since capitals come first in ASCII. The hidden .git is
// left out, and so is the recording with the directory inside it.
TEST(FolderTree, OrderByPositionThenNameBytes) {
  TempDir dir;
  const fs::path f = dir / "folders";
  write_file(f / "b/.folder.yml", "position: 2\n");
  fs::create_directories(f / "a");
  write_file(f / "c/.folder.yml", "position: 1\n");
  fs::create_directories(f / "B");
  fs::create_directories(f / ".git/objects");
  write_file(f / "rec/index.md", "---\nkind: recording\n---\n");
  fs::create_directories(f / "rec/inside");
  auto index = list_folder_tree(dir.path());
  ASSERT_TRUE(index) << index.error().full_message();
  std::vector<std::string> names;
  for (const auto& n : index->tree) names.push_back(n.name);
  EXPECT_THAT(names, ElementsAre("c", "b", "B", "a"));
  EXPECT_TRUE(index->tree[0].children.empty());
}

// The page and the sidecar are merged key by key: name and icon are in both and come from the
// page, while position is only in the sidecar and is still used, giving 4. The page says "kind:
// page" and not "folder", and counts as the folder's page all the same.
TEST(FolderTree, FolderPageChromeWinsOverTheLegacySidecar) {
  TempDir dir;
  const fs::path f = dir / "folders/Projects";
  write_file(f / "index.md", "---\nkind: page\ndisplay_name: My Projects\nicon: \"🚀\"\n---\n");
  write_file(f / ".folder.yml", "display_name: Old name\nicon: x\nposition: 4\n");
  auto index = list_folder_tree(dir.path());
  ASSERT_TRUE(index);
  ASSERT_EQ(index->tree.size(), 1u);
  EXPECT_EQ(index->tree[0].name, "My Projects");
  EXPECT_EQ(index->tree[0].icon, "🚀");
  EXPECT_EQ(index->tree[0].position, 4);
}

// ---- Full-text index over the walk ----------------------------------------------------------

TEST(VaultWalk, FeedsTheFullTextRebuild) {
  FixtureVault v;
  auto index = open_or_create(v.cache);
  ASSERT_TRUE(index) << index.error().full_message();
  // The rebuild is given the walk as a function, so the full-text index covers the documents that
  // walk lists, with the same kinds and the same hidden entries left out.
  auto count = reindex_vault(*index, v.root, walk_vault_documents);
  ASSERT_TRUE(count) << count.error().full_message();
  // The limit of 10 is well above the one expected hit, so a second wrong hit would not be cut off
  // unseen.
  auto hits = search_index_query(*index, "shown", 10);
  ASSERT_TRUE(hits) << hits.error().full_message();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].kind, "recording");
  EXPECT_EQ((*hits)[0].path, "folders/Work/rec-2024-07-01-demo-ab12/index.md");
  // Hidden notes are not indexed.
  auto hidden = search_index_query(*index, "secret", 10);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->empty());
}

// ---- Rebuild -------------------------------------------------------------------------------

TEST(CacheIndexes, RebuildGoesOnPastAFailedIndex) {
  // Makes one index fail while it is being built and two while they are being written, then
  // expects the remaining one to be complete. The rebuild returns nothing, so the log is where the
  // failures show.
  FixtureVault v;
  fs::remove_all(v.root / "people");
  write_file(v.root / "people", "a file where the folder should be");
  // The writes cannot replace a folder.
  fs::create_directories(v.cache / "folders-index.json");
  fs::create_directories(v.cache / "meetings-index.json");
  log::CaptureSink sink;
  rebuild_cache_indexes(v.root, v.cache);
  EXPECT_TRUE(sink.contains(log::Level::warn, "[cache] building people_index failed: "));
  // The warnings carry the failing step's own message; the system's "Is a directory" behind
  // the rename stays out of them.
  for (std::string_view name : {"meetings", "folders"}) {
    // The middle of the line names the temporary file and is left open; only the beginning and the
    // end are fixed. Since the line has to end with the target's path, a system message added
    // after it would fail the check.
    const std::string head = "[cache] writing " + std::string(name) + "_index failed: renaming ";
    const std::string tail = " to " + (v.cache / (std::string(name) + "-index.json")).string();
    size_t found = 0;
    for (const auto& line : sink.lines()) {
      if (!line.text.starts_with(head)) continue;
      ++found;
      EXPECT_TRUE(line.text.ends_with(tail)) << line.text;
    }
    // Exactly one warning for each index: none would mean a hidden failure, and two would mean
    // that it was reported at more than one level.
    EXPECT_EQ(found, 1u) << name;
  }
  // The notes index is written in full in spite of the three failures. The people index failed
  // before there was anything to write, so no file of it may appear.
  EXPECT_TRUE(fs::is_regular_file(v.cache / "notes-index.json"));
  EXPECT_FALSE(fs::exists(v.cache / "people-index.json"));
}

}  // namespace
}  // namespace vellumio::vault
